// The window's connection states and its checks before any statement reaches the database:
// Connect without a profile, profiles that lack what their type needs, the selector, the close
// event, the trimming of the statement text. Run on real SQLite files.

#include "db/backends/database_backends.h"
#include "support/grid_text.h"
#include "support/scratch_database.h"
#include "support/window_under_test.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

#include <nlohmann/json.hpp>

namespace {

const QString FAILED_TO_CONNECT = QStringLiteral("critical | Connection Error | Failed to connect:\n");

ConnectionProfile sqlite_profile(const QString &name, const QString &file)
{
    ConnectionProfile profile;
    profile.set_text("type", SQLITE_TYPE);
    profile.set_text("name", name);
    profile.set_text("file", file);
    return profile;
}

QString success(const QString &text)
{
    return QStringLiteral("information | Success | ") + text;
}

} // namespace

class TestWindowDatabaseStates : public QObject
{
    Q_OBJECT

private slots:
    void connect_without_profile();
    void nothing_reaches_the_database_while_not_connected();
    void profile_lacking_what_its_type_needs_data();
    void profile_lacking_what_its_type_needs();
    void connect_again_after_a_failed_connect();
    void connect_creates_a_missing_sqlite_file();
    void listing_fails_right_after_connect();
    void selector_change_disconnects_and_keeps_grids();
    void same_name_keeps_connection_and_refresh_uses_selected_type();
    void refresh_with_no_profile_selected();
    void close_event_disconnects_and_discards();
    void statement_trimming_data();
    void statement_trimming();
    void whole_text_runs_despite_selection();
    void failed_browse_keeps_grid_and_tab();

private:
    QTemporaryDir folder;
    QString file(const QString &name) const { return QDir(folder.path()).filePath(name); }
};

void TestWindowDatabaseStates::connect_without_profile()
{
    WindowUnderTest harness({});
    QCOMPARE(harness.window().connection_combo->currentIndex(), -1);
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList{"warning | Error | No connection selected"});
    QVERIFY(harness.shows_not_connected());
}

void TestWindowDatabaseStates::nothing_reaches_the_database_while_not_connected()
{
    const QString path = file(QStringLiteral("never-opened.db"));
    WindowUnderTest harness({sqlite_profile(QStringLiteral("never"), path)});
    BrantockWindow &window = harness.window();

    harness.click(QStringLiteral("refresh_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    window.query_edit->clear();
    harness.click(QStringLiteral("execute_btn"));
    window.query_edit->setPlainText(QStringLiteral("CREATE TABLE t (a INTEGER)"));
    harness.click(QStringLiteral("execute_btn"));
    QCOMPARE(
        harness.take_boxes(),
        (QStringList{"warning | Error | Not connected to database", "warning | Error | Not connected to database"}));
    window.browse_table(QStringLiteral("t"));
    QCOMPARE(harness.take_boxes(), QStringList());
    QCOMPARE(window.tabs->currentIndex(), 0);
    QCOMPARE(window.browser_table->columnCount(), 0);
    // Opening an SQLite file creates it: its absence shows that nothing was opened.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(harness.shows_not_connected());
}

void TestWindowDatabaseStates::profile_lacking_what_its_type_needs_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("named");

    const QByteArray server = R"("host": "127.0.0.1", "port": 5432, "database": "d", "username": "u", "password": "p")";
    const auto with = [](const QByteArray &members) { return "{" + members + "}"; };
    QTest::newRow("SQLite without file") << with(R"("type": "SQLite", "name": "n")") << "\"file\"";
    QTest::newRow("SQLite file not a text") << with(R"("type": "SQLite", "name": "n", "file": 7)") << "\"file\"";
    QTest::newRow("MySQL without host") << with(
        R"("type": "MySQL", "name": "n", "port": 3306, "database": "d", "username": "u", "password": "p")")
                                        << "\"host\"";
    QTest::newRow("MySQL without port") << with(
        R"("type": "MySQL", "name": "n", "host": "h", "database": "d", "username": "u", "password": "p")")
                                        << "\"port\"";
    QTest::newRow("PostgreSQL port as text") << with(
        R"("type": "PostgreSQL", "name": "n", "host": "h", "port": "5432", "database": "d", "username": "u", "password": "p")")
                                             << "\"port\"";
    QTest::newRow("PostgreSQL port 0") << with(
        R"("type": "PostgreSQL", "name": "n", "host": "h", "port": 0, "database": "d", "username": "u", "password": "p")")
                                       << "\"port\"";
    QTest::newRow("PostgreSQL port beyond 65535") << with(
        R"("type": "PostgreSQL", "name": "n", "host": "h", "port": 4294972728, "database": "d", "username": "u", "password": "p")")
                                                  << "\"port\"";
    QTest::newRow("PostgreSQL without database")
        << with(R"("type": "PostgreSQL", "name": "n", "host": "h", "port": 5432, "username": "u", "password": "p")")
        << "\"database\"";
    QTest::newRow("MySQL without username")
        << with(R"("type": "MySQL", "name": "n", "host": "h", "port": 3306, "database": "d", "password": "p")")
        << "\"username\"";
    QTest::newRow("no type") << with(R"("name": "n", "file": "x.db")") << "\"type\"";
    QTest::newRow("type not a text") << with(R"("type": 3, "name": "n", "file": "x.db")") << "\"type\"";
    QTest::newRow("unknown type") << with(R"("type": "Oracle", "name": "n", )" + server) << "\"Oracle\"";
    QTest::newRow("type in other letter case")
        << with(R"("type": "sqlite", "name": "n", "file": "x.db")") << "\"sqlite\"";
}

void TestWindowDatabaseStates::profile_lacking_what_its_type_needs()
{
    QFETCH(QByteArray, profile);
    QFETCH(QString, named);
    TestHome home;
    home.write_connections("[\n" + profile + "\n]");
    ModalAnswerer answerer;
    BrantockWindow window;
    QCOMPARE(window.connections.size(), 1);
    window.connect_btn->click();
    QCOMPARE(answerer.count(), 1);
    const ModalRecord box = answerer.last();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QStringLiteral("Connection Error"));
    QVERIFY2(box.text.startsWith(QStringLiteral("Failed to connect:\n")) && box.text.contains(named),
             qPrintable(box.text));
    QCOMPARE(box.parent.data(), &window);
    QVERIFY(!window.current_connection);
    QCOMPARE(window.status_label->text(), QStringLiteral("Not connected"));
    QVERIFY(window.connect_btn->isEnabled());
    QVERIFY(!window.disconnect_btn->isEnabled());
}

void TestWindowDatabaseStates::connect_again_after_a_failed_connect()
{
    const QString good = file(QStringLiteral("retry.db"));
    WindowUnderTest harness({sqlite_profile(QStringLiteral("bad"), file(QStringLiteral("missing/bad.db"))),
                             sqlite_profile(QStringLiteral("good"), good)});
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList{FAILED_TO_CONNECT + "unable to open database file"});
    QVERIFY(harness.shows_not_connected());
    harness.select_profile(1);
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    QVERIFY(harness.shows_connected(QStringLiteral("good")));
}

void TestWindowDatabaseStates::connect_creates_a_missing_sqlite_file()
{
    const QString path = file(QStringLiteral("created-on-connect.db"));
    WindowUnderTest harness({sqlite_profile(QStringLiteral("fresh"), path)});
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    QVERIFY(harness.shows_connected(QStringLiteral("fresh")));
    QCOMPARE(harness.window().table_list->rowCount(), 0);
    QVERIFY(QFileInfo::exists(path));
}

void TestWindowDatabaseStates::listing_fails_right_after_connect()
{
    // A file that is not empty but holds no SQLite database opens; its first statement fails.
    const QString path = file(QStringLiteral("not-a-database.db"));
    QFile junk(path);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'j'));
    junk.close();
    WindowUnderTest harness({sqlite_profile(QStringLiteral("junk"), path)});
    const QString listing_failed
        = QStringLiteral("warning | Error | Failed to retrieve tables:\nfile is not a database");
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList{listing_failed});
    QVERIFY(harness.shows_connected(QStringLiteral("junk")));
    harness.click(QStringLiteral("refresh_btn"));
    QCOMPARE(harness.take_boxes(), QStringList{listing_failed});
    QVERIFY(harness.shows_connected(QStringLiteral("junk")));
    QCOMPARE(junk.size(), 4096);
}

void TestWindowDatabaseStates::selector_change_disconnects_and_keeps_grids()
{
    const QString first = file(QStringLiteral("selector-a.db"));
    const QString second = file(QStringLiteral("selector-b.db"));
    WindowUnderTest harness({sqlite_profile(QStringLiteral("a"), first), sqlite_profile(QStringLiteral("b"), second)});
    BrantockWindow &window = harness.window();
    harness.click(QStringLiteral("connect_btn"));
    harness.execute(QStringLiteral("CREATE TABLE t (id INTEGER)"));
    harness.execute(QStringLiteral("INSERT INTO t VALUES (1) RETURNING id"));
    harness.click(QStringLiteral("refresh_btn"));
    QVERIFY(harness.double_click_table(QStringLiteral("t")));
    window.tabs->setCurrentIndex(1);
    QCOMPARE(harness.take_boxes(),
             (QStringList{success("Query executed successfully"), success("Query returned 1 rows")}));
    const QList<QStringList> results = grid_rows(window.results_table);
    const QList<QStringList> browsed = grid_rows(window.browser_table);
    QCOMPARE(results, (QList<QStringList>{{"1"}}));
    QCOMPARE(browsed, (QList<QStringList>{{"1"}}));

    harness.select_profile(1);
    QCOMPARE(harness.take_boxes(), QStringList());
    QVERIFY(harness.shows_not_connected());
    QCOMPARE(window.table_list->rowCount(), 0);
    QCOMPARE(grid_rows(window.results_table), results);
    QCOMPARE(grid_rows(window.browser_table), browsed);
    QCOMPARE(window.tabs->currentIndex(), 1);
    // No connect follows on its own, and the insert that was never committed is gone.
    QVERIFY(!QFileInfo::exists(second));
    auto check = open_sqlite(first);
    auto cursor = check->cursor();
    cursor->execute(QStringLiteral("SELECT count(*) FROM t"));
    QCOMPARE(cursor->fetchall(), std::vector<ResultRow>{{"0"}});
}

void TestWindowDatabaseStates::same_name_keeps_connection_and_refresh_uses_selected_type()
{
    ConnectionProfile server;
    server.set_text("type", POSTGRES_TYPE);
    server.set_text("name", QStringLiteral("twin"));
    server.set_text("host", QStringLiteral("127.0.0.1"));
    server.set_integer("port", 1);
    server.set_text("database", QStringLiteral("d"));
    server.set_text("username", QStringLiteral("u"));
    server.set_password(QStringLiteral("p"));
    WindowUnderTest harness({sqlite_profile(QStringLiteral("twin"), file(QStringLiteral("twin.db"))), server});
    harness.click(QStringLiteral("connect_btn"));
    harness.execute(QStringLiteral("CREATE TABLE kept (a INTEGER)"));
    harness.click(QStringLiteral("refresh_btn"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query executed successfully")});
    QCOMPARE(harness.table_names(), QStringList{"kept"});

    harness.select_profile(1);
    QVERIFY(harness.shows_connected(QStringLiteral("twin")));
    harness.click(QStringLiteral("refresh_btn"));
    QCOMPARE(harness.take_boxes(),
             QStringList{"warning | Error | Failed to retrieve tables:\nno such table: pg_tables"});
    QVERIFY(harness.shows_connected(QStringLiteral("twin")));
    QCOMPARE(harness.table_names(), QStringList{"kept"});
    harness.click(QStringLiteral("disconnect_btn"));
    QVERIFY(harness.shows_not_connected());
}

void TestWindowDatabaseStates::refresh_with_no_profile_selected()
{
    // Only a profile with an empty name, connected and then deleted as the last one, leaves a
    // connection open while nothing is selected: clearing the selector changes no text.
    WindowUnderTest harness({sqlite_profile(QString(), file(QStringLiteral("unnamed.db")))});
    BrantockWindow &window = harness.window();
    harness.click(QStringLiteral("connect_btn"));
    QVERIFY(harness.shows_connected(QString()));
    harness.answerer().press(QMessageBox::Yes);
    harness.click(QStringLiteral("del_conn_btn"));
    QCOMPARE(window.connection_combo->currentIndex(), -1);
    QVERIFY(window.current_connection);
    harness.take_boxes();

    harness.click(QStringLiteral("refresh_btn"));
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(QStringLiteral("warning | Error | Failed to retrieve tables:\n"))
                 && boxes[0].size() > QStringLiteral("warning | Error | Failed to retrieve tables:\n").size(),
             qPrintable(boxes[0]));
    QVERIFY(window.current_connection);
    harness.click(QStringLiteral("disconnect_btn"));
    QVERIFY(harness.shows_not_connected());
}

void TestWindowDatabaseStates::close_event_disconnects_and_discards()
{
    const QString path = file(QStringLiteral("closing.db"));
    WindowUnderTest harness({sqlite_profile(QStringLiteral("closing"), path)});
    harness.click(QStringLiteral("connect_btn"));
    harness.execute(QStringLiteral("CREATE TABLE t (id INTEGER)"));
    harness.execute(QStringLiteral("INSERT INTO t VALUES (1) RETURNING id"));
    harness.take_boxes();
    QVERIFY(harness.window().close());
    QCOMPARE(harness.take_boxes(), QStringList());
    QVERIFY(harness.shows_not_connected());
    auto check = open_sqlite(path);
    auto cursor = check->cursor();
    cursor->execute(QStringLiteral("SELECT count(*) FROM t"));
    QCOMPARE(cursor->fetchall(), std::vector<ResultRow>{{"0"}});
}

void TestWindowDatabaseStates::statement_trimming_data()
{
    QTest::addColumn<QString>("editor_text");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QList<QStringList>>("grid");

    const QString empty = QStringLiteral("warning | Error | Query is empty");
    QTest::newRow("empty editor") << QString() << empty << QList<QStringList>();
    QTest::newRow("only white space of every kind")
        << QStringLiteral(" \t\n\v\f\r\u001C\u001D\u001E\u001F\u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029"
                          "\u202F\u205F\u3000")
        << empty << QList<QStringList>();
    QTest::newRow("separators and Unicode spaces around the statement")
        << QStringLiteral("\u001C\u001D\u3000\u2028 SELECT 'a' AS v \u0085\u00A0\u1680\u2000\u200A\u202F\u205F\u2029"
                          "\u001E\u001F\t\n\v\f\r")
        << success("Query returned 1 rows") << QList<QStringList>{{"a"}};
    QTest::newRow("inside kept, trailing semicolon and comment passed on")
        << QStringLiteral("\n  SELECT '\u001C  x \u3000' AS v;  -- trailing comment\n\n")
        << success("Query returned 1 rows") << QList<QStringList>{{"\u001C  x \u3000"}};
}

void TestWindowDatabaseStates::statement_trimming()
{
    QFETCH(QString, editor_text);
    QFETCH(QString, box);
    QFETCH(QList<QStringList>, grid);
    WindowUnderTest harness({sqlite_profile(QStringLiteral("trim"), file(QStringLiteral("trim.db")))});
    harness.click(QStringLiteral("connect_btn"));
    harness.execute(editor_text);
    QCOMPARE(harness.take_boxes(), QStringList{box});
    QCOMPARE(grid_rows(harness.window().results_table), grid);
}

void TestWindowDatabaseStates::whole_text_runs_despite_selection()
{
    WindowUnderTest harness({sqlite_profile(QStringLiteral("sel"), file(QStringLiteral("selection.db")))});
    BrantockWindow &window = harness.window();
    harness.click(QStringLiteral("connect_btn"));
    window.query_edit->setPlainText(QStringLiteral("SELECT 1 AS a, 2 AS b"));
    QTextCursor cursor = window.query_edit->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(8, QTextCursor::KeepAnchor);
    window.query_edit->setTextCursor(cursor);
    harness.click(QStringLiteral("execute_btn"));
    QCOMPARE(harness.take_boxes(), QStringList{success("Query returned 1 rows")});
    QCOMPARE(grid_headers(window.results_table), (QStringList{"a", "b"}));

    // Characters outside the white-space set are not trimmed and reach SQLite, which refuses them.
    for (const QString &lead : {QStringLiteral("\u200B"), QStringLiteral("\u180E")}) {
        harness.execute(lead + QStringLiteral("SELECT 1"));
        const QStringList boxes = harness.take_boxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith(QStringLiteral("critical | Query Error | Failed to execute query:\n")),
                 qPrintable(boxes[0]));
    }
}

void TestWindowDatabaseStates::failed_browse_keeps_grid_and_tab()
{
    WindowUnderTest harness({sqlite_profile(QStringLiteral("browse"), file(QStringLiteral("browse.db")))});
    BrantockWindow &window = harness.window();
    harness.click(QStringLiteral("connect_btn"));
    harness.execute(QStringLiteral("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (4)"));
    harness.click(QStringLiteral("refresh_btn"));
    QVERIFY(harness.double_click_table(QStringLiteral("t")));
    QCOMPARE(grid_rows(window.browser_table), (QList<QStringList>{{"4"}}));
    harness.take_boxes();

    // A name edited in place in the list is what the next double-click browses.
    window.table_list->item(0, 0)->setText(QStringLiteral("nope"));
    window.tabs->setCurrentIndex(0);
    QVERIFY(harness.double_click_table(QStringLiteral("nope")));
    // The browse names the table in the schema the list was read from, and SQLite says so.
    QCOMPARE(harness.take_boxes(), QStringList{"warning | Error | Failed to browse table:\nno such table: main.nope"});
    QCOMPARE(grid_rows(window.browser_table), (QList<QStringList>{{"4"}}));
    QCOMPARE(grid_headers(window.browser_table), QStringList{"a"});
    QCOMPARE(window.tabs->currentIndex(), 0);
    QVERIFY(harness.shows_connected(QStringLiteral("browse")));
}

QTEST_MAIN(TestWindowDatabaseStates)
#include "test_window_database_states.moc"
