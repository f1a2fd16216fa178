#include "db/postgres/postgres_connection.h"

#include "db/database_type.h"
#include "db/postgres/postgres_cursor.h"

#include <QByteArray>

#include <cstring>

namespace {

// How long libpq waits for a server that does not answer the connection attempt at all; without
// it an unreachable host blocks the window for the system's TCP time-out.
constexpr char CONNECT_TIMEOUT_SECONDS[] = "15";

void drop_notice(void *, const char *)
{
}

} // namespace

PostgresConnection::PostgresConnection(const ServerParameters &parameters)
{
    const QByteArray host = parameters.host.toUtf8();
    const QByteArray port = QByteArray::number(parameters.port);
    const QByteArray user = parameters.user.toUtf8();
    const QByteArray password = parameters.password.toUtf8();
    const QByteArray database = parameters.database.toUtf8();
    // Separate keywords with expand_dbname = 0: every field is taken as the value it is, so a
    // database name such as "x host=elsewhere" cannot redirect the connection.
    const char *const keywords[] = {"host", "port", "user", "password", "dbname",
                                    "client_encoding", "connect_timeout", nullptr};
    const char *const values[] = {host.constData(), port.constData(), user.constData(), password.constData(),
                                  database.constData(), "UTF8", CONNECT_TIMEOUT_SECONDS, nullptr};
    PostgresConnectionHandle handle(PQconnectdbParams(keywords, values, 0));
    if (!handle)
        throw DatabaseError(QStringLiteral("out of memory"));
    if (PQstatus(handle.get()) != CONNECTION_OK)
        throw DatabaseError(postgres_message(PQerrorMessage(handle.get())));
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
    open_handle();
    return std::make_unique<PostgresCursor>(connection);
}

void PostgresConnection::commit()
{
    PGconn *handle = open_handle();
    // Idle means no statement ran since the last commit; the server would only warn.
    if (PQtransactionStatus(handle) == PQTRANS_IDLE)
        return;
    const PostgresResultHandle result(PQexec(handle, "COMMIT"));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        throw DatabaseError(postgres_failure(handle, result.get()));
    if (std::strcmp(PQcmdStatus(result.get()), "ROLLBACK") == 0)
        throw DatabaseError(commit_turned_into_rollback_message());
}

void PostgresConnection::close()
{
    // Ending the session makes the server roll back whatever was not committed.
    if (connection)
        connection->reset();
}

PGconn *PostgresConnection::open_handle() const
{
    if (!connection || !*connection)
        throw DatabaseError(QStringLiteral("The connection is closed."));
    return connection->get();
}
