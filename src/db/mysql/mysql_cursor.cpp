#include "db/mysql/mysql_cursor.h"

#include "base/utf8_text.h"
#include "db/cell_text.h"
#include "db/mysql/mysql_connection.h"
#include "db/mysql/mysql_message.h"
#include "db/mysql/mysql_text_plan.h"
#include "db/mysql/mysql_text_scan.h"
#include "db/result_budget.h"
#include "db/text_savepoint.h"

#include <QByteArray>

#include <mysqld_error.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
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
void discard_pending_results(MYSQL *handle, bool connection_failed)
{
    // After a failure of the connection itself the rest would never come.
    if (connection_failed)
        return;
    while (mysql_next_result(handle) == 0)
        MysqlResultHandle(mysql_use_result(handle));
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

// Takes back what a failed text changed and nothing else, and returns the message to report. A text
// sent alone was one statement, which the server has taken back itself. A text that opened its own
// transaction ends it. The savepoint is gone when the text itself committed (with COMMIT, or a
// statement the server commits at once), rolled back, or released or rolled back to an older
// savepoint, or when the server rolled the whole transaction back. What is pending then cannot be
// told apart from earlier texts' changes any more, and all of it goes, so a failed text never
// keeps its own changes; the message says what became of the earlier ones.
QString undo_failed_text(MYSQL *handle, MysqlSessionState &state, MysqlGuard guard, bool changes_were_pending,
                         const MysqlTextScan &scan, unsigned int failure, const QString &message)
{
    if (guard == MysqlGuard::None) {
        if (changes_were_pending && server_rolled_back_transaction(failure))
            return with_earlier_changes_note(message, EarlierChanges::RolledBack);
        return message;
    }
    if (guard == MysqlGuard::Transaction) {
        mysql_rollback(handle);
        restore_autocommit(handle, state);
        return message;
    }
    if (mysql_query(handle, savepoint_command("ROLLBACK TO SAVEPOINT ").constData()) == 0)
        return message;
    // Only the server's word that the savepoint is gone says that the text passed it.
    // (The server reports a missing savepoint with the error number of a missing procedure.)
    const bool savepoint_gone = mysql_errno(handle) == ER_SP_DOES_NOT_EXIST;
    // The answer to a failed statement carries no status, so whether it left a transaction open
    // is not known here; a rollback with nothing open does nothing.
    mysql_rollback(handle);
    restore_autocommit(handle, state);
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
    explicit AnsweringStatement(const MysqlTextScan &scan)
        : ends_with_several_results(text_ends_with_several_results(scan))
    {
        const std::vector<MysqlStatementKind> &kinds = scan.kinds;
        while (trailing_comments < kinds.size()
               && kinds[kinds.size() - 1 - trailing_comments] == MysqlStatementKind::CommentOnly)
            ++trailing_comments;
        target = trailing_comments < kinds.size() ? kinds.size() - 1 - trailing_comments : kinds.size() - 1;
    }

    std::size_t trailing_comments = 0;
    std::size_t target = 0;
    // A CALL, an EXECUTE, a block: result sets, then a closing status that carries no rows.
    bool ends_with_several_results = false;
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
    {}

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

// The scan cannot follow the server through a compound body or an EXECUTE, so this reading takes
// the answer from the end: past the trailing comments' empty statuses, and past the closing status
// of a statement that answers with several results to the result set before it. Only the last few
// results are kept.
class ReadingFromEnd
{
public:
    explicit ReadingFromEnd(const AnsweringStatement &answering)
        : trailing_comments(answering.trailing_comments), ends_with_several_results(answering.ends_with_several_results)
    {}

    void take(const SharedResult &current)
    {
        recent.push_back(current);
        if (recent.size() > trailing_comments + 2)
            recent.pop_front();
    }
    const SharedResult &answer() const
    {
        const bool comments_answered = recent.size() > trailing_comments
            && std::all_of(recent.end() - static_cast<std::ptrdiff_t>(trailing_comments), recent.end(),
                           [](const SharedResult &r) { return !r->columns; });
        std::size_t answer = recent.size() - 1 - (comments_answered ? trailing_comments : 0);
        if (ends_with_several_results && comments_answered && answer > 0 && !recent[answer]->columns
            && recent[answer - 1]->columns)
            --answer;
        return recent[answer];
    }

private:
    std::size_t trailing_comments;
    bool ends_with_several_results;
    std::deque<SharedResult> recent;
};

} // namespace

MysqlCursor::MysqlCursor(SharedMysqlConnection connection, SharedMysqlSessionState session,
                         std::shared_ptr<const ServerParameters> parameters)
    : SharedHandleCursor(connection),
      own_connection(std::move(connection)),
      session(std::move(session)),
      parameters(std::move(parameters))
{}

// A text runs once, as the server splits it, and the server hears nothing else that could change
// what the user reads back afterwards (warnings, FOUND_ROWS, ROW_COUNT, the profiles): the session
// runs in autocommit, so one statement that succeeds is committed by the server itself and one
// that fails is taken back by it, as in the server's own client. A text of several statements, a
// CALL or a block gets "SET autocommit = 0" in front of it in the same packet, or a savepoint
// while earlier texts' changes are pending, so a failure takes back the text's own changes only,
// also those after a COMMIT of its own. So does a text whose rows come from a write (RETURNING)
// or hold row locks (SELECT ... FOR UPDATE): those stay uncommitted until the next commit, as a
// statement that returns rows does on PostgreSQL. A transaction that a text opened and that wrote
// nothing ends with it, so a query leaves no snapshot and no metadata lock behind. Whether a
// transaction is open and whether it wrote comes from the server's status and its session
// tracking, never from a statement.
void MysqlCursor::execute(const QString &statement)
{
    MYSQL *handle = open_handle();
    result.clear();
    streaming_failure = 0;
    streaming_broke = false;
    const QByteArray text = statement.toUtf8();
    const MysqlTextScan scan = scan_mysql_text(text, backslash_escapes(handle));
    const bool changes_were_pending = in_transaction(handle);
    MysqlGuard guard = choose_guard(scan, changes_were_pending, *session);
    try {
        result = run_text(handle, text, scan, guard);
    } catch (const DatabaseError &error) {
        const unsigned int failure = streaming_failure != 0 ? streaming_failure : mysql_errno(handle);
        if (streaming_failure != 0 ? streaming_broke : is_connection_failure(handle))
            drop_connection();
        if (session->lost)
            throw;
        const QString message
            = undo_failed_text(handle, *session, guard, changes_were_pending, scan, failure, error.message());
        // An XA statement behind an EXECUTE is refused inside the program's transaction and did
        // nothing; alone it runs as the server runs it.
        const bool refused_by_xa = failure == ER_XAER_OUTSIDE || failure == ER_XAER_RMFAIL;
        if (!refused_by_xa || guard == MysqlGuard::None || !holds_one_statement(scan))
            throw DatabaseError(message, error.code());
        run_alone(handle, text, scan);
        return;
    }
    // A text with rows that opened a transaction and wrote nothing ends it here; one without rows
    // is committed by its caller.
    const bool keeps_transaction
        = changes_were_pending || session->in_xa || session->transaction_wrote || scan.returning || scan.locking_read;
    const bool ends_transaction = in_transaction(handle) || session->autocommit_off_by_program;
    if (result.columns && !keeps_transaction && ends_transaction && !commit_transaction(handle, *session)) {
        DatabaseError failure = mysql_failure(handle);
        if (is_connection_failure(handle))
            drop_connection();
        throw failure;
    }
}

// Runs a one-statement text with nothing of the program's around it.
void MysqlCursor::run_alone(MYSQL *handle, const QByteArray &text, const MysqlTextScan &scan)
{
    streaming_failure = 0;
    streaming_broke = false;
    MysqlGuard none = MysqlGuard::None;
    try {
        result = run_text(handle, text, scan, none);
    } catch (const DatabaseError &) {
        if (streaming_failure != 0 ? streaming_broke : is_connection_failure(handle))
            drop_connection();
        throw;
    }
}

// Nothing more goes to a server after the connection itself failed: a rollback sent after a
// malformed answer would wait for ever for an answer that the library cannot read.
void MysqlCursor::drop_connection()
{
    if (own_connection)
        abandon_connection(*own_connection, *session);
}

// Sends the text behind the guard's statement, cut into packets the server takes when it is
// larger than one, and reads every result. When the server refuses the guard's own statement (a
// state the program does not know of), the text has not run, and it runs alone instead.
StatementResult MysqlCursor::run_text(MYSQL *handle, const QByteArray &text, const MysqlTextScan &scan,
                                      MysqlGuard &guard)
{
    const QByteArray guard_text = guard_statement(guard, autocommit_on(handle));
    if (guard == MysqlGuard::Transaction && !guard_text.isEmpty())
        session->autocommit_off_by_program = true;
    const std::vector<QByteArray> packets = packets_for(text, scan, guard_text.size());
    const AnsweringStatement answering(scan);
    ReadingByStatement by_statement(scan.kinds, answering);
    ReadingFromEnd from_end(answering);
    bool guard_answer_pending = !guard_text.isEmpty();
    // The guard's own answer comes first and is not one of the text's.
    const auto take = [&](const SharedResult &current) {
        if (std::exchange(guard_answer_pending, false))
            return;
        by_statement.take(current);
        from_end.take(current);
    };
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const QByteArray packet = i == 0 ? guard_text + packets[i] : packets[i];
        if (mysql_real_query(handle, packet.constData(), static_cast<unsigned long>(packet.size()))) {
            if (guard_answer_pending && !is_connection_failure(handle)) {
                forget_guard(guard);
                return run_text(handle, text, scan, guard);
            }
            throw mysql_failure(handle);
        }
        read_answers(handle, take);
    }
    if (!scan.may_hold_compound && by_statement.matched_every_result())
        return std::move(*by_statement.answer());
    return std::move(*from_end.answer());
}

// The server refused the guard's statement, so the text runs without it and the program has not
// turned autocommit off.
void MysqlCursor::forget_guard(MysqlGuard &guard)
{
    if (guard == MysqlGuard::Transaction)
        session->autocommit_off_by_program = false;
    guard = MysqlGuard::None;
}

// Reads every result of one packet as it comes, so no more than one of them is held here.
void MysqlCursor::read_answers(MYSQL *handle, const std::function<void(const SharedResult &)> &take)
{
    for (;;) {
        const SharedResult current = std::make_shared<StatementResult>(read_result(handle));
        note_tracked_state(handle, *session);
        take(current);
        const int next = mysql_next_result(handle);
        if (next < 0)
            return;
        if (next > 0)
            throw mysql_failure(handle);
    }
}

// One packet, unless the text is larger than the server takes at once: then it goes in whole
// statements, as the server's own client sends a script, inside the guard's one transaction. A
// block cannot be cut at its inner semicolons, and one statement larger than a packet cannot be
// sent at all; both fail before anything reaches the server, saying why.
std::vector<QByteArray> MysqlCursor::packets_for(const QByteArray &text, const MysqlTextScan &scan,
                                                 qsizetype guard_size) const
{
    // The packet's own header and command byte come on top of the text.
    constexpr qsizetype PACKET_OVERHEAD = 64;
    const qsizetype limit = session->max_packet - PACKET_OVERHEAD;
    if (session->max_packet <= 0 || text.size() + guard_size <= limit)
        return {text};
    const QString limit_text = QString::number(session->max_packet);
    if (scan.may_hold_compound)
        throw DatabaseError(QStringLiteral("The text is larger than the server takes in one packet "
                                           "(max_allowed_packet, %1 bytes) and holds a compound statement, "
                                           "which cannot be sent in parts. Nothing was sent.")
                                .arg(limit_text));
    std::vector<QByteArray> packets = packets_of(text, scan, limit, guard_size);
    if (packets.empty())
        throw DatabaseError(QStringLiteral("A statement of the text is larger than the server takes in one "
                                           "packet (max_allowed_packet, %1 bytes). Nothing was sent.")
                                .arg(limit_text));
    return packets;
}

StatementResult MysqlCursor::read_result(MYSQL *handle)
{
    StatementResult current;
    // Streams the rows instead of buffering them in the library, so a large result is held once.
    MysqlResultHandle rows(mysql_use_result(handle));
    if (!rows) {
        if (mysql_field_count(handle) != 0) {
            DatabaseError failure = mysql_failure(handle);
            streaming_failure = mysql_errno(handle);
            streaming_broke = is_connection_failure(handle);
            discard_pending_results(handle, streaming_broke);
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
        DatabaseError failure = mysql_failure(handle);
        // Reading past the failure clears the library's error number.
        streaming_failure = mysql_errno(handle);
        streaming_broke = is_connection_failure(handle);
        rows.reset();
        discard_pending_results(handle, streaming_broke);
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
    streaming_broke = is_connection_failure(handle);
    discard_pending_results(handle, streaming_broke);
}
