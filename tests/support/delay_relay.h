#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A relay on loopback between a client and a server (tests/tools/delay_relay.py) that holds each
// chunk for a while each way and logs every chunk, so a test or a benchmark can count the round
// trips of an exchange and measure it over a slow link.
class DelayRelay
{
public:
    DelayRelay(const QString &target_host, int target_port, int delay_ms = 0);
    ~DelayRelay();
    DelayRelay(const DelayRelay &) = delete;
    DelayRelay &operator=(const DelayRelay &) = delete;

    // Empty once the relay listens, otherwise why not.
    const QString &failure() const { return start_failure; }
    int port() const { return listen_port; }

    // Starts a new count: round_trips() tells how many times since then a client's chunks were
    // answered by the server's, over every connection through the relay.
    void mark();
    int round_trips() const;

private:
    QTemporaryDir folder;
    QString log_path;
    QProcess process;
    QString start_failure;
    int listen_port = 0;
    qint64 log_offset = 0;
};
