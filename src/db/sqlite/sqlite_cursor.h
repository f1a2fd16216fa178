#pragma once

#include "db/database_connection.h"
#include "db/sqlite/sqlite_handles.h"
#include "db/statement_result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Runs statement texts on a SqliteConnection and keeps the result of the last one.
class SqliteCursor : public StatementCursor
{
public:
    explicit SqliteCursor(SharedSqliteDatabase database);

    // Runs every statement of the text in order, each to completion; the result is the last
    // statement's, and the first failure stops the run with SQLite's message and takes back what
    // the text changed, leaving what earlier texts changed pending.
    void execute(const QString &statement) override;
    std::optional<QStringList> description() const override;
    std::vector<ResultRow> fetchall() override;
    void close() override;

private:
    sqlite3 *open_handle() const;
    void run_text(sqlite3 *handle, const QByteArray &text);
    void run(sqlite3 *handle, sqlite3_stmt *statement);

    SharedSqliteDatabase database;
    StatementResult result;
};
