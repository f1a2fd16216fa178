#include "db/mysql/mysql_cursor.h"

#include "base/utf8_text.h"
#include "db/cell_text.h"
#include "db/mysql/mysql_connection.h"
#include "db/mysql/mysql_message.h"
#include "db/mysql/mysql_text_scan.h"
#include "db/result_budget.h"
#include "db/text_savepoint.h"

#include <QByteArray>

#include <mysqld_error.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The character set number the server gives binary strings, and numbers and dates too.
constexpr unsigned int BINARY_CHARSET = 63;

// The text protocol delivers every value as the server's text; only the column's type tells a byte
// string or a floating-point number, whose cell text differs from it.
ServerColumnKind column_kind(const MYSQL_FIELD &field)
{
    switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        // ZEROFILL pads the text to the display width: 42 arrives as "00042".
        return (field.flags & ZEROFILL_FLAG) ? ServerColumnKind::ZeroFilled : ServerColumnKind::Text;
    case MYSQL_TYPE_FLOAT:
        // The text protocol writes FLOAT with six significant digits.
        return ServerColumnKind::RoundedSingle;
    case MYSQL_TYPE_DOUBLE:
        return ServerColumnKind::Double;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
        // The same types carry text in any other character set.
        return field.charsetnr == BINARY_CHARSET ? ServerColumnKind::Bytes : ServerColumnKind::Text;
    default:
        return ServerColumnKind::Text;
    }
}

// Reads and drops whatever results are still pending, so the connection accepts the next query
// after a failure part-way through a text.
void discard_pending_results(MYSQL *handle)
{
    while (mysql_next_result(handle) == 0)
        MysqlResultHandle(mysql_use_result(handle));
}

void run_command(MYSQL *handle, const char *command)
{
    if (mysql_query(handle, command))
        throw mysql_failure(handle);
}

// The server's own word, from the status of its last answer, on whether a transaction is open.
// With autocommit off a read of a transactional table opens one too.
bool in_transaction(MYSQL *handle)
{
    unsigned int status = 0;
    return mariadb_get_infov(handle, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0
           && (status & SERVER_STATUS_IN_TRANS) != 0;
}

// Whether a backslash escapes inside strings: not when the session's sql_mode holds
// NO_BACKSLASH_ESCAPES, which the server reports in the status of its every answer.
bool backslash_escapes(MYSQL *handle)
{
    unsigned int status = 0;
    return mariadb_get_infov(handle, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0
           || (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
}

// The session's counts of row writes, updates and deletes, as one text. The server keeps them per
// session and shows them to every user; nothing written since two equal readings means the
// transaction opened in between holds no change. Nothing when the server does not answer, which
// keeps the transaction as it is.
std::optional<QByteArray> session_writes(MYSQL *handle)
{
    if (mysql_query(handle, "SHOW SESSION STATUS WHERE Variable_name IN "
                            "('Handler_write', 'Handler_update', 'Handler_delete')"))
        return std::nullopt;
    const MysqlResultHandle rows(mysql_store_result(handle));
    if (!rows || mysql_num_fields(rows.get()) < 2)
        return std::nullopt;
    QByteArray counts;
    while (const MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        counts += row[0] ? row[0] : "";
        counts += '=';
        counts += row[1] ? row[1] : "";
        counts += ';';
    }
    return counts;
}

QByteArray savepoint_command(const char *verb)
{
    return verb + text_savepoint_name();
}

// Errors after which InnoDB has rolled back the whole transaction, not just the failed statement:
// a deadlock, a lock wait time-out (when the server rolls back on it) and a full lock table.
bool server_rolled_back_transaction(unsigned int failure)
{
    return failure == ER_LOCK_DEADLOCK || failure == ER_LOCK_WAIT_TIMEOUT || failure == ER_LOCK_TABLE_FULL;
}

// Takes back what a failed text changed and nothing else, and returns the message to report. The
// savepoint is gone when the text itself committed (with COMMIT, or a statement the server
// commits at once), rolled back, or released or rolled back to an older savepoint, or when the
// server rolled the whole transaction back. What is pending then cannot be told apart from
// earlier texts' changes any more, and all of it goes, so a failed text never keeps its own
// changes; the message says what became of the earlier ones.
QString undo_failed_text(MYSQL *handle, bool changes_were_pending, const MysqlTextScan &scan, unsigned int failure,
                         const QString &message)
{
    if (changes_were_pending && mysql_query(handle, savepoint_command("ROLLBACK TO SAVEPOINT ").constData()) == 0)
        return message;
    // Only the server's word that the savepoint is gone says that the text passed it; a lost
    // connection fails here too, and then the server has discarded everything with it.
    // (The server reports a missing savepoint with the error number of a missing procedure.)
    const bool savepoint_gone = changes_were_pending && mysql_errno(handle) == ER_SP_DOES_NOT_EXIST;
    // The answer to a failed statement carries no status, so whether it left a transaction open
    // is not known here; a rollback with nothing open does nothing.
    mysql_rollback(handle);
    if (!savepoint_gone)
        return message;
    // Without a ROLLBACK, a RELEASE or a CALL in the text, and without a rollback by the server,
    // only a commit can have passed the savepoint.
    const EarlierChanges fate = scan.may_pass_savepoints || server_rolled_back_transaction(failure)
                                    ? EarlierChanges::Unknown
                                    : EarlierChanges::Committed;
    return with_earlier_changes_note(message, fate);
}

// The statement that answers for a text, from the scan's kinds of its statements: the last one
// before the trailing comments, whose empty statuses do not count; a text of comments alone
// answers with its last.
struct AnsweringStatement
{
    explicit AnsweringStatement(const std::vector<MysqlStatementKind> &kinds)
    {
        while (trailing_comments < kinds.size()
               && kinds[kinds.size() - 1 - trailing_comments] == MysqlStatementKind::CommentOnly)
            ++trailing_comments;
        target = trailing_comments < kinds.size() ? kinds.size() - 1 - trailing_comments : kinds.size() - 1;
        ends_with_call = trailing_comments < kinds.size() && kinds[target] == MysqlStatementKind::Call;
    }

    std::size_t trailing_comments = 0;
    std::size_t target = 0;
    bool ends_with_call = false;
};

// Results are shared between the two readings below, never copied.
using SharedResult = std::shared_ptr<StatementResult>;

// The results matched to the scan's statements, one each, except that a CALL takes result sets
// until its status.
class ReadingByStatement
{
public:
    ReadingByStatement(const std::vector<MysqlStatementKind> &kinds, const AnsweringStatement &answering)
        : kinds(kinds), target(answering.target)
    {
    }

    void take(const SharedResult &current)
    {
        if (statement < kinds.size()) {
            const bool is_call = kinds[statement] == MysqlStatementKind::Call;
            if (statement == target && (!is_call || current->columns))
                answered = current;
            if (!is_call || !current->columns)
                ++statement;
        } else {
            ++statement;
        }
    }
    // The server ran as many statements as the scan found: the matching held to the end.
    bool matched_every_result() const { return statement == kinds.size(); }
    const SharedResult &answer() const { return answered; }

private:
    const std::vector<MysqlStatementKind> &kinds;
    std::size_t target;
    std::size_t statement = 0;
    SharedResult answered = std::make_shared<StatementResult>();
};

// The scan cannot follow the server through a compound body, so this reading takes the answer from
// the end: past the trailing comments' empty statuses, and past a CALL's closing status to the
// result set before it. Only the last few results are kept.
class ReadingFromEnd
{
public:
    explicit ReadingFromEnd(const AnsweringStatement &answering)
        : trailing_comments(answering.trailing_comments), ends_with_call(answering.ends_with_call)
    {
    }

    void take(const SharedResult &current)
    {
        recent.push_back(current);
        if (recent.size() > trailing_comments + 2)
            recent.pop_front();
    }
    const SharedResult &answer() const
    {
        const bool comments_answered =
            recent.size() > trailing_comments
            && std::all_of(recent.end() - static_cast<std::ptrdiff_t>(trailing_comments), recent.end(),
                           [](const SharedResult &r) { return !r->columns; });
        std::size_t answer = recent.size() - 1 - (comments_answered ? trailing_comments : 0);
        if (ends_with_call && comments_answered && answer > 0 && !recent[answer]->columns
            && recent[answer - 1]->columns)
            --answer;
        return recent[answer];
    }

private:
    std::size_t trailing_comments;
    bool ends_with_call;
    std::deque<SharedResult> recent;
};

} // namespace

MysqlCursor::MysqlCursor(SharedMysqlConnection connection, std::shared_ptr<const ServerParameters> parameters)
    : SharedHandleCursor(std::move(connection)), parameters(std::move(parameters))
{
}

// A text runs once, as the server splits it. Every open transaction holds changes of earlier
// texts or the row locks of a locking read (one that only read ends with its text), and a
// savepoint keeps those apart from what this text does, so a failure takes back the text's own
// changes only. A text that opened a transaction and wrote nothing ends it, so a query leaves no
// snapshot and no metadata lock behind: another client's new rows and schema changes show in the
// next query, and its ALTER TABLE does not wait for this session. A locking read (SELECT ... FOR
// UPDATE) writes nothing either, but its row locks are what it was typed for: its transaction
// stays open until the next commit, as a statement that returns rows does on PostgreSQL.
void MysqlCursor::execute(const QString &statement)
{
    MYSQL *handle = open_handle();
    result.clear();
    streaming_failure = 0;
    const QByteArray text = statement.toUtf8();
    const MysqlTextScan scan = scan_mysql_text(text, backslash_escapes(handle));
    const bool changes_were_pending = in_transaction(handle);
    std::optional<QByteArray> writes_before;
    if (changes_were_pending)
        run_command(handle, savepoint_command("SAVEPOINT ").constData());
    else if (!scan.locking_read)
        writes_before = session_writes(handle);
    try {
        result = run_text(handle, text, scan);
    } catch (const DatabaseError &error) {
        const unsigned int failure = streaming_failure != 0 ? streaming_failure : mysql_errno(handle);
        throw DatabaseError(undo_failed_text(handle, changes_were_pending, scan, failure, error.message()), error.code());
    }
    if (!changes_were_pending && writes_before && in_transaction(handle) && session_writes(handle) == writes_before
        && mysql_commit(handle))
        throw mysql_failure(handle);
}

// Reads every result of the text and keeps the one its last statement answers with: a trailing
// comment's empty status does not count, and a CALL answers with the last result set of its
// procedure, not with the status that closes it. Both readings follow the results as they come,
// and the one by statement holds whenever it can.
StatementResult MysqlCursor::run_text(MYSQL *handle, const QByteArray &text, const MysqlTextScan &scan)
{
    if (mysql_real_query(handle, text.constData(), static_cast<unsigned long>(text.size())))
        throw mysql_failure(handle);
    const AnsweringStatement answering(scan.kinds);
    ReadingByStatement by_statement(scan.kinds, answering);
    ReadingFromEnd from_end(answering);
    for (;;) {
        const SharedResult current = std::make_shared<StatementResult>(read_result(handle));
        by_statement.take(current);
        from_end.take(current);
        const int next = mysql_next_result(handle);
        if (next < 0)
            break;
        if (next > 0)
            throw mysql_failure(handle);
    }
    if (!scan.may_hold_compound && by_statement.matched_every_result())
        return std::move(*by_statement.answer());
    return std::move(*from_end.answer());
}

StatementResult MysqlCursor::read_result(MYSQL *handle)
{
    StatementResult current;
    // Streams the rows instead of buffering them in the library, so a large result is held once.
    MysqlResultHandle rows(mysql_use_result(handle));
    if (!rows) {
        if (mysql_field_count(handle) != 0) {
            const DatabaseError failure = mysql_failure(handle);
            discard_pending_results(handle);
            throw failure;
        }
        return current;
    }
    const unsigned int column_count = mysql_num_fields(rows.get());
    if (column_count == 0)
        return current;
    const MYSQL_FIELD *fields = mysql_fetch_fields(rows.get());
    QStringList names;
    names.reserve(column_count);
    std::vector<ServerColumnKind> kinds;
    kinds.reserve(column_count);
    for (unsigned int column = 0; column < column_count; ++column) {
        names.append(utf8_text(fields[column].name, fields[column].name_length));
        kinds.push_back(column_kind(fields[column]));
    }
    current.columns = std::move(names);
    ResultBudget budget;
    while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        const unsigned long *lengths = mysql_fetch_lengths(rows.get());
        ResultRow values;
        values.reserve(column_count);
        for (unsigned int column = 0; column < column_count; ++column)
            values.append(server_cell_text(row[column], lengths[column], kinds[column]));
        if (!budget.take(values)) {
            ResultBudget::give_back(current.rows);
            stop_reading(handle, std::move(rows));
            throw DatabaseError(budget.failure_message());
        }
        current.rows.push_back(std::move(values));
    }
    // A null row ends the rows, or reports a failure while they streamed in.
    if (mysql_errno(handle) != 0) {
        const DatabaseError failure = mysql_failure(handle);
        // Reading past the failure clears the library's error number.
        streaming_failure = mysql_errno(handle);
        rows.reset();
        discard_pending_results(handle);
        throw failure;
    }
    return current;
}

// The server streams a result until the client has read all of it; the protocol has no way to
// leave the rest unread and go on. A second session of the same user asks the server to end the
// statement (KILL QUERY, which the server allows on one's own sessions), and the library then reads
// what is still on its way up to the server's "interrupted" and drops it; the text's later
// statements are not run. When the second session cannot be had, the library reads and drops the
// whole rest, which takes as long as the server needs to send it but keeps nothing. Either way the
// connection is ready for the next statement. A KILL that comes after the statement ended finds an
// idle session and changes nothing.
void MysqlCursor::stop_reading(MYSQL *handle, MysqlResultHandle rows)
{
    try {
        const MysqlConnectionHandle other = open_mysql_session(*parameters);
        const QByteArray kill = "KILL QUERY " + QByteArray::number(static_cast<qulonglong>(mysql_thread_id(handle)));
        mysql_query(other.get(), kill.constData());
    } catch (const DatabaseError &) {
        // Read to the end instead, below.
    }
    rows.reset();
    streaming_failure = mysql_errno(handle);
    discard_pending_results(handle);
}
