#pragma once

#include <sqlite3.h>

#include <memory>

struct SqliteDatabaseCloser
{
    // sqlite3_close_v2 also rolls back a transaction that is still open, which is how closing a
    // connection discards what was not committed.
    void operator()(sqlite3 *database) const { sqlite3_close_v2(database); }
};

struct SqliteStatementFinalizer
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

using SqliteDatabaseHandle = std::unique_ptr<sqlite3, SqliteDatabaseCloser>;
using SqliteStatementHandle = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

// Shared by a connection and its cursors: closing the connection empties it, so a cursor that
// outlives its connection reports an error instead of touching a freed handle.
using SharedSqliteDatabase = std::shared_ptr<SqliteDatabaseHandle>;
