#include "db/mysql/mysql_connection.h"

#include "base/utf8_text.h"
#include "db/database_type.h"
#include "db/mysql/mysql_cursor.h"

#include <QByteArray>

namespace {

// How long the library waits for a server that does not answer the connection attempt at all;
// without it an unreachable host blocks the window for the system's TCP time-out.
constexpr unsigned int CONNECT_TIMEOUT_SECONDS = 15;

QString mysql_message(MYSQL *handle)
{
    return utf8_text(mysql_error(handle));
}

} // namespace

MysqlConnection::MysqlConnection(const ServerParameters &parameters)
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
    mysql_options(handle.get(), MYSQL_OPT_CONNECT_TIMEOUT, &CONNECT_TIMEOUT_SECONDS);
    // The library takes the host "localhost" to mean its default Unix socket and ignores the port,
    // so a profile for one server could silently reach another. The profile names a host and a
    // port, and that is where the connection goes.
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(handle.get(), MYSQL_OPT_PROTOCOL, &protocol);
    // Reconnecting silently would drop the open transaction and pretend nothing happened.
    const my_bool reconnect = 0;
    mysql_options(handle.get(), MYSQL_OPT_RECONNECT, &reconnect);

    const QByteArray host = parameters.host.toUtf8();
    const QByteArray user = parameters.user.toUtf8();
    const QByteArray password = parameters.password.toUtf8();
    const QByteArray database = parameters.database.toUtf8();
    // Multi-statement mode runs every statement of a text instead of refusing all but the first.
    if (!mysql_real_connect(handle.get(), host.constData(), user.constData(), password.constData(),
                            database.constData(), static_cast<unsigned int>(parameters.port), nullptr,
                            CLIENT_MULTI_STATEMENTS))
        throw DatabaseError(mysql_message(handle.get()));
    // Nothing is durable before commit; the server's own default commits after every statement.
    if (mysql_autocommit(handle.get(), 0))
        throw DatabaseError(mysql_message(handle.get()));
    connection = std::make_shared<MysqlConnectionHandle>(std::move(handle));
}

QString MysqlConnection::database_type() const
{
    return MYSQL_TYPE;
}

std::unique_ptr<StatementCursor> MysqlConnection::cursor()
{
    open_handle();
    return std::make_unique<MysqlCursor>(connection);
}

void MysqlConnection::commit()
{
    MYSQL *handle = open_handle();
    if (mysql_commit(handle))
        throw DatabaseError(mysql_message(handle));
}

void MysqlConnection::close()
{
    // Ending the session makes the server roll back whatever was not committed.
    if (connection)
        connection->reset();
}

MYSQL *MysqlConnection::open_handle() const
{
    if (!connection || !*connection)
        throw DatabaseError(QStringLiteral("The connection is closed."));
    return connection->get();
}
