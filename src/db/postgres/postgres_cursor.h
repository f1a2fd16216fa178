#pragma once

#include "db/database_connection.h"
#include "db/postgres/postgres_handles.h"
#include "db/statement_result.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Runs statement texts on a PostgresConnection and keeps the result of the last one.
class PostgresCursor : public StatementCursor
{
public:
    explicit PostgresCursor(SharedPostgresConnection connection);

    // Sends the whole text once, as one simple query; the result is the last statement's, and the
    // server stops at the first failure. How the text meets transactions is told at the definition.
    void execute(const QString &statement) override;
    std::optional<QStringList> description() const override;
    std::vector<ResultRow> fetchall() override;
    void close() override;

private:
    PGconn *open_handle() const;
    void take_result(const PGresult *last);

    SharedPostgresConnection connection;
    StatementResult result;
};
