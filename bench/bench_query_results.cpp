// Runs a query of 1,000,000 rows x 4 columns through the window's Execute into the Results grid
// and compares it with what the parts alone cost in the same run: (a) fetching the rows with the
// client library alone (the SQLite C API, libpq, MariaDB Connector/C) into QStrings, (b) filling a
// bare QTableWidget with the same texts. Peak memory is compared with (b). Each scenario runs in a
// fresh child process, so peaks do not mix, three times in interleaved rounds. Also times a 1000-row
// browse. The servers are the private ones of scripts/services.sh, found through GRELLNOR_PG_* /
// GRELLNOR_MY_*; a server whose variables are not set is skipped.
//
// Then one row holding one big value, a 100 MB text and a 20 MB byte string, in SQLite and on
// each server: Execute until its box, a browse of the table, and a repaint, a scroll and a column
// resize of the grid holding it, beside (a) the client library fetching the value into a QString
// (a byte string as hex) plus (b) placing it into a bare QTableWidget. Peak memory is given as a
// multiple of the value's size. BENCH_BIG_MB=<n> makes the text n MB (the byte string a fifth of
// that); BENCH_CASE=big runs the big values alone.

#include "bench_support.h"
#include "support/modal_answerer.h"
#include "support/scratch_database.h"
#include "support/test_home.h"
#include "support/test_servers.h"
#include "ui/brantock_window.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTemporaryDir>
#include <QTextEdit>

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

// BENCH_ROWS=<n> runs with n rows instead, for profiling on a busy machine.
const int ROWS = [] {
    bool ok = false;
    const int rows = qEnvironmentVariableIntValue("BENCH_ROWS", &ok);
    return ok && rows >= 1000 ? rows : 1000000;
}();
constexpr int COLUMNS = 4;
constexpr int BROWSE_RUNS = 25;
const QString TABLE = QStringLiteral("bench_rows");
const QString QUERY = QStringLiteral("SELECT * FROM bench_rows");

// --- measured in the child processes -----------------------------------------------------------

double cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

struct SqliteCloser
{
    void operator()(sqlite3 *database) const { sqlite3_close_v2(database); }
};
struct StatementFinalizer
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

struct PostgresFinisher
{
    void operator()(PGconn *connection) const { PQfinish(connection); }
};
struct PostgresClearer
{
    void operator()(PGresult *result) const { PQclear(result); }
};
struct MysqlCloser
{
    void operator()(MYSQL *connection) const { mysql_close(connection); }
};
struct MysqlFreer
{
    void operator()(MYSQL_RES *result) const { mysql_free_result(result); }
};

// Rows as texts, read from a server with its client library and nothing of ours. The connection
// is opened before the clock starts, as the window's is before Execute.
class ServerFetch
{
public:
    virtual ~ServerFetch() = default;
    // Empty when connected, otherwise why not.
    virtual QString failure() const = 0;
    virtual std::vector<QString> fetch() = 0;
};

class PostgresFetch : public ServerFetch
{
public:
    explicit PostgresFetch(const ServerParameters &server)
    {
        const QByteArray host = server.host.toUtf8();
        const QByteArray port = QByteArray::number(server.port);
        const QByteArray user = server.user.toUtf8();
        const QByteArray password = server.password.toUtf8();
        const QByteArray database = server.database.toUtf8();
        const char *const keywords[] = {"host", "port", "user", "password", "dbname", "client_encoding", nullptr};
        const char *const values[] = {host.constData(),     port.constData(), user.constData(), password.constData(),
                                      database.constData(), "UTF8",           nullptr};
        connection.reset(PQconnectdbParams(keywords, values, 0));
    }

    QString failure() const override
    {
        if (PQstatus(connection.get()) == CONNECTION_OK)
            return {};
        return QString::fromUtf8(PQerrorMessage(connection.get()));
    }

    std::vector<QString> fetch() override
    {
        const std::unique_ptr<PGresult, PostgresClearer> result(PQexec(connection.get(), QUERY.toUtf8().constData()));
        std::vector<QString> texts;
        const int rows = PQntuples(result.get());
        const int columns = PQnfields(result.get());
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                if (PQgetisnull(result.get(), row, column))
                    texts.push_back(QStringLiteral("None"));
                else
                    texts.push_back(QString::fromUtf8(PQgetvalue(result.get(), row, column),
                                                      PQgetlength(result.get(), row, column)));
            }
        }
        return texts;
    }

private:
    std::unique_ptr<PGconn, PostgresFinisher> connection;
};

class MysqlFetch : public ServerFetch
{
public:
    explicit MysqlFetch(const ServerParameters &server) : connection(mysql_init(nullptr))
    {
        mysql_options(connection.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const unsigned int protocol = MYSQL_PROTOCOL_TCP;
        mysql_options(connection.get(), MYSQL_OPT_PROTOCOL, &protocol);
        connected
            = mysql_real_connect(connection.get(), server.host.toUtf8().constData(), server.user.toUtf8().constData(),
                                 server.password.toUtf8().constData(), server.database.toUtf8().constData(),
                                 static_cast<unsigned int>(server.port), nullptr, 0)
            != nullptr;
    }

    QString failure() const override
    {
        return connected ? QString() : QString::fromUtf8(mysql_error(connection.get()));
    }

    std::vector<QString> fetch() override
    {
        std::vector<QString> texts;
        const QByteArray query = QUERY.toUtf8();
        if (mysql_real_query(connection.get(), query.constData(), static_cast<unsigned long>(query.size())))
            return texts;
        const std::unique_ptr<MYSQL_RES, MysqlFreer> result(mysql_use_result(connection.get()));
        const unsigned int columns = mysql_num_fields(result.get());
        while (const MYSQL_ROW row = mysql_fetch_row(result.get())) {
            const unsigned long *lengths = mysql_fetch_lengths(result.get());
            for (unsigned int column = 0; column < columns; ++column) {
                if (!row[column])
                    texts.push_back(QStringLiteral("None"));
                else
                    texts.push_back(QString::fromUtf8(row[column], static_cast<qsizetype>(lengths[column])));
            }
        }
        return texts;
    }

private:
    std::unique_ptr<MYSQL, MysqlCloser> connection;
    bool connected = false;
};

// The client library of `type` connected to `database` on its private test server.
std::unique_ptr<ServerFetch> server_fetch(const QString &type, const QString &database)
{
    ServerParameters server;
    const QString unavailable = read_test_server(type, server);
    if (!unavailable.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(unavailable));
        return nullptr;
    }
    server.database = database;
    std::unique_ptr<ServerFetch> fetch;
    if (type == POSTGRES_TYPE)
        fetch = std::make_unique<PostgresFetch>(server);
    else
        fetch = std::make_unique<MysqlFetch>(server);
    if (!fetch->failure().isEmpty()) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(fetch->failure()));
        return nullptr;
    }
    return fetch;
}

// The rows as texts, read with the SQLite C API and nothing of ours.
std::vector<QString> fetch_with_sqlite(const QString &file)
{
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, SqliteCloser> database(raw);
    sqlite3_stmt *raw_statement = nullptr;
    sqlite3_prepare_v2(database.get(), QUERY.toUtf8().constData(), -1, &raw_statement, nullptr);
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(raw_statement);
    std::vector<QString> texts;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        for (int column = 0; column < COLUMNS; ++column) {
            switch (sqlite3_column_type(statement.get(), column)) {
            case SQLITE_INTEGER:
                texts.push_back(QString::number(sqlite3_column_int64(statement.get(), column)));
                break;
            case SQLITE_FLOAT:
                texts.push_back(QString::number(sqlite3_column_double(statement.get(), column), 'g',
                                                QLocale::FloatingPointShortest));
                break;
            case SQLITE_TEXT:
                texts.push_back(
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), column)),
                                      sqlite3_column_bytes(statement.get(), column)));
                break;
            default:
                texts.push_back(QStringLiteral("None"));
            }
        }
    }
    return texts;
}

int run_fetch(const QString &file)
{
    QElapsedTimer timer;
    const double cpu_start = cpu_seconds();
    timer.start();
    const std::vector<QString> texts = fetch_with_sqlite(file);
    report("seconds", timer.nsecsElapsed() / 1e9);
    report("cpu_seconds", cpu_seconds() - cpu_start);
    report("cells", double(texts.size()));
    report("peak_kib", double(proc_status_kib("VmHWM")));
    return 0;
}

int run_server_fetch(const QString &type, const QString &database)
{
    const std::unique_ptr<ServerFetch> fetch = server_fetch(type, database);
    if (!fetch)
        return 1;
    QElapsedTimer timer;
    const double cpu_start = cpu_seconds();
    timer.start();
    const std::vector<QString> texts = fetch->fetch();
    report("seconds", timer.nsecsElapsed() / 1e9);
    report("cpu_seconds", cpu_seconds() - cpu_start);
    report("cells", double(texts.size()));
    report("peak_kib", double(proc_status_kib("VmHWM")));
    return 0;
}

// (b): the texts are read first (not timed), then placed into a bare grid the plain way.
int fill_bare_grid(const std::vector<QString> &texts)
{
    QTableWidget grid;
    QElapsedTimer timer;
    const double cpu_start = cpu_seconds();
    timer.start();
    const int rows = int(texts.size() / COLUMNS);
    grid.setRowCount(rows);
    grid.setColumnCount(COLUMNS);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < COLUMNS; ++column)
            grid.setItem(row, column, new QTableWidgetItem(texts[std::size_t(row) * COLUMNS + column]));
    }
    report("seconds", timer.nsecsElapsed() / 1e9);
    report("cpu_seconds", cpu_seconds() - cpu_start);
    report("cells", double(grid.rowCount()) * grid.columnCount());
    report("peak_kib", double(proc_status_kib("VmHWM")));
    return 0;
}

int run_bare_grid(const QString &file)
{
    return fill_bare_grid(fetch_with_sqlite(file));
}

int run_server_bare_grid(const QString &type, const QString &database)
{
    const std::unique_ptr<ServerFetch> fetch = server_fetch(type, database);
    if (!fetch)
        return 1;
    std::vector<QString> texts = fetch->fetch();
    // The library's result is gone by now, as the file's is for SQLite's grid.
    return fill_bare_grid(texts);
}

void report_medians(std::vector<double> wall, std::vector<double> cpu)
{
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    report("median_ms", wall[wall.size() / 2]);
    report("max_ms", wall.back());
    report("cpu_median_ms", cpu[cpu.size() / 2]);
}

int run_window_query(int index)
{
    ModalAnswerer answerer;
    std::unique_ptr<BrantockWindow> window = connected_window(index, answerer);
    if (!window)
        return 1;
    window->query_edit->setPlainText(QUERY);
    auto *execute_btn = window->findChild<QPushButton *>(QStringLiteral("execute_btn"));
    QElapsedTimer timer;
    const double cpu_start = cpu_seconds();
    timer.start();
    execute_btn->click();
    report("seconds", timer.nsecsElapsed() / 1e9);
    report("cpu_seconds", cpu_seconds() - cpu_start);
    if (answerer.last().text != QStringLiteral("Query returned %1 rows").arg(ROWS)) {
        std::fprintf(stderr, "unexpected box: %s\n", qPrintable(answerer.last().text));
        return 1;
    }
    report("cells", double(window->results_table->rowCount()) * window->results_table->columnCount());
    report("peak_kib", double(proc_status_kib("VmHWM")));
    return 0;
}

int run_browse(int index)
{
    ModalAnswerer answerer;
    std::unique_ptr<BrantockWindow> window = connected_window(index, answerer);
    if (!window)
        return 1;
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int run = 0; run < BROWSE_RUNS; ++run) {
        QElapsedTimer timer;
        const double cpu_start = cpu_seconds();
        timer.start();
        window->browse_table(TABLE);
        wall.push_back(timer.nsecsElapsed() / 1e6);
        cpu.push_back((cpu_seconds() - cpu_start) * 1e3);
        if (window->browser_table->rowCount() != 1000 || answerer.count() != 0) {
            std::fprintf(stderr, "browse failed: %s\n", qPrintable(answerer.last().text));
            return 1;
        }
    }
    report_medians(wall, cpu);
    // The database layer's share of a browse: the same statement through the window's connection,
    // rows fetched and dropped.
    std::vector<double> layer;
    const QString statement = QStringLiteral("SELECT * FROM %1 LIMIT 1000").arg(TABLE);
    for (int run = 0; run < BROWSE_RUNS; ++run) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<StatementCursor> cursor = window->current_connection->cursor();
        cursor->execute(statement);
        const std::vector<ResultRow> rows = cursor->fetchall();
        cursor->close();
        layer.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(layer.begin(), layer.end());
    report("layer_median_ms", layer[layer.size() / 2]);
    return 0;
}

// The floor of a browse: the same 1000 rows' texts placed into a bare, shown QTableWidget of the
// window grid's size, then resizeColumnsToContents, which lays out the text of every cell.
int run_bare_browse_grid(const QString &file)
{
    std::vector<QString> texts = fetch_with_sqlite(file);
    texts.resize(std::size_t(1000) * COLUMNS);
    texts.shrink_to_fit();
    QTableWidget grid;
    grid.resize(880, 640);
    grid.show();
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int run = 0; run < BROWSE_RUNS; ++run) {
        QElapsedTimer timer;
        const double cpu_start = cpu_seconds();
        timer.start();
        grid.setRowCount(0);
        grid.setRowCount(1000);
        grid.setColumnCount(COLUMNS);
        for (int row = 0; row < 1000; ++row) {
            for (int column = 0; column < COLUMNS; ++column)
                grid.setItem(row, column, new QTableWidgetItem(texts[std::size_t(row) * COLUMNS + column]));
        }
        grid.resizeColumnsToContents();
        wall.push_back(timer.nsecsElapsed() / 1e6);
        cpu.push_back((cpu_seconds() - cpu_start) * 1e3);
    }
    report_medians(wall, cpu);
    return 0;
}

// --- one big value --------------------------------------------------------------------------------

const qsizetype BIG_TEXT_BYTES = [] {
    bool ok = false;
    const int megabytes = qEnvironmentVariableIntValue("BENCH_BIG_MB", &ok);
    return qsizetype(ok && megabytes > 0 ? megabytes : 100) * 1024 * 1024;
}();
const qsizetype BIG_BLOB_BYTES = BIG_TEXT_BYTES / 5;
const QString BIG_TEXT_TABLE = QStringLiteral("big_text");
const QString BIG_BLOB_TABLE = QStringLiteral("big_blob");

// Makes VmHWM start again from the present resident size and returns that size, so the growth
// that follows can be read from VmHWM.
long reset_peak_kib()
{
    QFile clear_refs(QStringLiteral("/proc/self/clear_refs"));
    if (clear_refs.open(QIODevice::WriteOnly))
        clear_refs.write("5");
    return proc_status_kib("VmRSS");
}

// The plainest hex text: each byte written straight into the string as two digits.
QString hex_text(const char *data, qsizetype size)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QString text(2 * size + 3, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    *out++ = u'X';
    *out++ = u'\'';
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        *out++ = char16_t(digits[byte >> 4]);
        *out++ = char16_t(digits[byte & 0x0F]);
    }
    *out = u'\'';
    return text;
}

QString fetch_big_mysql_value(const ServerParameters &server, const QString &database, const QByteArray &query,
                              bool bytes)
{
    const std::unique_ptr<MYSQL, MysqlCloser> connection(mysql_init(nullptr));
    mysql_options(connection.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(connection.get(), MYSQL_OPT_PROTOCOL, &protocol);
    if (!mysql_real_connect(connection.get(), server.host.toUtf8().constData(), server.user.toUtf8().constData(),
                            server.password.toUtf8().constData(), database.toUtf8().constData(),
                            static_cast<unsigned int>(server.port), nullptr, 0)
        || mysql_real_query(connection.get(), query.constData(), static_cast<unsigned long>(query.size())))
        return {};
    const std::unique_ptr<MYSQL_RES, MysqlFreer> result(mysql_use_result(connection.get()));
    const MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
    if (!row || !row[0])
        return {};
    const auto size = static_cast<qsizetype>(mysql_fetch_lengths(result.get())[0]);
    QString value = bytes ? hex_text(row[0], size) : QString::fromUtf8(row[0], size);
    // The rest of the result must be read before the connection closes.
    while (mysql_fetch_row(result.get()))
        ;
    return value;
}

// The one value of a big table as text, read with the client library and nothing of ours.
QString fetch_big_value(const QString &type, const QString &where, const QString &table)
{
    const QByteArray query = QStringLiteral("SELECT v FROM %1").arg(table).toUtf8();
    if (type == SQLITE_TYPE) {
        sqlite3 *raw = nullptr;
        sqlite3_open_v2(where.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
        std::unique_ptr<sqlite3, SqliteCloser> database(raw);
        sqlite3_stmt *raw_statement = nullptr;
        sqlite3_prepare_v2(database.get(), query.constData(), -1, &raw_statement, nullptr);
        std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(raw_statement);
        if (sqlite3_step(statement.get()) != SQLITE_ROW)
            return {};
        if (sqlite3_column_type(statement.get(), 0) == SQLITE_BLOB) {
            const auto *data = static_cast<const char *>(sqlite3_column_blob(statement.get(), 0));
            return hex_text(data, sqlite3_column_bytes(statement.get(), 0));
        }
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), 0));
        return QString::fromUtf8(text, sqlite3_column_bytes(statement.get(), 0));
    }
    ServerParameters server;
    read_test_server(type, server);
    if (type == MYSQL_TYPE)
        return fetch_big_mysql_value(server, where, query, table == BIG_BLOB_TABLE);
    const QByteArray host = server.host.toUtf8();
    const QByteArray port = QByteArray::number(server.port);
    const QByteArray user = server.user.toUtf8();
    const QByteArray password = server.password.toUtf8();
    const QByteArray database = where.toUtf8();
    const char *const keywords[] = {"host", "port", "user", "password", "dbname", "client_encoding", nullptr};
    const char *const values[] = {host.constData(),     port.constData(), user.constData(), password.constData(),
                                  database.constData(), "UTF8",           nullptr};
    const std::unique_ptr<PGconn, PostgresFinisher> connection(PQconnectdbParams(keywords, values, 0));
    // Binary format: the bytes themselves, as SQLite's blob; libpq's text form of bytea is
    // already hex and would flatter the baseline.
    const std::unique_ptr<PGresult, PostgresClearer> result(PQexecParams(
        connection.get(), query.constData(), 0, nullptr, nullptr, nullptr, nullptr, table == BIG_BLOB_TABLE ? 1 : 0));
    if (PQntuples(result.get()) != 1)
        return {};
    const char *value = PQgetvalue(result.get(), 0, 0);
    const int size = PQgetlength(result.get(), 0, 0);
    return table == BIG_BLOB_TABLE ? hex_text(value, size) : QString::fromUtf8(value, size);
}

int run_big_fetch(const QString &type, const QString &where, const QString &table)
{
    const long before = reset_peak_kib();
    QElapsedTimer timer;
    const double cpu_start = cpu_seconds();
    timer.start();
    const QString value = fetch_big_value(type, where, table);
    report("seconds", timer.nsecsElapsed() / 1e9);
    report("cpu_seconds", cpu_seconds() - cpu_start);
    report("characters", double(value.size()));
    report("growth_kib", double(proc_status_kib("VmHWM") - before));
    return 0;
}

// (b) for one value: read first, then placed into a bare, shown grid of the window grid's size.
int run_big_bare_grid(const QString &type, const QString &where, const QString &table)
{
    const long before = reset_peak_kib();
    QString value = fetch_big_value(type, where, table);
    QTableWidget grid;
    grid.resize(880, 640);
    grid.show();
    QElapsedTimer timer;
    const double cpu_start = cpu_seconds();
    timer.start();
    grid.setRowCount(1);
    grid.setColumnCount(1);
    grid.setItem(0, 0, new QTableWidgetItem(std::move(value)));
    report("seconds", timer.nsecsElapsed() / 1e9);
    report("cpu_seconds", cpu_seconds() - cpu_start);
    report("growth_kib", double(proc_status_kib("VmHWM") - before));
    return 0;
}

double timed_seconds(const std::function<void()> &action)
{
    QElapsedTimer timer;
    timer.start();
    action();
    return timer.nsecsElapsed() / 1e9;
}

int run_big_window(int index, const QString &table)
{
    ModalAnswerer answerer;
    std::unique_ptr<BrantockWindow> window = connected_window(index, answerer);
    if (!window)
        return 1;
    QCoreApplication::processEvents();
    window->query_edit->setPlainText(QStringLiteral("SELECT v FROM %1").arg(table));
    auto *execute_btn = window->findChild<QPushButton *>(QStringLiteral("execute_btn"));
    long before = reset_peak_kib();
    const double cpu_start = cpu_seconds();
    // Until the box is answered: the box's event loop paints the window, the grid included.
    report("seconds", timed_seconds([&] { execute_btn->click(); }));
    report("cpu_seconds", cpu_seconds() - cpu_start);
    report("growth_kib", double(proc_status_kib("VmHWM") - before));
    if (answerer.last().text != QStringLiteral("Query returned 1 rows")) {
        std::fprintf(stderr, "unexpected box: %s\n", qPrintable(answerer.last().text));
        return 1;
    }
    QTableWidget *grid = window->results_table;
    report("characters", double(grid->item(0, 0)->text().size()));
    report("repaint_seconds", timed_seconds([&] { grid->viewport()->repaint(); }));
    report("scroll_seconds", timed_seconds([&] {
               grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum() / 2);
               grid->viewport()->repaint();
           }));
    report("resize_seconds", timed_seconds([&] {
               grid->resizeColumnsToContents();
               grid->viewport()->repaint();
           }));
    // The Results grid still holds the value, as it would for a user browsing next.
    before = reset_peak_kib();
    report("browse_seconds", timed_seconds([&] {
               window->browse_table(table);
               window->browser_table->viewport()->repaint();
           }));
    report("browse_growth_kib", double(proc_status_kib("VmHWM") - before));
    if (answerer.count() != 1) {
        std::fprintf(stderr, "browse failed: %s\n", qPrintable(answerer.last().text));
        return 1;
    }
    return 0;
}

int run_child(const QStringList &arguments)
{
    const QString scenario = arguments.value(0);
    const QString argument = arguments.value(1);
    if (scenario == QLatin1String("fetch"))
        return run_fetch(argument);
    if (scenario == QLatin1String("bare-grid"))
        return run_bare_grid(argument);
    if (scenario == QLatin1String("window-query"))
        return run_window_query(argument.toInt());
    if (scenario == QLatin1String("browse"))
        return run_browse(argument.toInt());
    if (scenario == QLatin1String("bare-browse-grid"))
        return run_bare_browse_grid(argument);
    if (scenario == QLatin1String("server-fetch"))
        return run_server_fetch(argument, arguments.value(2));
    if (scenario == QLatin1String("server-bare-grid"))
        return run_server_bare_grid(argument, arguments.value(2));
    if (scenario == QLatin1String("big-fetch"))
        return run_big_fetch(argument, arguments.value(2), arguments.value(3));
    if (scenario == QLatin1String("big-bare-grid"))
        return run_big_bare_grid(argument, arguments.value(2), arguments.value(3));
    if (scenario == QLatin1String("big-window"))
        return run_big_window(argument.toInt(), arguments.value(2));
    std::fprintf(stderr, "unknown scenario %s\n", qPrintable(scenario));
    return 2;
}

// --- the parent: preparation, children and the report -------------------------------------------

using Results = QMap<QString, double>;

// The 1,000,000-row scenarios run this many times each, in interleaved rounds (a, b, Execute, a,
// b, Execute, ...), and each figure is the median of its runs: a single run of a scenario that
// allocates a gigabyte varies by a third on a shared machine, enough to decide a 1.1 x target.
constexpr int ROUNDS = 3;

bool run_rounds(const QList<QStringList> &scenarios, QList<Results> &medians)
{
    QList<QList<Results>> runs(scenarios.size());
    for (int round = 0; round < ROUNDS; ++round) {
        for (qsizetype i = 0; i < scenarios.size(); ++i) {
            Results results;
            if (!run_scenario(scenarios[i], results))
                return false;
            runs[i].append(results);
        }
    }
    medians.clear();
    for (const QList<Results> &scenario_runs : std::as_const(runs)) {
        Results median;
        for (const QString &key : scenario_runs.first().keys()) {
            std::vector<double> values;
            for (const Results &results : scenario_runs)
                values.push_back(results.value(key));
            std::sort(values.begin(), values.end());
            median.insert(key, values[values.size() / 2]);
        }
        medians.append(median);
    }
    return true;
}

QString create_sqlite_file(const QString &path)
{
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, SqliteCloser> database(raw);
    char *error = nullptr;
    const QByteArray script
        = QStringLiteral(
              "CREATE TABLE bench_rows (id INTEGER, label TEXT, amount REAL, note TEXT);"
              "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %1) "
              "INSERT INTO bench_rows SELECT n - 500000, 'row ' || n || ' of the benchmark', n * 0.25, NULL FROM c;")
              .arg(ROWS)
              .toUtf8();
    if (sqlite3_exec(database.get(), script.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error);
        sqlite3_free(error);
        return message;
    }
    return {};
}

double mib(double kib)
{
    return kib / 1024.0;
}

const char *verdict(bool ok)
{
    return ok ? "within target" : "OVER TARGET";
}

// The same comparison in this program's CPU time, which other work on a shared machine stretches
// far less than wall time (a server's own work is not in it, for (a) or for Execute).
void print_cpu(const Results &fetch, const Results &grid, const Results &window)
{
    const double baseline = fetch["cpu_seconds"] + grid["cpu_seconds"];
    std::printf("    in CPU time: (a) %.2f s + (b) %.2f s; Execute %.2f s = %.2f x (a+b)\n", fetch["cpu_seconds"],
                grid["cpu_seconds"], window["cpu_seconds"], window["cpu_seconds"] / baseline);
}

bool bench_sqlite(const QString &file, int profile_index)
{
    QList<Results> big;
    Results browse, bare_browse;
    if (!run_rounds({{QStringLiteral("fetch"), file},
                     {QStringLiteral("bare-grid"), file},
                     {QStringLiteral("window-query"), QString::number(profile_index)}},
                    big)
        || !run_scenario({QStringLiteral("browse"), QString::number(profile_index)}, browse)
        || !run_scenario({QStringLiteral("bare-browse-grid"), file}, bare_browse))
        return false;
    const Results &fetch = big[0], &grid = big[1], &window = big[2];
    const double baseline = fetch["seconds"] + grid["seconds"];
    const double time_target = 1.1 * baseline;
    const double memory_target = 1.15 * grid["peak_kib"];
    std::printf(
        "SQLite, %d rows x %d columns (%.0f cells in the grid), each figure the median of %d interleaved runs\n", ROWS,
        COLUMNS, window["cells"], ROUNDS);
    std::printf("  (a) SQLite C API alone, rows into QStrings   %7.2f s\n", fetch["seconds"]);
    std::printf("  (b) bare QTableWidget filled with the texts  %7.2f s   peak %6.0f MiB\n", grid["seconds"],
                mib(grid["peak_kib"]));
    std::printf("  Execute into the Results grid, end to end    %7.2f s   target 1.1 x (a+b) = %.2f s  "
                "(%.2f x (a+b), %s)\n",
                window["seconds"], time_target, window["seconds"] / baseline,
                verdict(window["seconds"] <= time_target));
    print_cpu(fetch, grid, window);
    std::printf("  peak memory of Execute                       %7.0f MiB target 1.15 x (b) = %.0f MiB "
                "(%.2f x (b), %s)\n",
                mib(window["peak_kib"]), mib(memory_target), window["peak_kib"] / grid["peak_kib"],
                verdict(window["peak_kib"] <= memory_target));
    std::printf("  browse of 1000 rows: median %.1f ms (CPU %.1f ms), slowest %.1f ms of %d   target 30 ms (%s)\n",
                browse["median_ms"], browse["cpu_median_ms"], browse["max_ms"], BROWSE_RUNS,
                verdict(browse["median_ms"] <= 30.0));
    std::printf("    of which the database layer's execute and fetch: median %.1f ms\n", browse["layer_median_ms"]);
    std::printf("    bare QTableWidget, same 1000 x %d texts + resizeColumnsToContents: median %.1f ms (CPU %.1f ms)\n",
                COLUMNS, bare_browse["median_ms"], bare_browse["cpu_median_ms"]);
    return true;
}

bool bench_server(const QString &type, const ScratchDatabase &database, int profile_index)
{
    const QString name = database.profile(type).text("database");
    QList<Results> big;
    Results browse;
    if (!run_rounds({{QStringLiteral("server-fetch"), type, name},
                     {QStringLiteral("server-bare-grid"), type, name},
                     {QStringLiteral("window-query"), QString::number(profile_index)}},
                    big)
        || !run_scenario({QStringLiteral("browse"), QString::number(profile_index)}, browse))
        return false;
    const Results &fetch = big[0], &grid = big[1], &window = big[2];
    const double baseline = fetch["seconds"] + grid["seconds"];
    const double time_target = 1.1 * baseline;
    const char *library = type == POSTGRES_TYPE ? "libpq" : "Connector/C";
    std::printf("%s, same query (%.0f cells in the grid)\n", qPrintable(type), window["cells"]);
    std::printf("  (a) %-11s alone, rows into QStrings   %7.2f s   peak %6.0f MiB\n", library, fetch["seconds"],
                mib(fetch["peak_kib"]));
    std::printf("  (b) bare QTableWidget filled with the texts  %7.2f s   peak %6.0f MiB\n", grid["seconds"],
                mib(grid["peak_kib"]));
    std::printf("  Execute into the Results grid, end to end    %7.2f s   target 1.1 x (a+b) = %.2f s  "
                "(%.2f x (a+b), %s)\n",
                window["seconds"], time_target, window["seconds"] / baseline,
                verdict(window["seconds"] <= time_target));
    print_cpu(fetch, grid, window);
    std::printf("  peak memory of Execute                       %7.0f MiB (%.2f x (b))\n", mib(window["peak_kib"]),
                window["peak_kib"] / grid["peak_kib"]);
    std::printf("  browse of 1000 rows: median %.1f ms (CPU %.1f ms), slowest %.1f ms of %d   target 30 ms (%s)\n",
                browse["median_ms"], browse["cpu_median_ms"], browse["max_ms"], BROWSE_RUNS,
                verdict(browse["median_ms"] <= 30.0));
    std::printf("    of which the database layer's execute and fetch: median %.1f ms\n", browse["layer_median_ms"]);
    return true;
}

QString seed_server(const ScratchDatabase &database)
{
    const QString rows = database.type() == POSTGRES_TYPE
        ? QStringLiteral("SELECT n - 500000, 'row ' || n || ' of the benchmark', n * 0.25, NULL "
                         "FROM generate_series(1, %1) AS n")
              .arg(ROWS)
        : QStringLiteral("SELECT CAST(seq AS SIGNED) - 500000, CONCAT('row ', seq, ' of the benchmark'), seq * 0.25, "
                         "NULL FROM seq_1_to_%1")
              .arg(ROWS);
    const QString real
        = database.type() == POSTGRES_TYPE ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("DOUBLE");
    return database.run(
        {QStringLiteral("CREATE TABLE bench_rows (id BIGINT, label TEXT, amount %1, note TEXT)").arg(real),
         QStringLiteral("INSERT INTO bench_rows ") + rows});
}

// A 100 MB text of words and a 20 MB byte string of every byte value, one row each.
QString create_big_sqlite_file(const QString &path)
{
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, SqliteCloser> database(raw);
    const QByteArray piece = "lorem ipsum dolor sit amet, ";
    const QByteArray text = piece.repeated(BIG_TEXT_BYTES / piece.size());
    QByteArray bytes(BIG_BLOB_BYTES, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) % 251);
    const QByteArray script = QStringLiteral("CREATE TABLE %1 (v TEXT); CREATE TABLE %2 (v BLOB);")
                                  .arg(BIG_TEXT_TABLE, BIG_BLOB_TABLE)
                                  .toUtf8();
    if (sqlite3_exec(database.get(), script.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(database.get()));
    for (const QString &table : {BIG_TEXT_TABLE, BIG_BLOB_TABLE}) {
        sqlite3_stmt *raw_statement = nullptr;
        sqlite3_prepare_v2(database.get(), QStringLiteral("INSERT INTO %1 VALUES (?)").arg(table).toUtf8().constData(),
                           -1, &raw_statement, nullptr);
        std::unique_ptr<sqlite3_stmt, StatementFinalizer> insert(raw_statement);
        if (table == BIG_TEXT_TABLE)
            sqlite3_bind_text64(insert.get(), 1, text.constData(), sqlite3_uint64(text.size()), SQLITE_STATIC,
                                SQLITE_UTF8);
        else
            sqlite3_bind_blob64(insert.get(), 1, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_STATIC);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            return QString::fromUtf8(sqlite3_errmsg(database.get()));
    }
    return {};
}

QString seed_big_server(const ScratchDatabase &database)
{
    if (database.type() == MYSQL_TYPE) {
        // The server's default max_allowed_packet (16 MB) refuses a 100 MB row; the benchmark's
        // private server may take a gigabyte, in the sessions opened from here on.
        const QString raised = database.run({QStringLiteral("SET GLOBAL max_allowed_packet = 1073741824")});
        if (!raised.isEmpty())
            return raised;
        return database.run({QStringLiteral("CREATE TABLE %1 (v LONGTEXT)").arg(BIG_TEXT_TABLE),
                             QStringLiteral("CREATE TABLE %1 (v LONGBLOB)").arg(BIG_BLOB_TABLE),
                             QStringLiteral("INSERT INTO %1 SELECT REPEAT('lorem ipsum dolor sit amet, ', %2)")
                                 .arg(BIG_TEXT_TABLE)
                                 .arg(BIG_TEXT_BYTES / 28),
                             QStringLiteral("INSERT INTO %1 SELECT UNHEX(REPEAT('000102030405060708090A0B0C0D0E0F"
                                            "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF', %2))")
                                 .arg(BIG_BLOB_TABLE)
                                 .arg(BIG_BLOB_BYTES / 32)});
    }
    return database.run({QStringLiteral("CREATE TABLE %1 (v TEXT)").arg(BIG_TEXT_TABLE),
                         QStringLiteral("CREATE TABLE %1 (v BYTEA)").arg(BIG_BLOB_TABLE),
                         QStringLiteral("INSERT INTO %1 SELECT repeat('lorem ipsum dolor sit amet, ', %2)")
                             .arg(BIG_TEXT_TABLE)
                             .arg(BIG_TEXT_BYTES / 28),
                         QStringLiteral("INSERT INTO %1 SELECT decode(repeat('000102030405060708090A0B0C0D0E0F"
                                        "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF', %2), 'hex')")
                             .arg(BIG_BLOB_TABLE)
                             .arg(BIG_BLOB_BYTES / 32)});
}

// Each scenario in a fresh process, interleaved in rounds; the medians are printed.
bool bench_big_values(const QString &type, const QString &where, int profile_index)
{
    for (const QString &table : {BIG_TEXT_TABLE, BIG_BLOB_TABLE}) {
        QList<Results> medians;
        if (!run_rounds({{QStringLiteral("big-fetch"), type, where, table},
                         {QStringLiteral("big-bare-grid"), type, where, table},
                         {QStringLiteral("big-window"), QString::number(profile_index), table}},
                        medians))
            return false;
        const Results &fetch = medians[0], &grid = medians[1], &window = medians[2];
        const double value_kib = (table == BIG_TEXT_TABLE ? BIG_TEXT_BYTES : BIG_BLOB_BYTES) / 1024.0;
        const double baseline = fetch["seconds"] + grid["seconds"];
        const double target = 2.0 * baseline;
        std::printf("%s, one row holding a %.0f MB %s (%.0f characters of cell text), medians of %d runs\n",
                    qPrintable(type), value_kib / 1024, table == BIG_TEXT_TABLE ? "text" : "byte string",
                    window["characters"], ROUNDS);
        std::printf("  (a) client library alone, value into a QString %7.3f s   peak growth %5.1f x the value\n",
                    fetch["seconds"], fetch["growth_kib"] / value_kib);
        std::printf("  (a)+(b) and placed into a bare QTableWidget     %7.3f s   peak growth %5.1f x the value\n",
                    baseline, grid["growth_kib"] / value_kib);
        std::printf(
            "  Execute until its box                           %7.3f s   target 2 x (a+b) = %.3f s  (%.2f x, %s)\n",
            window["seconds"], target, window["seconds"] / baseline, verdict(window["seconds"] <= target));
        std::printf("    peak growth during Execute %.1f x the value; CPU %.3f s\n", window["growth_kib"] / value_kib,
                    window["cpu_seconds"]);
        std::printf(
            "  Table Browser of that table                     %7.3f s   target 2 x (a+b) = %.3f s  (%.2f x, %s)\n",
            window["browse_seconds"], target, window["browse_seconds"] / baseline,
            verdict(window["browse_seconds"] <= target));
        std::printf("    peak growth during the browse %.1f x the value\n", window["browse_growth_kib"] / value_kib);
        std::printf(
            "  repaint %.4f s, scroll %.4f s, column resize %.4f s   target well under 1 s (%s)\n",
            window["repaint_seconds"], window["scroll_seconds"], window["resize_seconds"],
            verdict(std::max({window["repaint_seconds"], window["scroll_seconds"], window["resize_seconds"]}) < 0.1));
    }
    return true;
}

// A database of its own on each private server that is there, made ready by `seed`, with its
// profile appended to `profiles`; false when one could not be made ready.
bool add_seeded_servers(QString (*seed)(const ScratchDatabase &), const char *what, bool say_skipped,
                        std::vector<std::unique_ptr<ScratchDatabase>> &servers, QList<ConnectionProfile> &profiles)
{
    for (const QString &type : {POSTGRES_TYPE, MYSQL_TYPE}) {
        ServerParameters unused;
        if (!read_test_server(type, unused).isEmpty()) {
            if (say_skipped)
                std::printf("%s: GRELLNOR_%s_* not set, skipped\n", qPrintable(type),
                            type == POSTGRES_TYPE ? "PG" : "MY");
            continue;
        }
        auto database = std::make_unique<ScratchDatabase>(type);
        const QString failure = database->failure().isEmpty() ? seed(*database) : database->failure();
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "%s%s: %s\n", qPrintable(type), what, qPrintable(failure));
            return false;
        }
        profiles.append(database->profile(type));
        servers.push_back(std::move(database));
    }
    return true;
}

int run_parent()
{
    TestHome home;
    QTemporaryDir folder;
    const bool big_only = qgetenv("BENCH_CASE") == "big";
    const QString file = QDir(folder.path()).filePath(QStringLiteral("bench.db"));
    const QString created = big_only ? QString() : create_sqlite_file(file);
    if (!created.isEmpty()) {
        std::fprintf(stderr, "could not create the SQLite file: %s\n", qPrintable(created));
        return 1;
    }
    ConnectionProfile sqlite;
    sqlite.set_text("type", SQLITE_TYPE);
    sqlite.set_text("name", QStringLiteral("bench"));
    sqlite.set_text("file", file);
    QList<ConnectionProfile> profiles{sqlite};

    std::vector<std::unique_ptr<ScratchDatabase>> servers;
    if (!big_only && !add_seeded_servers(seed_server, "", true, servers, profiles))
        return 1;
    // The big values: an SQLite file of their own, and a database on each server that is there.
    const QString big_file = QDir(folder.path()).filePath(QStringLiteral("big.db"));
    const QString big_created = create_big_sqlite_file(big_file);
    if (!big_created.isEmpty()) {
        std::fprintf(stderr, "could not create the big SQLite file: %s\n", qPrintable(big_created));
        return 1;
    }
    ConnectionProfile big_sqlite = sqlite;
    big_sqlite.set_text("name", QStringLiteral("big"));
    big_sqlite.set_text("file", big_file);
    profiles.append(big_sqlite);
    const int big_sqlite_index = int(profiles.size()) - 1;
    std::vector<std::unique_ptr<ScratchDatabase>> big_servers;
    if (!add_seeded_servers(seed_big_server, " big values", false, big_servers, profiles))
        return 1;
    write_profiles(home, profiles);

    bool ok = true;
    if (!big_only) {
        ok = bench_sqlite(file, 0);
        for (std::size_t i = 0; i < servers.size(); ++i)
            ok = bench_server(servers[i]->type(), *servers[i], int(i) + 1) && ok;
    }
    ok = bench_big_values(SQLITE_TYPE, big_file, big_sqlite_index) && ok;
    for (std::size_t i = 0; i < big_servers.size(); ++i) {
        const ScratchDatabase &database = *big_servers[i];
        ok = bench_big_values(database.type(), database.profile(database.type()).text("database"),
                              big_sqlite_index + 1 + int(i))
            && ok;
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        return run_child(QCoreApplication::arguments().mid(2));
    }
    QCoreApplication application(argc, argv);
    return run_parent();
}
