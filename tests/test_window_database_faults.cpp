// Faults under the window's open connection: the database goes away (a server stopped, an SQLite
// file destroyed) and the back-end modules are missing. The window must report each in its box,
// stay usable and never crash.

#include "db/backend_module.h"
#include "db/backends/database_backends.h"
#include "support/grid_text.h"
#include "support/private_servers.h"
#include "support/scratch_database.h"
#include "support/test_servers.h"
#include "support/window_under_test.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// main() checks only that this variable is set, not its value. It selects MissingBackendChild in
// place of the ordinary tests, so it must be absent from the environment of a normal run.
const char CHILD_MODE_VARIABLE[] = "GRELLNOR_WINDOW_FAULTS_CHILD";

const QString PROFILE = QStringLiteral("faulty");

// Execute, Refresh and a browse each show their box with a message; the window stays connected
// with its grids as they were, and Disconnect still works.
#define CHECK_EVERY_ACTION_REPORTS(harness) \
    do { \
        BrantockWindow &window_ = (harness).window(); \
        const QList<QStringList> results_ = grid_rows(window_.results_table); \
        const QStringList tables_ = (harness).table_names(); \
        window_.tabs->setCurrentIndex(0); \
        (harness).execute(QStringLiteral("SELECT id FROM t")); \
        (harness).click(QStringLiteral("refresh_btn")); \
        QVERIFY((harness).double_click_table(QStringLiteral("t"))); \
        const QStringList boxes_ = (harness).take_boxes(); \
        QCOMPARE(boxes_.size(), 3); \
        const QStringList leads_{QStringLiteral("critical | Query Error | Failed to execute query:\n"), \
                                 QStringLiteral("warning | Error | Failed to retrieve tables:\n"), \
                                 QStringLiteral("warning | Error | Failed to browse table:\n")}; \
        for (int i_ = 0; i_ < 3; ++i_) \
            QVERIFY2(boxes_[i_].startsWith(leads_[i_]) && boxes_[i_].size() > leads_[i_].size(), \
                     qPrintable(boxes_[i_])); \
        QVERIFY((harness).shows_connected(PROFILE)); \
        QCOMPARE(grid_rows(window_.results_table), results_); \
        QCOMPARE((harness).table_names(), tables_); \
        QCOMPARE(window_.tabs->currentIndex(), 0); \
        (harness).click(QStringLiteral("disconnect_btn")); \
        QCOMPARE((harness).take_boxes(), QStringList()); \
        QVERIFY((harness).shows_not_connected()); \
    } while (false)

} // namespace

class TestWindowDatabaseFaults : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the first test, and a failure here keeps the tests from
    // running.
    void initTestCase();
    // Qt Test pairs this slot with the test of the same name by its _data ending, and runs that
    // test once for each row added.
    void server_stopped_while_connected_data();
    void server_stopped_while_connected();
    void sqlite_file_destroyed_while_connected();
    void missing_backend_modules();

private:
    // Servers of this test's own, so stopping one under an open connection disturbs no other test
    // that uses the shared servers.
    PrivateServers servers;
};

void TestWindowDatabaseFaults::initTestCase()
{
    // An empty text means success. servers.stop(), database.failure() and database.run() are read
    // the same way below.
    const QString failure = servers.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestWindowDatabaseFaults::server_stopped_while_connected_data()
{
    QTest::addColumn<QString>("database_type");
    QTest::newRow("PostgreSQL") << POSTGRES_TYPE;
    QTest::newRow("MySQL") << MYSQL_TYPE;
}

void TestWindowDatabaseFaults::server_stopped_while_connected()
{
    QFETCH(QString, database_type);
    const ServerParameters parameters = servers.parameters(database_type);
    QVERIFY(parameters.port > 0);
    WindowUnderTest harness({test_server_profile(database_type, parameters, PROFILE)});
    harness.click(QStringLiteral("connect_btn"));
    harness.execute(QStringLiteral("CREATE TABLE t (id BIGINT)"));
    harness.execute(QStringLiteral("INSERT INTO t VALUES (1)"));
    harness.click(QStringLiteral("refresh_btn"));
    harness.execute(QStringLiteral("SELECT id FROM t"));
    QCOMPARE(harness.take_boxes().size(), 3);
    QCOMPARE(grid_rows(harness.window().results_table), (QList<QStringList>{{"1"}}));
    QCOMPARE(harness.table_names(), QStringList{"t"});

    const QString stopped = servers.stop(database_type);
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
    if (database_type == MYSQL_TYPE) {
        // A MySQL connection that broke sends nothing more: the first action reports it in its box
        // and the window lets the connection go, keeping its grid.
        harness.execute(QStringLiteral("SELECT id FROM t"));
        const QStringList lost = harness.take_boxes();
        QCOMPARE(lost.size(), 1);
        QVERIFY2(lost[0].startsWith(QStringLiteral("critical | Query Error | Failed to execute query:\n")),
                 qPrintable(lost[0]));
        QVERIFY(harness.shows_not_connected());
        QCOMPARE(grid_rows(harness.window().results_table), (QList<QStringList>{{"1"}}));
    } else {
        CHECK_EVERY_ACTION_REPORTS(harness);
    }

    // With the server gone, a new connect fails in its own box and leaves the window as it is.
    harness.click(QStringLiteral("connect_btn"));
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(QStringLiteral("critical | Connection Error | Failed to connect:\n")),
             qPrintable(boxes[0]));
    QVERIFY(harness.shows_not_connected());
}

void TestWindowDatabaseFaults::sqlite_file_destroyed_while_connected()
{
    const ScratchDatabase database(SQLITE_TYPE);
    QVERIFY2(database.failure().isEmpty(), qPrintable(database.failure()));
    const QString seeded
        = database.run({QStringLiteral("CREATE TABLE t (id INTEGER)"), QStringLiteral("INSERT INTO t VALUES (1)")});
    QVERIFY2(seeded.isEmpty(), qPrintable(seeded));
    WindowUnderTest harness({database.profile(PROFILE)});
    harness.click(QStringLiteral("connect_btn"));
    harness.execute(QStringLiteral("SELECT id FROM t"));
    QCOMPARE(harness.take_boxes(), QStringList{"information | Success | Query returned 1 rows"});

    // Overwritten in place, as another program or a failing disk might: the open connection
    // keeps the same file and finds no database in it any more.
    QFile file(database.sqlite_file());
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    QVERIFY(file.write(QByteArray(size, '\xA5')) == size);
    file.close();
    CHECK_EVERY_ACTION_REPORTS(harness);
}

// Copies the running program into an empty folder, starts the copy with the child variable set,
// and judges it by its exit code and its printed totals.
void TestWindowDatabaseFaults::missing_backend_modules()
{
    // The availability flags are settled when the program starts, from the modules beside it; a
    // copy of this test in a folder without them is a program whose client libraries are missing.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString copy = QDir(folder.path()).filePath(QStringLiteral("test_window_database_faults"));
    QVERIFY(QFile::copy(QApplication::applicationFilePath(), copy));
    // Guards the premise of the test for the MySQL module; flags_are_false() checks both back ends
    // from inside the child.
    QVERIFY(!QFile::exists(QDir(folder.path()).filePath(QString::fromLatin1(MYSQL_MODULE_FILE))));

    QProcess child;
    // setProcessEnvironment() replaces the whole environment, so the child's starts from this
    // process's own. Otherwise settings such as library search paths would be lost.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(CHILD_MODE_VARIABLE), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Standard error joins standard output, so the failure messages below show everything the
    // child printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(copy, {});
    // The limit is two minutes. The call also returns false when the child could not be started.
    QVERIFY(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    // The exit status is checked first because the exit code means nothing after a crash. The code
    // is what qExec() returned, which is 0 when no test failed.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    // Qt Test counts initTestCase and cleanupTestCase as passes even when a class does not define
    // them. With flags_are_false and the two rows of the connect test that makes 5, so a test or
    // row added to MissingBackendChild changes this number.
    QVERIFY2(output.contains(QLatin1String("Totals: 5 passed, 0 failed")), qPrintable(output));
}

// Runs inside the copy without modules.
class MissingBackendChild : public QObject
{
    Q_OBJECT

private slots:
    void flags_are_false()
    {
        QVERIFY(!MYSQL_AVAILABLE);
        QVERIFY(!POSTGRES_AVAILABLE);
    }

    // The expected texts come from the back-end functions themselves, so rewording a message there
    // needs no change here.
    void connect_reports_the_missing_library_data()
    {
        QTest::addColumn<QString>("database_type");
        QTest::addColumn<QString>("message");
        QTest::newRow("MySQL") << MYSQL_TYPE << mysql_missing_message();
        QTest::newRow("PostgreSQL") << POSTGRES_TYPE << postgres_missing_message();
    }

    void connect_reports_the_missing_library()
    {
        QFETCH(QString, database_type);
        QFETCH(QString, message);
        // The profile is complete and its port is within range, so a missing member cannot be what
        // the box reports.
        ServerParameters parameters{QStringLiteral("127.0.0.1"), 1, QStringLiteral("u"), QStringLiteral("p"),
                                    QStringLiteral("d")};
        // Declared before the harness and so destroyed after it: the scratch database outlives the
        // window that connects to it.
        const ScratchDatabase sqlite(SQLITE_TYPE);
        WindowUnderTest harness({test_server_profile(database_type, parameters, PROFILE), sqlite.profile("local")});
        harness.click(QStringLiteral("connect_btn"));
        // The title is "Error", not the "Connection Error" of a failed connect, which tells a
        // missing library apart from an unreachable server.
        QCOMPARE(harness.take_boxes(), QStringList{QStringLiteral("critical | Error | ") + message});
        QVERIFY(harness.shows_not_connected());
        // SQLite needs no module and still connects.
        harness.select_profile(1);
        harness.click(QStringLiteral("connect_btn"));
        QCOMPARE(harness.take_boxes(), QStringList());
        QVERIFY(harness.shows_connected(QStringLiteral("local")));
    }
};

// Written out instead of QTEST_MAIN because one program holds two test classes and must choose
// between them. The application object comes first, since both classes create windows and
// applicationFilePath() needs it.
int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(CHILD_MODE_VARIABLE)) {
        MissingBackendChild child;
        return QTest::qExec(&child, argc, argv);
    }
    TestWindowDatabaseFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_database_faults.moc"
