// The window's database work on all three database types, against a real SQLite file and the
// private PostgreSQL and MariaDB test servers: connecting, the table list, running statements and
// browsing tables, with every box the user sees.

#include "support/grid_text.h"
#include "support/scratch_database.h"
#include "support/window_under_test.h"

#include <QComboBox>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <iterator>

namespace {

const QString PROFILE = QStringLiteral("case profile");

QStringList first_values(const std::vector<ResultRow> &rows)
{
    QStringList values;
    for (const ResultRow &row : rows)
        values.append(row.value(0));
    return values;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QString success(const QString &text)
{
    return QStringLiteral("information | Success | ") + text;
}

QString query_error(const QString &message)
{
    return QStringLiteral("critical | Query Error | Failed to execute query:\n") + message;
}

// Connects the window to its only profile and checks that it shows so, with no box.
#define CONNECT(harness) \
    do { \
        (harness).click(QStringLiteral("connect_btn")); \
        QCOMPARE((harness).take_boxes(), QStringList()); \
        QVERIFY((harness).shows_connected(PROFILE)); \
    } while (false)

#define SEED(database, ...) \
    do { \
        const QString seed_failure_ = (database).run(QStringList{__VA_ARGS__}); \
        QVERIFY2(seed_failure_.isEmpty(), qPrintable(seed_failure_)); \
    } while (false)

void connect_catalogue_disconnect(const ScratchDatabase &db)
{
    // Created out of alphabetical order, so a sorted list would show.
    SEED(db, "CREATE TABLE t_b (a BIGINT)", "CREATE TABLE t_a (a BIGINT)", "CREATE TABLE t_c (a BIGINT)",
         "CREATE VIEW v_a AS SELECT a FROM t_a");
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    QVERIFY(harness.shows_not_connected());
    CONNECT(harness);
    QCOMPARE(window.current_connection->database_type(), db.type());

    QString failure;
    const QStringList delivered = first_values(db.rows(db.catalogue_statement(), &failure));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(harness.table_names(), delivered);
    // MySQL's SHOW TABLES lists views too; the other two catalogues list tables only.
    const QStringList expected_set
        = db.type() == MYSQL_TYPE ? QStringList{"t_a", "t_b", "t_c", "v_a"} : QStringList{"t_a", "t_b", "t_c"};
    QCOMPARE(sorted(delivered), expected_set);
    if (db.type() == SQLITE_TYPE)
        QCOMPARE(delivered, (QStringList{"t_b", "t_a", "t_c"}));
    QCOMPARE(window.table_list->horizontalHeaderItem(0)->text(), QStringLiteral("Tables"));

    // A new table shows only after Refresh Tables.
    harness.execute(QStringLiteral("CREATE TABLE t_d (a BIGINT)"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query executed successfully")});
    QCOMPARE(harness.table_names(), delivered);
    harness.click(QStringLiteral("refresh_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    const QStringList refreshed = first_values(db.rows(db.catalogue_statement(), &failure));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(refreshed.contains(QStringLiteral("t_d")));
    QCOMPARE(harness.table_names(), refreshed);

    harness.click(QStringLiteral("disconnect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    QVERIFY(harness.shows_not_connected());
    QCOMPARE(window.table_list->rowCount(), 0);
}

void refused_login(const ScratchDatabase &db)
{
    const QString message = db.refused_message();
    QVERIFY(!message.isEmpty());
    const char *phrase = db.type() == SQLITE_TYPE ? "unable to open database file"
        : db.type() == POSTGRES_TYPE              ? "password authentication failed"
                                                  : "Access denied";
    QVERIFY2(message.contains(QLatin1String(phrase)), qPrintable(message));

    WindowUnderTest harness({db.refused_profile(PROFILE)});
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(),
             QStringList{QStringLiteral("critical | Connection Error | Failed to connect:\n") + message});
    QVERIFY(harness.shows_not_connected());
    QCOMPARE(harness.window().table_list->rowCount(), 0);
}

void rows_with_values(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE vals (id BIGINT, label TEXT, amount DOUBLE PRECISION, note TEXT)",
         "INSERT INTO vals VALUES (1, '  two  blanks ', 2.5, NULL), (-9007199254740993, 'None', -0.125, 'x'), "
         "(3, 'line\nbreak', 0.1, NULL)");
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    harness.execute(QStringLiteral("SELECT id, label, amount, note FROM vals ORDER BY id"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 3 rows")});
    QCOMPARE(grid_headers(window.results_table), (QStringList{"id", "label", "amount", "note"}));
    QCOMPARE(grid_rows(window.results_table),
             (QList<QStringList>{{"-9007199254740993", "None", "-0.125", "x"},
                                 {"1", "  two  blanks ", "2.5", "None"},
                                 {"3", "line\nbreak", "0.1", "None"}}));
    QCOMPARE(window.tabs->currentIndex(), 1);
    // Cells keep Qt's default flags, so the user can edit them in place.
    QCOMPARE(window.results_table->item(0, 0)->flags(), QTableWidgetItem().flags());
    QVERIFY(window.current_connection);
}

void no_rows(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE empty_t (id BIGINT, label TEXT)");
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    harness.execute(QStringLiteral("SELECT id, label FROM empty_t"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 0 rows")});
    QCOMPARE(grid_headers(window.results_table), (QStringList{"id", "label"}));
    QCOMPARE(window.results_table->rowCount(), 0);
    QCOMPARE(window.tabs->currentIndex(), 1);

    // Browsing the empty table shows its headers too and still brings its tab to the front.
    window.tabs->setCurrentIndex(0);
    QVERIFY(harness.double_click_table(QStringLiteral("empty_t")));
    QCOMPARE(harness.take_boxes(), QStringList());
    QCOMPARE(grid_headers(window.browser_table), (QStringList{"id", "label"}));
    QCOMPARE(window.browser_table->rowCount(), 0);
    QCOMPARE(window.tabs->currentIndex(), 2);
}

void one_row(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE single (word TEXT)", "INSERT INTO single VALUES ('only')");
    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    harness.execute(QStringLiteral("SELECT word FROM single"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
    QCOMPARE(grid_rows(harness.window().results_table), (QList<QStringList>{{"only"}}));
}

void write_committed_at_once(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE t (id BIGINT)");
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    harness.execute(QStringLiteral("SELECT 'keep' AS k"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
    window.tabs->setCurrentIndex(0);
    const QStringList tables = harness.table_names();

    harness.execute(QStringLiteral("INSERT INTO t (id) VALUES (1)"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query executed successfully")});
    // Durable while the window's connection is still open.
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT id FROM t"))), (QList<QStringList>{{"1"}}));
    QCOMPARE(window.tabs->currentIndex(), 0);
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"keep"}}));
    QCOMPARE(grid_headers(window.results_table), QStringList{"k"});

    harness.execute(QStringLiteral("CREATE TABLE t2 (a BIGINT)"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query executed successfully")});
    QCOMPARE(harness.table_names(), tables);
    QVERIFY(first_values(db.rows(db.catalogue_statement())).contains(QStringLiteral("t2")));
}

void returning_write_lost_on_close(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE t (id BIGINT)");
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    harness.execute(QStringLiteral("INSERT INTO t (id) VALUES (7) RETURNING id"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"7"}}));
    QString failure;
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT id FROM t"), &failure)), QList<QStringList>());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    harness.click(QStringLiteral("disconnect_btn"));
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT id FROM t"), &failure)), QList<QStringList>());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void returning_write_kept_by_later_commit(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE t (id BIGINT)");
    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    harness.execute(QStringLiteral("INSERT INTO t (id) VALUES (7) RETURNING id"));
    harness.execute(QStringLiteral("INSERT INTO t (id) VALUES (8)"));
    QCOMPARE(harness.take_boxes(),
             (QStringList{success("Query returned 1 rows"), success("Query executed successfully")}));
    harness.click(QStringLiteral("disconnect_btn"));
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT id FROM t ORDER BY id"))), (QList<QStringList>{{"7"}, {"8"}}));
}

void several_statements(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE t (id BIGINT)");
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    harness.execute(QStringLiteral("INSERT INTO t (id) VALUES (1);\nINSERT INTO t (id) VALUES (2);\n"
                                   "SELECT id FROM t ORDER BY id;"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 2 rows")});
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"1"}, {"2"}}));
    QCOMPARE(grid_headers(window.results_table), QStringList{"id"});

    harness.execute(QStringLiteral("INSERT INTO t (id) VALUES (3); INSERT INTO t (id) VALUES (4)"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query executed successfully")});
    // The commit after the second text makes everything since the connect durable.
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT id FROM t ORDER BY id"))),
             (QList<QStringList>{{"1"}, {"2"}, {"3"}, {"4"}}));
}

void failure_then_more_statements(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE t (id BIGINT)", "INSERT INTO t VALUES (5)");
    const QString failing = QStringLiteral("SELECT * FROM no_such_table");
    const QString message = db.error_of(failing);
    QVERIFY2(message.contains(QLatin1String("no_such_table")), qPrintable(message));

    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    harness.execute(QStringLiteral("SELECT id FROM t"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
    window.tabs->setCurrentIndex(0);

    harness.execute(failing);
    QCOMPARE(harness.take_boxes(), QStringList{query_error(message)});
    QVERIFY(harness.shows_connected(PROFILE));
    QCOMPARE(window.tabs->currentIndex(), 0);
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"5"}}));
    // Nothing was pending, so the failure took nothing with it and the next statement runs, also
    // on PostgreSQL, where the transaction the text opened ended with it.
    harness.execute(QStringLiteral("SELECT 1 AS one"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});

    // With a change of an earlier text pending, a failure on PostgreSQL aborts the transaction
    // that holds it: the server refuses everything until the user ends it, and no rollback is
    // issued on the user's behalf. The other two keep the change pending.
    harness.execute(QStringLiteral("INSERT INTO t VALUES (7) RETURNING id"));
    harness.execute(failing);
    QCOMPARE(harness.take_boxes(), (QStringList{success("Query returned 1 rows"), query_error(message)}));
    if (db.type() == POSTGRES_TYPE) {
        harness.execute(QStringLiteral("SELECT 1 AS one"));
        const QStringList refused = harness.take_boxes();
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused[0].startsWith(query_error(QString())) && refused[0].contains("current transaction is aborted"),
                 qPrintable(refused[0]));
        harness.execute(QStringLiteral("ROLLBACK"));
        QCOMPARE(harness.take_boxes(), QStringList{success("Query executed successfully")});
    }
    harness.execute(QStringLiteral("SELECT 1 AS one"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"1"}}));
    harness.execute(QStringLiteral("INSERT INTO t VALUES (6)"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query executed successfully")});
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT id FROM t ORDER BY id"))),
             db.type() == POSTGRES_TYPE ? (QList<QStringList>{{"5"}, {"6"}})
                                        : (QList<QStringList>{{"5"}, {"6"}, {"7"}}));
}

void browse_quoted_names(const ScratchDatabase &db)
{
    QStringList names{"with  blanks",         "MiXed",      "back`quote", "dq\"uote", "x\"; DROP TABLE y; --",
                      "x`; DROP TABLE y; --", "pct%1and%2", "y"};
    // The servers keep quoted names apart by letter case; SQLite treats names without regard to it.
    if (db.type() != SQLITE_TYPE)
        names.append(QStringLiteral("mixed"));
    QStringList seed;
    for (const QString &name : names) {
        seed << QStringLiteral("CREATE TABLE %1 (owner TEXT)").arg(db.quoted(name))
             << QStringLiteral("INSERT INTO %1 VALUES ('%2')").arg(db.quoted(name), name);
    }
    const QString seed_failure = db.run(seed);
    QVERIFY2(seed_failure.isEmpty(), qPrintable(seed_failure));
    const QStringList catalogue_before = sorted(first_values(db.rows(db.catalogue_statement())));
    QCOMPARE(catalogue_before, sorted(names));

    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    window.query_edit->setPlainText(QStringLiteral("-- untouched"));
    for (const QString &name : names) {
        window.tabs->setCurrentIndex(0);
        QVERIFY2(harness.double_click_table(name), qPrintable(name));
        QCOMPARE(harness.take_boxes(), QStringList());
        QCOMPARE(grid_headers(window.browser_table), QStringList{"owner"});
        QCOMPARE(grid_rows(window.browser_table), (QList<QStringList>{{name}}));
        QCOMPARE(window.tabs->currentIndex(), 2);
    }
    QCOMPARE(sorted(first_values(db.rows(db.catalogue_statement()))), catalogue_before);
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT owner FROM y"))), (QList<QStringList>{{"y"}}));
    QCOMPARE(window.results_table->columnCount(), 0);
    QCOMPARE(window.query_edit->toPlainText(), QStringLiteral("-- untouched"));
}

// The list names the tables of PostgreSQL's schema public and SQLite's main database; a browse must
// show that table, not a temporary table of the same name in the window's own session, nor a view
// planted in a schema named after the login (first in PostgreSQL's default search path). MariaDB
// looks for a temporary table first even when the name is qualified, so it is left out here.
void browse_the_listed_table(const ScratchDatabase &db)
{
    if (db.type() == MYSQL_TYPE)
        return;
    SEED(db, "CREATE TABLE shadowed (owner TEXT)", "INSERT INTO shadowed VALUES ('listed')");
    if (db.type() == POSTGRES_TYPE) {
        const QString login = db.profile(PROFILE).text("username");
        SEED(db, QStringLiteral("CREATE SCHEMA %1").arg(db.quoted(login)),
             QStringLiteral("CREATE VIEW %1.shadowed AS SELECT 'planted'::text AS owner").arg(db.quoted(login)));
    }
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    if (db.type() == POSTGRES_TYPE) {
        harness.execute(QStringLiteral("SELECT owner FROM shadowed"));
        QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
        QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"planted"}}));
    }
    harness.execute(QStringLiteral("CREATE TEMPORARY TABLE shadowed (owner TEXT)"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query executed successfully")});
    harness.execute(QStringLiteral("INSERT INTO shadowed VALUES ('temporary')"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query executed successfully")});
    QVERIFY(harness.double_click_table(QStringLiteral("shadowed")));
    QCOMPARE(harness.take_boxes(), QStringList());
    QCOMPARE(grid_rows(window.browser_table), (QList<QStringList>{{"listed"}}));
}

void browse_limit(const ScratchDatabase &db)
{
    QStringList values;
    for (int n = 1; n <= 1500; ++n)
        values.append(QStringLiteral("(%1)").arg(n));
    SEED(db, "CREATE TABLE big (n BIGINT)", QStringLiteral("INSERT INTO big (n) VALUES ") + values.join(u','));
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    QVERIFY(harness.double_click_table(QStringLiteral("big")));
    QCOMPARE(harness.take_boxes(), QStringList());
    QCOMPARE(window.browser_table->rowCount(), 1000);
    QCOMPARE(grid_headers(window.browser_table), QStringList{"n"});
    QSet<int> seen;
    for (const QStringList &row : grid_rows(window.browser_table)) {
        bool ok = false;
        const int n = row.value(0).toInt(&ok);
        QVERIFY2(ok && n >= 1 && n <= 1500, qPrintable(row.value(0)));
        seen.insert(n);
    }
    QCOMPARE(seen.size(), 1000);

    // Statements typed by the user have no limit.
    harness.execute(QStringLiteral("SELECT n FROM big"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1500 rows")});
    QCOMPARE(window.results_table->rowCount(), 1500);
}

void smaller_after_larger(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE wide (a BIGINT, b TEXT, c TEXT)",
         "INSERT INTO wide VALUES (1, 'b1', 'c1'), (2, 'b2', 'c2'), (3, 'b3', 'c3'), (4, 'b4', 'c4')",
         "CREATE TABLE narrow (x TEXT)", "INSERT INTO narrow VALUES ('n1'), ('n2')");
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);

    harness.execute(QStringLiteral("SELECT a, b, c FROM wide ORDER BY a"));
    QCOMPARE(window.results_table->rowCount(), 4);
    harness.execute(QStringLiteral("SELECT x FROM narrow ORDER BY x"));
    QCOMPARE(grid_headers(window.results_table), QStringList{"x"});
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"n1"}, {"n2"}}));
    QCOMPARE(window.results_table->horizontalHeaderItem(1), nullptr);
    harness.execute(QStringLiteral("SELECT a, b, c FROM wide ORDER BY a"));
    harness.execute(QStringLiteral("SELECT x FROM narrow WHERE x = 'none'"));
    QCOMPARE(grid_headers(window.results_table), QStringList{"x"});
    QCOMPARE(window.results_table->rowCount(), 0);
    QCOMPARE(harness.take_boxes(),
             (QStringList{success("Query returned 4 rows"), success("Query returned 2 rows"),
                          success("Query returned 4 rows"), success("Query returned 0 rows")}));

    QVERIFY(harness.double_click_table(QStringLiteral("wide")));
    QCOMPARE(grid_rows(window.browser_table).size(), 4);
    QVERIFY(harness.double_click_table(QStringLiteral("narrow")));
    QCOMPARE(grid_headers(window.browser_table), QStringList{"x"});
    // The browse statement has no ordering clause, so the two rows may come in either order.
    QList<QStringList> narrow_rows = grid_rows(window.browser_table);
    std::sort(narrow_rows.begin(), narrow_rows.end());
    QCOMPARE(narrow_rows, (QList<QStringList>{{"n1"}, {"n2"}}));
    QCOMPARE(window.browser_table->horizontalHeaderItem(1), nullptr);
    QCOMPARE(harness.take_boxes(), QStringList());
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const QByteArray &value)
        : name(name), had_value(qEnvironmentVariableIsSet(name)), old_value(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (had_value)
            qputenv(name, old_value);
        else
            qunsetenv(name);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const char *name;
    bool had_value;
    QByteArray old_value;
};

// A text reaches the server once, whatever the server answers: the part the text committed
// itself is there once, and the sequence moved once.
void text_runs_once(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE d (v INTEGER)");
    // PostgreSQL refuses VACUUM after other statements of a text, MariaDB has no VACUUM at all;
    // SQLite runs it.
    const QString refused = db.type() == SQLITE_TYPE ? QStringLiteral("VACUUM") : QStringLiteral("VACUUM d");
    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    harness.execute(QStringLiteral("INSERT INTO d VALUES (20); COMMIT; ") + refused);
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    if (db.type() == SQLITE_TYPE)
        QCOMPARE(boxes[0], success("Query executed successfully"));
    else
        QVERIFY2(boxes[0].startsWith(query_error(QString())), qPrintable(boxes[0]));
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT v FROM d"))), (QList<QStringList>{{"20"}}));

    if (db.type() == SQLITE_TYPE)
        return;
    SEED(db, db.type() == MYSQL_TYPE ? "CREATE SEQUENCE s NOCACHE" : "CREATE SEQUENCE s");
    harness.execute(
        (db.type() == MYSQL_TYPE ? QStringLiteral("SELECT NEXTVAL(s); ") : QStringLiteral("SELECT nextval('s'); "))
        + refused);
    const QStringList sequence_boxes = harness.take_boxes();
    QCOMPARE(sequence_boxes.size(), 1);
    QVERIFY2(sequence_boxes[0].startsWith(query_error(QString())), qPrintable(sequence_boxes[0]));
    QCOMPARE(as_lists(db.rows(db.type() == MYSQL_TYPE ? QStringLiteral("SELECT NEXTVAL(s)")
                                                      : QStringLiteral("SELECT nextval('s')"))),
             (QList<QStringList>{{"2"}}));
}

// A failed text takes back what it changed, so the corrected text does its work once.
void failed_then_corrected(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE acct (id INTEGER PRIMARY KEY, bal INTEGER)", "INSERT INTO acct VALUES (1, 1000), (2, 1000)");
    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    harness.execute(QStringLiteral("UPDATE acct SET bal = bal - 100 WHERE id = 1; "
                                   "UPDATE acnt SET bal = bal + 100 WHERE id = 2"));
    const QStringList failed = harness.take_boxes();
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed[0].startsWith(query_error(QString())) && failed[0].contains("acnt"), qPrintable(failed[0]));
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT id, bal FROM acct ORDER BY id"))),
             (QList<QStringList>{{"1", "1000"}, {"2", "1000"}}));

    harness.execute(QStringLiteral("UPDATE acct SET bal = bal - 100 WHERE id = 1; "
                                   "UPDATE acct SET bal = bal + 100 WHERE id = 2"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query executed successfully")});
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT id, bal FROM acct ORDER BY id"))),
             (QList<QStringList>{{"1", "900"}, {"2", "1100"}}));
}

// Maintenance right after Connect: the table list's read left no transaction behind.
void maintenance_right_after_connect(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE t (id INTEGER)", "INSERT INTO t VALUES (1)");
    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    QCOMPARE(harness.table_names(), QStringList{"t"});
    harness.execute(db.type() == SQLITE_TYPE         ? QStringLiteral("VACUUM")
                        : db.type() == POSTGRES_TYPE ? QStringLiteral("VACUUM t")
                                                     : QStringLiteral("FLUSH TABLES t"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query executed successfully")});
    harness.execute(QStringLiteral("SELECT id FROM t"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
}

// Another client's work shows while the window is connected: its new row, its ALTER TABLE (which
// does not wait for the window's session) and its new table.
void another_client_meanwhile(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE t (id INTEGER)", "INSERT INTO t VALUES (1)");
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    QVERIFY(harness.double_click_table(QStringLiteral("t")));
    QCOMPARE(grid_rows(window.browser_table), (QList<QStringList>{{"1"}}));
    harness.execute(QStringLiteral("SELECT COUNT(*) FROM t"));
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"1"}}));

    // A lock the window still held would make the ALTER fail after a while, not wait forever.
    const QString lock_wait = db.type() == POSTGRES_TYPE ? QStringLiteral("SET lock_timeout = '5s'")
        : db.type() == MYSQL_TYPE                        ? QStringLiteral("SET SESSION lock_wait_timeout = 5")
                                                         : QStringLiteral("SELECT 1");
    SEED(db, lock_wait, "INSERT INTO t VALUES (2)", "ALTER TABLE t ADD COLUMN note VARCHAR(20)",
         "CREATE TABLE u (w INTEGER)", "INSERT INTO u VALUES (7)");

    harness.execute(QStringLiteral("SELECT COUNT(*) FROM t"));
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"2"}}));
    QVERIFY(harness.double_click_table(QStringLiteral("t")));
    QCOMPARE(grid_headers(window.browser_table), (QStringList{"id", "note"}));
    QList<QStringList> rows = grid_rows(window.browser_table);
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows, (QList<QStringList>{{"1", "None"}, {"2", "None"}}));
    harness.click(QStringLiteral("refresh_btn"));
    QVERIFY(harness.double_click_table(QStringLiteral("u")));
    QCOMPARE(grid_rows(window.browser_table), (QList<QStringList>{{"7"}}));
    QCOMPARE(harness.take_boxes(), (QStringList{success("Query returned 1 rows"), success("Query returned 1 rows")}));
}

// A server profile on "localhost" reaches the server at the profile's port, not whatever the
// client library would reach by default (for MariaDB's library, its default Unix socket).
void localhost_reaches_the_port(const ScratchDatabase &db)
{
    if (db.type() == SQLITE_TYPE)
        QSKIP("an SQLite profile names a file, not a host");
    ConnectionProfile profile = db.profile(PROFILE);
    profile.set_text("host", QStringLiteral("localhost"));
    const QString port = QString::number(profile.integer("port").value_or(0));
    QTemporaryDir folder;
    const ScopedVariable no_socket("MYSQL_UNIX_PORT", QFile::encodeName(folder.filePath(QStringLiteral("none.sock"))));
    WindowUnderTest harness({profile});
    CONNECT(harness);
    harness.execute(db.type() == MYSQL_TYPE ? QStringLiteral("SELECT @@port") : QStringLiteral("SHOW port"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
    QCOMPARE(grid_rows(harness.window().results_table), (QList<QStringList>{{port}}));
}

// A CALL answers with the rows its procedure returns, not with the status that closes it.
void call_returning_rows(const ScratchDatabase &db)
{
    if (db.type() == SQLITE_TYPE)
        QSKIP("SQLite has no procedures");
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    if (db.type() == POSTGRES_TYPE) {
        SEED(db, "CREATE PROCEDURE doubled(INOUT a INTEGER) LANGUAGE plpgsql AS $$ BEGIN a := a * 2; END $$");
        CONNECT(harness);
        harness.execute(QStringLiteral("CALL doubled(21)"));
        QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
        QCOMPARE(grid_headers(window.results_table), QStringList{"a"});
        QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"42"}}));
        return;
    }
    SEED(db, "CREATE TABLE t (id INTEGER)",
         "CREATE PROCEDURE two_sets() BEGIN SELECT 1 AS a; SELECT 2 AS b, 'x' AS c; END",
         "CREATE PROCEDURE no_rows() BEGIN DO 1; END",
         "CREATE PROCEDURE add_one() BEGIN INSERT INTO t VALUES (1); SELECT COUNT(*) AS n FROM t; END");
    CONNECT(harness);
    harness.execute(QStringLiteral("CALL two_sets()"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
    QCOMPARE(grid_headers(window.results_table), (QStringList{"b", "c"}));
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"2", "x"}}));

    harness.execute(QStringLiteral("SELECT 9 AS n; CALL no_rows()"));
    harness.execute(QStringLiteral("CALL two_sets(); -- done"));
    harness.execute(QStringLiteral("CREATE PROCEDURE made_here() BEGIN SELECT 'made' AS w; END; CALL made_here()"));
    QCOMPARE(harness.take_boxes(),
             (QStringList{success("Query executed successfully"), success("Query returned 1 rows"),
                          success("Query returned 1 rows")}));
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"made"}}));

    // Rows from a procedure that writes: the write is not committed by the run.
    harness.execute(QStringLiteral("CALL add_one()"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"1"}}));
    harness.click(QStringLiteral("disconnect_btn"));
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT COUNT(*) FROM t"))), (QList<QStringList>{{"0"}}));
}

// COMMIT typed after a failure: in PostgreSQL's aborted transaction the server rolls back
// instead, and the window says so; the other two commit what is pending.
void commit_after_a_failure(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE t (id INTEGER)");
    WindowUnderTest harness({db.profile(PROFILE)});
    CONNECT(harness);
    harness.execute(QStringLiteral("INSERT INTO t VALUES (1) RETURNING id"));
    harness.execute(QStringLiteral("SELECT * FROM no_such_table"));
    const QStringList before = harness.take_boxes();
    QCOMPARE(before.size(), 2);
    QCOMPARE(before[0], success("Query returned 1 rows"));
    QVERIFY2(before[1].startsWith(query_error(QString())), qPrintable(before[1]));

    harness.execute(QStringLiteral("COMMIT"));
    const QStringList committed = harness.take_boxes();
    QCOMPARE(committed.size(), 1);
    if (db.type() == POSTGRES_TYPE) {
        QVERIFY2(committed[0].startsWith(query_error(QString()))
                     && committed[0].contains("rolled the transaction back"),
                 qPrintable(committed[0]));
    } else {
        QCOMPARE(committed[0], success("Query executed successfully"));
    }
    QCOMPARE(as_lists(db.rows(QStringLiteral("SELECT id FROM t"))),
             db.type() == POSTGRES_TYPE ? QList<QStringList>{} : QList<QStringList>{{"1"}});
    harness.execute(QStringLiteral("SELECT 1 AS one"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
}

// A value, a column name and a table name that begin with U+FEFF arrive whole, and such a table
// is browsed from the list.
void leading_byte_order_mark(const ScratchDatabase &db)
{
    const QString table = QStringLiteral("\uFEFFbom table");
    const QString column = QStringLiteral("\uFEFFcol");
    const QString value = QStringLiteral("\uFEFFvalue");
    // The scratch databases on MariaDB take the server's default character set, which is not Unicode.
    const QString text_type
        = db.type() == MYSQL_TYPE ? QStringLiteral("VARCHAR(20) CHARACTER SET utf8mb4") : QStringLiteral("VARCHAR(20)");
    SEED(db, QStringLiteral("CREATE TABLE %1 (%2 %3)").arg(db.quoted(table), db.quoted(column), text_type),
         QStringLiteral("INSERT INTO %1 VALUES ('%2')").arg(db.quoted(table), value));
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    QCOMPARE(harness.table_names(), QStringList{table});
    QVERIFY(harness.double_click_table(table));
    QCOMPARE(harness.take_boxes(), QStringList());
    QCOMPARE(grid_headers(window.browser_table), QStringList{column});
    QCOMPARE(grid_rows(window.browser_table), (QList<QStringList>{{value}}));
    harness.execute(QStringLiteral("SELECT %1 FROM %2").arg(db.quoted(column), db.quoted(table)));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
    QCOMPARE(grid_headers(window.results_table), QStringList{column});
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{value}}));
}

// SQLite keeps whatever bytes it is given as text. Texts that are not valid UTF-8 must not show
// alike (both as "caf\uFFFD"): each stray byte shows as \xHH and a backslash as two, in the grid
// and in the CSV export, while valid text stays as it is.
void text_that_is_not_utf8(const ScratchDatabase &db)
{
    if (db.type() != SQLITE_TYPE)
        return;
    SEED(db, "CREATE TABLE t (v TEXT)", "INSERT INTO t VALUES (CAST(X'636166E9' AS TEXT))",
         "INSERT INTO t VALUES (CAST(X'636166E8' AS TEXT))", "INSERT INTO t VALUES (CAST(X'615C62FF' AS TEXT))",
         "INSERT INTO t VALUES (CAST(X'C3A9E282' AS TEXT))", "INSERT INTO t VALUES ('caf\u00e9 a\\b')");
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    harness.execute(QStringLiteral("SELECT v FROM t ORDER BY rowid"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 5 rows")});
    const QList<QStringList> shown{{QStringLiteral("caf\\xE9")},
                                   {QStringLiteral("caf\\xE8")},
                                   {QStringLiteral("a\\\\b\\xFF")},
                                   {QStringLiteral("\u00e9\\xE2\\x82")},
                                   {QStringLiteral("caf\u00e9 a\\b")}};
    QCOMPARE(grid_rows(window.results_table), shown);
    QVERIFY(harness.double_click_table(QStringLiteral("t")));
    QCOMPARE(harness.take_boxes(), QStringList());
    // A browse has no ordering clause: the same cells, in whatever order they come.
    QList<QStringList> browsed = grid_rows(window.browser_table);
    QList<QStringList> expected = shown;
    std::sort(browsed.begin(), browsed.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(browsed, expected);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("out.csv"));
    harness.answerer().choose_file(path);
    window.export_to_csv();
    const QStringList boxes = harness.take_boxes(); // the file dialog, then the outcome
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.last(), success(QStringLiteral("Exported 5 rows to:\n") + path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             QByteArray("v\r\ncaf\\xE9\r\ncaf\\xE8\r\na\\\\b\\xFF\r\n\xC3\xA9\\xE2\\x82\r\n"
                        "caf\xC3\xA9 a\\b\r\n"));
}

// Real numbers read as people read them, the same on every database type.
void real_numbers(const ScratchDatabase &db)
{
    SEED(db, "CREATE TABLE r (n INTEGER, x DOUBLE PRECISION)",
         "INSERT INTO r VALUES (1, 100000.0), (2, 1e15), (3, 1e16), (4, 1e-05), (5, 0.0001), (6, -2.5), (7, 3)");
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    CONNECT(harness);
    harness.execute(QStringLiteral("SELECT x FROM r ORDER BY n"));
    QCOMPARE(grid_rows(window.results_table),
             (QList<QStringList>{
                 {"100000.0"}, {"1000000000000000.0"}, {"1e+16"}, {"1e-05"}, {"0.0001"}, {"-2.5"}, {"3.0"}}));
    QVERIFY(harness.double_click_table(QStringLiteral("r")));
    QList<QStringList> browsed = grid_rows(window.browser_table);
    std::sort(browsed.begin(), browsed.end());
    QCOMPARE(browsed.value(0), (QStringList{"1", "100000.0"}));
    QCOMPARE(browsed.value(2), (QStringList{"3", "1e+16"}));
    QStringList boxes{success("Query returned 7 rows")};
    // Not a number and the infinities, where the database type has them.
    if (db.type() == POSTGRES_TYPE) {
        harness.execute(
            QStringLiteral("SELECT CAST('NaN' AS DOUBLE PRECISION) AS a, CAST('Infinity' AS DOUBLE PRECISION) AS b, "
                           "CAST('-Infinity' AS REAL) AS c"));
        QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"nan", "inf", "-inf"}}));
        boxes.append(success("Query returned 1 rows"));
    } else if (db.type() == SQLITE_TYPE) {
        harness.execute(QStringLiteral("SELECT 9e999 AS b, -9e999 AS c"));
        QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"inf", "-inf"}}));
        boxes.append(success("Query returned 1 rows"));
    }
    QCOMPARE(harness.take_boxes(), boxes);
}

using Scenario = void (*)(const ScratchDatabase &);

struct NamedScenario
{
    const char *name;
    Scenario run;
};

const NamedScenario SCENARIOS[] = {
    {"connect, catalogue in delivery order, refresh, disconnect", connect_catalogue_disconnect},
    {"refused login", refused_login},
    {"rows with NULL, negative integers, blanks and reals", rows_with_values},
    {"no rows: headers only, in Results and in a browse", no_rows},
    {"one row", one_row},
    {"statement without result set committed at once", write_committed_at_once},
    {"returning write lost when the connection closes", returning_write_lost_on_close},
    {"returning write kept by a later commit", returning_write_kept_by_later_commit},
    {"several statements in one text", several_statements},
    {"failing statement, then more statements", failure_then_more_statements},
    {"browse names that need quoting", browse_quoted_names},
    {"browse shows at most 1000 rows", browse_limit},
    {"browse shows the listed table, not a same-named one", browse_the_listed_table},
    {"smaller result after a larger one", smaller_after_larger},
    {"a text runs once, whatever the answer", text_runs_once},
    {"failed text, then the corrected one", failed_then_corrected},
    {"maintenance statement right after Connect", maintenance_right_after_connect},
    {"another client's rows, ALTER TABLE and table meanwhile", another_client_meanwhile},
    {"server profile on localhost reaches the port", localhost_reaches_the_port},
    {"CALL returning rows", call_returning_rows},
    {"COMMIT after a failure", commit_after_a_failure},
    {"U+FEFF at the start of a value, a column and a table name", leading_byte_order_mark},
    {"real numbers", real_numbers},
    {"texts that are not UTF-8 stay apart, in the grid and the export", text_that_is_not_utf8},
};

} // namespace

class TestWindowDatabase : public QObject
{
    Q_OBJECT

private slots:
    void behaviour_data();
    void behaviour();
};

void TestWindowDatabase::behaviour_data()
{
    QTest::addColumn<QString>("database_type");
    QTest::addColumn<int>("scenario");
    for (const QString &type : {SQLITE_TYPE, POSTGRES_TYPE, MYSQL_TYPE}) {
        for (int i = 0; i < int(std::size(SCENARIOS)); ++i)
            QTest::addRow("%s: %s", qPrintable(type), SCENARIOS[i].name) << type << i;
    }
}

void TestWindowDatabase::behaviour()
{
    QFETCH(QString, database_type);
    QFETCH(int, scenario);
    const ScratchDatabase database(database_type);
    QVERIFY2(database.failure().isEmpty(), qPrintable(database.failure()));
    SCENARIOS[scenario].run(database);
}

QTEST_MAIN(TestWindowDatabase)
#include "test_window_database.moc"
