#include "db/sqlite/sqlite_cursor.h"

#include "base/utf8_text.h"
#include "db/cell_text.h"
#include "db/result_budget.h"
#include "db/sqlite/sqlite_message.h"
#include "db/text_savepoint.h"

#include <QByteArray>

#include <cstring>
#include <limits>
#include <strings.h>
#include <utility>

namespace {

[[noreturn]] void throw_sqlite_error(sqlite3 *handle)
{
    throw sqlite_failure(handle);
}

// Housekeeping around the user's text; a failure here is not the user's, and the text's own
// outcome is what gets reported.
bool run_quietly(sqlite3 *handle, const char *command)
{
    return sqlite3_exec(handle, command, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QByteArray savepoint_command(const char *verb)
{
    return verb + text_savepoint_name();
}

// Which way the transaction that was open when a text began first ended while the text ran, if it
// did: SQLite reports every commit (a RELEASE of the outermost savepoint included) and every
// rollback of a whole transaction to these hooks, but not a ROLLBACK TO.
class TransactionEndWatch
{
public:
    enum class End {
        None,
        Commit,
        Rollback
    };

    explicit TransactionEndWatch(sqlite3 *handle) : handle(handle)
    {
        sqlite3_commit_hook(handle, &TransactionEndWatch::on_commit, this);
        sqlite3_rollback_hook(handle, &TransactionEndWatch::on_rollback, this);
    }
    ~TransactionEndWatch() { stop(); }
    TransactionEndWatch(const TransactionEndWatch &) = delete;
    TransactionEndWatch &operator=(const TransactionEndWatch &) = delete;

    // The program's own housekeeping after the text is not the text's doing.
    void stop()
    {
        if (!handle)
            return;
        sqlite3_commit_hook(handle, nullptr, nullptr);
        sqlite3_rollback_hook(handle, nullptr, nullptr);
        handle = nullptr;
    }
    End first_end() const { return first; }

private:
    static int on_commit(void *watch)
    {
        static_cast<TransactionEndWatch *>(watch)->note(End::Commit);
        return 0; // anything else would turn the commit into a rollback
    }
    static void on_rollback(void *watch) { static_cast<TransactionEndWatch *>(watch)->note(End::Rollback); }
    void note(End end)
    {
        if (first == End::None)
            first = end;
    }

    sqlite3 *handle;
    End first = End::None;
};

// Takes back what a failed text changed and nothing else, and returns the message to report. When
// the savepoint is gone, the text itself committed, rolled back or released past it on the way;
// what is pending then cannot be told apart from earlier texts' changes any more, and all of it
// goes, so a failed text never keeps its own changes, and the message says what became of the
// earlier ones.
QString undo_failed_text(sqlite3 *handle, bool changes_were_pending, TransactionEndWatch::End first_end,
                         const QString &message)
{
    if (changes_were_pending && run_quietly(handle, savepoint_command("ROLLBACK TO ").constData())) {
        run_quietly(handle, savepoint_command("RELEASE ").constData());
        return message;
    }
    if (!sqlite3_get_autocommit(handle))
        run_quietly(handle, "ROLLBACK");
    if (!changes_were_pending)
        return message;
    // The rollback to the savepoint failed because the savepoint was gone: nothing else makes it
    // fail on a connection that has just run statements.
    const EarlierChanges fate = first_end == TransactionEndWatch::End::Commit ? EarlierChanges::Committed
        : first_end == TransactionEndWatch::End::Rollback                     ? EarlierChanges::RolledBack
                                                                              : EarlierChanges::Merged;
    return with_earlier_changes_note(message, fate);
}

// A transaction that only read (the user's own BEGIN before a query, say) would hold its read
// lock and keep other programs from writing; it ends with the text. One that may hold a change
// waits for the connection's commit, and so does one that holds the write lock the user asked for
// with BEGIN IMMEDIATE or EXCLUSIVE: SQLite's answer to a locking read, which keeps other writers
// out until the commit.
void end_transaction_without_changes(sqlite3 *handle)
{
    if (!sqlite3_get_autocommit(handle) && sqlite3_txn_state(handle, nullptr) != SQLITE_TXN_WRITE)
        run_quietly(handle, "COMMIT");
}

// The length to hand to sqlite3_prepare_v2 for the text from rest to end. A length that stops
// short of a terminating NUL makes SQLite copy all of the remaining text before it parses one
// statement, which makes a long script cost the square of its length; counting the NUL that
// QByteArray keeps after its data lets SQLite parse in place. A text too long for an int is given
// in full up to its first NUL, which is where SQLite stops in any case.
int prepare_length(const char *rest, const char *end)
{
    const auto remaining = end - rest;
    return remaining < std::numeric_limits<int>::max() ? static_cast<int>(remaining + 1) : -1;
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
// COMMIT and ROLLBACK keep working. SQLite counts those as read-only, except BEGIN IMMEDIATE and
// EXCLUSIVE, which take the write lock at once: they open the transaction themselves.
void begin_transaction_for(sqlite3 *handle, sqlite3_stmt *statement)
{
    if (!sqlite3_get_autocommit(handle) || sqlite3_stmt_readonly(statement) || must_run_outside_transaction(statement)
        || starts_with_word(skip_blanks_and_comments(sqlite3_sql(statement)), "BEGIN"))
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
    case SQLITE_TEXT: {
        // SQLite keeps whatever bytes it was given as text, valid UTF-8 or not.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        // No text at all: SQLite could not make it, which the cursor reports once the row is read.
        if (!text)
            return null_cell_text();
        return text_cell_text(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        const auto *data = static_cast<const unsigned char *>(sqlite3_column_blob(statement, column));
        // Null for an empty byte string, and for one SQLite could not make (reported as above).
        return bytes_cell_text(data, data ? static_cast<std::size_t>(sqlite3_column_bytes(statement, column)) : 0);
    }
    default:
        return null_cell_text();
    }
}

} // namespace

SqliteCursor::SqliteCursor(SharedSqliteDatabase database) : SharedHandleCursor(std::move(database)) {}

void SqliteCursor::execute(const QString &statement)
{
    sqlite3 *handle = open_handle();
    result.clear();
    memory_ceiling.arm(handle);
    const QByteArray text = statement.toUtf8();
    // Every open transaction holds changes of earlier texts, or the write lock the user took (one
    // that only read ends with its text), and those must survive a failure of this one.
    const bool changes_were_pending = !sqlite3_get_autocommit(handle);
    if (changes_were_pending && !run_quietly(handle, savepoint_command("SAVEPOINT ").constData()))
        throw_sqlite_error(handle);
    TransactionEndWatch watch(handle);
    try {
        run_text(handle, text);
    } catch (const DatabaseError &error) {
        // Nothing of a failed run is handed out, not even the rows read before the failure.
        result.clear();
        watch.stop();
        throw DatabaseError(undo_failed_text(handle, changes_were_pending, watch.first_end(), error.message()),
                            error.code());
    }
    watch.stop();
    // Gone already when the text committed or rolled back by itself.
    if (changes_were_pending)
        run_quietly(handle, savepoint_command("RELEASE ").constData());
    end_transaction_without_changes(handle);
}

void SqliteCursor::run_text(sqlite3 *handle, const QByteArray &text)
{
    const char *rest = text.constData();
    const char *const end = rest + text.size();
    // SQLite prepares one statement at a time and points at the rest of the text. Each statement
    // runs before the next is prepared, because a later one may name a table an earlier creates.
    while (rest < end) {
        sqlite3_stmt *raw = nullptr;
        const char *next = nullptr;
        const int status = sqlite3_prepare_v2(handle, rest, prepare_length(rest, end), &raw, &next);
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
        run(handle, prepared.get());
    }
}

void SqliteCursor::run(sqlite3 *handle, sqlite3_stmt *statement)
{
    begin_transaction_for(handle, statement);
    result.clear();
    // The first step prepares the statement afresh when another connection changed the schema
    // since it was prepared ("SELECT *" then has other columns), so the columns are read after it.
    int status = sqlite3_step(statement);
    const int column_count = sqlite3_column_count(statement);
    if (column_count > 0) {
        QStringList names;
        names.reserve(column_count);
        for (int i = 0; i < column_count; ++i)
            names.append(utf8_text(sqlite3_column_name(statement, i)));
        result.columns = std::move(names);
    }
    ResultBudget budget;
    for (;; status = sqlite3_step(statement)) {
        if (status == SQLITE_DONE)
            return;
        if (status != SQLITE_ROW) {
            if (memory_ceiling.explains(status))
                budget.fail(result.rows);
            throw_sqlite_error(handle);
        }
        if (column_count == 0)
            continue;
        ResultRow row;
        row.reserve(column_count);
        for (int i = 0; i < column_count; ++i)
            row.append(cell_text(statement, i));
        if (memory_ceiling.value_failed())
            budget.fail(result.rows);
        // The statement is reset when its handle goes, so stopping here leaves SQLite ready for
        // the next one; the failure takes back what the text changed, as any failure does.
        if (!budget.take(row))
            budget.fail(result.rows);
        memory_ceiling.follow(budget);
        result.rows.push_back(std::move(row));
    }
}
