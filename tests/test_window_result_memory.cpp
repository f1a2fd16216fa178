// A result larger than the memory the program may take ends in the usual failure box, on every
// database type, in Execute, the Table Browser and the table list: the grids keep what they
// showed, the editor its text, and the connection answers the next statement. The memory is made
// tight with the limit variable that the memory reading honours, set a little above what the test
// process already holds, so a result of modest size (or one without end) meets it.

#include "base/release_free_memory.h"
#include "db/database_type.h"
#include "db/result_budget.h"
#include "support/grid_text.h"
#include "support/scratch_database.h"
#include "support/window_under_test.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

#include <unistd.h>

namespace {

const char LIMIT_VARIABLE[] = "GRELLNOR_MEMORY_LIMIT_BYTES";
constexpr qint64 MIB = 1024 * 1024;
const QString PROFILE = QStringLiteral("tight");

qint64 resident_bytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// While it lives, the program may take only `headroom` bytes beyond what it holds now and the
// margin it always keeps free.
class TightMemory
{
public:
    explicit TightMemory(qint64 headroom)
    {
        // Freed memory that glibc still holds would be reused without growing the resident size,
        // and the limit would not be met where the test expects it.
        release_free_memory();
        qputenv(LIMIT_VARIABLE, QByteArray::number(resident_bytes() + ResultBudget::MARGIN_BYTES + headroom));
    }
    ~TightMemory() { qunsetenv(LIMIT_VARIABLE); }
    TightMemory(const TightMemory &) = delete;
    TightMemory &operator=(const TightMemory &) = delete;
};

// The one box a stopped result gives, after its lead-in; the count of rows read, or -1 when the
// box is another. What the message adds after its own text goes to `note`.
qint64 rows_in_box(const QStringList &boxes, const QString &lead, QString *note = nullptr)
{
    static const QRegularExpression message(
        QStringLiteral("^(.*)The result does not fit in the memory that is free; reading stopped after (\\d+) rows\\. "
                       "Ask for fewer rows or columns \\(with LIMIT or WHERE, say\\)\\.(.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    if (boxes.size() != 1)
        return -1;
    const QRegularExpressionMatch match = message.match(boxes[0]);
    if (!match.hasMatch() || match.captured(1) != lead || (!note && !match.captured(3).isEmpty()))
        return -1;
    if (note)
        *note = match.captured(3);
    return match.captured(2).toLongLong();
}

// A result with no end on each type, streamed by the server as it is made.
QString endless_query(const QString &type)
{
    if (type == SQLITE_TYPE)
        return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                              "SELECT i, 'a row of text' AS t FROM n");
    if (type == POSTGRES_TYPE)
        return QStringLiteral("SELECT generate_series(1, 2000000000) AS i, 'a row of text' AS t");
    return QStringLiteral("SELECT seq AS i, 'a row of text' AS t FROM seq_1_to_2000000000");
}

// 1000 rows of 20,000 characters: 40 MB as text, a modest table, too much for the browse here.
QString wide_rows_statement(const QString &type)
{
    if (type == SQLITE_TYPE)
        return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                              "INSERT INTO wide SELECT i, hex(zeroblob(10000)) FROM n");
    if (type == POSTGRES_TYPE)
        return QStringLiteral("INSERT INTO wide SELECT g, repeat('x', 20000) FROM generate_series(1, 1000) AS g");
    return QStringLiteral("INSERT INTO wide SELECT seq, REPEAT('x', 20000) FROM seq_1_to_1000");
}

void add_database_types()
{
    QTest::addColumn<QString>("database_type");
    QTest::newRow("SQLite") << SQLITE_TYPE;
    QTest::newRow("PostgreSQL") << POSTGRES_TYPE;
    QTest::newRow("MySQL") << MYSQL_TYPE;
}

} // namespace

class TestWindowResultMemory : public QObject
{
    Q_OBJECT

private slots:
    void execute_stops_a_result_too_large_data() { add_database_types(); }
    void execute_stops_a_result_too_large();
    void stop_inside_an_open_transaction_data();
    void stop_inside_an_open_transaction();
    void browse_stops_a_result_too_large_data() { add_database_types(); }
    void browse_stops_a_result_too_large();
    void table_list_stops_a_result_too_large();
};

void TestWindowResultMemory::execute_stops_a_result_too_large()
{
    QFETCH(QString, database_type);
    const ScratchDatabase database(database_type);
    QVERIFY2(database.failure().isEmpty(), qPrintable(database.failure()));
    WindowUnderTest harness({database.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    harness.click(QStringLiteral("connect_btn"));
    harness.execute(QStringLiteral("SELECT 1 AS a, 'shown before' AS b"));
    QCOMPARE(harness.take_boxes(), QStringList{"information | Success | Query returned 1 rows"});
    window.tabs->setCurrentIndex(0);

    const QString endless = endless_query(database_type);
    {
        const TightMemory tight(48 * MIB);
        harness.execute(endless);
    }
    const QStringList boxes = harness.take_boxes();
    const qint64 rows_read = rows_in_box(boxes, QStringLiteral("critical | Query Error | Failed to execute query:\n"));
    QVERIFY2(rows_read > 0, qPrintable(boxes.join(QLatin1Char('\n'))));
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"1", "shown before"}}));
    QCOMPARE(grid_headers(window.results_table), (QStringList{"a", "b"}));
    QCOMPARE(window.tabs->currentIndex(), 0);
    QCOMPARE(window.query_edit->toPlainText(), endless);
    QVERIFY(harness.shows_connected(PROFILE));

    // The connection answers at once, and what it writes next is committed as always.
    harness.execute(QStringLiteral("SELECT 2 AS c"));
    QCOMPARE(harness.take_boxes(), QStringList{"information | Success | Query returned 1 rows"});
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"2"}}));
    harness.execute(QStringLiteral("CREATE TABLE after_stop (x INT)"));
    harness.execute(QStringLiteral("INSERT INTO after_stop VALUES (7)"));
    QCOMPARE(harness.take_boxes(),
             (QStringList{"information | Success | Query executed successfully",
                          "information | Success | Query executed successfully"}));
    QString failure;
    QCOMPARE(as_lists(database.rows(QStringLiteral("SELECT x FROM after_stop"), &failure)), QList<QStringList>{{"7"}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestWindowResultMemory::stop_inside_an_open_transaction_data()
{
    QTest::addColumn<QString>("database_type");
    QTest::addColumn<bool>("changes_survive");
    // A savepoint around the text keeps the earlier changes.
    QTest::newRow("SQLite") << SQLITE_TYPE << true;
    QTest::newRow("MySQL") << MYSQL_TYPE << true;
    // The cancel aborts the transaction, as any failure in it does, and the box says so.
    QTest::newRow("PostgreSQL") << POSTGRES_TYPE << false;
}

void TestWindowResultMemory::stop_inside_an_open_transaction()
{
    QFETCH(QString, database_type);
    QFETCH(bool, changes_survive);
    const ScratchDatabase database(database_type);
    QVERIFY2(database.failure().isEmpty(), qPrintable(database.failure()));
    const QString seeded = database.run({QStringLiteral("CREATE TABLE kept (x INT)")});
    QVERIFY2(seeded.isEmpty(), qPrintable(seeded));
    WindowUnderTest harness({database.profile(PROFILE)});
    harness.click(QStringLiteral("connect_btn"));
    // Returns a row, so it is not committed: the transaction stays open with the change.
    harness.execute(QStringLiteral("INSERT INTO kept (x) VALUES (1) RETURNING x"));
    QCOMPARE(harness.take_boxes(), QStringList{"information | Success | Query returned 1 rows"});

    {
        const TightMemory tight(48 * MIB);
        harness.execute(endless_query(database_type));
    }
    QString note;
    const QStringList boxes = harness.take_boxes();
    QVERIFY2(rows_in_box(boxes, QStringLiteral("critical | Query Error | Failed to execute query:\n"), &note) > 0,
             qPrintable(boxes.join(QLatin1Char('\n'))));
    if (changes_survive) {
        QCOMPARE(note, QString());
        // Committed by the next statement without a result set, as always.
        harness.execute(QStringLiteral("UPDATE kept SET x = x + 1"));
        QCOMPARE(harness.take_boxes(), QStringList{"information | Success | Query executed successfully"});
        QCOMPARE(as_lists(database.rows(QStringLiteral("SELECT x FROM kept"))), QList<QStringList>{{"2"}});
        return;
    }
    QCOMPARE(note,
             QStringLiteral(" Stopping the statement aborted the open transaction, as any failure in it "
                            "does: its changes can no longer be committed, and the server refuses further "
                            "statements until ROLLBACK."));
    harness.execute(QStringLiteral("ROLLBACK"));
    harness.execute(QStringLiteral("INSERT INTO kept (x) VALUES (5)"));
    QCOMPARE(harness.take_boxes(),
             (QStringList{"information | Success | Query executed successfully",
                          "information | Success | Query executed successfully"}));
    QCOMPARE(as_lists(database.rows(QStringLiteral("SELECT x FROM kept"))), QList<QStringList>{{"5"}});
}

void TestWindowResultMemory::browse_stops_a_result_too_large()
{
    // A result with no end meets any limit; these have an end, and the sanitizers' allocator hands
    // quarantined memory out again without the resident size growing, so they may fit under it.
    if (qEnvironmentVariableIsSet("GRELLNOR_SANITIZER_STAGE"))
        QSKIP("a bounded result is not measured by resident size under the sanitizers' allocator");
    QFETCH(QString, database_type);
    const ScratchDatabase database(database_type);
    QVERIFY2(database.failure().isEmpty(), qPrintable(database.failure()));
    const QString seeded = database.run(
        {QStringLiteral("CREATE TABLE small (id INT)"), QStringLiteral("INSERT INTO small VALUES (5)"),
         QStringLiteral("CREATE TABLE wide (id INT, payload TEXT)"), wide_rows_statement(database_type)});
    QVERIFY2(seeded.isEmpty(), qPrintable(seeded));
    WindowUnderTest harness({database.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    harness.click(QStringLiteral("connect_btn"));
    QVERIFY(harness.double_click_table(QStringLiteral("small")));
    QCOMPARE(harness.take_boxes(), QStringList());
    window.tabs->setCurrentIndex(0);

    {
        const TightMemory tight(16 * MIB);
        QVERIFY(harness.double_click_table(QStringLiteral("wide")));
    }
    const QStringList boxes = harness.take_boxes();
    const qint64 rows_read = rows_in_box(boxes, QStringLiteral("warning | Error | Failed to browse table:\n"));
    QVERIFY2(rows_read > 0 && rows_read < 1000, qPrintable(boxes.join(QLatin1Char('\n'))));
    QCOMPARE(grid_rows(window.browser_table), QList<QStringList>{{"5"}});
    QCOMPARE(window.tabs->currentIndex(), 0);
    QVERIFY(harness.shows_connected(PROFILE));

    // With the memory there again, the same browse shows the whole table.
    QVERIFY(harness.double_click_table(QStringLiteral("wide")));
    QCOMPARE(harness.take_boxes(), QStringList());
    QCOMPARE(window.browser_table->rowCount(), 1000);
}

// Table names are short on the servers; an SQLite database can hold tables whose names alone are
// larger than the memory.
void TestWindowResultMemory::table_list_stops_a_result_too_large()
{
    // A result with no end meets any limit; these have an end, and the sanitizers' allocator hands
    // quarantined memory out again without the resident size growing, so they may fit under it.
    if (qEnvironmentVariableIsSet("GRELLNOR_SANITIZER_STAGE"))
        QSKIP("a bounded result is not measured by resident size under the sanitizers' allocator");
    const ScratchDatabase database(SQLITE_TYPE);
    QVERIFY2(database.failure().isEmpty(), qPrintable(database.failure()));
    WindowUnderTest harness({database.profile(PROFILE)});
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.table_names(), QStringList());
    QStringList tables;
    for (int i = 0; i < 200; ++i)
        tables.append(QStringLiteral("CREATE TABLE \"%1%2\" (id INT)").arg(i).arg(QString(30000, QLatin1Char('n'))));
    const QString seeded = database.run({QStringLiteral("CREATE TABLE short (id INT)"), tables.join(QLatin1Char(';'))});
    QVERIFY2(seeded.isEmpty(), qPrintable(seeded));
    harness.click(QStringLiteral("refresh_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    QCOMPARE(harness.table_names().size(), 201);
    harness.execute(QStringLiteral("DROP TABLE short"));
    QCOMPARE(harness.take_boxes(), QStringList{"information | Success | Query executed successfully"});

    {
        const TightMemory tight(4 * MIB);
        harness.click(QStringLiteral("refresh_btn"));
    }
    const QStringList boxes = harness.take_boxes();
    const qint64 rows_read = rows_in_box(boxes, QStringLiteral("warning | Error | Failed to retrieve tables:\n"));
    QVERIFY2(rows_read > 0 && rows_read < 201, qPrintable(boxes.join(QLatin1Char('\n'))));
    QCOMPARE(harness.table_names().size(), 201);
    QVERIFY(harness.shows_connected(PROFILE));
    harness.click(QStringLiteral("refresh_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    QCOMPARE(harness.table_names().size(), 200);
}

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    TestWindowResultMemory test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_result_memory.moc"
