#pragma once

#include "db/database_connection.h"
#include "db/sqlite/sqlite_handles.h"
#include "db/sqlite/sqlite_shared_folder_guard.h"

#include <QString>

#include <memory>

// A connection to one SQLite database file through the SQLite C API, linked into the program.
class SqliteConnection : public DatabaseConnection
{
public:
    // Opens (and creates when missing) the file; throws DatabaseError with SQLite's message, or
    // with the guard's when a neighbour's file in a shared folder stands in the way.
    explicit SqliteConnection(const QString &file_name);

    QString database_type() const override;
    std::unique_ptr<StatementCursor> cursor() override;
    void commit() override;
    void close() override;

private:
    void guard_uri(const QString &file_name, sqlite3 *handle);

    SqliteSharedFolderGuard shared_folder_guard;
    SharedSqliteDatabase database;
};
