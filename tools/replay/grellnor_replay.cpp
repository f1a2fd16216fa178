// Runs statement texts on a MySQL/MariaDB server exactly as the window's Execute runs them (a
// cursor, execute, the description, fetchall or commit, close) and prints what the window would
// show: the box and, for a result set, the header and the cells. The suite replayer
// (tools/replay/replay_mysql_suite.py) feeds it one test file's statements and compares its
// answers with the server's own client.
//
// Input on stdin: for each text a line with its length in bytes, then the text, then a line feed.
// Output on stdout, for each text: "#N", the box as "title: text", then "columns:" and "row:"
// lines, every field escaped (\t, \n, \\) and separated by tabs. The connection comes from
// GRELLNOR_MY_HOST, _PORT, _USER, _PASSWORD and _DATABASE.

#include "db/backends/database_backends.h"
#include "db/database_connection.h"
#include "ui/failure_message.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

QByteArray escaped(const QString &text)
{
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

void print_line(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
}

QByteArray fields(const QStringList &values)
{
    QByteArrayList parts;
    for (const QString &value : values)
        parts.append(escaped(value));
    return parts.join('\t');
}

void box(const char *title, const QString &text)
{
    print_line(QByteArray(title) + ": " + escaped(text));
}

// The steps of BrantockWindow::execute_query, without the window.
void execute(std::unique_ptr<DatabaseConnection> &connection, const QString &text)
{
    if (!connection) {
        box("Error", QStringLiteral("Not connected to database"));
        return;
    }
    if (text.trimmed().isEmpty()) {
        box("Error", QStringLiteral("Query is empty"));
        return;
    }
    try {
        std::unique_ptr<StatementCursor> cursor = connection->cursor();
        cursor->execute(text);
        const std::optional<QStringList> description = cursor->description();
        if (description && !description->isEmpty()) {
            const std::vector<ResultRow> rows = cursor->fetchall();
            box("Success", QStringLiteral("Query returned %1 rows").arg(rows.size()));
            print_line("columns:\t" + fields(cursor->description().value_or(QStringList())));
            for (const ResultRow &row : rows)
                print_line("row:\t" + fields(row));
        } else {
            connection->commit();
            box("Success", QStringLiteral("Query executed successfully"));
        }
        cursor->close();
    } catch (const std::exception &error) {
        box("Query Error", QStringLiteral("Failed to execute query:\n%1").arg(failure_message(error)));
        if (connection && connection->lost()) {
            connection->close();
            connection.reset();
            print_line("disconnected");
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    ServerParameters parameters;
    parameters.host = qEnvironmentVariable("GRELLNOR_MY_HOST", QStringLiteral("127.0.0.1"));
    parameters.port = qEnvironmentVariableIntValue("GRELLNOR_MY_PORT");
    parameters.user = qEnvironmentVariable("GRELLNOR_MY_USER");
    parameters.password = qEnvironmentVariable("GRELLNOR_MY_PASSWORD");
    parameters.database = qEnvironmentVariable("GRELLNOR_MY_DATABASE");
    std::unique_ptr<DatabaseConnection> connection;
    try {
        connection = open_mysql(parameters);
    } catch (const std::exception &error) {
        box("Connect Error", failure_message(error));
        return 1;
    }
    std::string length_line;
    for (int number = 1; std::getline(std::cin, length_line); ++number) {
        const long long length = std::stoll(length_line);
        std::string text(static_cast<size_t>(length), '\0');
        std::cin.read(text.data(), length);
        std::cin.ignore(1);
        print_line("#" + QByteArray::number(number));
        execute(connection, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        std::fflush(stdout);
    }
    if (connection)
        connection->close();
    return 0;
}
