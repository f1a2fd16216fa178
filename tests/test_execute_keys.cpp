// Running Execute from the keyboard: F5, Ctrl+Return and keypad Ctrl+Enter press Execute wherever
// the focus is in the window, with the same boxes as a click; Return and Enter alone still break
// the line in the editor. Keys go through Qt's real shortcut machinery (QTest sends the shortcut
// override first, as the platform does), into a real SQLite file.

#include "support/scratch_database.h"
#include "support/window_under_test.h"

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

namespace {

const QString PROFILE = QStringLiteral("keys");
const QString EXECUTED = QStringLiteral("information | Success | Query executed successfully");

// Puts the text into the editor with the caret at its end and the keyboard focus on `focus`.
bool prepare(WindowUnderTest &harness, const QString &text, QWidget *focus)
{
    BrantockWindow &window = harness.window();
    window.query_edit->setPlainText(text);
    window.query_edit->moveCursor(QTextCursor::End);
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    focus->setFocus();
    return QApplication::focusWidget() == focus;
}

// Presses Connect on the window's only profile; true when the window then shows the connection.
bool connect_window(WindowUnderTest &harness)
{
    harness.click(QStringLiteral("connect_btn"));
    harness.take_boxes();
    return harness.shows_connected(PROFILE);
}

bool table_exists(const ScratchDatabase &db, const QString &name)
{
    const std::vector<ResultRow> rows
        = db.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '%1'").arg(name));
    return rows.size() == 1;
}

} // namespace

class TestExecuteKeys : public QObject
{
    Q_OBJECT

private slots:
    void keys_run_execute_data();
    void keys_run_execute();
    void plain_keys_break_the_line_data();
    void plain_keys_break_the_line();
    void keys_show_the_same_boxes_as_a_click();
};

void TestExecuteKeys::keys_run_execute_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("focus_in_editor");
    QTest::newRow("F5 in the editor") << int(Qt::Key_F5) << Qt::KeyboardModifiers() << true;
    QTest::newRow("Ctrl+Return in the editor")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
    QTest::newRow("keypad Ctrl+Enter in the editor")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::KeypadModifier) << true;
    QTest::newRow("F5 in the table list") << int(Qt::Key_F5) << Qt::KeyboardModifiers() << false;
    QTest::newRow("Ctrl+Return in the table list")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
}

void TestExecuteKeys::keys_run_execute()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, focus_in_editor);
    ScratchDatabase db(SQLITE_TYPE);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    QVERIFY(connect_window(harness));

    const QString statement = QStringLiteral("CREATE TABLE from_keys (x)");
    QWidget *focus = focus_in_editor ? static_cast<QWidget *>(window.query_edit) : window.table_list;
    QVERIFY(prepare(harness, statement, focus));
    QTest::keyClick(focus, Qt::Key(key), modifiers);

    QCOMPARE(harness.take_boxes(), QStringList{EXECUTED});
    QVERIFY(table_exists(db, QStringLiteral("from_keys")));
    // The key ran the statement and nothing else: no line break, the caret where it was.
    QCOMPARE(window.query_edit->toPlainText(), statement);
    QCOMPARE(window.query_edit->textCursor().position(), int(statement.size()));
}

void TestExecuteKeys::plain_keys_break_the_line_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
}

void TestExecuteKeys::plain_keys_break_the_line()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    ScratchDatabase db(SQLITE_TYPE);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    QVERIFY(connect_window(harness));

    QVERIFY(prepare(harness, QStringLiteral("SELECT 1"), window.query_edit));
    QTest::keyClick(window.query_edit, Qt::Key(key), modifiers);
    QTest::keyClicks(window.query_edit, QStringLiteral("FROM x"));

    QCOMPARE(window.query_edit->toPlainText(), QStringLiteral("SELECT 1\nFROM x"));
    QCOMPARE(harness.take_boxes(), QStringList());
}

void TestExecuteKeys::keys_show_the_same_boxes_as_a_click()
{
    ScratchDatabase db(SQLITE_TYPE);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();

    // Not connected yet: the key gives Execute's warning, as a click would.
    QVERIFY(prepare(harness, QStringLiteral("SELECT 1"), window.query_edit));
    QTest::keyClick(window.query_edit, Qt::Key_F5);
    QCOMPARE(harness.take_boxes(), QStringList{QStringLiteral("warning | Error | Not connected to database")});

    QVERIFY(connect_window(harness));

    QVERIFY(prepare(harness, QStringLiteral("  \n\t "), window.query_edit));
    QTest::keyClick(window.query_edit, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(harness.take_boxes(), QStringList{QStringLiteral("warning | Error | Query is empty")});

    QVERIFY(prepare(harness, QStringLiteral("SELECT 7 AS seven"), window.query_edit));
    QTest::keyClick(window.query_edit, Qt::Key_F5);
    QCOMPARE(harness.take_boxes(), QStringList{QStringLiteral("information | Success | Query returned 1 rows")});
    QCOMPARE(window.tabs->currentIndex(), 1);
    QCOMPARE(window.results_table->item(0, 0)->text(), QStringLiteral("7"));

    // The Results tab is in front now; the keys still run the editor's text.
    QVERIFY(prepare(harness, QStringLiteral("SELECT no_such_column"), window.results_table));
    QTest::keyClick(window.results_table, Qt::Key_Return, Qt::ControlModifier);
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith(QStringLiteral("critical | Query Error | Failed to execute query:\n")),
             qPrintable(boxes.first()));
}

QTEST_MAIN(TestExecuteKeys)
#include "test_execute_keys.moc"
