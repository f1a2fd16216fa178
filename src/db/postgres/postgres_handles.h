#pragma once

#include "base/message_excerpt.h"
#include "db/database_connection.h"

#include <libpq-fe.h>

#include <QString>

#include <memory>

struct PostgresConnectionCloser
{
    void operator()(PGconn *connection) const { PQfinish(connection); }
};

struct PostgresResultClearer
{
    void operator()(PGresult *result) const { PQclear(result); }
};

struct PostgresCancelFreer
{
    void operator()(PGcancel *cancel) const { PQfreeCancel(cancel); }
};

using PostgresConnectionHandle = std::unique_ptr<PGconn, PostgresConnectionCloser>;
using PostgresResultHandle = std::unique_ptr<PGresult, PostgresResultClearer>;
using PostgresCancelHandle = std::unique_ptr<PGcancel, PostgresCancelFreer>;

// Shared by a connection and its cursors: closing the connection empties it, so a cursor that
// outlives its connection reports an error instead of touching a freed handle.
using SharedPostgresConnection = std::shared_ptr<PostgresConnectionHandle>;

// libpq ends its messages with a line break, which the caller's message box does not want.
inline QString postgres_message(const char *text)
{
    QString message = library_message(text);
    while (message.endsWith(QLatin1Char('\n')) || message.endsWith(QLatin1Char(' ')))
        message.chop(1);
    return message;
}

// The message of a failed command: the result's own when it carries one, otherwise the
// connection's (no result at all means the connection itself failed).
inline QString postgres_failure(PGconn *connection, const PGresult *result)
{
    if (result && *PQresultErrorMessage(result))
        return postgres_message(PQresultErrorMessage(result));
    return postgres_message(PQerrorMessage(connection));
}

// The SQLSTATE of a failed result; none without a result, or for a failure libpq made up itself
// without one.
inline DatabaseErrorCode postgres_error_code(const PGresult *result)
{
    const char *sqlstate = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return {sqlstate ? QString::fromLatin1(sqlstate) : QString(), 0};
}

inline DatabaseError postgres_error(PGconn *connection, const PGresult *result)
{
    return DatabaseError(postgres_failure(connection, result), postgres_error_code(result));
}

// PostgreSQL answers a COMMIT in a transaction that a failed statement aborted with ROLLBACK, and
// reports that as success; the user asked for the changes to be kept, and they are gone.
inline QString commit_turned_into_rollback_message()
{
    return QStringLiteral("COMMIT was not carried out: a statement in the transaction had failed, so the server "
                          "rolled the transaction back instead and none of its changes were kept.");
}
