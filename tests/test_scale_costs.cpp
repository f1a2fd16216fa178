// Costs that only show at scale, checked by what they leave behind rather than by a clock: the
// memory SQLite asks for while it runs a long script, and the memory the program keeps after a
// big result in the grid has been replaced by a small one.

#include "db/backends/database_backends.h"
#include "support/scratch_database.h"
#include "support/window_under_test.h"

#include <QFile>
#include <QHeaderView>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QTest>

#include <sqlite3.h>

#include <memory>

namespace {

// The largest single allocation SQLite made since the last call, in bytes.
sqlite3_int64 largest_sqlite_allocation_since_last_call()
{
    int current = 0;
    int highwater = 0;
    sqlite3_status(SQLITE_STATUS_MALLOC_SIZE, &current, &highwater, 1);
    return highwater;
}

long resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QString insert_script(int statements, const QString &tail)
{
    QString script;
    for (int i = 0; i < statements; ++i)
        script += QStringLiteral("INSERT INTO t VALUES (%1, 'row %1');\n").arg(i);
    return script + tail;
}

} // namespace

class TestScaleCosts : public QObject
{
    Q_OBJECT

private slots:
    void sqlite_script_is_parsed_in_place_data();
    void sqlite_script_is_parsed_in_place();
    void replaced_result_gives_memory_back();
};

void TestScaleCosts::sqlite_script_is_parsed_in_place_data()
{
    QTest::addColumn<QString>("tail");
    QTest::addColumn<int>("extra_rows");
    QTest::newRow("ends with a statement") << QString() << 0;
    QTest::newRow("ends in a comment") << QStringLiteral("-- done\n") << 0;
    QTest::newRow("last statement without a semicolon") << QStringLiteral("INSERT INTO t VALUES (-1, 'last')") << 1;
    QTest::newRow("blank lines after the last statement") << QStringLiteral("\n\n   \n") << 0;
}

// A script of many statements runs whole, and SQLite never copies the rest of the text to parse
// the next statement: a copy would make the cost grow with the square of the script's length.
void TestScaleCosts::sqlite_script_is_parsed_in_place()
{
    QFETCH(QString, tail);
    QFETCH(int, extra_rows);
    constexpr int STATEMENTS = 20000;
    ScratchDatabase database(SQLITE_TYPE);
    QVERIFY2(database.failure().isEmpty(), qPrintable(database.failure()));
    const QString failure = database.run({QStringLiteral("CREATE TABLE t (id INTEGER, label TEXT)")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const std::unique_ptr<DatabaseConnection> connection = database.open();
    const QString script = insert_script(STATEMENTS, tail);

    largest_sqlite_allocation_since_last_call();
    std::unique_ptr<StatementCursor> cursor = connection->cursor();
    cursor->execute(script);
    const sqlite3_int64 largest = largest_sqlite_allocation_since_last_call();
    cursor->close();
    connection->commit();

    QCOMPARE(database.rows(QStringLiteral("SELECT count(*) FROM t")).at(0).at(0),
             QString::number(STATEMENTS + extra_rows));
    if (largest == 0)
        QSKIP("this SQLite keeps no memory statistics");
    // The script is about 700 kB; a copy of it would be the largest allocation by far, while the
    // page cache asks for less than 100 kB at a time.
    QVERIFY2(largest < script.size() / 4, qPrintable(QStringLiteral("largest allocation %1 bytes").arg(largest)));
}

// Once a big result is replaced by a small one, the memory its cells held goes back to the system
// instead of staying free inside the allocator.
void TestScaleCosts::replaced_result_gives_memory_back()
{
    if (qEnvironmentVariableIsSet("GRELLNOR_SANITIZER_STAGE"))
        QSKIP("the sanitizers' allocator keeps freed memory in quarantine by design");
    constexpr int ROWS = 400000;
    ScratchDatabase database(SQLITE_TYPE);
    QVERIFY2(database.failure().isEmpty(), qPrintable(database.failure()));
    WindowUnderTest harness({database.profile(QStringLiteral("big"))});
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());

    harness.execute(QStringLiteral("SELECT 0"));
    const long before = resident_kib();
    harness.execute(QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %1) "
                                   "SELECT n, 'row ' || n || ' of a big result', n * 0.5, NULL FROM c")
                        .arg(ROWS));
    const long shown = resident_kib();
    QCOMPARE(harness.window().results_table->rowCount(), ROWS);
    harness.execute(QStringLiteral("SELECT 1"));
    const long after = resident_kib();
    QCOMPARE(harness.window().results_table->rowCount(), 1);
    QCOMPARE(harness.take_boxes().size(), 3);

    const QString figures = QStringLiteral("resident: %1 kB before, %2 kB with the big result, %3 kB after")
                                .arg(before)
                                .arg(shown)
                                .arg(after);
    QVERIFY2(shown - before > 100 * 1024, qPrintable(figures));
    // Left behind: a pointer for every row the grid ever had, which Qt's model keeps, under 1 % of
    // what the rows cost; the room for every cell and the row header's entries, five times that,
    // are given back too.
    QVERIFY2(after - before < (shown - before) / 40, qPrintable(figures));

    // The grid behaves as before: its row header shows and answers clicks, and new results fill it.
    QTableWidget &grid = *harness.window().results_table;
    QVERIFY(!grid.verticalHeader()->isHidden());
    QVERIFY(grid.verticalHeader()->sectionsClickable());
    QCOMPARE(grid.item(0, 0)->text(), QStringLiteral("1"));
    harness.execute(QStringLiteral("SELECT 'a' AS x, 'b' AS y UNION ALL SELECT 'c', 'd'"));
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(grid.item(1, 1)->text(), QStringLiteral("d"));
    QCOMPARE(grid.horizontalHeaderItem(1)->text(), QStringLiteral("y"));
}

QTEST_MAIN(TestScaleCosts)
#include "test_scale_costs.moc"
