// Two costs that only show at scale.
//
// Scripts: a text of N INSERT statements run through the window's Execute, beside the database's
// own command-line client running the same statements in one transaction (sqlite3, psql -1,
// mariadb with START TRANSACTION ... COMMIT), for N from 10,000 to 1,000,000. A cost that grows
// with the square of N shows as a ratio that grows with N.
//
// Memory given back: a child shows a 3,000,000-row result and then replaces it with a one-row
// result; its resident memory then is set beside a fresh child that only ever showed the one-row
// result.
//
// BENCH_SCRIPT_SIZES=10000,100000 picks other script lengths and BENCH_TRIM_ROWS=<n> another big
// result, for a quick run on a busy machine. The servers are the private ones of
// scripts/services.sh, found through GRELLNOR_PG_* / GRELLNOR_MY_*; a server whose variables are not
// set is skipped.

#include "bench_support.h"
#include "support/modal_answerer.h"
#include "support/scratch_database.h"
#include "support/test_home.h"
#include "support/test_servers.h"
#include "ui/brantock_window.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

const QString SCRIPT_TABLE = QStringLiteral("script_rows");

QList<int> script_sizes()
{
    QList<int> sizes;
    for (const QString &size : qEnvironmentVariable("BENCH_SCRIPT_SIZES").split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = size.toInt(&ok);
        if (ok && value > 0)
            sizes.append(value);
    }
    return sizes.isEmpty() ? QList<int>{10000, 100000, 1000000} : sizes;
}

int trim_rows()
{
    bool ok = false;
    const int rows = qEnvironmentVariableIntValue("BENCH_TRIM_ROWS", &ok);
    return ok && rows >= 1000 ? rows : 3000000;
}

QByteArray insert_script(int statements)
{
    QByteArray script;
    script.reserve(qsizetype(statements) * 48);
    for (int i = 0; i < statements; ++i)
        script += "INSERT INTO " + SCRIPT_TABLE.toLatin1() + " VALUES (" + QByteArray::number(i) + ", 'row "
            + QByteArray::number(i) + " of the script');\n";
    return script;
}

double mib(double kib)
{
    return kib / 1024.0;
}

// Runs the editor's text with Execute; the seconds it took, or nothing when the box was not
// `expected`.
std::optional<double> execute(BrantockWindow &window, ModalAnswerer &answerer, const QString &expected)
{
    auto *execute_btn = window.findChild<QPushButton *>(QStringLiteral("execute_btn"));
    answerer.clear();
    QElapsedTimer timer;
    timer.start();
    execute_btn->click();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (answerer.last().text != expected) {
        std::fprintf(stderr, "unexpected box: %s\n", qPrintable(answerer.last().text.left(400)));
        return std::nullopt;
    }
    return seconds;
}

// --- memory given back (children) ----------------------------------------------------------------

constexpr char SMALL_QUERY[] = "SELECT 1 AS one";

int run_replaced_grid(int profile_index, bool show_big_first)
{
    ModalAnswerer answerer;
    std::unique_ptr<BrantockWindow> window = connected_window(profile_index, answerer);
    if (!window)
        return 1;
    if (show_big_first) {
        const int rows = trim_rows();
        window->query_edit->setPlainText(
            QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %1) "
                           "SELECT n, 'row ' || n || ' of the big result', n * 0.25, NULL FROM c")
                .arg(rows));
        if (!execute(*window, answerer, QStringLiteral("Query returned %1 rows").arg(rows)))
            return 1;
        report("big_rss_kib", double(proc_status_kib("VmRSS")));
    }
    window->query_edit->setPlainText(QString::fromLatin1(SMALL_QUERY));
    if (!execute(*window, answerer, QStringLiteral("Query returned 1 rows")))
        return 1;
    report("rss_kib", double(proc_status_kib("VmRSS")));
    return 0;
}

// --- scripts ---------------------------------------------------------------------------------------

struct Target
{
    QString type;
    int profile_index = 0;
    QString sqlite_file;
    ServerParameters server;
    ScratchDatabase *database = nullptr;
};

// The database's own client running the script in one transaction; the seconds it took.
std::optional<double> run_client(const Target &target, const QString &script_file)
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString program;
    QStringList arguments;
    if (target.type == SQLITE_TYPE) {
        program = QStringLiteral("sqlite3");
        arguments = {QStringLiteral("-bail"), target.sqlite_file};
    } else if (target.type == POSTGRES_TYPE) {
        program = QStringLiteral("psql");
        arguments = {QStringLiteral("-X"),
                     QStringLiteral("-q"),
                     QStringLiteral("-1"),
                     QStringLiteral("-v"),
                     QStringLiteral("ON_ERROR_STOP=1"),
                     QStringLiteral("-h"),
                     target.server.host,
                     QStringLiteral("-p"),
                     QString::number(target.server.port),
                     QStringLiteral("-U"),
                     target.server.user,
                     QStringLiteral("-d"),
                     target.server.database};
        environment.insert(QStringLiteral("PGPASSWORD"), target.server.password);
    } else {
        program = QStringLiteral("mariadb");
        arguments = {QStringLiteral("--no-defaults"),
                     QStringLiteral("--protocol=TCP"),
                     QStringLiteral("-h"),
                     target.server.host,
                     QStringLiteral("-P"),
                     QString::number(target.server.port),
                     QStringLiteral("-u"),
                     target.server.user,
                     target.server.database};
        environment.insert(QStringLiteral("MYSQL_PWD"), target.server.password);
    }
    client.setProcessEnvironment(environment);
    client.setStandardInputFile(script_file);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    client.start(program, arguments);
    if (!client.waitForFinished(-1) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return std::nullopt;
    }
    return timer.nsecsElapsed() / 1e9;
}

constexpr int ROUNDS = 3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString empty_table(const Target &target)
{
    return target.database->run({QStringLiteral("DELETE FROM ") + SCRIPT_TABLE});
}

bool bench_scripts(const QList<Target> &targets, QTemporaryDir &folder)
{
    std::printf("Scripts of N INSERT statements: Execute beside the database's own client, same "
                "statements in one transaction (target 2 x), medians of %d interleaved runs\n",
                ROUNDS);
    ModalAnswerer answerer;
    for (const Target &target : targets) {
        std::unique_ptr<BrantockWindow> window = connected_window(target.profile_index, answerer);
        if (!window)
            return false;
        const char *client = target.type == SQLITE_TYPE ? "sqlite3"
            : target.type == POSTGRES_TYPE              ? "psql -1"
                                                        : "mariadb";
        for (const int statements : script_sizes()) {
            const QByteArray script = insert_script(statements);
            const QString script_file = folder.filePath(QStringLiteral("script.sql"));
            QFile file(script_file);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            // psql -1 makes the transaction itself; the others are given one in the text.
            const bool wrap = target.type != POSTGRES_TYPE;
            file.write((wrap ? QByteArray("BEGIN;\n") : QByteArray()) + script + (wrap ? "COMMIT;\n" : ""));
            file.close();

            // Interleaved rounds, each figure the median of its runs: a shared machine stretches a
            // single run by a third now and then.
            std::vector<double> shell_runs;
            std::vector<double> execute_runs;
            for (int round = 0; round < ROUNDS; ++round) {
                QString failure = empty_table(target);
                const std::optional<double> shell = failure.isEmpty() ? run_client(target, script_file) : std::nullopt;
                failure = failure.isEmpty() ? empty_table(target) : failure;
                if (!failure.isEmpty()) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(target.type), qPrintable(failure));
                    return false;
                }
                window->query_edit->setPlainText(QString::fromLatin1(script));
                const std::optional<double> grellnor
                    = execute(*window, answerer, QStringLiteral("Query executed successfully"));
                if (!shell || !grellnor)
                    return false;
                shell_runs.push_back(shell.value());
                execute_runs.push_back(grellnor.value());
            }
            const double shell_seconds = median(shell_runs);
            const double execute_seconds = median(execute_runs);
            std::printf("  %-10s %8d statements: %-8s %7.2f s   Execute %7.2f s = %5.2f x (%s)\n",
                        qPrintable(target.type), statements, client, shell_seconds, execute_seconds,
                        execute_seconds / shell_seconds,
                        execute_seconds <= 2.0 * shell_seconds ? "within target" : "OVER TARGET");
            std::fflush(stdout);
        }
    }
    return true;
}

// --- the parent ------------------------------------------------------------------------------------

bool bench_memory_given_back()
{
    Results replaced, fresh;
    if (!run_scenario({QStringLiteral("replaced"), QStringLiteral("0")}, replaced)
        || !run_scenario({QStringLiteral("fresh"), QStringLiteral("0")}, fresh))
        return false;
    const double ratio = replaced["rss_kib"] / fresh["rss_kib"];
    std::printf("Memory after a %d-row result is replaced by a one-row result (SQLite)\n", trim_rows());
    std::printf("  resident while the big result is shown        %7.0f MiB\n", mib(replaced["big_rss_kib"]));
    std::printf("  resident once it is replaced                  %7.0f MiB\n", mib(replaced["rss_kib"]));
    std::printf("  a fresh program showing the one-row result    %7.0f MiB   %.2f x, target 1.5 x (%s)\n",
                mib(fresh["rss_kib"]), ratio, ratio <= 1.5 ? "within target" : "OVER TARGET");
    return true;
}

int run_parent()
{
    TestHome home;
    QTemporaryDir folder;
    ScratchDatabase sqlite(SQLITE_TYPE);
    if (!sqlite.failure().isEmpty()) {
        std::fprintf(stderr, "SQLite: %s\n", qPrintable(sqlite.failure()));
        return 1;
    }
    QList<ConnectionProfile> profiles{sqlite.profile(QStringLiteral("bench"))};
    QList<Target> targets{{SQLITE_TYPE, 0, sqlite.sqlite_file(), {}, &sqlite}};

    std::vector<std::unique_ptr<ScratchDatabase>> servers;
    for (const QString &type : {POSTGRES_TYPE, MYSQL_TYPE}) {
        ServerParameters server;
        if (!read_test_server(type, server).isEmpty()) {
            std::printf("%s: GRELLNOR_%s_* not set, skipped\n", qPrintable(type), type == POSTGRES_TYPE ? "PG" : "MY");
            continue;
        }
        auto database = std::make_unique<ScratchDatabase>(type);
        if (!database->failure().isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(type), qPrintable(database->failure()));
            return 1;
        }
        const ConnectionProfile profile = database->profile(type);
        server.database = profile.text("database");
        profiles.append(profile);
        targets.append({type, int(profiles.size()) - 1, {}, server, database.get()});
        servers.push_back(std::move(database));
    }
    for (const Target &target : std::as_const(targets)) {
        QStringList setup{QStringLiteral("CREATE TABLE %1 (id INTEGER, label VARCHAR(64))").arg(SCRIPT_TABLE)};
        // Execute sends the whole text as one packet, and a million statements are about 45 MB,
        // past the server's default max_allowed_packet (16 MB); the mariadb client sends them one
        // by one. The private server takes a gigabyte in the sessions opened from here on.
        if (target.type == MYSQL_TYPE)
            setup.prepend(QStringLiteral("SET GLOBAL max_allowed_packet = 1073741824"));
        const QString failure = target.database->run(setup);
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(target.type), qPrintable(failure));
            return 1;
        }
    }
    write_profiles(home, profiles);

    // The memory figures first, before this process's own allocations could matter to anyone.
    bool ok = bench_memory_given_back();
    std::printf("\n");
    ok = bench_scripts(targets, folder) && ok;
    return ok ? 0 : 1;
}

int run_child(const QStringList &arguments)
{
    const QString scenario = arguments.value(0);
    const int profile_index = arguments.value(1).toInt();
    if (scenario == QLatin1String("replaced"))
        return run_replaced_grid(profile_index, true);
    if (scenario == QLatin1String("fresh"))
        return run_replaced_grid(profile_index, false);
    std::fprintf(stderr, "unknown scenario %s\n", qPrintable(scenario));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return run_child(QCoreApplication::arguments().mid(2));
    return run_parent();
}
