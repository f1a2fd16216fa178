// Execute over a slow link: a relay on loopback holds each chunk 25 ms each way (a 50 ms round
// trip, as to a server in another region), and the window's Execute of one statement is set
// beside the server's own client (psql, mariadb) running the same statement over the same relay.
// Each figure is the median of several runs; the round trips are counted on the relay.
//
// BENCH_TRIP_DELAY_MS=<n> picks another delay and BENCH_TRIP_RUNS=<n> another number of runs.
// The servers are the private ones of scripts/services.sh, found through GRELLNOR_PG_* /
// GRELLNOR_MY_*; a server whose variables are not set is skipped.

#include "bench_support.h"
#include "db/database_type.h"
#include "support/delay_relay.h"
#include "support/modal_answerer.h"
#include "support/scratch_database.h"
#include "support/test_home.h"
#include "support/test_servers.h"
#include "ui/brantock_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

int environment_number(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Statement
{
    const char *what;
    QString text;
    QString box;
};

struct Figure
{
    double seconds = 0;
    double round_trips = 0;
};

// Execute in the window, `runs` times; nothing when a box other than `expected` came.
std::optional<Figure> window_figure(BrantockWindow &window, ModalAnswerer &answerer, DelayRelay &relay,
                                    const Statement &statement, int runs)
{
    auto *execute_btn = window.findChild<QPushButton *>(QStringLiteral("execute_btn"));
    std::vector<double> seconds;
    std::vector<double> trips;
    for (int run = 0; run < runs; ++run) {
        window.query_edit->setPlainText(statement.text);
        answerer.clear();
        relay.mark();
        QElapsedTimer timer;
        timer.start();
        execute_btn->click();
        seconds.push_back(timer.nsecsElapsed() / 1e9);
        trips.push_back(relay.round_trips());
        if (answerer.last().text != statement.box) {
            std::fprintf(stderr, "unexpected box: %s\n", qPrintable(answerer.last().text.left(400)));
            return std::nullopt;
        }
    }
    return Figure{median(seconds), median(trips)};
}

// The server's own client through the relay, reading `count` copies of the statement; its
// seconds and round trips.
std::optional<Figure> client_run(const QString &type, const ServerParameters &server, int relay_port, DelayRelay &relay,
                                 const QString &statement, int count)
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString program;
    QStringList arguments;
    if (type == POSTGRES_TYPE) {
        program = QStringLiteral("psql");
        arguments = {QStringLiteral("-X"), QStringLiteral("-q"),
                     QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                     QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("-p"), QString::number(relay_port),
                     QStringLiteral("-U"), server.user,
                     QStringLiteral("-d"), server.database};
        environment.insert(QStringLiteral("PGPASSWORD"), server.password);
    } else {
        program = QStringLiteral("mariadb");
        arguments = {QStringLiteral("--no-defaults"),
                     QStringLiteral("--protocol=TCP"),
                     QStringLiteral("-h"),
                     QStringLiteral("127.0.0.1"),
                     QStringLiteral("-P"),
                     QString::number(relay_port),
                     QStringLiteral("-u"),
                     server.user,
                     server.database};
        environment.insert(QStringLiteral("MYSQL_PWD"), server.password);
    }
    client.setProcessEnvironment(environment);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    relay.mark();
    QElapsedTimer timer;
    timer.start();
    client.start(program, arguments);
    QByteArray script;
    for (int i = 0; i < count; ++i)
        script += statement.toUtf8() + ";\n";
    client.write(script);
    client.closeWriteChannel();
    if (!client.waitForFinished(-1) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return std::nullopt;
    }
    return Figure{timer.nsecsElapsed() / 1e9, double(relay.round_trips())};
}

// What one statement costs the client: a run with `runs` statements less a run with none (the
// connect and login), per statement.
std::optional<Figure> client_figure(const QString &type, const ServerParameters &server, int relay_port,
                                    DelayRelay &relay, const Statement &statement, int runs)
{
    const std::optional<Figure> bare = client_run(type, server, relay_port, relay, QString(), 0);
    const std::optional<Figure> full = client_run(type, server, relay_port, relay, statement.text, runs);
    if (!bare || !full)
        return std::nullopt;
    return Figure{(full->seconds - bare->seconds) / runs, (full->round_trips - bare->round_trips) / runs};
}

bool bench_server(const QString &type, TestHome &home, int delay_ms, int runs)
{
    ServerParameters server;
    if (!read_test_server(type, server).isEmpty()) {
        std::printf("%s: GRELLNOR_%s_* not set, skipped\n", qPrintable(type), type == POSTGRES_TYPE ? "PG" : "MY");
        return true;
    }
    ScratchDatabase database(type);
    if (!database.failure().isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(type), qPrintable(database.failure()));
        return false;
    }
    const QString seeded = database.run(
        {QStringLiteral("CREATE TABLE trip_rows (n INTEGER)"), QStringLiteral("INSERT INTO trip_rows VALUES (1)")});
    if (!seeded.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(type), qPrintable(seeded));
        return false;
    }
    DelayRelay relay(server.host, server.port, delay_ms);
    if (!relay.failure().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(relay.failure()));
        return false;
    }
    ConnectionProfile profile = database.profile(type);
    server.database = profile.text("database");
    profile.set_text("host", QStringLiteral("127.0.0.1"));
    profile.set_integer("port", relay.port());
    write_profiles(home, {profile});
    ModalAnswerer answerer;
    std::unique_ptr<BrantockWindow> window = connected_window(0, answerer);
    if (!window)
        return false;
    const Statement statements[] = {
        {"query, one row", QStringLiteral("SELECT n FROM trip_rows"), QStringLiteral("Query returned 1 rows")},
        {"insert, committed", QStringLiteral("INSERT INTO trip_rows VALUES (2)"),
         QStringLiteral("Query executed successfully")},
    };
    const char *client_name = type == POSTGRES_TYPE ? "psql" : "mariadb";
    std::printf("%s, %d ms each way (median of %d):\n", qPrintable(type), delay_ms, runs);
    bool ok = true;
    for (const Statement &statement : statements) {
        const std::optional<Figure> grellnor = window_figure(*window, answerer, relay, statement, runs);
        const std::optional<Figure> client = client_figure(type, server, relay.port(), relay, statement, runs);
        if (!grellnor || !client) {
            ok = false;
            continue;
        }
        std::printf("  %-18s Execute %6.0f ms, %.0f round trips   %-7s %6.0f ms, %.1f round trips   %.2f x\n",
                    statement.what, grellnor->seconds * 1e3, grellnor->round_trips, client_name, client->seconds * 1e3,
                    client->round_trips, grellnor->seconds / client->seconds);
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    TestHome home;
    const int delay_ms = environment_number("BENCH_TRIP_DELAY_MS", 25);
    const int runs = environment_number("BENCH_TRIP_RUNS", 9);
    bool ok = bench_server(POSTGRES_TYPE, home, delay_ms, runs);
    std::printf("\n");
    ok = bench_server(MYSQL_TYPE, home, delay_ms, runs) && ok;
    return ok ? 0 : 1;
}
