// Exports a Results grid of 1,000,000 rows x 4 columns through export_to_csv (file dialog and
// success box answered as a user would) and, in the same run, has the sqlite3 command-line shell
// write the same rows as CSV from a SQLite file holding the same data. Prints the time of both
// and how much the resident memory grew during the export, beside the targets: at most 1.5 x the
// shell's time, at most 10 MB more memory.
//
// Then the same for one row holding one big field (100 MB of text with commas and double quotes,
// so the field is quoted and every quote doubled), beside the shell writing that row: at most
// 2 x the shell's time, and the two files must hold the same bytes but for the record ends.
// BENCH_BIG_MB=<n> makes the field n MB instead.

#include "ui/brantock_window.h"

#include "bench_support.h"
#include "support/modal_answerer.h"
#include "support/test_home.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int ROWS = 1000000;
constexpr int COLUMNS = 4;
constexpr int RUNS = 3;
constexpr double TIME_TARGET = 1.5;
constexpr double MEMORY_TARGET_MB = 10.0;
const char *const SELECT_ALL = "SELECT id, label, amount, note FROM items ORDER BY id";
constexpr double BIG_TIME_TARGET = 2.0;
const char *const SELECT_BIG = "SELECT id, payload FROM big";
const qsizetype BIG_BYTES = [] {
    bool ok = false;
    const int megabytes = qEnvironmentVariableIntValue("BENCH_BIG_MB", &ok);
    return qsizetype(ok && megabytes > 0 ? megabytes : 100) * 1024 * 1024;
}();

struct DatabaseCloser
{
    void operator()(sqlite3 *database) const { sqlite3_close_v2(database); }
};
struct StatementFinalizer
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

[[noreturn]] void die(const char *what, const char *detail)
{
    std::fprintf(stderr, "bench_csv_export: %s: %s\n", what, detail);
    std::exit(1);
}

Database open_database(const QString &path)
{
    sqlite3 *raw = nullptr;
    const int status = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Database database(raw);
    if (status != SQLITE_OK)
        die("open", sqlite3_errmsg(raw));
    return database;
}

Statement prepare(sqlite3 *database, const char *sql)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &raw, nullptr) != SQLITE_OK)
        die("prepare", sqlite3_errmsg(database));
    return Statement(raw);
}

void run(sqlite3 *database, const char *sql)
{
    if (sqlite3_exec(database, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        die(sql, sqlite3_errmsg(database));
}

// An integer, a text where some rows need quoting (commas, double quotes), a real and a null,
// which the grid shows as the cell text "None".
void create_database(const QString &path)
{
    Database database = open_database(path);
    run(database.get(), "CREATE TABLE items (id INTEGER PRIMARY KEY, label TEXT, amount REAL, note TEXT)");
    run(database.get(), "BEGIN");
    Statement insert = prepare(database.get(), "INSERT INTO items VALUES (?, ?, ?, NULL)");
    for (int row = 0; row < ROWS; ++row) {
        QByteArray label = "item " + QByteArray::number(row);
        if (row % 7 == 0)
            label += ", boxed";
        if (row % 11 == 0)
            label = "the \"" + label + "\" one";
        sqlite3_bind_int(insert.get(), 1, row);
        sqlite3_bind_text(insert.get(), 2, label.constData(), int(label.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert.get(), 3, row * 0.25 + 0.5);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            die("insert", sqlite3_errmsg(database.get()));
        sqlite3_reset(insert.get());
    }
    run(database.get(), "COMMIT");
}

// One row whose text field is BIG_BYTES of words, commas and double quotes.
void create_big_database(const QString &path)
{
    Database database = open_database(path);
    run(database.get(), "CREATE TABLE big (id INTEGER, payload TEXT)");
    const QByteArray piece = "lorem, \"ipsum\" dolor sit amet ";
    const QByteArray payload = piece.repeated(BIG_BYTES / piece.size());
    Statement insert = prepare(database.get(), "INSERT INTO big VALUES (1, ?)");
    sqlite3_bind_text64(insert.get(), 1, payload.constData(), sqlite3_uint64(payload.size()), SQLITE_STATIC,
                        SQLITE_UTF8);
    if (sqlite3_step(insert.get()) != SQLITE_DONE)
        die("insert", sqlite3_errmsg(database.get()));
}

// The grid as a query would leave it: SQLite's own text of every value, "None" for a null.
void fill_grid(QTableWidget &grid, const QString &database_path, const char *select_all = SELECT_ALL, int rows = ROWS,
               int columns = COLUMNS)
{
    Database database = open_database(database_path);
    Statement select = prepare(database.get(), select_all);
    grid.setRowCount(rows);
    grid.setColumnCount(columns);
    QStringList headers;
    for (int column = 0; column < columns; ++column)
        headers << QString::fromUtf8(sqlite3_column_name(select.get(), column));
    grid.setHorizontalHeaderLabels(headers);
    for (int row = 0; sqlite3_step(select.get()) == SQLITE_ROW; ++row) {
        for (int column = 0; column < columns; ++column) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(select.get(), column));
            const int size = sqlite3_column_bytes(select.get(), column);
            grid.setItem(row, column,
                         new QTableWidgetItem(text ? QString::fromUtf8(text, size) : QStringLiteral("None")));
        }
    }
}

// Wall time decides the target; processor time is printed beside it because this machine is
// shared and a busy neighbour stretches wall times of both sides unevenly.
struct Timing
{
    double wall = 0;
    double cpu = 0;
    double peak_growth_mb = 0;
};

double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Timing time_shell(const QString &database_path, const QString &output_path, const char *select_all = SELECT_ALL)
{
    QProcess shell;
    shell.setStandardOutputFile(output_path);
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("sqlite3"),
                {QStringLiteral("-csv"), QStringLiteral("-header"), QStringLiteral("-nullvalue"),
                 QStringLiteral("None"), database_path, QString::fromLatin1(select_all)});
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
        die("sqlite3 shell", qPrintable(shell.errorString() + QString::fromLocal8Bit(shell.readAllStandardError())));
    Timing timing;
    timing.wall = double(timer.nsecsElapsed()) / 1e9;
    timing.cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
    return timing;
}

// Makes VmHWM start again from the present resident size, so it shows the peak of what follows.
void reset_peak_memory()
{
    QFile clear_refs(QStringLiteral("/proc/self/clear_refs"));
    if (!clear_refs.open(QIODevice::WriteOnly) || clear_refs.write("5") != 1)
        die("reset peak memory", "cannot write /proc/self/clear_refs");
}

Timing time_export(BrantockWindow &window, const QString &output_path)
{
    ModalAnswerer answerer;
    answerer.choose_file(output_path);
    reset_peak_memory();
    const long before_kb = proc_status_kib("VmRSS");
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    window.export_to_csv();
    Timing run;
    run.wall = double(timer.nsecsElapsed()) / 1e9;
    run.cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    run.peak_growth_mb = double(proc_status_kib("VmHWM") - before_kb) / 1024.0;
    const ModalRecord last = answerer.last();
    if (last.title != QStringLiteral("Success"))
        die("export", qPrintable(last.title + QStringLiteral(": ") + last.text));
    return run;
}

Timing best_of(const std::vector<Timing> &runs)
{
    Timing best = runs.front();
    for (const Timing &run : runs) {
        best.wall = std::min(best.wall, run.wall);
        best.cpu = std::min(best.cpu, run.cpu);
        best.peak_growth_mb = std::max(best.peak_growth_mb, run.peak_growth_mb);
    }
    return best;
}

void bench_many_rows(const QString &folder)
{
    const QString database_path = QDir(folder).filePath(QStringLiteral("bench.db"));
    const QString shell_output = QDir(folder).filePath(QStringLiteral("shell.csv"));
    const QString export_output = QDir(folder).filePath(QStringLiteral("export.csv"));

    std::printf("Preparing %d rows x %d columns...\n", ROWS, COLUMNS);
    std::fflush(stdout);
    create_database(database_path);
    BrantockWindow window;
    fill_grid(*window.results_table, database_path);

    std::vector<Timing> shell_runs;
    std::vector<Timing> export_runs;
    for (int run = 0; run < RUNS; ++run) {
        // Alternating the two keeps drift on the shared machine from favouring either.
        QFile::remove(shell_output);
        shell_runs.push_back(time_shell(database_path, shell_output));
        QFile::remove(export_output);
        export_runs.push_back(time_export(window, export_output));
    }

    const Timing shell = best_of(shell_runs);
    const Timing exported = best_of(export_runs); // its memory figure is the worst run's
    const double ratio = exported.wall / shell.wall;

    std::printf("CSV export of %d rows x %d columns, best of %d runs\n", ROWS, COLUMNS, RUNS);
    std::printf("  sqlite3 -csv shell (baseline): %7.3f s wall, %7.3f s processor\n", shell.wall, shell.cpu);
    std::printf("  export_to_csv:                 %7.3f s wall, %7.3f s processor\n", exported.wall, exported.cpu);
    std::printf("  time:   %.2f x baseline (processor %.2f x)   target <= %.1f x   %s\n", ratio,
                exported.cpu / shell.cpu, TIME_TARGET, ratio <= TIME_TARGET ? "met" : "MISSED");
    std::printf("  memory: resident size grew by %.2f MB at the peak of the worst export   target <= %.0f MB   %s\n",
                exported.peak_growth_mb, MEMORY_TARGET_MB,
                exported.peak_growth_mb <= MEMORY_TARGET_MB ? "met" : "MISSED");
    // The shell's CSV dialect differs (LF record ends, more quoting), so only the sizes compare.
    std::printf("  output: export %lld bytes, shell %lld bytes\n", static_cast<long long>(QFile(export_output).size()),
                static_cast<long long>(QFile(shell_output).size()));
    QFile::remove(database_path);
    QFile::remove(shell_output);
    QFile::remove(export_output);
}

// The shell ends records with LF and quotes this row as the export does, so with CR LF record
// ends its output must be the export's, byte for byte.
bool same_but_record_ends(const QString &export_path, const QString &shell_path)
{
    QFile exported(export_path);
    QFile shell(shell_path);
    if (!exported.open(QIODevice::ReadOnly) || !shell.open(QIODevice::ReadOnly))
        return false;
    QByteArray expected = shell.readAll();
    expected.replace('\n', "\r\n");
    return exported.readAll() == expected;
}

void bench_big_field(const QString &folder)
{
    const QString database_path = QDir(folder).filePath(QStringLiteral("big.db"));
    const QString shell_output = QDir(folder).filePath(QStringLiteral("big-shell.csv"));
    const QString export_output = QDir(folder).filePath(QStringLiteral("big-export.csv"));

    std::printf("Preparing one row with a %.0f MB field...\n", double(BIG_BYTES) / (1024 * 1024));
    std::fflush(stdout);
    create_big_database(database_path);
    BrantockWindow window;
    fill_grid(*window.results_table, database_path, SELECT_BIG, 1, 2);
    // Shown, as a user sees it: the file dialog and the box over it make the grid repaint.
    window.tabs->setCurrentIndex(1);
    window.show();

    std::vector<Timing> shell_runs;
    std::vector<Timing> export_runs;
    for (int run = 0; run < RUNS; ++run) {
        QFile::remove(shell_output);
        shell_runs.push_back(time_shell(database_path, shell_output, SELECT_BIG));
        QFile::remove(export_output);
        export_runs.push_back(time_export(window, export_output));
    }
    const Timing shell = best_of(shell_runs);
    const Timing exported = best_of(export_runs);
    const double ratio = exported.wall / shell.wall;
    std::printf("CSV export of one row with a %.0f MB field, best of %d runs\n", double(BIG_BYTES) / (1024 * 1024),
                RUNS);
    std::printf("  sqlite3 -csv shell (baseline): %7.3f s wall, %7.3f s processor\n", shell.wall, shell.cpu);
    std::printf("  export_to_csv:                 %7.3f s wall, %7.3f s processor\n", exported.wall, exported.cpu);
    std::printf("  time:   %.2f x baseline (processor %.2f x)   target <= %.1f x   %s\n", ratio,
                exported.cpu / shell.cpu, BIG_TIME_TARGET, ratio <= BIG_TIME_TARGET ? "met" : "MISSED");
    std::printf("  memory: resident size grew by %.2f MB at the peak of the worst export\n", exported.peak_growth_mb);
    std::printf("  output: export %lld bytes, the shell's bytes with CR LF record ends: %s\n",
                static_cast<long long>(QFile(export_output).size()),
                same_but_record_ends(export_output, shell_output) ? "identical" : "DIFFERENT");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestHome home;
    QTemporaryDir work;
    // BENCH_CASE=big runs the big field alone.
    if (qgetenv("BENCH_CASE") != "big")
        bench_many_rows(work.path());
    bench_big_field(work.path());
    return 0;
}
