// The edges of the window's transactions on real servers and a real SQLite file: procedures and
// DO blocks that commit on their own, failed texts that had passed the program's savepoint, and
// locking reads that must keep their locks against a second client.

#include "db/text_savepoint.h"
#include "support/scratch_database.h"
#include "support/test_servers.h"
#include "support/window_under_test.h"

#include <sqlite3.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString PROFILE = QStringLiteral("transactions");
const QString QUERY_ERROR = QStringLiteral("critical | Query Error | Failed to execute query:\n");

QString success(const QString &text)
{
    return QStringLiteral("information | Success | ") + text;
}

QList<QStringList> sorted_rows(const ScratchDatabase &db, const QString &query)
{
    QString failure;
    QList<QStringList> rows = as_lists(db.rows(query, &failure));
    if (!failure.isEmpty())
        rows.append(QStringList{QStringLiteral("failed: ") + failure});
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<QStringList> column(std::initializer_list<int> values)
{
    QList<QStringList> rows;
    for (int value : values)
        rows.append(QStringList{QString::number(value)});
    return rows;
}

#define CONNECT(harness) \
    do { \
        (harness).click(QStringLiteral("connect_btn")); \
        QCOMPARE((harness).take_boxes(), QStringList()); \
        QVERIFY((harness).shows_connected(PROFILE)); \
    } while (false)

#define SEED(database, statements) \
    do { \
        const QString seed_failure_ = (database).run(statements); \
        QVERIFY2(seed_failure_.isEmpty(), qPrintable(seed_failure_)); \
    } while (false)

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

struct SqliteCloser
{
    void operator()(sqlite3 *handle) const { sqlite3_close_v2(handle); }
};

// A second client's write of the locked row, with a short lock wait: its failure message, or an
// empty text when it went through (and was committed).
QString second_client_update(const ScratchDatabase &db)
{
    const QString update = QStringLiteral("UPDATE k SET v = v + 1 WHERE id = 1");
    if (db.type() == SQLITE_TYPE) {
        sqlite3 *raw = nullptr;
        const int status
            = sqlite3_open_v2(QFile::encodeName(db.sqlite_file()).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        const std::unique_ptr<sqlite3, SqliteCloser> handle(raw);
        if (status != SQLITE_OK)
            return QStringLiteral("open failed");
        // No busy wait: a lock held elsewhere shows at once.
        if (sqlite3_exec(handle.get(), update.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return QString::fromUtf8(sqlite3_errmsg(handle.get()));
        return QString();
    }
    const std::unique_ptr<DatabaseConnection> connection = db.open();
    if (!connection)
        return QStringLiteral("open failed");
    const QString lock_wait = db.type() == MYSQL_TYPE ? QStringLiteral("SET SESSION innodb_lock_wait_timeout = 1")
                                                      : QStringLiteral("SET lock_timeout = '1s'");
    return run_committed(*connection, {lock_wait, update});
}

} // namespace

class TestWindowDatabaseTransactions : public QObject
{
    Q_OBJECT

private slots:
    void procedures_that_manage_transactions_data();
    void procedures_that_manage_transactions();
    void failed_text_after_pending_changes_data();
    void failed_text_after_pending_changes();
    void locking_read_keeps_its_lock_data();
    void locking_read_keeps_its_lock();
};

// PostgreSQL: one CALL or one DO that finds nothing pending runs outside a transaction block, so
// its own COMMIT and ROLLBACK work; what returns rows, or meets pending changes, keeps the commit
// rule.
void TestWindowDatabaseTransactions::procedures_that_manage_transactions_data()
{
    QTest::addColumn<QString>("pending");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("box_start");
    // What a second session sees right after the text, and after the window has disconnected.
    QTest::addColumn<QList<QStringList>>("seen_meanwhile");
    QTest::addColumn<QList<QStringList>>("durable");

    const QString executed = success(QStringLiteral("Query executed successfully"));
    const QString refused = QUERY_ERROR + QStringLiteral("ERROR:  invalid transaction termination");
    const QString pending = QStringLiteral("INSERT INTO t VALUES (5) RETURNING v");
    QTest::newRow("CALL of a procedure that commits")
        << QString() << QStringLiteral("CALL commits()") << executed << column({1, 2}) << column({1, 2});
    QTest::newRow("CALL with a trailing comment") << QString() << QStringLiteral("  call commits() ; -- both rows\n")
                                                  << executed << column({1, 2}) << column({1, 2});
    QTest::newRow("DO block that commits")
        << QString() << QStringLiteral("DO $$ BEGIN INSERT INTO t VALUES (1); COMMIT; INSERT INTO t VALUES (2); END $$")
        << executed << column({1, 2}) << column({1, 2});
    QTest::newRow("DO block that rolls back")
        << QString()
        << QStringLiteral("DO $$ BEGIN INSERT INTO t VALUES (1); ROLLBACK; INSERT INTO t VALUES (2); END $$")
        << executed << column({2}) << column({2});
    QTest::newRow("DO block that commits, then fails: what it committed stays")
        << QString()
        << QStringLiteral(
               "DO $$ BEGIN INSERT INTO t VALUES (1); COMMIT; INSERT INTO t VALUES (2); PERFORM 1 / 0; END $$")
        << QUERY_ERROR + QStringLiteral("ERROR:  division by zero") << column({1}) << column({1});
    QTest::newRow("CALL without transaction control, no rows")
        << QString() << QStringLiteral("CALL adds(3)") << executed << column({3}) << column({3});
    QTest::newRow("CALL returning a row keeps its write pending")
        << QString() << QStringLiteral("CALL add_and_count(0)") << success(QStringLiteral("Query returned 1 rows"))
        << column({}) << column({});
    QTest::newRow("CALL returning a row after pending changes")
        << pending << QStringLiteral("CALL add_and_count(0)") << success(QStringLiteral("Query returned 1 rows"))
        << column({}) << column({});
    QTest::newRow("CALL that commits after pending changes: refused, nothing committed")
        << pending << QStringLiteral("CALL commits()") << refused << column({}) << column({});
    QTest::newRow("CALL returning a row that commits: refused, nothing kept")
        << QString() << QStringLiteral("CALL commit_and_count(0)") << refused << column({}) << column({});
    QTest::newRow("CALL among other statements: refused")
        << QString() << QStringLiteral("CALL commits(); SELECT 1") << refused << column({}) << column({});
    QTest::newRow("CALL of no such procedure")
        << QString() << QStringLiteral("CALL nosuch()")
        << QUERY_ERROR + QStringLiteral("ERROR:  procedure nosuch() does not exist") << column({}) << column({});
}

void TestWindowDatabaseTransactions::procedures_that_manage_transactions()
{
    QFETCH(QString, pending);
    QFETCH(QString, text);
    QFETCH(QString, box_start);
    QFETCH(QList<QStringList>, seen_meanwhile);
    QFETCH(QList<QStringList>, durable);
    const ScratchDatabase db(POSTGRES_TYPE);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    SEED(db,
         (QStringList{
             "CREATE TABLE t (v INTEGER)",
             "CREATE PROCEDURE commits() LANGUAGE plpgsql AS $$ BEGIN INSERT INTO t VALUES (1); COMMIT; "
             "INSERT INTO t VALUES (2); END $$",
             "CREATE PROCEDURE adds(n INTEGER) LANGUAGE sql AS $$ INSERT INTO t VALUES (n) $$",
             "CREATE PROCEDURE add_and_count(INOUT n INTEGER) LANGUAGE plpgsql AS $$ BEGIN "
             "INSERT INTO t VALUES (7); SELECT count(*) INTO n FROM t; END $$",
             "CREATE PROCEDURE commit_and_count(INOUT n INTEGER) LANGUAGE plpgsql AS $$ BEGIN "
             "INSERT INTO t VALUES (8); COMMIT; SELECT count(*) INTO n FROM t; END $$",
         }));
    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    if (!pending.isEmpty())
        EXECUTE_ALL(harness, QStringList{pending});
    harness.execute(text);
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(box_start), qPrintable(boxes[0]));
    QCOMPARE(sorted_rows(db, QStringLiteral("SELECT v FROM t")), seen_meanwhile);
    // The next text still runs: the program left nothing aborted or half-open (a transaction the
    // user had open before is the user's to end).
    if (pending.isEmpty()) {
        harness.execute(QStringLiteral("SELECT 1 AS one"));
        QCOMPARE(harness.take_boxes(), QStringList{success(QStringLiteral("Query returned 1 rows"))});
    }
    harness.click(QStringLiteral("disconnect_btn"));
    QCOMPARE(sorted_rows(db, QStringLiteral("SELECT v FROM t")), durable);
}

// A failed text after an earlier text's pending change (row 1): the failure takes back the text's
// own changes and never the earlier ones in silence, whatever savepoints, commits or rollbacks
// the text itself holds. `note` is the fate the box reports after the library's message (-1: no
// note); `finish` runs afterwards and must succeed; `durable` is what a second session then sees.
void TestWindowDatabaseTransactions::failed_text_after_pending_changes_data()
{
    QTest::addColumn<QString>("database_type");
    QTest::addColumn<QString>("pending");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("failing_statement");
    QTest::addColumn<int>("note");
    QTest::addColumn<QStringList>("finish");
    QTest::addColumn<QList<QStringList>>("durable");

    const QString pending = QStringLiteral("INSERT INTO s VALUES (1) RETURNING a");
    // Row 1 pending, then a savepoint of the user's own with row 5 after it, in a transaction the
    // user opened: the savepoint outlives its text.
    const QString pending_with_savepoint
        = QStringLiteral("BEGIN; INSERT INTO s VALUES (1); SAVEPOINT mine; INSERT INTO s VALUES (5) RETURNING a");
    const QString nosuch = QStringLiteral("INSERT INTO nosuch VALUES (4)");
    // A statement without rows, which the window follows with its commit (a typed COMMIT would
    // fail on SQLite where nothing is left open).
    const QStringList commit{QStringLiteral("DELETE FROM s WHERE a = 99")};
    const int none = -1;
    const int committed = int(EarlierChanges::Committed);
    const int rolled_back = int(EarlierChanges::RolledBack);
    const int merged = int(EarlierChanges::Merged);
    const int unknown = int(EarlierChanges::Unknown);

    for (const QString &type : {SQLITE_TYPE, MYSQL_TYPE}) {
        const auto row = [&](const char *name) { return &QTest::addRow("%s: %s", qPrintable(type), name); };
        *row("own failure only") << type << pending << "INSERT INTO s VALUES (2); " + nosuch << nosuch << none << commit
                                 << column({1});
        *row("text sets a savepoint named as the program's used to be")
            << type << pending
            << "INSERT INTO s VALUES (2); SAVEPOINT grellnor_text; INSERT INTO s VALUES (3); " + nosuch << nosuch
            << none << commit << column({1});
        *row("text releases a savepoint named as the program's used to be")
            << type << pending << "RELEASE SAVEPOINT grellnor_text; INSERT INTO s VALUES (3); " + nosuch
            << QStringLiteral("RELEASE SAVEPOINT grellnor_text") << none << commit << column({1});
        *row("text rolls back to a savepoint named as the program's used to be")
            << type << pending << "INSERT INTO s VALUES (2); ROLLBACK TO SAVEPOINT grellnor_text; " + nosuch
            << QStringLiteral("ROLLBACK TO SAVEPOINT grellnor_text") << none << commit << column({1});
        *row("text commits, then fails") << type << pending
                                         << "INSERT INTO s VALUES (2); COMMIT; INSERT INTO s VALUES (3); " + nosuch
                                         << nosuch << committed << commit << column({1, 2});
        *row("text rolls back, then fails")
            << type << pending << "INSERT INTO s VALUES (2); ROLLBACK; INSERT INTO s VALUES (3); " + nosuch << nosuch
            << (type == SQLITE_TYPE ? rolled_back : unknown) << commit << column({});
        *row("text releases the user's older savepoint, then fails")
            << type << pending_with_savepoint
            << "INSERT INTO s VALUES (2); RELEASE SAVEPOINT mine; INSERT INTO s VALUES (3); " + nosuch << nosuch
            << (type == SQLITE_TYPE ? merged : unknown) << commit << column({});
        *row("text rolls back to the user's older savepoint, then fails")
            << type << pending_with_savepoint
            << "INSERT INTO s VALUES (2); ROLLBACK TO SAVEPOINT mine; INSERT INTO s VALUES (3); " + nosuch << nosuch
            << (type == SQLITE_TYPE ? merged : unknown) << commit << column({});
        *row("text uses a savepoint of its own, then fails")
            << type << pending
            << "SAVEPOINT inner_one; INSERT INTO s VALUES (2); RELEASE SAVEPOINT inner_one; " + nosuch << nosuch << none
            << commit << column({1});
    }
    // MariaDB commits at once before a schema change; SQLite keeps it inside the transaction.
    QTest::newRow("MySQL: schema change in the text, then failure")
        << MYSQL_TYPE << pending
        << "INSERT INTO s VALUES (2); CREATE TABLE other (x INTEGER); INSERT INTO s VALUES (3); " + nosuch << nosuch
        << committed << commit << column({1, 2});
    QTest::newRow("SQLite: schema change in the text, then failure")
        << SQLITE_TYPE << pending
        << "INSERT INTO s VALUES (2); CREATE TABLE other (x INTEGER); INSERT INTO s VALUES (3); " + nosuch << nosuch
        << none << commit << column({1});

    // PostgreSQL sets no savepoint: a failure aborts the open transaction and the program takes
    // nothing back, so the user's own savepoint still recovers the earlier changes. When the text
    // itself ended that transaction, the server rolls back the rest, and the box says so.
    QTest::newRow("PostgreSQL: failure aborts, the user's savepoint recovers")
        << POSTGRES_TYPE << pending_with_savepoint << "INSERT INTO s VALUES (2); " + nosuch << QString() << none
        << QStringList{QStringLiteral("ROLLBACK TO SAVEPOINT mine"), QStringLiteral("COMMIT")} << column({1});
    QTest::newRow("PostgreSQL: text commits, then fails")
        << POSTGRES_TYPE << pending << "INSERT INTO s VALUES (2); COMMIT; INSERT INTO s VALUES (3); " + nosuch
        << QString() << committed << commit << column({1, 2});
    QTest::newRow("PostgreSQL: text rolls back, then fails")
        << POSTGRES_TYPE << pending << "INSERT INTO s VALUES (2); ROLLBACK; INSERT INTO s VALUES (3); " + nosuch
        << QString() << rolled_back << commit << column({});
}

void TestWindowDatabaseTransactions::failed_text_after_pending_changes()
{
    QFETCH(QString, database_type);
    QFETCH(QString, pending);
    QFETCH(QString, text);
    QFETCH(QString, failing_statement);
    QFETCH(int, note);
    QFETCH(QStringList, finish);
    QFETCH(QList<QStringList>, durable);
    const ScratchDatabase db(database_type);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    SEED(db, QStringList{"CREATE TABLE s (a INTEGER)"});
    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    EXECUTE_ALL(harness, QStringList{pending});

    harness.execute(text);
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    const QString tail = note < 0 ? QString() : QLatin1Char('\n') + earlier_changes_note(EarlierChanges(note));
    if (database_type == POSTGRES_TYPE) {
        // The server's message points into the text, so only its start and the note are fixed.
        QVERIFY2(boxes[0].startsWith(QUERY_ERROR + QStringLiteral("ERROR:  relation \"nosuch\" does not exist")),
                 qPrintable(boxes[0]));
        QVERIFY2(note < 0 ? !boxes[0].contains(QStringLiteral("earlier")) : boxes[0].endsWith(tail),
                 qPrintable(boxes[0]));
    } else {
        QCOMPARE(boxes[0], QUERY_ERROR + db.error_of(failing_statement) + tail);
    }
    EXECUTE_ALL(harness, finish);
    QCOMPARE(sorted_rows(db, QStringLiteral("SELECT a FROM s")), durable);
}

// A locking read holds its lock until the next commit: a second client that wants the row waits
// and, with a short lock wait, gives up; after the window's COMMIT it gets through. A text that
// only mentions FOR UPDATE in a string or a comment, or reads in a plain transaction, holds none.
void TestWindowDatabaseTransactions::locking_read_keeps_its_lock_data()
{
    QTest::addColumn<QString>("database_type");
    QTest::addColumn<QString>("text");
    // A piece of the second client's failure while the window holds the lock, or empty when the
    // window holds none.
    QTest::addColumn<QString>("blocked_with");

    const QString mysql_wait = QStringLiteral("Lock wait timeout exceeded");
    const QString postgres_wait = QStringLiteral("canceling statement due to lock timeout");
    const QString sqlite_wait = QStringLiteral("database is locked");
    QTest::newRow("MySQL: FOR UPDATE") << MYSQL_TYPE << "SELECT v FROM k WHERE id = 1 FOR UPDATE" << mysql_wait;
    QTest::newRow("MySQL: lower case, comments between the words")
        << MYSQL_TYPE << "select v from k where id = 1 for /* row */ update; -- hold it" << mysql_wait;
    QTest::newRow("MySQL: LOCK IN SHARE MODE")
        << MYSQL_TYPE << "SELECT v FROM k WHERE id = 1 LOCK IN SHARE MODE" << mysql_wait;
    QTest::newRow("MySQL: after another statement")
        << MYSQL_TYPE << "SELECT 1; SELECT v FROM k WHERE id = 1 FOR UPDATE" << mysql_wait;
    QTest::newRow("MySQL: FOR UPDATE only in a string and a comment")
        << MYSQL_TYPE << "SELECT v, 'FOR UPDATE' AS w FROM k WHERE id = 1 -- FOR UPDATE" << QString();
    QTest::newRow("MySQL: FOR UPDATE only in a quoted name")
        << MYSQL_TYPE << "SELECT v AS `for update` FROM k WHERE id = 1" << QString();
    QTest::newRow("PostgreSQL: FOR UPDATE")
        << POSTGRES_TYPE << "SELECT v FROM k WHERE id = 1 FOR UPDATE" << postgres_wait;
    QTest::newRow("PostgreSQL: FOR SHARE")
        << POSTGRES_TYPE << "SELECT v FROM k WHERE id = 1 FOR SHARE" << postgres_wait;
    QTest::newRow("PostgreSQL: plain read") << POSTGRES_TYPE << "SELECT v FROM k WHERE id = 1" << QString();
    QTest::newRow("SQLite: BEGIN IMMEDIATE, then a read")
        << SQLITE_TYPE << "BEGIN IMMEDIATE; SELECT v FROM k WHERE id = 1" << sqlite_wait;
    QTest::newRow("SQLite: BEGIN EXCLUSIVE, then a read")
        << SQLITE_TYPE << "BEGIN EXCLUSIVE; SELECT v FROM k WHERE id = 1" << sqlite_wait;
    QTest::newRow("SQLite: plain BEGIN, then a read")
        << SQLITE_TYPE << "BEGIN; SELECT v FROM k WHERE id = 1" << QString();
}

void TestWindowDatabaseTransactions::locking_read_keeps_its_lock()
{
    QFETCH(QString, database_type);
    QFETCH(QString, text);
    QFETCH(QString, blocked_with);
    const ScratchDatabase db(database_type);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    SEED(db, (QStringList{"CREATE TABLE k (id INTEGER PRIMARY KEY, v INTEGER)", "INSERT INTO k VALUES (1, 10)"}));
    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    harness.execute(text);
    QCOMPARE(harness.take_boxes(), QStringList{success(QStringLiteral("Query returned 1 rows"))});

    const QString meanwhile = second_client_update(db);
    if (blocked_with.isEmpty()) {
        QCOMPARE(meanwhile, QString());
        QCOMPARE(sorted_rows(db, QStringLiteral("SELECT v FROM k")), column({11}));
        return;
    }
    QVERIFY2(meanwhile.contains(blocked_with), qPrintable(meanwhile));
    // Further reads in the window keep the lock too; its next commit lets the other client in.
    harness.execute(QStringLiteral("SELECT v FROM k"));
    QVERIFY2(second_client_update(db).contains(blocked_with), "the lock was let go by a later read");
    harness.execute(QStringLiteral("COMMIT"));
    QCOMPARE(harness.take_boxes(),
             (QStringList{success(QStringLiteral("Query returned 1 rows")),
                          success(QStringLiteral("Query executed successfully"))}));
    QCOMPARE(second_client_update(db), QString());
    QCOMPARE(sorted_rows(db, QStringLiteral("SELECT v FROM k")), column({11}));
}

QTEST_MAIN(TestWindowDatabaseTransactions)
#include "test_window_database_transactions.moc"
