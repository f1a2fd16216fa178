#include "db/sqlite/sqlite_cursor.h"

#include "db/cell_text.h"

#include <QByteArray>

#include <cstring>
#include <strings.h>
#include <utility>

namespace {

[[noreturn]] void throw_sqlite_error(sqlite3 *handle)
{
    throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(handle)));
}

const char *skip_blanks_and_comments(const char *text)
{
    for (;;) {
        while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f')
            ++text;
        if (text[0] == '-' && text[1] == '-') {
            text += std::strcspn(text, "\n");
        } else if (text[0] == '/' && text[1] == '*') {
            const char *end = std::strstr(text + 2, "*/");
            text = end ? end + 2 : text + std::strlen(text);
        } else {
            return text;
        }
    }
}

bool starts_with_word(const char *text, const char *word)
{
    const std::size_t length = std::strlen(word);
    if (strncasecmp(text, word, length) != 0)
        return false;
    const char next = text[length];
    return !(next == '_' || (next >= '0' && next <= '9') || (next >= 'a' && next <= 'z')
             || (next >= 'A' && next <= 'Z'));
}

// VACUUM and a change of the journal mode fail inside a transaction, so they run on their own
// as SQLite intends; their effect is durable at once, as it always is in SQLite.
bool must_run_outside_transaction(sqlite3_stmt *statement)
{
    const char *text = skip_blanks_and_comments(sqlite3_sql(statement));
    if (starts_with_word(text, "VACUUM"))
        return true;
    return starts_with_word(text, "PRAGMA") && strcasestr(text, "journal_mode") != nullptr;
}

// SQLite itself would commit a writing statement at once when no transaction is open. Opening one
// first keeps every change pending until the connection's commit, while the user's own BEGIN,
// COMMIT and ROLLBACK (which SQLite counts as read-only) keep working.
void begin_transaction_for(sqlite3 *handle, sqlite3_stmt *statement)
{
    if (!sqlite3_get_autocommit(handle) || sqlite3_stmt_readonly(statement)
        || must_run_outside_transaction(statement))
        return;
    if (sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw_sqlite_error(handle);
}

QString cell_text(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return integer_cell_text(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return real_cell_text(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
        // Text that is not valid UTF-8 turns into replacement characters here.
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    case SQLITE_BLOB: {
        const auto *data = static_cast<const unsigned char *>(sqlite3_column_blob(statement, column));
        return bytes_cell_text(data, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    default:
        return null_cell_text();
    }
}

} // namespace

SqliteCursor::SqliteCursor(SharedSqliteDatabase database)
    : database(std::move(database))
{
}

void SqliteCursor::execute(const QString &statement)
{
    sqlite3 *handle = open_handle();
    result.clear();
    const QByteArray text = statement.toUtf8();
    const char *rest = text.constData();
    const char *const end = rest + text.size();
    // SQLite prepares one statement at a time and points at the rest of the text. Each statement
    // runs before the next is prepared, because a later one may name a table an earlier creates.
    while (rest < end) {
        sqlite3_stmt *raw = nullptr;
        const char *next = nullptr;
        const int status = sqlite3_prepare_v2(handle, rest, static_cast<int>(end - rest), &raw, &next);
        SqliteStatementHandle prepared(raw);
        if (status != SQLITE_OK)
            throw_sqlite_error(handle);
        // A text that ends in blanks or comments leaves no statement; SQLite also stops at a NUL.
        if (!prepared) {
            if (next <= rest)
                break;
            rest = next;
            continue;
        }
        rest = next;
        try {
            run(handle, prepared.get());
        } catch (const DatabaseError &) {
            // Nothing of a failed run is handed out, not even the rows read before the failure.
            result.clear();
            throw;
        }
    }
}

void SqliteCursor::run(sqlite3 *handle, sqlite3_stmt *statement)
{
    begin_transaction_for(handle, statement);
    result.clear();
    const int column_count = sqlite3_column_count(statement);
    if (column_count > 0) {
        QStringList names;
        names.reserve(column_count);
        for (int i = 0; i < column_count; ++i)
            names.append(QString::fromUtf8(sqlite3_column_name(statement, i)));
        result.columns = std::move(names);
    }
    for (;;) {
        const int status = sqlite3_step(statement);
        if (status == SQLITE_DONE)
            return;
        if (status != SQLITE_ROW)
            throw_sqlite_error(handle);
        if (column_count == 0)
            continue;
        ResultRow row;
        row.reserve(column_count);
        for (int i = 0; i < column_count; ++i)
            row.append(cell_text(statement, i));
        result.rows.push_back(std::move(row));
    }
}

std::optional<QStringList> SqliteCursor::description() const
{
    return result.columns;
}

std::vector<ResultRow> SqliteCursor::fetchall()
{
    return std::exchange(result.rows, {});
}

void SqliteCursor::close()
{
    result.clear();
    database.reset();
}

sqlite3 *SqliteCursor::open_handle() const
{
    if (!database || !*database)
        throw DatabaseError(QStringLiteral("The connection is closed."));
    return database->get();
}
