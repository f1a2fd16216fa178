#include "db/postgres/postgres_connection.h"

#include "base/password_bytes.h"
#include "db/database_type.h"
#include "db/network_limits.h"
#include "db/open_handle.h"
#include "db/postgres/postgres_cursor.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

void drop_notice(void *, const char *) {}

// libpq 16 and later can refuse a server that asks for the password in clear text (require_auth);
// the program runs with whichever libpq the system has, so the library in use is asked.
bool libpq_can_refuse_clear_password()
{
    static const bool can = [] {
        PQconninfoOption *options = PQconndefaults();
        bool found = false;
        for (const PQconninfoOption *option = options; option && option->keyword; ++option)
            found = found || std::strcmp(option->keyword, "require_auth") == 0;
        PQconninfoFree(options);
        return found;
    }();
    return can;
}

// Whether to refuse the clear-text password: always, unless the user demands TLS (PGSSLMODE
// require, verify-ca or verify-full), under which a PAM, LDAP or RADIUS login sends it encrypted,
// or chose the allowed methods already (PGREQUIREAUTH).
bool refuse_clear_password()
{
    if (!libpq_can_refuse_clear_password() || std::getenv("PGREQUIREAUTH"))
        return false;
    const char *mode = std::getenv("PGSSLMODE");
    return !mode
        || (std::strcmp(mode, "require") != 0 && std::strcmp(mode, "verify-ca") != 0
            && std::strcmp(mode, "verify-full") != 0);
}

// Waits until the socket is ready for what libpq asked, or the deadline passes (false).
bool wait_for_socket(PGconn *connection, PostgresPollingStatusType status, Clock::time_point deadline)
{
    pollfd descriptor{};
    descriptor.fd = PQsocket(connection);
    descriptor.events = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true; // let PQconnectPoll meet the error and report it in its own words
    }
}

// How long one host of a host list may stay silent before the next one is tried, as libpq's own
// connect_timeout would do; a single host has the whole deadline.
constexpr std::chrono::seconds HOST_STALL{8};

enum class Attempt {
    Connected,
    Failed,
    Stalled
};

// Drives one libpq attempt until it connects, fails, or the host it is trying stays silent past
// HOST_STALL (or the deadline passes). `position` follows the host libpq is at through `hosts`.
Attempt drive(PGconn *connection, Clock::time_point deadline, const QList<QByteArray> &hosts, qsizetype &position)
{
    // The last host of the list has whatever is left of the deadline.
    const auto host_deadline_from_now
        = [&] { return position + 1 >= hosts.size() ? deadline : std::min(deadline, Clock::now() + HOST_STALL); };
    QByteArray current_host = PQhost(connection);
    int current_socket = PQsocket(connection);
    // Starting the attempt already tried the first host, and may have moved past it.
    if (const qsizetype found = hosts.indexOf(current_host, position); found >= 0)
        position = found;
    Clock::time_point host_deadline = host_deadline_from_now();
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    for (;;) {
        if (status == PGRES_POLLING_FAILED || PQstatus(connection) == CONNECTION_BAD)
            return Attempt::Failed;
        if (status == PGRES_POLLING_OK)
            return Attempt::Connected;
        if (!wait_for_socket(connection, status, host_deadline))
            return Attempt::Stalled;
        status = PQconnectPoll(connection);
        // libpq moved on by itself (a refused or unreachable address): the next one gets its own time.
        const QByteArray host = PQhost(connection);
        if (host != current_host || PQsocket(connection) != current_socket) {
            if (host != current_host) {
                const qsizetype found = hosts.indexOf(host, position + 1);
                position = found >= 0 ? found : std::min(position + 1, hosts.size() - 1);
            }
            current_host = host;
            current_socket = PQsocket(connection);
            host_deadline = host_deadline_from_now();
        }
    }
}

// libpq's own connect_timeout restarts for every host and every address it tries, so a host list of
// servers that accept and never answer holds the caller for their sum. Driving the attempt here
// bounds it as a whole. libpq still walks the host list and the first host that answers wins; when
// one stays silent, a new attempt starts with the hosts after it, as libpq does on its own
// time-out, and the messages of every host tried are kept in libpq's words.
PostgresConnectionHandle connect_within_deadline(const char *const *keywords, const char **values, int host_index)
{
    const Clock::time_point deadline = Clock::now() + CONNECT_DEADLINE;
    const QList<QByteArray> hosts = QByteArray(values[host_index]).split(',');
    QByteArray earlier;
    qsizetype first = 0;
    for (;;) {
        const QByteArray remaining = hosts.mid(first).join(',');
        values[host_index] = remaining.constData();
        PostgresConnectionHandle handle(PQconnectStartParams(keywords, values, 0));
        if (!handle)
            throw DatabaseError(QStringLiteral("out of memory"));
        qsizetype position = first;
        switch (drive(handle.get(), deadline, hosts, position)) {
        case Attempt::Connected:
            return handle;
        case Attempt::Failed:
            throw DatabaseError(postgres_message((earlier + PQerrorMessage(handle.get())).constData()));
        case Attempt::Stalled:
            // The same words libpq uses when its own time-out ends an attempt, after the
            // "connection to server at ... failed:" that it has already written for this host.
            earlier += QByteArray(PQerrorMessage(handle.get())) + "timeout expired\n";
            break;
        }
        first = position + 1;
        if (first >= hosts.size() || Clock::now() >= deadline)
            throw DatabaseError(postgres_message(earlier.constData()));
    }
}

} // namespace

PostgresConnection::PostgresConnection(const ServerParameters &parameters)
{
    const QByteArray host = parameters.host.toUtf8();
    const QByteArray port = QByteArray::number(parameters.port);
    const QByteArray user = parameters.user.toUtf8();
    // The bytes the Secret Service holds, also where they are not UTF-8.
    const QByteArray password = password_to_bytes(parameters.password);
    const QByteArray database = parameters.database.toUtf8();
    const QByteArray keepalive_idle = QByteArray::number(KEEPALIVE_IDLE_SECONDS);
    const QByteArray keepalive_interval = QByteArray::number(KEEPALIVE_INTERVAL_SECONDS);
    const QByteArray keepalive_count = QByteArray::number(KEEPALIVE_COUNT);
    const QByteArray user_timeout = QByteArray::number(USER_TIMEOUT_MILLISECONDS);
    // Separate keywords with expand_dbname = 0: every field is taken as the value it is, so a
    // database name such as "x host=elsewhere" cannot redirect the connection. No sslmode is given:
    // libpq's default uses TLS whenever the server offers it, and PGSSLMODE, PGSSLROOTCERT and the
    // rest of libpq's environment stay the user's way to demand a verified server.
    std::vector<const char *> keywords{"host",
                                       "port",
                                       "user",
                                       "password",
                                       "dbname",
                                       "client_encoding",
                                       "keepalives",
                                       "keepalives_idle",
                                       "keepalives_interval",
                                       "keepalives_count",
                                       "tcp_user_timeout"};
    std::vector<const char *> values{host.constData(),
                                     port.constData(),
                                     user.constData(),
                                     password.constData(),
                                     database.constData(),
                                     "UTF8",
                                     "1",
                                     keepalive_idle.constData(),
                                     keepalive_interval.constData(),
                                     keepalive_count.constData(),
                                     user_timeout.constData()};
    // A server (or anyone in the path) that asks for the password in clear text must not get it on
    // a connection that may not be encrypted.
    if (refuse_clear_password()) {
        keywords.push_back("require_auth");
        values.push_back("!password");
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PostgresConnectionHandle handle = connect_within_deadline(keywords.data(), values.data(), 0);
    // libpq prints notices (RAISE NOTICE, warnings) on standard error by default.
    PQsetNoticeProcessor(handle.get(), drop_notice, nullptr);
    connection = std::make_shared<PostgresConnectionHandle>(std::move(handle));
}

QString PostgresConnection::database_type() const
{
    return POSTGRES_TYPE;
}

std::unique_ptr<StatementCursor> PostgresConnection::cursor()
{
    open_handle(connection);
    return std::make_unique<PostgresCursor>(connection);
}

void PostgresConnection::commit()
{
    PGconn *handle = open_handle(connection);
    // Idle means no statement ran since the last commit; the server would only warn.
    if (PQtransactionStatus(handle) == PQTRANS_IDLE)
        return;
    const PostgresResultHandle result(PQexec(handle, "COMMIT"));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        throw postgres_error(handle, result.get());
    if (std::strcmp(PQcmdStatus(result.get()), "ROLLBACK") == 0)
        throw DatabaseError(commit_turned_into_rollback_message());
}

void PostgresConnection::close()
{
    // Ending the session makes the server roll back whatever was not committed.
    if (connection)
        connection->reset();
}
