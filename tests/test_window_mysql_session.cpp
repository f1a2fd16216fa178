// A MariaDB session in the window against the private server, as the server's own client would
// leave it: what the user reads back after a statement (warnings, diagnostics, counts) is the
// statement's own, every statement form that returns rows shows them, an XA transaction runs as
// the server runs it, a text larger than one packet runs, and one Execute of one statement costs
// at most two round trips (counted by a relay that writes down every chunk).

#include "support/grid_text.h"
#include "support/scratch_database.h"
#include "support/test_servers.h"
#include "support/window_under_test.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString PROFILE = QStringLiteral("session");
const QString QUERY_ERROR = QStringLiteral("critical | Query Error | Failed to execute query:\n");

QString success(const QString &text)
{
    return QStringLiteral("information | Success | ") + text;
}

QString returned(int rows)
{
    return success(QStringLiteral("Query returned %1 rows").arg(rows));
}

const QString EXECUTED = success(QStringLiteral("Query executed successfully"));

QTableWidget *results(WindowUnderTest &harness)
{
    return harness.window().findChild<QTableWidget *>(QStringLiteral("results_table"));
}

// Runs each text in the window and expects each to succeed, with any box.
#define EXECUTE_ALL(harness, texts) \
    do { \
        for (const QString &text_ : (texts)) { \
            (harness).execute(text_); \
            const QStringList boxes_ = (harness).take_boxes(); \
            QVERIFY2(boxes_.size() == 1 && boxes_[0].startsWith(QStringLiteral("information")), \
                     qPrintable(text_ + QStringLiteral(" -> ") + boxes_.join(QStringLiteral(" / ")))); \
        } \
    } while (false)

#define CONNECT(harness) \
    do { \
        (harness).click(QStringLiteral("connect_btn")); \
        QCOMPARE((harness).take_boxes(), QStringList()); \
        QVERIFY((harness).shows_connected(PROFILE)); \
    } while (false)

// A relay between the window and the server that writes down every chunk (tests/tools).
class CountingRelay
{
public:
    CountingRelay(const QString &host, int port, const QString &log) : log_path(log)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(GRELLNOR_TEST_TOOLS "/counting_relay.py"), host, QString::number(port), log});
        if (process.waitForStarted(30000) && process.waitForReadyRead(30000))
            relay_port = process.readLine().trimmed().toInt();
    }
    ~CountingRelay()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    CountingRelay(const CountingRelay &) = delete;
    CountingRelay &operator=(const CountingRelay &) = delete;

    int port() const { return relay_port; }
    // The lines written so far.
    QList<QByteArray> lines() const
    {
        QFile file(log_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> all = file.readAll().split('\n');
        all.removeAll(QByteArray());
        return all;
    }

private:
    QProcess process;
    QString log_path;
    int relay_port = 0;
};

// Each run of chunks from the client after the first `from` lines is one round trip.
int round_trips(const QList<QByteArray> &lines, qsizetype from)
{
    int trips = 0;
    bool client_sending = false;
    for (qsizetype i = from; i < lines.size(); ++i) {
        const bool from_client = lines[i].startsWith('C');
        if (from_client && !client_sending)
            ++trips;
        client_sending = from_client;
    }
    return trips;
}

QString repeated(const QString &statement, int times)
{
    QString text;
    text.reserve(statement.size() * times);
    for (int i = 0; i < times; ++i)
        text += statement;
    return text;
}

} // namespace

class TestWindowMysqlSession : public QObject
{
    Q_OBJECT

private slots:
    void what_the_user_reads_back_data();
    void what_the_user_reads_back();
    void rows_of_every_statement_form_data();
    void rows_of_every_statement_form();
    void xa_runs_as_the_server_runs_it_data();
    void xa_runs_as_the_server_runs_it();
    void text_larger_than_one_packet_data();
    void text_larger_than_one_packet();
    void round_trips_of_one_execute_data();
    void round_trips_of_one_execute();
};

// `texts` run one after another in the window; the last one reads back what the ones before left,
// and its grid must show `expected` (its first cells of each row, as many as given). The values
// are those the mariadb client reads in the same session.
void TestWindowMysqlSession::what_the_user_reads_back_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<QStringList>>("expected");
    const QString table = QStringLiteral("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, a INT) ENGINE=InnoDB");
    const QString eight = QStringLiteral("INSERT INTO t (a) VALUES (1),(2),(3),(4),(5),(6),(7),(8)");
    const QString truncated = QStringLiteral("INSERT IGNORE INTO t (a) VALUES ('x9')");
    QTest::newRow("SHOW WARNINGS after a truncation")
        << QStringList{table, truncated, "SHOW WARNINGS"} << QList<QStringList>{{"Warning", "1366"}};
    QTest::newRow("@@warning_count") << QStringList{table, truncated, "SELECT @@warning_count"}
                                     << QList<QStringList>{{"1"}};
    QTest::newRow("SHOW ERRORS after a failed statement")
        << QStringList{table, "INSERT INTO t (a) VALUES ('zz')", "SHOW ERRORS"}
        << QList<QStringList>{{"Error", "1366"}};
    QTest::newRow("GET DIAGNOSTICS") << QStringList{table, truncated, "GET DIAGNOSTICS CONDITION 1 @n = MYSQL_ERRNO",
                                                    "SELECT @n"}
                                     << QList<QStringList>{{"1366"}};
    QTest::newRow("ROW_COUNT after an 8-row insert")
        << QStringList{table, eight, "SELECT ROW_COUNT()"} << QList<QStringList>{{"8"}};
    QTest::newRow("ROW_COUNT after a query")
        << QStringList{table, eight, "SELECT a FROM t WHERE a < 3", "SELECT ROW_COUNT()"} << QList<QStringList>{{"-1"}};
    QTest::newRow("FOUND_ROWS after a page of two")
        << QStringList{table, eight, "SELECT SQL_CALC_FOUND_ROWS a FROM t LIMIT 2", "SELECT FOUND_ROWS()"}
        << QList<QStringList>{{"8"}};
    QTest::newRow("LAST_INSERT_ID") << QStringList{table, eight, "INSERT INTO t (a) VALUES (9)",
                                                   "SELECT LAST_INSERT_ID()"}
                                    << QList<QStringList>{{"9"}};
    QTest::newRow("SHOW PROFILES lists the user's statements only")
        << QStringList{"SET profiling = 1", "SELECT 1", "SELECT 2", "SHOW PROFILES"}
        << QList<QStringList>{{"1"}, {"2"}};
}

void TestWindowMysqlSession::what_the_user_reads_back()
{
    QFETCH(QStringList, texts);
    QFETCH(QList<QStringList>, expected);
    const ScratchDatabase db(MYSQL_TYPE);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    for (const QString &text : texts) {
        harness.execute(text);
        harness.take_boxes();
    }
    QList<QStringList> shown = grid_rows(results(harness));
    QCOMPARE(shown.size(), expected.size());
    for (qsizetype row = 0; row < shown.size(); ++row)
        QCOMPARE(shown[row].mid(0, expected[row].size()), expected[row]);
}

// Whatever statement form carries them, rows come with the usual box and replace the old grid;
// nothing of the text is committed as if it had returned none.
void TestWindowMysqlSession::rows_of_every_statement_form_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QStringList>>("grid");
    const QString procedure = QStringLiteral("CREATE PROCEDURE p() BEGIN SELECT 7 AS x; END");
    const QStringList none;
    QTest::newRow("BEGIN NOT ATOMIC") << none << "BEGIN NOT ATOMIC SELECT 1 AS x; END" << QList<QStringList>{{"1"}};
    QTest::newRow("FOR loop, its last result set")
        << none << "FOR i IN 1..3 DO SELECT i AS x; END FOR" << QList<QStringList>{{"3"}};
    QTest::newRow("IF block") << none << "IF 1 THEN SELECT 5 AS x; END IF" << QList<QStringList>{{"5"}};
    QTest::newRow("CALL") << QStringList{procedure} << "CALL p()" << QList<QStringList>{{"7"}};
    QTest::newRow("CALL with a comment after it")
        << QStringList{procedure} << "CALL p(); -- done" << QList<QStringList>{{"7"}};
    QTest::newRow("SET STATEMENT ... FOR CALL")
        << QStringList{procedure} << "SET STATEMENT max_statement_time=0 FOR CALL p()" << QList<QStringList>{{"7"}};
    QTest::newRow("EXECUTE of a prepared CALL")
        << QStringList{procedure, "PREPARE s FROM 'CALL p()'"} << "EXECUTE s" << QList<QStringList>{{"7"}};
    QTest::newRow("EXECUTE of a prepared query")
        << QStringList{"PREPARE s FROM 'SELECT 8 AS x'"} << "EXECUTE s" << QList<QStringList>{{"8"}};
    QTest::newRow("a block without rows, then a query")
        << none << "BEGIN NOT ATOMIC DECLARE y INT; END; SELECT 4 AS x" << QList<QStringList>{{"4"}};
    QTest::newRow("a procedure made, then called")
        << none << "CREATE PROCEDURE r() BEGIN SELECT 6 AS x; END; CALL r()" << QList<QStringList>{{"6"}};
}

void TestWindowMysqlSession::rows_of_every_statement_form()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, text);
    QFETCH(QList<QStringList>, grid);
    const ScratchDatabase db(MYSQL_TYPE);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    EXECUTE_ALL(harness, setup + QStringList{QStringLiteral("SELECT 'old' AS y, 'grid' AS z")});
    harness.execute(text);
    QCOMPARE(harness.take_boxes(), QStringList{returned(int(grid.size()))});
    QCOMPARE(grid_headers(results(harness)), QStringList{QStringLiteral("x")});
    QCOMPARE(grid_rows(results(harness)), grid);
}

// The program's own transaction statements do not apply inside an XA transaction: the user's XA
// statements run as the server runs them, nothing of the program's gets refused in their place,
// and the session goes on afterwards. `durable` is what a second session sees at the end.
void TestWindowMysqlSession::xa_runs_as_the_server_runs_it_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<QStringList>>("durable");
    QTest::newRow("ended, rolled back") << QStringList{"XA START 'x'", "INSERT INTO t VALUES (1)", "XA END 'x'",
                                                       "XA ROLLBACK 'x'", "SELECT 1"}
                                        << QList<QStringList>{};
    QTest::newRow("a query while idle") << QStringList{"XA START 'x'",    "INSERT INTO t VALUES (1)",
                                                       "XA END 'x'",      "SELECT 1",
                                                       "XA ROLLBACK 'x'", "INSERT INTO t VALUES (3)"}
                                        << QList<QStringList>{{"3"}};
    QTest::newRow("committed in one phase")
        << QStringList{"XA START 'x'", "INSERT INTO t VALUES (2)", "XA END 'x'", "XA COMMIT 'x' ONE PHASE"}
        << QList<QStringList>{{"2"}};
    QTest::newRow("prepared, then committed")
        << QStringList{"XA BEGIN 'x'", "INSERT INTO t VALUES (4)", "XA END 'x'", "XA PREPARE 'x'", "XA COMMIT 'x'"}
        << QList<QStringList>{{"4"}};
    QTest::newRow("started by EXECUTE") << QStringList{
        "PREPARE s FROM 'XA START ''x'''", "EXECUTE s", "INSERT INTO t VALUES (6)", "XA END 'x'",
        "XA COMMIT 'x' ONE PHASE"} << QList<QStringList>{{"6"}};
}

void TestWindowMysqlSession::xa_runs_as_the_server_runs_it()
{
    QFETCH(QStringList, texts);
    QFETCH(QList<QStringList>, durable);
    const ScratchDatabase db(MYSQL_TYPE);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    QCOMPARE(db.run({QStringLiteral("CREATE TABLE t (a INT) ENGINE=InnoDB")}), QString());
    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    EXECUTE_ALL(harness, texts);
    QString failure;
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT a FROM t ORDER BY a"), &failure)), durable);
    QCOMPARE(failure, QString());
}

// With the server's max_allowed_packet at 1 MiB, a text of several mebibytes runs as the mariadb
// client runs a script, in whole statements, and still as one text: a failure at its end leaves
// none of its changes. What cannot be cut fails before anything is sent, saying why. Each time the
// connection stays ready for the next statement.
void TestWindowMysqlSession::text_larger_than_one_packet_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("box_start");
    QTest::addColumn<QString>("rows_after");
    const QString insert = QStringLiteral("INSERT INTO t VALUES (1);\n");
    QTest::newRow("300,000 lines of DO 1") << repeated(QStringLiteral("DO 1;\n"), 300000) << EXECUTED << "0";
    QTest::newRow("100,000 inserts") << repeated(insert, 100000) << EXECUTED << "100000";
    QTest::newRow("100,000 inserts, then a failure")
        << repeated(insert, 100000) + QStringLiteral("INSERT INTO nosuch VALUES (1)")
        << QUERY_ERROR + QStringLiteral("Table '") << "0";
    QTest::newRow("one statement larger than a packet")
        << QStringLiteral("SELECT '%1'").arg(QString(1500000, QLatin1Char('x')))
        << QUERY_ERROR
            + QStringLiteral("A statement of the text is larger than the server takes in one packet "
                             "(max_allowed_packet, 1048576 bytes). Nothing was sent.")
        << "0";
    QTest::newRow("a block larger than a packet")
        << QStringLiteral("BEGIN NOT ATOMIC\n") + repeated(insert, 60000) + QStringLiteral("END")
        << QUERY_ERROR
            + QStringLiteral("The text is larger than the server takes in one packet (max_allowed_packet, "
                             "1048576 bytes) and holds a compound statement, which cannot be sent in "
                             "parts. Nothing was sent.")
        << "0";
}

void TestWindowMysqlSession::text_larger_than_one_packet()
{
    QFETCH(QString, text);
    QFETCH(QString, box_start);
    QFETCH(QString, rows_after);
    const ScratchDatabase db(MYSQL_TYPE);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    QString failure;
    const std::vector<ResultRow> before = db.rows(QStringLiteral("SELECT @@GLOBAL.max_allowed_packet"), &failure);
    QVERIFY2(failure.isEmpty() && !before.empty(), qPrintable(failure));
    QCOMPARE(db.run({QStringLiteral("CREATE TABLE t (a INT) ENGINE=InnoDB"),
                     QStringLiteral("SET GLOBAL max_allowed_packet = 1048576")}),
             QString());
    struct Restore
    {
        const ScratchDatabase &db;
        QString value;
        ~Restore() { db.run({QStringLiteral("SET GLOBAL max_allowed_packet = ") + value}); }
    } restore{db, before.front().value(0)};

    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    harness.execute(text);
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(box_start), qPrintable(boxes[0].left(300)));
    QVERIFY(harness.shows_connected(PROFILE));
    harness.execute(QStringLiteral("SELECT COUNT(*) FROM t"));
    QCOMPARE(harness.take_boxes(), QStringList{returned(1)});
    QCOMPARE(grid_rows(results(harness)), QList<QStringList>{{rows_after}});
}

// One Execute of a one-statement text costs at most two round trips, whatever the statement and
// whatever is pending (the session's set-up at Connect is not counted). `before` runs first.
void TestWindowMysqlSession::round_trips_of_one_execute_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("at_most");
    const QStringList none;
    const QString locked = QStringLiteral("SELECT a FROM t FOR UPDATE");
    QTest::newRow("query") << none << "SELECT a FROM t" << 1;
    QTest::newRow("insert") << none << "INSERT INTO t VALUES (2)" << 1;
    QTest::newRow("failing insert") << none << "INSERT INTO nosuch VALUES (2)" << 1;
    QTest::newRow("SHOW WARNINGS") << none << "SHOW WARNINGS" << 1;
    QTest::newRow("insert returning") << none << "INSERT INTO t VALUES (3) RETURNING a" << 1;
    QTest::newRow("locking read") << none << locked << 1;
    QTest::newRow("CALL with rows") << none << "CALL p()" << 2;
    QTest::newRow("CALL without rows") << none << "CALL q()" << 2;
    QTest::newRow("insert after a locking read") << QStringList{locked} << "INSERT INTO t VALUES (4)" << 2;
    QTest::newRow("query after a locking read") << QStringList{locked} << "SELECT a FROM t" << 1;
    QTest::newRow("CALL after a locking read") << QStringList{locked} << "CALL q()" << 2;
    QTest::newRow("XA START") << none << "XA START 'x'" << 1;
}

void TestWindowMysqlSession::round_trips_of_one_execute()
{
    QFETCH(QStringList, before);
    QFETCH(QString, text);
    QFETCH(int, at_most);
    const ScratchDatabase db(MYSQL_TYPE);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    QCOMPARE(db.run({QStringLiteral("CREATE TABLE t (a INT) ENGINE=InnoDB"), QStringLiteral("INSERT INTO t VALUES (1)"),
                     QStringLiteral("CREATE PROCEDURE p() SELECT a FROM t"),
                     QStringLiteral("CREATE PROCEDURE q() INSERT INTO t VALUES (5)")}),
             QString());
    ConnectionProfile profile = db.profile(PROFILE);
    QTemporaryDir scratch;
    CountingRelay relay(profile.text("host"), int(profile.integer("port").value_or(0)),
                        scratch.filePath(QStringLiteral("chunks")));
    QVERIFY(relay.port() > 0);
    profile.set_integer("port", relay.port());
    WindowUnderTest harness({profile});
    CONNECT(harness);
    for (const QString &first : before) {
        harness.execute(first);
        harness.take_boxes();
    }
    const qsizetype mark = relay.lines().size();
    harness.execute(text);
    QCOMPARE(harness.take_boxes().size(), 1);
    const int trips = round_trips(relay.lines(), mark);
    qInfo("%s: %d round trips", qPrintable(text), trips);
    QVERIFY2(trips >= 1 && trips <= at_most, qPrintable(QString::number(trips)));
}

QTEST_MAIN(TestWindowMysqlSession)
#include "test_window_mysql_session.moc"
