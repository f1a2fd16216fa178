#include "db/postgres/postgres_cursor.h"

#include "db/cell_text.h"

#include <QByteArray>

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// Type OIDs from the server's catalogue (pg_type); these never change.
constexpr Oid BYTEA_OID = 17;
constexpr Oid FLOAT4_OID = 700;
constexpr Oid FLOAT8_OID = 701;

enum class ColumnKind { Text, Bytes, Single, Double };

ColumnKind column_kind(Oid type)
{
    switch (type) {
    case BYTEA_OID:
        return ColumnKind::Bytes;
    case FLOAT4_OID:
        return ColumnKind::Single;
    case FLOAT8_OID:
        return ColumnKind::Double;
    default:
        return ColumnKind::Text;
    }
}

int hex_value(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    return digit - 'A' + 10;
}

// The server writes bytea as "\x" and hex digits (or, with bytea_output = escape, in the older
// escaped form, which libpq decodes).
QString bytea_cell_text(const char *text, std::size_t size)
{
    if (size >= 2 && text[0] == '\\' && text[1] == 'x') {
        QByteArray bytes((size - 2) / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(hex_value(text[2 + 2 * i]) << 4 | hex_value(text[3 + 2 * i]));
        return bytes_cell_text(reinterpret_cast<const unsigned char *>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size()));
    }
    std::size_t length = 0;
    unsigned char *decoded = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &length);
    if (!decoded)
        return QString::fromUtf8(text, static_cast<qsizetype>(size));
    const std::unique_ptr<unsigned char, decltype(&PQfreemem)> owned(decoded, PQfreemem);
    return bytes_cell_text(decoded, length);
}

// Values arrive in the server's text format, which is already the cell text for everything but
// byte strings and floating-point numbers.
QString cell_text(const PGresult *result, int row, int column, ColumnKind kind)
{
    if (PQgetisnull(result, row, column))
        return null_cell_text();
    const char *text = PQgetvalue(result, row, column);
    const auto size = static_cast<std::size_t>(PQgetlength(result, row, column));
    switch (kind) {
    case ColumnKind::Bytes:
        return bytea_cell_text(text, size);
    case ColumnKind::Single:
        return real_cell_text_from_server<float>(text, size);
    case ColumnKind::Double:
        return real_cell_text_from_server<double>(text, size);
    case ColumnKind::Text:
        break;
    }
    return QString::fromUtf8(text, static_cast<qsizetype>(size));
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

// The server's code for "cannot run inside a transaction block".
constexpr char ACTIVE_SQL_TRANSACTION[] = "25001";

bool has_sqlstate(const PGresult *result, const char *code)
{
    const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state && std::strcmp(state, code) == 0;
}

void run_command(PGconn *connection, const char *command)
{
    const PostgresResultHandle done(PQexec(connection, command));
    if (PQresultStatus(done.get()) != PGRES_COMMAND_OK)
        throw DatabaseError(postgres_failure(connection, done.get()));
}

// Every result of one simple query: the last, and the first failure, after which the server runs
// nothing more of the text.
struct QueryResults
{
    PostgresResultHandle last;
    PostgresResultHandle failure;
};

QueryResults run_query(PGconn *connection, const QByteArray &text)
{
    if (!PQsendQuery(connection, text.constData()))
        throw DatabaseError(postgres_message(PQerrorMessage(connection)));
    QueryResults results;
    while (PGresult *raw = PQgetResult(connection)) {
        PostgresResultHandle current(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) {
            finish_copy(connection, status);
        } else if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
            if (!results.failure)
                results.failure = std::move(current);
        } else {
            results.last = std::move(current);
        }
    }
    return results;
}

} // namespace

PostgresCursor::PostgresCursor(SharedPostgresConnection connection)
    : connection(std::move(connection))
{
}

void PostgresCursor::execute(const QString &statement)
{
    PGconn *handle = open_handle();
    result.clear();
    const QByteArray text = statement.toUtf8();
    // Like the usual drivers: a transaction opens before the first statement after a commit, so
    // nothing is durable before commit, and a user's ROLLBACK after a failure ends the failed one.
    const bool opened_here = PQtransactionStatus(handle) == PQTRANS_IDLE;
    if (opened_here)
        run_command(handle, "BEGIN");
    QueryResults results = run_query(handle, text);
    // VACUUM, CREATE DATABASE and their kind refuse to run in a transaction block; the server
    // makes them durable at once anyway. When the block was opened for this text alone, it is
    // ended (undoing nothing of the user's) and the text runs as the server runs it by itself.
    if (opened_here && results.failure && has_sqlstate(results.failure.get(), ACTIVE_SQL_TRANSACTION)) {
        run_command(handle, "ROLLBACK");
        results = run_query(handle, text);
    }
    if (results.failure)
        throw DatabaseError(postgres_failure(handle, results.failure.get()));
    if (results.last && PQresultStatus(results.last.get()) == PGRES_TUPLES_OK)
        take_result(results.last.get());
}

void PostgresCursor::take_result(const PGresult *last)
{
    const int column_count = PQnfields(last);
    // A result set without columns counts as none.
    if (column_count == 0)
        return;
    QStringList names;
    names.reserve(column_count);
    std::vector<ColumnKind> kinds;
    kinds.reserve(column_count);
    for (int column = 0; column < column_count; ++column) {
        names.append(QString::fromUtf8(PQfname(last, column)));
        kinds.push_back(column_kind(PQftype(last, column)));
    }
    result.columns = std::move(names);
    const int row_count = PQntuples(last);
    result.rows.reserve(static_cast<std::size_t>(row_count));
    for (int row = 0; row < row_count; ++row) {
        ResultRow values;
        values.reserve(column_count);
        for (int column = 0; column < column_count; ++column)
            values.append(cell_text(last, row, column, kinds[column]));
        result.rows.push_back(std::move(values));
    }
}

std::optional<QStringList> PostgresCursor::description() const
{
    return result.columns;
}

std::vector<ResultRow> PostgresCursor::fetchall()
{
    return std::exchange(result.rows, {});
}

void PostgresCursor::close()
{
    result.clear();
    connection.reset();
}

PGconn *PostgresCursor::open_handle() const
{
    if (!connection || !*connection)
        throw DatabaseError(QStringLiteral("The connection is closed."));
    return connection->get();
}
