#include "db/sqlite/sqlite_connection.h"

#include "base/utf8_text.h"
#include "db/database_type.h"
#include "db/open_handle.h"
#include "db/sqlite/sqlite_cursor.h"
#include "db/sqlite/sqlite_message.h"

namespace {

// How long a statement waits for a lock that another program holds before it fails with
// "database is locked"; long enough to ride out a short write elsewhere, short enough that the
// window does not look frozen.
constexpr int BUSY_TIMEOUT_MS = 5000;

} // namespace

SqliteConnection::SqliteConnection(const QString &file_name) : shared_folder_guard(file_name.toUtf8())
{
    shared_folder_guard.check();
    sqlite3 *raw = nullptr;
    // The same mode as sqlite3_open: read-write, created when missing, SQLite's special names
    // (empty, ":memory:", and URIs as this build of SQLite treats them) keep their meaning. A
    // connection is only ever used from the GUI thread, so it goes without SQLite's per-call
    // locking, which otherwise costs a mutex round trip for every value read.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // A link under the name that was not there a moment ago was planted since the check.
    if (shared_folder_guard.refuse_links())
        flags |= SQLITE_OPEN_NOFOLLOW;
    const int status = sqlite3_open_v2(file_name.toUtf8().constData(), &raw, flags, nullptr);
    // A handle exists even when the open failed; it carries the message and must still be closed.
    SqliteDatabaseHandle handle(raw);
    if (status != SQLITE_OK) {
        if (handle)
            throw sqlite_failure(handle.get());
        throw DatabaseError(utf8_text(sqlite3_errstr(status)), {QString(), status});
    }
    sqlite3_busy_timeout(handle.get(), BUSY_TIMEOUT_MS);
    guard_uri(file_name, handle.get());
    database = std::make_shared<SqliteDatabaseHandle>(std::move(handle));
}

// A URI names its file only as SQLite reads the URI, so its file is guarded once opened: SQLite
// reads nothing of the database, and no journal, before the first statement.
void SqliteConnection::guard_uri(const QString &file_name, sqlite3 *handle)
{
    if (shared_folder_guard.active() || !file_name.startsWith(QLatin1String("file:")))
        return;
    const char *opened = sqlite3_db_filename(handle, "main");
    if (!opened || !*opened)
        return;
    shared_folder_guard = SqliteSharedFolderGuard(QByteArray(opened));
    shared_folder_guard.check();
}

QString SqliteConnection::database_type() const
{
    return SQLITE_TYPE;
}

std::unique_ptr<StatementCursor> SqliteConnection::cursor()
{
    open_handle(database);
    // SQLite looks for a hot journal whenever it starts to read after an idle spell.
    shared_folder_guard.check();
    return std::make_unique<SqliteCursor>(database);
}

void SqliteConnection::commit()
{
    sqlite3 *handle = open_handle(database);
    // With no transaction open there is nothing to make durable, and SQLite would refuse COMMIT.
    if (sqlite3_get_autocommit(handle))
        return;
    if (sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw sqlite_failure(handle);
}

void SqliteConnection::close()
{
    if (database)
        database->reset();
}
