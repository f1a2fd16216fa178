#pragma once

#include "db/postgres/postgres_handles.h"
#include "db/shared_handle_cursor.h"

#include <QString>

// Runs statement texts on a PostgresConnection and keeps the result of the last one.
class PostgresCursor : public SharedHandleCursor<PostgresConnectionHandle>
{
public:
    explicit PostgresCursor(SharedPostgresConnection connection);

    // Sends the whole text once, as one simple query; the result is the last statement's, and the
    // server stops at the first failure. How the text meets transactions is told at the definition.
    void execute(const QString &statement) override;
};
