#include "db/mysql/mysql_connection.h"

#include "base/password_bytes.h"
#include "db/database_type.h"
#include "db/mysql/mysql_cursor.h"
#include "db/mysql/mysql_login_guard.h"
#include "db/mysql/mysql_message.h"
#include "db/mysql/mysql_option_files.h"
#include "db/mysql/mysql_session_state.h"
#include "db/network_limits.h"
#include "db/open_handle.h"

#include <QByteArray>

#include <algorithm>

#include <ma_pvio.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// The part of CONNECT_DEADLINE that the TCP connects may take together, and the longest wait for
// any one answer of the server during the handshake (its greeting, TLS, the login). The library
// applies its connect time-out to each address of a name, so it is shared out among them.
constexpr int ALL_CONNECTS_SECONDS = 12;
constexpr unsigned int HANDSHAKE_READ_SECONDS = 8;
static_assert(ALL_CONNECTS_SECONDS + HANDSHAKE_READ_SECONDS <= CONNECT_DEADLINE.count());

// How many addresses the library will try for the host, looked up as it looks them up.
int address_count(const QByteArray &host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    const QByteArray service = QByteArray::number(port);
    // The library takes an empty host to mean localhost.
    if (getaddrinfo(host.isEmpty() ? "localhost" : host.constData(), service.constData(), &hints, &found) != 0)
        return 1;
    int count = 0;
    for (const addrinfo *address = found; address; address = address->ai_next)
        ++count;
    freeaddrinfo(found);
    return count > 0 ? count : 1;
}

// The options reach the TLS layer, but a clear socket keeps the time-outs it was connected with
// unless its own I/O layer is told, through the plugin interface the library's headers publish.
void lift_handshake_time_outs(MYSQL *handle)
{
    const unsigned int no_time_out = 0;
    mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &no_time_out);
    mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &no_time_out);
    MARIADB_PVIO *io = handle->net.pvio;
    if (io && io->methods && io->methods->set_timeout) {
        io->methods->set_timeout(io, PVIO_READ_TIMEOUT, 0);
        io->methods->set_timeout(io, PVIO_WRITE_TIMEOUT, 0);
    }
}

// A route that dies in silence must end a blocked call, never a long statement on a live one.
void watch_route(MYSQL *handle)
{
    const int socket = static_cast<int>(mysql_get_socket(handle));
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &KEEPALIVE_IDLE_SECONDS, sizeof KEEPALIVE_IDLE_SECONDS);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &KEEPALIVE_INTERVAL_SECONDS, sizeof KEEPALIVE_INTERVAL_SECONDS);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &KEEPALIVE_COUNT, sizeof KEEPALIVE_COUNT);
    const unsigned int user_timeout = USER_TIMEOUT_MILLISECONDS;
    setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
}

} // namespace

MysqlConnectionHandle open_mysql_session(const ServerParameters &parameters)
{
    MysqlConnectionHandle handle(mysql_init(nullptr));
    if (!handle)
        throw DatabaseError(QStringLiteral("out of memory"));
    // utf8mb4 carries every character, including those outside the Basic Multilingual Plane.
    mysql_options(handle.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A server may ask the client for any local file in answer to a query (LOAD DATA LOCAL); a
    // hostile one could take the user's files, so the client refuses every such request.
    const unsigned int local_infile = 0;
    mysql_options(handle.get(), MYSQL_OPT_LOCAL_INFILE, &local_infile);
    const QByteArray host = parameters.host.toUtf8();
    const unsigned int connect_seconds = std::max(1, ALL_CONNECTS_SECONDS / address_count(host, parameters.port));
    mysql_options(handle.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_seconds);
    // A listener that accepts and never answers would otherwise hold the handshake for ever. These
    // time-outs are lifted again once connected: a statement may run as long as it needs.
    mysql_options(handle.get(), MYSQL_OPT_READ_TIMEOUT, &HANDSHAKE_READ_SECONDS);
    mysql_options(handle.get(), MYSQL_OPT_WRITE_TIMEOUT, &HANDSHAKE_READ_SECONDS);
    // TLS whenever the server offers it, clear only when it offers none. As with libpq's default,
    // the certificate is checked only when the user demands it, here in the option files (a
    // profile names no CA to check it against).
    const my_bool use_tls = 1;
    mysql_options(handle.get(), MYSQL_OPT_SSL_ENFORCE, &use_tls);
    take_tls_settings_from_option_files(handle.get());
    // The library takes the host "localhost" to mean its default Unix socket and ignores the port,
    // so a profile for one server could silently reach another. The profile names a host and a
    // port, and that is where the connection goes.
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(handle.get(), MYSQL_OPT_PROTOCOL, &protocol);
    // Reconnecting silently would drop the open transaction and pretend nothing happened.
    const my_bool reconnect = 0;
    mysql_options(handle.get(), MYSQL_OPT_RECONNECT, &reconnect);

    const QByteArray user = parameters.user.toUtf8();
    // The bytes the Secret Service holds, also where they are not UTF-8.
    const QByteArray password = password_to_bytes(parameters.password);
    const QByteArray database = parameters.database.toUtf8();
    MysqlLoginGuard guard(handle.get(), cleartext_plugin_enabled_in_option_files());
    // Multi-statement mode runs every statement of a text instead of refusing all but the first.
    if (!mysql_real_connect(handle.get(), host.constData(), user.constData(), password.constData(),
                            database.constData(), static_cast<unsigned int>(parameters.port), nullptr,
                            CLIENT_MULTI_STATEMENTS))
        throw DatabaseError(guard.failure_message(), mysql_failure(handle.get()).code());
    lift_handshake_time_outs(handle.get());
    watch_route(handle.get());
    return handle;
}

namespace {

// The session runs in autocommit, as in the server's own client, whatever the server's default:
// a statement that succeeds is committed by the server within it, so no COMMIT of the program's
// own resets ROW_COUNT() after it (see MysqlCursor::execute). Session tracking reports in every
// answer whether the transaction wrote and whether an XA transaction is open; a server without it
// (MySQL before 5.7, MariaDB before 10.3) refuses the second part and goes without. All of this
// happens once, before the user's first statement.
void prepare_session(MYSQL *handle, MysqlSessionState &state)
{
    if (mysql_query(handle, "SET SESSION autocommit = 1, session_track_transaction_info = 'CHARACTERISTICS'")
        && mysql_query(handle, "SET SESSION autocommit = 1"))
        throw mysql_failure(handle);
    note_tracked_state(handle, state);
    // The largest text the server takes in one packet; a larger one goes in parts.
    if (mysql_query(handle, "SELECT @@max_allowed_packet") == 0) {
        const MysqlResultHandle rows(mysql_store_result(handle));
        if (MYSQL_ROW row = rows ? mysql_fetch_row(rows.get()) : nullptr; row && row[0])
            state.max_packet = QByteArray(row[0]).toLongLong();
    } else if (is_connection_failure(handle)) {
        throw mysql_failure(handle);
    }
}

} // namespace

MysqlConnection::MysqlConnection(const ServerParameters &parameters)
    : connection(std::make_shared<MysqlConnectionHandle>(open_mysql_session(parameters))),
      session(std::make_shared<MysqlSessionState>()),
      parameters(std::make_shared<const ServerParameters>(parameters))
{
    prepare_session(connection->get(), *session);
}

QString MysqlConnection::database_type() const
{
    return MYSQL_TYPE;
}

std::unique_ptr<StatementCursor> MysqlConnection::cursor()
{
    open_handle(connection);
    return std::make_unique<MysqlCursor>(connection, session, parameters);
}

// With no transaction open there is nothing to make durable, and a COMMIT would still reset
// ROW_COUNT(). Inside an XA transaction the server refuses COMMIT; the user's own XA statements end
// it.
void MysqlConnection::commit()
{
    MYSQL *handle = open_handle(connection);
    if ((!in_transaction(handle) && !session->autocommit_off_by_program) || session->in_xa)
        return;
    if (!commit_transaction(handle, *session)) {
        // Read before the handle goes with an abandoned connection.
        DatabaseError failure = mysql_failure(handle);
        if (is_connection_failure(handle))
            abandon_connection(*connection, *session);
        throw failure;
    }
}

bool MysqlConnection::lost() const
{
    return session->lost;
}

void MysqlConnection::close()
{
    // Ending the session makes the server roll back whatever was not committed.
    if (connection)
        connection->reset();
}
