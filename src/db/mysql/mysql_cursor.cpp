#include "db/mysql/mysql_cursor.h"

#include "db/cell_text.h"
#include "db/mysql/mysql_trailing_comments.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>

namespace {

// The character set number the server gives binary strings, and numbers and dates too.
constexpr unsigned int BINARY_CHARSET = 63;

enum class ColumnKind { Text, Bytes, Single, Double };

ColumnKind column_kind(const MYSQL_FIELD &field)
{
    switch (field.type) {
    case MYSQL_TYPE_FLOAT:
        return ColumnKind::Single;
    case MYSQL_TYPE_DOUBLE:
        return ColumnKind::Double;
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
        return field.charsetnr == BINARY_CHARSET ? ColumnKind::Bytes : ColumnKind::Text;
    default:
        return ColumnKind::Text;
    }
}

// The text protocol delivers every value as the server's text, which is already the cell text for
// everything but byte strings and floating-point numbers.
QString cell_text(const char *value, unsigned long length, ColumnKind kind)
{
    if (!value)
        return null_cell_text();
    switch (kind) {
    case ColumnKind::Bytes:
        return bytes_cell_text(reinterpret_cast<const unsigned char *>(value), length);
    case ColumnKind::Single:
        return real_cell_text_from_server<float>(value, length);
    case ColumnKind::Double:
        return real_cell_text_from_server<double>(value, length);
    case ColumnKind::Text:
        break;
    }
    return QString::fromUtf8(value, static_cast<qsizetype>(length));
}

QString mysql_message(MYSQL *handle)
{
    return QString::fromUtf8(mysql_error(handle));
}

// Reads and drops whatever results are still pending, so the connection accepts the next query
// after a failure part-way through a text.
void discard_pending_results(MYSQL *handle)
{
    while (mysql_next_result(handle) == 0)
        MysqlResultHandle(mysql_use_result(handle));
}

} // namespace

MysqlCursor::MysqlCursor(SharedMysqlConnection connection)
    : connection(std::move(connection))
{
}

void MysqlCursor::execute(const QString &statement)
{
    MYSQL *handle = open_handle();
    result.clear();
    const QByteArray text = statement.toUtf8();
    const std::size_t comment_results = static_cast<std::size_t>(trailing_comment_statements(text));
    if (mysql_real_query(handle, text.constData(), static_cast<unsigned long>(text.size())))
        throw DatabaseError(mysql_message(handle));
    // The last results, as many as the trailing comment-only statements need to look past.
    std::deque<StatementResult> recent;
    for (;;) {
        recent.push_back(read_result(handle));
        if (recent.size() > comment_results + 1)
            recent.pop_front();
        const int next = mysql_next_result(handle);
        if (next < 0)
            break;
        if (next > 0)
            throw DatabaseError(mysql_message(handle));
    }
    const bool comments_answered = recent.size() == comment_results + 1
                                   && std::all_of(recent.begin() + 1, recent.end(),
                                                  [](const StatementResult &r) { return !r.columns; });
    result = std::move(comments_answered ? recent.front() : recent.back());
}

StatementResult MysqlCursor::read_result(MYSQL *handle)
{
    StatementResult current;
    // Streams the rows instead of buffering them in the library, so a large result is held once.
    MysqlResultHandle rows(mysql_use_result(handle));
    if (!rows) {
        if (mysql_field_count(handle) != 0) {
            const QString message = mysql_message(handle);
            discard_pending_results(handle);
            throw DatabaseError(message);
        }
        return current;
    }
    const unsigned int column_count = mysql_num_fields(rows.get());
    if (column_count == 0)
        return current;
    const MYSQL_FIELD *fields = mysql_fetch_fields(rows.get());
    QStringList names;
    names.reserve(column_count);
    std::vector<ColumnKind> kinds;
    kinds.reserve(column_count);
    for (unsigned int column = 0; column < column_count; ++column) {
        names.append(QString::fromUtf8(fields[column].name, fields[column].name_length));
        kinds.push_back(column_kind(fields[column]));
    }
    current.columns = std::move(names);
    while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
        const unsigned long *lengths = mysql_fetch_lengths(rows.get());
        ResultRow values;
        values.reserve(column_count);
        for (unsigned int column = 0; column < column_count; ++column)
            values.append(cell_text(row[column], lengths[column], kinds[column]));
        current.rows.push_back(std::move(values));
    }
    // A null row ends the rows, or reports a failure while they streamed in.
    if (mysql_errno(handle) != 0) {
        const QString message = mysql_message(handle);
        rows.reset();
        discard_pending_results(handle);
        throw DatabaseError(message);
    }
    return current;
}

std::optional<QStringList> MysqlCursor::description() const
{
    return result.columns;
}

std::vector<ResultRow> MysqlCursor::fetchall()
{
    return std::exchange(result.rows, {});
}

void MysqlCursor::close()
{
    result.clear();
    connection.reset();
}

MYSQL *MysqlCursor::open_handle() const
{
    if (!connection || !*connection)
        throw DatabaseError(QStringLiteral("The connection is closed."));
    return connection->get();
}
