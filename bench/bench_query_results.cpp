// Runs a query of 1,000,000 rows x 4 columns through the window's Execute into the Results grid
// and compares it with what the parts alone cost in the same run: (a) fetching the rows with the
// client library alone (the SQLite C API, libpq, MariaDB Connector/C) into QStrings, (b) filling a
// bare QTableWidget with the same texts. Peak memory is compared with (b). Each scenario runs in a
// fresh child process, so peaks do not mix, three times in interleaved rounds. Also times a 1000-row
// browse. The servers are the private ones of scripts/services.sh, found through GRELLNOR_PG_* /
// GRELLNOR_MY_*; a server whose variables are not set is skipped.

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
#include <ctime>
#include <cstdio>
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

long peak_memory_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

void report(const char *key, double value)
{
    std::printf("RESULT %s %.6f\n", key, value);
    std::fflush(stdout);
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
        const char *const values[] = {host.constData(), port.constData(), user.constData(),
                                      password.constData(), database.constData(), "UTF8", nullptr};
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
        connected = mysql_real_connect(connection.get(), server.host.toUtf8().constData(),
                                       server.user.toUtf8().constData(), server.password.toUtf8().constData(),
                                       server.database.toUtf8().constData(), static_cast<unsigned int>(server.port),
                                       nullptr, 0)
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
                texts.push_back(QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), column)),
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
    report("peak_kib", double(peak_memory_kib()));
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
    report("peak_kib", double(peak_memory_kib()));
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
    report("peak_kib", double(peak_memory_kib()));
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

// The window built over the connections file in HOME, connected to the profile at `index`.
std::unique_ptr<BrantockWindow> connected_window(int index, ModalAnswerer &answerer)
{
    auto window = std::make_unique<BrantockWindow>();
    window->show();
    window->connection_combo->setCurrentIndex(index);
    window->connect_btn->click();
    if (!window->current_connection) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(answerer.last().text));
        return nullptr;
    }
    answerer.clear();
    return window;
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
    report("peak_kib", double(peak_memory_kib()));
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
    std::fprintf(stderr, "unknown scenario %s\n", qPrintable(scenario));
    return 2;
}

// --- the parent: preparation, children and the report -------------------------------------------

using Results = QMap<QString, double>;

bool run_scenario(const QStringList &arguments, Results &results)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "scenario %s failed\n", qPrintable(arguments.join(u' ')));
        return false;
    }
    results.clear();
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[0] == "RESULT")
            results.insert(QString::fromLatin1(parts[1]), parts[2].toDouble());
    }
    return true;
}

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
    const QByteArray script = QStringLiteral(
        "CREATE TABLE bench_rows (id INTEGER, label TEXT, amount REAL, note TEXT);"
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %1) "
        "INSERT INTO bench_rows SELECT n - 500000, 'row ' || n || ' of the benchmark', n * 0.25, NULL FROM c;")
        .arg(ROWS).toUtf8();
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
    if (!run_rounds({{QStringLiteral("fetch"), file}, {QStringLiteral("bare-grid"), file},
                     {QStringLiteral("window-query"), QString::number(profile_index)}},
                    big)
        || !run_scenario({QStringLiteral("browse"), QString::number(profile_index)}, browse)
        || !run_scenario({QStringLiteral("bare-browse-grid"), file}, bare_browse))
        return false;
    const Results &fetch = big[0], &grid = big[1], &window = big[2];
    const double baseline = fetch["seconds"] + grid["seconds"];
    const double time_target = 1.1 * baseline;
    const double memory_target = 1.15 * grid["peak_kib"];
    std::printf("SQLite, %d rows x %d columns (%.0f cells in the grid), each figure the median of %d interleaved runs\n",
                ROWS, COLUMNS, window["cells"], ROUNDS);
    std::printf("  (a) SQLite C API alone, rows into QStrings   %7.2f s\n", fetch["seconds"]);
    std::printf("  (b) bare QTableWidget filled with the texts  %7.2f s   peak %6.0f MiB\n", grid["seconds"],
                mib(grid["peak_kib"]));
    std::printf("  Execute into the Results grid, end to end    %7.2f s   target 1.1 x (a+b) = %.2f s  "
                "(%.2f x (a+b), %s)\n",
                window["seconds"], time_target, window["seconds"] / baseline, verdict(window["seconds"] <= time_target));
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
    if (!run_rounds({{QStringLiteral("server-fetch"), type, name}, {QStringLiteral("server-bare-grid"), type, name},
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
                window["seconds"], time_target, window["seconds"] / baseline, verdict(window["seconds"] <= time_target));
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
                                              "FROM generate_series(1, %1) AS n").arg(ROWS)
                             : QStringLiteral("SELECT CAST(seq AS SIGNED) - 500000, CONCAT('row ', seq, ' of the benchmark'), seq * 0.25, "
                                              "NULL FROM seq_1_to_%1").arg(ROWS);
    const QString real = database.type() == POSTGRES_TYPE ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("DOUBLE");
    return database.run({QStringLiteral("CREATE TABLE bench_rows (id BIGINT, label TEXT, amount %1, note TEXT)").arg(real),
                         QStringLiteral("INSERT INTO bench_rows ") + rows});
}

int run_parent()
{
    TestHome home;
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath(QStringLiteral("bench.db"));
    const QString created = create_sqlite_file(file);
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
    for (const QString &type : {POSTGRES_TYPE, MYSQL_TYPE}) {
        ServerParameters unused;
        if (!read_test_server(type, unused).isEmpty()) {
            std::printf("%s: GRELLNOR_%s_* not set, skipped\n", qPrintable(type), type == POSTGRES_TYPE ? "PG" : "MY");
            continue;
        }
        auto database = std::make_unique<ScratchDatabase>(type);
        const QString failure = database->failure().isEmpty() ? seed_server(*database) : database->failure();
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(type), qPrintable(failure));
            return 1;
        }
        profiles.append(database->profile(type));
        servers.push_back(std::move(database));
    }
    write_profiles(home, profiles);

    bool ok = bench_sqlite(file, 0);
    for (std::size_t i = 0; i < servers.size(); ++i)
        ok = bench_server(servers[i]->type(), *servers[i], int(i) + 1) && ok;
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
