#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// A road to the test servers that a test can cut in silence and mend again, through
// dead_route.sh: a network namespace of its own behind a veth pair, with a TCP forwarder in it
// for each server socket. Everything it made is removed when the object goes, and also when the
// test process dies, since the script tears down at the end of its input.
class DeadRoute
{
public:
    // What to forward to, one TCP port each: Unix sockets, or "tcp:HOST:PORT" on this side.
    explicit DeadRoute(const QStringList &targets);
    ~DeadRoute();
    DeadRoute(const DeadRoute &) = delete;
    DeadRoute &operator=(const DeadRoute &) = delete;

    // Why no road could be made where that is the machine's limit (not root, no iproute2); the
    // test skips then. Empty when the road works.
    const QString &skip_reason() const { return skip; }
    // Why making the road failed otherwise; the test fails then.
    const QString &failure() const { return fault; }

    QString address() const { return far_address; }
    int port(int index) const { return ports.value(index); }

    // Each returns an empty text once done, otherwise why not.
    QString cut();
    QString mend();
    // Cuts the road `seconds` from now without waiting, for a call that blocks meanwhile.
    QString cut_in(int seconds);

    // Targets for the shared test servers, from the variables scripts/services.sh exports.
    static QString postgres_socket();
    static QString mysql_socket();

private:
    QString command(const QString &line);

    QProcess script;
    QString skip;
    QString fault;
    QString far_address;
    QList<int> ports;
};

// A network-timer case waits half a minute or more with nothing to check meanwhile; under the
// sanitizers that adds nothing, so those cases skip there.
#define SKIP_NETWORK_TIMER_UNDER_SANITIZERS() \
    do { \
        if (qEnvironmentVariable("GRELLNOR_SANITIZER_STAGE") == QLatin1String("1")) \
            QSKIP("waits only on a network timer; skipped in the sanitizer stage (GRELLNOR_SANITIZER_STAGE=1)"); \
    } while (false)
