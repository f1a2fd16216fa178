#include "db/postgres/postgres_cursor.h"

#include "base/utf8_text.h"
#include "db/cell_text.h"
#include "db/postgres/postgres_extended_fit.h"
#include "db/postgres/postgres_text_scan.h"
#include "db/result_budget.h"
#include "db/text_savepoint.h"

#include <QByteArray>

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Type OIDs from the server's catalogue (pg_type); these never change.
constexpr Oid BYTEA_OID = 17;
constexpr Oid FLOAT4_OID = 700;
constexpr Oid FLOAT8_OID = 701;

ServerColumnKind column_kind(Oid type)
{
    switch (type) {
    case BYTEA_OID:
        return ServerColumnKind::Bytes;
    case FLOAT4_OID:
        return ServerColumnKind::Single;
    case FLOAT8_OID:
        return ServerColumnKind::Double;
    default:
        return ServerColumnKind::Text;
    }
}

char16_t upper_hex_digit(char digit)
{
    return char16_t(digit >= 'a' && digit <= 'f' ? digit - 'a' + 'A' : digit);
}

// The server writes bytea as "\x" and hex digits (or, with bytea_output = escape, in the older
// escaped form, which libpq decodes). The hex form is already the cell text's digits, so it is
// copied across in upper case instead of being decoded into a second copy of the bytes first.
QString bytea_cell_text(const char *text, std::size_t size)
{
    if (size >= 2 && text[0] == '\\' && text[1] == 'x') {
        const std::size_t digits = (size - 2) / 2 * 2;
        QString cell(static_cast<qsizetype>(digits + 3), Qt::Uninitialized);
        char16_t *out = reinterpret_cast<char16_t *>(cell.data());
        *out++ = u'X';
        *out++ = u'\'';
        for (std::size_t i = 0; i < digits; ++i)
            *out++ = upper_hex_digit(text[2 + i]);
        *out = u'\'';
        return cell;
    }
    std::size_t length = 0;
    unsigned char *decoded = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &length);
    if (!decoded)
        return utf8_text(text, static_cast<qsizetype>(size));
    const std::unique_ptr<unsigned char, decltype(&PQfreemem)> owned(decoded, PQfreemem);
    return bytes_cell_text(decoded, length);
}

// Values arrive in the server's text format; a byte string's is not its bytes but their hex (or
// escaped) form, which is read back into the bytes first.
QString cell_text(const PGresult *result, int row, int column, ServerColumnKind kind)
{
    if (PQgetisnull(result, row, column))
        return null_cell_text();
    const char *text = PQgetvalue(result, row, column);
    const auto size = static_cast<std::size_t>(PQgetlength(result, row, column));
    if (kind == ServerColumnKind::Bytes)
        return bytea_cell_text(text, size);
    return server_cell_text(text, size, kind);
}

// COPY ... FROM STDIN would wait for data the program never sends, and COPY ... TO STDOUT
// streams outside the result; both are finished here so the connection stays usable.
void finish_copy(PGconn *connection, ExecStatusType status)
{
    if (status == PGRES_COPY_IN) {
        PQputCopyEnd(connection, "COPY from the client is not supported");
        return;
    }
    char *buffer = nullptr;
    while (PQgetCopyData(connection, &buffer, 0) > 0)
        PQfreemem(buffer);
}

void run_command(PGconn *connection, const char *command)
{
    const PostgresResultHandle done(PQexec(connection, command));
    if (PQresultStatus(done.get()) != PGRES_COMMAND_OK)
        throw postgres_error(connection, done.get());
}

// Housekeeping after the user's text has failed: its outcome is what gets reported.
void run_quietly(PGconn *connection, const char *command)
{
    PQclear(PQexec(connection, command));
}

// Asks the server to stop the statement it is running, so the rest of a result that will not be
// kept is not sent. The request goes on a connection of its own and is answered at once; whether
// it lands or the statement had already ended, the caller reads on to the end of the query's
// results, so the connection is ready for the next statement either way.
void cancel_running_statement(PGconn *connection)
{
    const PostgresCancelHandle cancel(PQgetCancel(connection));
    char error[256];
    if (cancel)
        PQcancel(cancel.get(), error, sizeof error);
}

// The result set being read, one row per PGresult in single-row mode.
class ResultSetReading
{
public:
    // Converts and keeps the rows of one PGresult; false when they no longer fit in memory.
    bool take(const PGresult *part)
    {
        if (!started) {
            start(part);
            started = true;
        }
        const int row_count = PQntuples(part);
        const int column_count = static_cast<int>(kinds.size());
        for (int row = 0; row < row_count && column_count > 0; ++row) {
            ResultRow values;
            values.reserve(column_count);
            for (int column = 0; column < column_count; ++column)
                values.append(cell_text(part, row, column, kinds[column]));
            if (!budget.take(values))
                return false;
            set.rows.push_back(std::move(values));
        }
        return true;
    }
    StatementResult finish() { return std::exchange(set, {}); }
    QString failure_message() const { return budget.failure_message(); }
    void drop() { ResultBudget::give_back(set.rows); }

private:
    void start(const PGresult *part)
    {
        const int column_count = PQnfields(part);
        // A result set without columns counts as none.
        if (column_count == 0)
            return;
        QStringList names;
        names.reserve(column_count);
        for (int column = 0; column < column_count; ++column) {
            names.append(utf8_text(PQfname(part, column)));
            kinds.push_back(column_kind(PQftype(part, column)));
        }
        set.columns = std::move(names);
    }

    bool started = false;
    std::vector<ServerColumnKind> kinds;
    StatementResult set;
    ResultBudget budget;
};

// Every result of one simple query: the command tag of the first, the last with the rows of its
// result set, and the first failure, after which the server runs nothing more of the text.
struct QueryResults
{
    QByteArray first_tag;
    bool first_seen = false;
    // The tag of the first statement that ended a transaction ("COMMIT" or "ROLLBACK"), if any.
    QByteArray first_end;
    PostgresResultHandle last;
    StatementResult last_rows;
    PostgresResultHandle failure;
    // Why reading stopped before the end, when a result set did not fit in memory.
    std::optional<QString> stopped;
};

class QueryReading
{
public:
    explicit QueryReading(PGconn *connection) : connection(connection) {}

    QueryResults read(const QByteArray &text)
    {
        if (!PQsendQuery(connection, text.constData()))
            throw DatabaseError(postgres_message(PQerrorMessage(connection)));
        return read_sent();
    }

    // The results of the query that libpq is at: the one just sent, or the next of a pipeline.
    QueryResults read_sent()
    {
        // Without it libpq holds a whole result set before it hands out any of it, and a result
        // larger than the memory takes the program down before it could be stopped. Should the
        // switch fail, results come whole, as they always did.
        PQsetSingleRowMode(connection);
        while (PGresult *raw = PQgetResult(connection))
            take(PostgresResultHandle(raw));
        return std::move(results);
    }

private:
    void take(PostgresResultHandle current)
    {
        const ExecStatusType status = PQresultStatus(current.get());
        if (status == PGRES_SINGLE_TUPLE) {
            take_rows(current.get());
            return;
        }
        note_tags(current.get(), status);
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) {
            finish_copy(connection, status);
        } else if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
            reading.reset();
            if (!results.failure)
                results.failure = std::move(current);
        } else if (status == PGRES_TUPLES_OK) {
            // Ends a result set read row by row (or holds a whole one).
            take_rows(current.get());
            results.last_rows = reading ? reading->finish() : StatementResult{};
            reading.reset();
            results.last = std::move(current);
        } else {
            results.last_rows.clear();
            results.last = std::move(current);
        }
    }

    void note_tags(PGresult *current, ExecStatusType status)
    {
        if (!results.first_seen) {
            results.first_seen = true;
            results.first_tag = PQcmdStatus(current);
        }
        if (results.first_end.isEmpty() && status == PGRES_COMMAND_OK) {
            const QByteArray tag = PQcmdStatus(current);
            if (tag == "COMMIT" || tag == "ROLLBACK")
                results.first_end = tag;
        }
    }

    // Rows of a result that no longer fits are read on and dropped until the server has stopped.
    void take_rows(PGresult *part)
    {
        if (results.stopped)
            return;
        if (!results.first_seen) {
            results.first_seen = true;
            results.first_tag = PQcmdStatus(part);
        }
        if (!reading) {
            // The result set before this one is not the last any more.
            results.last_rows.clear();
            reading.emplace();
        }
        if (reading->take(part))
            return;
        results.stopped = reading->failure_message();
        reading->drop();
        reading.reset();
        cancel_running_statement(connection);
    }

    PGconn *connection;
    QueryResults results;
    std::optional<ResultSetReading> reading;
};

// txid_current_if_assigned() came with PostgreSQL 10; an older server keeps the old way, in
// which the transaction simply waits for the next commit.
constexpr int FIRST_VERSION_WITH_ASSIGNED_XID = 100000;

// Whether the open transaction has written anything: the server gives it a transaction id at its
// first change (rows, schema, a row lock), and a transaction that only read has none. Qualified,
// so that a function of the same name in the user's search_path cannot answer instead.
constexpr const char *NO_CHANGES_QUESTION = "SELECT pg_catalog.txid_current_if_assigned() IS NULL";

bool says_no_changes(const PGresult *answer)
{
    return PQntuples(answer) == 1 && std::strcmp(PQgetvalue(answer, 0, 0), "t") == 0;
}

bool transaction_holds_changes(PGconn *connection)
{
    if (PQserverVersion(connection) < FIRST_VERSION_WITH_ASSIGNED_XID)
        return true;
    const PostgresResultHandle answer(PQexec(connection, NO_CHANGES_QUESTION));
    if (PQresultStatus(answer.get()) != PGRES_TUPLES_OK || PQntuples(answer.get()) != 1)
        throw postgres_error(connection, answer.get());
    return !says_no_changes(answer.get());
}

// A query of the program's own that ran: its rows whole, or its one row alone (see single_result).
bool answered(const PGresult *result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE;
}

// libpq's pipeline mode for one exchange: everything queued goes out in one write, and the
// answers come back in one. However the exchange ends, the rest of its answers are read and the
// connection is back to one query at a time, as every other caller expects.
class Pipeline
{
public:
    explicit Pipeline(PGconn *connection) : connection(connection)
    {
        if (!PQenterPipelineMode(connection))
            throw DatabaseError(postgres_message(PQerrorMessage(connection)));
    }
    ~Pipeline()
    {
        drain();
        PQexitPipelineMode(connection);
    }
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    // Queues one statement as an extended-protocol query without parameters.
    void send(const char *text)
    {
        if (!PQsendQueryParams(connection, text, 0, nullptr, nullptr, nullptr, nullptr, 0))
            throw DatabaseError(postgres_message(PQerrorMessage(connection)));
    }
    // Ends the exchange with a Sync and sends it all.
    void sync()
    {
        sync_sent = PQpipelineSync(connection) == 1;
        if (!sync_sent)
            throw DatabaseError(postgres_message(PQerrorMessage(connection)));
    }
    // The result of the next queued query of the program's own, read past that query's end.
    // libpq keeps the single-row mode of an earlier query on for the first query of a pipeline,
    // so a row may come alone (PGRES_SINGLE_TUPLE) before an empty end; the row is the answer
    // then, unless a failure follows it.
    PostgresResultHandle single_result()
    {
        PostgresResultHandle answer(PQgetResult(connection));
        const bool row_alone = PQresultStatus(answer.get()) == PGRES_SINGLE_TUPLE;
        while (PQstatus(connection) == CONNECTION_OK) {
            PostgresResultHandle more(PQgetResult(connection));
            if (!more)
                break;
            if (!row_alone || PQresultStatus(more.get()) != PGRES_TUPLES_OK)
                answer = std::move(more);
        }
        return answer;
    }
    // Reads up to the answer of the Sync.
    void drain()
    {
        // The server answers nothing of an exchange before its Sync, so one that was cut short
        // while it was queued is ended here first.
        if (synced || (!sync_sent && PQpipelineSync(connection) != 1))
            return;
        sync_sent = true;
        int empty_in_a_row = 0;
        // Between queries libpq answers with no result once; twice in a row means nothing more
        // is coming (the connection has failed).
        while (empty_in_a_row < 2 && PQstatus(connection) == CONNECTION_OK) {
            PGresult *raw = PQgetResult(connection);
            if (!raw) {
                ++empty_in_a_row;
                continue;
            }
            empty_in_a_row = 0;
            const PostgresResultHandle answer(raw);
            if (PQresultStatus(raw) == PGRES_PIPELINE_SYNC)
                break;
        }
        synced = true;
    }

private:
    PGconn *connection;
    bool sync_sent = false;
    bool synced = false;
};

// Fails (division by zero) when the database holds a rule for INSERT, UPDATE or DELETE on any
// relation but pg_settings (whose own rules every database has; a text naming it takes the simple
// query, see PostgresExtendedFit). Such a rule may answer a write with the rows of a SELECT, which the simple query
// returns and the extended protocol drops; where one exists, texts take the simple query. The
// question is the server's own for this very exchange, not a guess kept from an earlier one, and
// every name in it is qualified so that nothing in the user's search_path can answer instead.
constexpr const char *NO_WRITE_RULES_GUARD
    = "SELECT 1 OPERATOR(pg_catalog./) pg_catalog.int4(NOT EXISTS (SELECT FROM pg_catalog.pg_rewrite "
      "WHERE ev_type OPERATOR(pg_catalog.<>) '1' "
      "AND ev_class OPERATOR(pg_catalog.<>) 'pg_catalog.pg_settings'::pg_catalog.regclass))";

// What the one exchange of a one-statement text brought back.
struct PipelinedText
{
    // The database holds write rules: nothing of the exchange ran, and the text is yet to be sent.
    bool refused = false;
    QueryResults results;
    // The BEGIN or the question about changes failed (the text itself did not), with its result
    // when there is one.
    bool own_failed = false;
    PostgresResultHandle own_failure;
    bool holds_changes = true;
};

// BEGIN, the text and the question whether the transaction wrote, in one round trip. The text
// goes on its own as one extended-protocol query, never with anything of the program's in front
// of it, so the server's error positions and LINE numbers are those psql shows. When the text
// fails the server skips the question and holds the aborted transaction for the caller to roll
// back.
PipelinedText run_pipelined(PGconn *connection, const QByteArray &text)
{
    PipelinedText outcome;
    Pipeline pipeline(connection);
    pipeline.send(NO_WRITE_RULES_GUARD);
    pipeline.send("BEGIN");
    pipeline.send(text.constData());
    pipeline.send(NO_CHANGES_QUESTION);
    pipeline.sync();
    // When the guard fails the server skips the rest up to the Sync, and the implicit
    // transaction of the guard ends with it. Whatever the guard answered, only a BEGIN the server
    // skipped proves that the text did not run either; the text is never sent again on a guess.
    const PostgresResultHandle guard = pipeline.single_result();
    PostgresResultHandle begun = pipeline.single_result();
    if (PQresultStatus(begun.get()) == PGRES_PIPELINE_ABORTED) {
        pipeline.drain();
        if (PQstatus(connection) != CONNECTION_OK)
            throw postgres_error(connection, guard.get());
        outcome.refused = true;
        return outcome;
    }
    if (PQresultStatus(begun.get()) != PGRES_COMMAND_OK) {
        outcome.own_failed = true;
        outcome.own_failure = std::move(begun);
        return outcome;
    }
    outcome.results = QueryReading(connection).read_sent();
    PostgresResultHandle answer = pipeline.single_result();
    pipeline.drain();
    if (outcome.results.failure || outcome.results.stopped)
        return outcome;
    if (answered(answer.get()))
        outcome.holds_changes = !says_no_changes(answer.get());
    else if (PQtransactionStatus(connection) != PQTRANS_IDLE) {
        outcome.own_failed = true;
        outcome.own_failure = std::move(answer);
    }
    return outcome;
}

// Whether a CALL answers with a row (its procedure has OUT or INOUT parameters), asked of the
// server without running anything: the text is parsed as the unnamed prepared statement and
// described, in one round trip, and the next query replaces that statement, so nothing stays
// behind. When the server cannot tell (there is no such procedure, say), the answer is yes, which
// keeps the text on the usual way, where the server reports the fault when it runs.
bool call_returns_rows(PGconn *connection, const QByteArray &text)
{
    Pipeline pipeline(connection);
    if (!PQsendPrepare(connection, "", text.constData(), 0, nullptr) || !PQsendDescribePrepared(connection, ""))
        throw DatabaseError(postgres_message(PQerrorMessage(connection)));
    pipeline.sync();
    const PostgresResultHandle prepared = pipeline.single_result();
    const PostgresResultHandle described = pipeline.single_result();
    pipeline.drain();
    return PQresultStatus(prepared.get()) != PGRES_COMMAND_OK || PQresultStatus(described.get()) != PGRES_COMMAND_OK
        || PQnfields(described.get()) > 0;
}

// What became of the changes that were pending before a failed text, once the text itself had
// ended their transaction: the server then ran the rest of the text in a transaction of its own
// and rolled that back at the failure.
EarlierChanges earlier_changes_after(const QueryResults &results)
{
    if (results.first_end == "COMMIT")
        return EarlierChanges::Committed;
    if (results.first_end == "ROLLBACK")
        return EarlierChanges::RolledBack;
    return EarlierChanges::Unknown;
}

// The cancel that stops a result aborts the transaction it ran in, like any failure inside one;
// the server's own failures say so in their wording, this one is the program's and says it here.
QString stopped_message(const QString &message, PGTransactionStatusType before, PGTransactionStatusType after)
{
    if (before != PQTRANS_INTRANS || after != PQTRANS_INERROR)
        return message;
    return message
        + QStringLiteral(" Stopping the statement aborted the open transaction, as any failure in it does: its "
                         "changes can no longer be committed, and the server refuses further statements until "
                         "ROLLBACK.");
}

// The session's setting, as the server last reported it; with it off, a backslash hides a quote
// in every string, and the scan must read the text as the server will.
bool standard_conforming_strings(PGconn *connection)
{
    const char *setting = PQparameterStatus(connection, "standard_conforming_strings");
    return !setting || std::strcmp(setting, "off") != 0;
}

// What a text brought back, and whether the transaction it opened wrote when the pipeline has
// already asked.
struct TextOutcome
{
    QueryResults results;
    std::optional<bool> known_changes;
};

// The text in one pipeline where it fits, else after a BEGIN of its own (when it opens the
// transaction) as a simple query. A failure of the program's own part of the pipeline ends the
// transaction it opened.
TextOutcome run_text(PGconn *handle, const QByteArray &text, bool opened_here, bool pipelined)
{
    TextOutcome outcome;
    if (pipelined) {
        PipelinedText run = run_pipelined(handle, text);
        if (!run.refused) {
            if (run.own_failed) {
                if (PQtransactionStatus(handle) != PQTRANS_IDLE)
                    run_quietly(handle, "ROLLBACK");
                throw postgres_error(handle, run.own_failure.get());
            }
            outcome.results = std::move(run.results);
            outcome.known_changes = run.holds_changes;
            return outcome;
        }
    }
    if (opened_here)
        run_command(handle, "BEGIN");
    outcome.results = QueryReading(handle).read(text);
    return outcome;
}

// A result stopped for its size failed like any statement: the server's cancel aborted what the
// text had begun (a cancel that came too late found nothing left to stop).
[[noreturn]] void throw_text_failure(PGconn *handle, const QueryResults &results, bool opened_here,
                                     PGTransactionStatusType before)
{
    if (opened_here && PQtransactionStatus(handle) != PQTRANS_IDLE)
        run_quietly(handle, "ROLLBACK");
    const QString message = results.stopped ? stopped_message(*results.stopped, before, PQtransactionStatus(handle))
                                            : postgres_failure(handle, results.failure.get());
    // A stopped result's message is the program's; the cancel's own code would not describe it.
    const DatabaseErrorCode code = results.stopped ? DatabaseErrorCode{} : postgres_error_code(results.failure.get());
    if (before == PQTRANS_INTRANS && PQtransactionStatus(handle) == PQTRANS_IDLE)
        throw DatabaseError(with_earlier_changes_note(message, earlier_changes_after(results)), code);
    throw DatabaseError(message, code);
}

// Ends the transaction a text opened when it holds no change, so a query keeps no locks and no
// snapshot after its text.
void end_transaction_without_changes(PGconn *handle, std::optional<bool> known_changes)
{
    bool holds_changes = true;
    if (known_changes) {
        holds_changes = *known_changes;
    } else {
        try {
            holds_changes = transaction_holds_changes(handle);
        } catch (const DatabaseError &) {
            // The question failed and aborted the transaction, which held only this text's work.
            run_quietly(handle, "ROLLBACK");
            throw;
        }
    }
    if (!holds_changes)
        run_command(handle, "COMMIT");
}

} // namespace

PostgresCursor::PostgresCursor(SharedPostgresConnection connection) : SharedHandleCursor(std::move(connection)) {}

// How a text meets the server's transactions. A text reaches the server once, and is never sent
// again whatever the answer.
//
// - A transaction is already open (changes of earlier texts are pending, or an earlier failure
//   aborted it): the text runs inside it as it stands. A failure aborts that transaction, and the
//   server refuses everything but its end until the user ends it; those changes were the user's
//   to keep or drop, so nothing is rolled back here.
// - Nothing is open and the text is a single statement of the kind PostgreSQL refuses inside a
//   transaction block (VACUUM, CREATE DATABASE, ...): it is sent on its own, and the server runs
//   it as it runs such statements, durable at once. Deciding this from the text is the only way
//   that both runs it once and lets it run at all: inside BEGIN it is refused, and after a refusal
//   it could only be sent again. These statements return no rows, so the caller commits right
//   after them anyway, and none of them can hide an INSERT ... RETURNING. A text that merely
//   begins with such a statement is not one statement; the server would run it as one implicit
//   transaction, and so it goes the next way, where the server refuses it.
// - Nothing is open and the text is one DO, or one CALL of a procedure without OUT or INOUT
//   parameters: the same, because the block or the procedure may COMMIT or ROLLBACK on its own,
//   which the server allows only outside a transaction block ("invalid transaction termination"
//   inside one), and whether it does cannot be known before it runs. Neither returns rows, so the
//   caller commits right after it and the commit rule holds as it would inside a block; a failure
//   takes back everything after its last own COMMIT, as the server rolls back its implicit
//   transaction. A CALL whose procedure answers with a row (asked of the server before, without
//   running it) goes the next way instead: its changes must wait for a later commit, which the
//   server would not let them do outside a block, and so a procedure that both returns a row and
//   manages transactions gets the server's refusal and leaves nothing behind.
// - Nothing is open and the text is one COPY: the same, since its data never make a result set
//   (the caller commits right after it) and libpq takes no COPY in a pipeline.
// - Otherwise a transaction is opened first, so nothing the text changes is durable before the
//   connection's commit (the server on its own would commit a lone INSERT ... RETURNING at once).
//   A text of one statement goes in one round trip with that BEGIN and the question whether the
//   transaction wrote (a pipeline; see run_pipelined), so that with the COMMIT or ROLLBACK after
//   it an Execute costs two, as psql's one plus the commit; other texts, and every text in a
//   database with rules on writes, ask in turn.
//   After the text, a transaction that wrote nothing is ended, so a query holds no locks and no
//   snapshot after its text; one that wrote (or locked rows: a locking read takes a transaction
//   id) waits for commit, or for the close that discards it. When the text fails, the transaction
//   it opened holds nothing but its own work and is rolled back, so the next text does not meet
//   "current transaction is aborted".
// When a text ends the transaction that held earlier changes (its own COMMIT or ROLLBACK) and then
// fails, the server rolls back the rest itself; the message then says what became of those
// changes, since they are no longer simply pending.
void PostgresCursor::execute(const QString &statement)
{
    PGconn *handle = open_handle();
    result.clear();
    const QByteArray text = statement.toUtf8();
    const PostgresTextScan scan(text, standard_conforming_strings(handle));
    const PostgresExtendedFit fit(text);
    const PGTransactionStatusType before = PQtransactionStatus(handle);
    const bool runs_alone = before == PQTRANS_IDLE
        && (scan.runs_only_outside_transaction_block() || scan.is_one_do() || fit.is_one_copy()
            || (scan.is_one_call() && !call_returns_rows(handle, text)));
    const bool opened_here = before == PQTRANS_IDLE && !runs_alone;
    const bool pipelined = opened_here && fit.fits() && PQserverVersion(handle) >= FIRST_VERSION_WITH_ASSIGNED_XID;
    TextOutcome outcome = run_text(handle, text, opened_here, pipelined);
    const QueryResults &results = outcome.results;
    if (results.failure || results.stopped)
        throw_text_failure(handle, results, opened_here, before);
    // In an aborted transaction the server answers COMMIT (or END, or PREPARE TRANSACTION) with a
    // rollback and reports success; only the command tag tells.
    if (before == PQTRANS_INERROR && results.first_tag == "ROLLBACK" && !scan.starts_with_rollback())
        throw DatabaseError(commit_turned_into_rollback_message());
    if (opened_here && PQtransactionStatus(handle) == PQTRANS_INTRANS)
        end_transaction_without_changes(handle, outcome.known_changes);
    if (results.last && PQresultStatus(results.last.get()) == PGRES_TUPLES_OK)
        result = std::move(outcome.results.last_rows);
}
