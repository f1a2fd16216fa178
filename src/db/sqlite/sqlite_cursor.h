#pragma once

#include "db/shared_handle_cursor.h"
#include "db/sqlite/sqlite_handles.h"
#include "db/sqlite/sqlite_memory_ceiling.h"

#include <QByteArray>
#include <QString>

// Runs statement texts on a SqliteConnection and keeps the result of the last one.
class SqliteCursor : public SharedHandleCursor<SqliteDatabaseHandle>
{
public:
    explicit SqliteCursor(SharedSqliteDatabase database);

    // Runs every statement of the text in order, each to completion; the result is the last
    // statement's, and the first failure stops the run with SQLite's message and takes back what
    // the text changed, leaving what earlier texts changed pending.
    void execute(const QString &statement) override;

private:
    void run_text(sqlite3 *handle, const QByteArray &text);
    void run(sqlite3 *handle, sqlite3_stmt *statement);

    SqliteMemoryCeiling memory_ceiling;
};
