// The window and the dialog for a user without a mouse and for a screen reader: Tab leaves every
// grid in a sensible order while arrows, F2 and typing still work inside it; Return and Enter on a
// table name browse it once, as a double-click does; Connect and Disconnect pressed from the
// keyboard hand the focus to each other; every input control has a name of its own, from the label
// beside it, as Qt's accessibility layer reports it, and the status line by its text; and every
// line of the editor reads left to right. Keys go through Qt's real event path, into a real SQLite
// file.

#include "support/scratch_database.h"
#include "support/window_under_test.h"

#include "ui/connection_dialog.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>
#include <utility>

namespace {

const QString PROFILE = QStringLiteral("birdwatch");

// The window over one SQLite profile holding two small tables, connected, active, with no box left.
struct ConnectedWindow
{
    ScratchDatabase db{QStringLiteral("SQLite")};
    std::unique_ptr<WindowUnderTest> harness;

    bool open()
    {
        if (!db.failure().isEmpty()
            || !db.run({QStringLiteral("CREATE TABLE birds (name TEXT, seen INTEGER)"),
                        QStringLiteral("INSERT INTO birds VALUES ('wren', 3), ('kite', 1)"),
                        QStringLiteral("CREATE TABLE places (spot TEXT)")})
                    .isEmpty())
            return false;
        harness = std::make_unique<WindowUnderTest>(QList<ConnectionProfile>{db.profile(PROFILE)});
        harness->click(QStringLiteral("connect_btn"));
        harness->take_boxes();
        window().activateWindow();
        return harness->shows_connected(PROFILE) && QTest::qWaitForWindowActive(&window());
    }
    BrantockWindow &window() { return harness->window(); }
    int row_of(const QString &table) const { return harness->table_names().indexOf(table); }
};

// Whether a cell editor of `view` has the focus (the view's own state is not public).
bool editing(const QAbstractItemView *view)
{
    QWidget *focus = QApplication::focusWidget();
    return focus && focus != view && view->isAncestorOf(focus);
}

QString name_of(const QObject *object)
{
    return object ? object->objectName() : QStringLiteral("(none)");
}

// What a screen reader is told about a control: its accessible name and the texts of the labels
// that the labelled-by relation points to.
struct Spoken
{
    QString name;
    QStringList labels;
};

Spoken spoken(QWidget *widget)
{
    Spoken result;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface)
        return result;
    result.name = iface->text(QAccessible::Name);
    const auto relations = iface->relations(QAccessible::Label);
    for (const auto &[label, relation] : relations)
        result.labels << label->text(QAccessible::Name);
    return result;
}

// Every control a user can reach with Tab, in `root`, that is shown.
QList<QWidget *> reachable_controls(QWidget *root)
{
    QList<QWidget *> controls;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(root) || !(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy())
            continue;
        if (qobject_cast<QLineEdit *>(widget) && qobject_cast<QAbstractSpinBox *>(widget->parentWidget()))
            continue; // the spin box's own editor; the spin box is the control
        controls << widget;
    }
    return controls;
}

} // namespace

class TestKeyboardAndNames : public QObject
{
    Q_OBJECT

private slots:
    void tab_leaves_every_grid_data();
    void tab_leaves_every_grid();
    void keys_still_work_inside_a_grid_data();
    void keys_still_work_inside_a_grid();
    void connect_and_disconnect_hand_over_the_focus();
    void return_browses_a_table_name_data();
    void return_browses_a_table_name();
    void return_in_a_cell_editor_only_commits_it();
    void window_controls_named_by_their_labels_data();
    void window_controls_named_by_their_labels();
    void no_two_window_controls_sound_alike();
    void dialog_fields_named_by_their_labels_data();
    void dialog_fields_named_by_their_labels();
    void status_line_is_named_by_its_text();
    void editor_lines_run_left_to_right_data();
    void editor_lines_run_left_to_right();
};

void TestKeyboardAndNames::tab_leaves_every_grid_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<int>("tab_index"); // the tab to show first, -1 for the table list
    QTest::addColumn<QString>("after_tab");
    QTest::addColumn<QString>("after_backtab");

    // Connected, so Disconnect is the enabled one of the pair before the table list.
    QTest::newRow("table list") << "table_list" << -1 << "refresh_btn"
                                << "disconnect_btn";
    QTest::newRow("Results grid") << "results_table" << 1 << "export_csv_btn"
                                  << "qt_tabwidget_tabbar";
    // The last control of the window: Tab goes round to the first one.
    QTest::newRow("Table Browser grid") << "browser_table" << 2 << "connection_combo"
                                        << "qt_tabwidget_tabbar";
}

void TestKeyboardAndNames::tab_leaves_every_grid()
{
    QFETCH(QString, grid);
    QFETCH(int, tab_index);
    QFETCH(QString, after_tab);
    QFETCH(QString, after_backtab);

    ConnectedWindow connected;
    QVERIFY(connected.open());
    BrantockWindow &window = connected.window();
    if (tab_index >= 0) {
        window.tabs->setCurrentIndex(tab_index);
        // Two rows of cells, so a Tab that walked the cells would have somewhere to go.
        auto *table = window.findChild<QTableWidget *>(grid);
        table->setRowCount(2);
        table->setColumnCount(2);
    }
    auto *view = window.findChild<QTableWidget *>(grid);
    QVERIFY(view);
    QVERIFY(!view->tabKeyNavigation());

    view->setFocus(Qt::TabFocusReason);
    view->setCurrentCell(0, 0);
    QCOMPARE(name_of(QApplication::focusWidget()), grid);
    QTest::keyClick(view, Qt::Key_Tab);
    QCOMPARE(name_of(QApplication::focusWidget()), after_tab);

    view->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(name_of(QApplication::focusWidget()), after_backtab);
    QCOMPARE(view->currentRow(), 0);
}

void TestKeyboardAndNames::keys_still_work_inside_a_grid_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("typed"); // typed after the key, empty for none
    QTest::addColumn<int>("row"); // the current cell afterwards
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<QString>("cell_text"); // the first cell's text after Return

    QTest::newRow("Right moves a cell") << int(Qt::Key_Right) << "" << 0 << 1 << false << "a";
    QTest::newRow("Down moves a row") << int(Qt::Key_Down) << "" << 1 << 0 << false << "a";
    // F2 opens the editor with the whole text selected, so typing replaces it.
    QTest::newRow("F2 edits") << int(Qt::Key_F2) << "z" << 0 << 0 << true << "z";
    QTest::newRow("typing edits") << int(Qt::Key_Q) << "r" << 0 << 0 << true << "qr";
}

void TestKeyboardAndNames::keys_still_work_inside_a_grid()
{
    QFETCH(int, key);
    QFETCH(QString, typed);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(bool, editing);
    QFETCH(QString, cell_text);

    WindowUnderTest harness({});
    BrantockWindow &window = harness.window();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.tabs->setCurrentIndex(1);
    QTableWidget *grid = window.results_table;
    grid->setRowCount(2);
    grid->setColumnCount(2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            grid->setItem(r, c, new QTableWidgetItem(QString(QChar(u'a' + 2 * r + c))));
    grid->setFocus(Qt::TabFocusReason);
    grid->setCurrentCell(0, 0);

    QTest::keyClick(grid, Qt::Key(key), Qt::NoModifier, key == Qt::Key_Q ? 'q' : 0);
    QTest::keyClicks(QApplication::focusWidget(), typed);
    QCOMPARE(grid->currentRow(), row);
    QCOMPARE(grid->currentColumn(), column);
    QCOMPARE(::editing(grid), editing);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The delegate commits an edit from the event loop.
    QTRY_COMPARE(grid->item(0, 0)->text(), cell_text);
    QVERIFY(!::editing(grid));
}

void TestKeyboardAndNames::connect_and_disconnect_hand_over_the_focus()
{
    ScratchDatabase db(QStringLiteral("SQLite"));
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    QVERIFY(db.run({QStringLiteral("CREATE TABLE t (x)")}).isEmpty());
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Space on the focused Connect disables it: the focus goes to Disconnect, and back again.
    window.connect_btn->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.connect_btn, Qt::Key_Space);
    QVERIFY(harness.shows_connected(PROFILE));
    QCOMPARE(name_of(QApplication::focusWidget()), QStringLiteral("disconnect_btn"));
    QTest::keyClick(window.disconnect_btn, Qt::Key_Space);
    QVERIFY(harness.shows_not_connected());
    QCOMPARE(name_of(QApplication::focusWidget()), QStringLiteral("connect_btn"));

    // A disconnect the user did not make from the button leaves the focus where it is.
    QTest::keyClick(window.connect_btn, Qt::Key_Space);
    window.query_edit->setFocus(Qt::TabFocusReason);
    window.disconnect_database();
    QCOMPARE(name_of(QApplication::focusWidget()), QStringLiteral("query_edit"));
    QVERIFY(harness.take_boxes().isEmpty());
}

void TestKeyboardAndNames::return_browses_a_table_name_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("by_double_click");

    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << false;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false;
    QTest::newRow("double-click, for comparison") << 0 << 0 << true;
}

void TestKeyboardAndNames::return_browses_a_table_name()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, by_double_click);

    ConnectedWindow connected;
    QVERIFY(connected.open());
    BrantockWindow &window = connected.window();
    WindowUnderTest &harness = *connected.harness;
    const auto press = [&](const QString &table) {
        if (by_double_click)
            return harness.double_click_table(table);
        window.table_list->setFocus(Qt::TabFocusReason);
        window.table_list->setCurrentCell(connected.row_of(table), 0);
        QTest::keyClick(window.table_list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        return true;
    };

    QVERIFY(press(QStringLiteral("birds")));
    QCOMPARE(window.tabs->currentIndex(), 2);
    QCOMPARE(window.browser_table->rowCount(), 2);
    QCOMPARE(window.browser_table->horizontalHeaderItem(1)->text(), QStringLiteral("seen"));
    QVERIFY(harness.take_boxes().isEmpty());
    // The list entry is left as it was: no editor opened by the key, the name unchanged.
    QCOMPARE(harness.table_names(), QStringList({QStringLiteral("birds"), QStringLiteral("places")}));
    if (!by_double_click) {
        QVERIFY(!editing(window.table_list));
        QCOMPARE(name_of(QApplication::focusWidget()), QStringLiteral("table_list"));
    }

    // A name edited into one that does not exist: exactly one browse, so exactly one warning.
    window.table_list->item(connected.row_of(QStringLiteral("places")), 0)->setText(QStringLiteral("gone"));
    QVERIFY(press(QStringLiteral("gone")));
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(QStringLiteral("warning | Error | Failed to browse table:\n")), qPrintable(boxes[0]));
    QCOMPARE(window.browser_table->rowCount(), 2);
}

void TestKeyboardAndNames::return_in_a_cell_editor_only_commits_it()
{
    ConnectedWindow connected;
    QVERIFY(connected.open());
    BrantockWindow &window = connected.window();
    window.table_list->setFocus(Qt::TabFocusReason);
    window.table_list->setCurrentCell(connected.row_of(QStringLiteral("birds")), 0);
    QTest::keyClick(window.table_list, Qt::Key_F2);
    QVERIFY(editing(window.table_list));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("_x"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    QTRY_COMPARE(connected.harness->table_names().value(0), QStringLiteral("birds_x"));
    QVERIFY(!editing(window.table_list));
    QCOMPARE(window.tabs->currentIndex(), 0);
    QCOMPARE(window.browser_table->rowCount(), 0);
    QVERIFY(connected.harness->take_boxes().isEmpty());
}

void TestKeyboardAndNames::window_controls_named_by_their_labels_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name"); // empty: the control's name is its value (a combo box)
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("related"); // whether Qt reports the labelled-by relation too

    // Qt's grids report no relations at all; their name carries the label.
    QTest::newRow("profile selector") << "connection_combo"
                                      << ""
                                      << "Connection:" << true;
    QTest::newRow("table list") << "table_list"
                                << "Database Structure"
                                << "Database Structure:" << false;
    QTest::newRow("editor") << "query_edit"
                            << "SQL Query"
                            << "SQL Query:" << true;
    QTest::newRow("Results grid") << "results_table"
                                  << "Query Results"
                                  << "Query Results:" << false;
    QTest::newRow("Table Browser grid") << "browser_table"
                                        << "Table Data"
                                        << "Table Data:" << false;
}

void TestKeyboardAndNames::window_controls_named_by_their_labels()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(bool, related);

    WindowUnderTest harness({});
    auto *widget = harness.window().findChild<QWidget *>(control);
    QVERIFY(widget);
    const Spoken said = spoken(widget);
    if (!name.isEmpty())
        QCOMPARE(said.name, name);
    QCOMPARE(said.labels, related ? QStringList(label) : QStringList());
    // The label is the field's buddy, the means Qt gives the relation by.
    QLabel *label_widget = nullptr;
    for (QLabel *candidate : harness.window().findChildren<QLabel *>())
        if (candidate->text() == label)
            label_widget = candidate;
    QVERIFY(label_widget);
    QCOMPARE(label_widget->buddy(), widget);
}

void TestKeyboardAndNames::no_two_window_controls_sound_alike()
{
    ScratchDatabase db(QStringLiteral("SQLite"));
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    QHash<QWidget *, QString> heard;
    for (int tab = 0; tab < window.tabs->count(); ++tab) {
        window.tabs->setCurrentIndex(tab);
        for (QWidget *control : reachable_controls(&window)) {
            const Spoken said = spoken(control);
            QVERIFY2(!said.name.isEmpty(), qPrintable(name_of(control) + " has no name"));
            heard.insert(control, (said.labels + QStringList(said.name)).join(QLatin1Char(' ')));
        }
    }
    // Nine buttons, the selector, the table list, the tab bar, the editor and the two grids.
    QCOMPARE(heard.size(), 15);
    QStringList lines = heard.values();
    lines.removeDuplicates();
    QCOMPARE(lines.size(), heard.size());
}

void TestKeyboardAndNames::dialog_fields_named_by_their_labels_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("spoken"); // name, or "label: <text>" for a combo box

    QTest::newRow("file form") << "SQLite" << QStringList{"db_type", "conn_name", "db_file", "browse_btn", "test_btn"}
                               << QStringList{"label: Database Type:", "Connection Name", "Database File", "Browse",
                                              "Test Connection"};
    QTest::newRow("server form")
        << "PostgreSQL" << QStringList{"db_type", "conn_name", "host", "port", "database", "username", "password"}
        << QStringList{"label: Database Type:", "Connection Name", "Host", "Port", "Database", "Username", "Password"};
}

void TestKeyboardAndNames::dialog_fields_named_by_their_labels()
{
    QFETCH(QString, type);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, spoken);

    TestHome home;
    ConnectionDialog dialog(nullptr);
    dialog.db_type->setCurrentText(type);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QStringList heard;
    for (const QString &field : fields) {
        auto *widget = dialog.findChild<QWidget *>(field);
        QVERIFY2(widget, qPrintable(field));
        const Spoken said = ::spoken(widget);
        // Named by the label beside it, never by the group box around it (which Qt still lists
        // as a further label, after the field's own).
        if (qobject_cast<QComboBox *>(widget))
            heard << QStringLiteral("label: ") + said.labels.value(0);
        else
            heard << said.name;
    }
    QCOMPARE(heard, spoken);
    // Every control Tab reaches on this form is named, and no two alike.
    QStringList names;
    for (QWidget *control : reachable_controls(&dialog)) {
        const Spoken said = ::spoken(control);
        const QString line = said.labels.value(0) + QLatin1Char(' ') + said.name;
        QVERIFY2(!said.name.isEmpty(), qPrintable(name_of(control)));
        QVERIFY2(!names.contains(line), qPrintable(line));
        names << line;
    }
}

// The event that tells a screen reader of the change reaches only a live accessibility bridge,
// which this offscreen process has not; script_keyboard_and_screen_reader.sh hears it over AT-SPI.
void TestKeyboardAndNames::status_line_is_named_by_its_text()
{
    ScratchDatabase db(QStringLiteral("SQLite"));
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    QCOMPARE(spoken(window.status_label).name, QStringLiteral("Not connected"));
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(spoken(window.status_label).name, QStringLiteral("Connected to %1").arg(PROFILE));
    harness.click(QStringLiteral("disconnect_btn"));
    QCOMPARE(spoken(window.status_label).name, QStringLiteral("Not connected"));
}

void TestKeyboardAndNames::editor_lines_run_left_to_right_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("inside_from"); // two letters inside a right-to-left run, the later
    QTest::addColumn<int>("inside_to"); // one last, -1 for none (edges of a run are ambiguous)

    QTest::newRow("Hebrew string first") << QStringLiteral("'\u05E9\u05DC\u05D5\u05DD' AS he;") << 2 << 4;
    QTest::newRow("Arabic name first") << QStringLiteral("\u0645\u0631\u062D\u0628\u0627 AS ar;") << 1 << 4;
    QTest::newRow("Latin first") << QStringLiteral("SELECT '\u05E9\u05DC\u05D5\u05DD';") << 9 << 11;
    QTest::newRow("plain SQL") << QStringLiteral("SELECT 1;") << -1 << -1;
}

void TestKeyboardAndNames::editor_lines_run_left_to_right()
{
    QFETCH(QString, text);
    QFETCH(int, inside_from);
    QFETCH(int, inside_to);

    WindowUnderTest harness({});
    QTextEdit *editor = harness.window().query_edit;
    // Set whole, after a Clear, and inserted at the caret: each way of filling the editor keeps
    // the rule.
    editor->setPlainText(text);
    harness.click(QStringLiteral("clear_btn"));
    editor->setPlainText(text);
    editor->moveCursor(QTextCursor::End);
    editor->insertPlainText(QStringLiteral("\n") + text);

    QTextDocument *document = editor->document();
    QCOMPARE(document->blockCount(), 2);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QCOMPARE(block.text(), text);
        QCOMPARE(block.textDirection(), Qt::LeftToRight);
        // The line hangs from the left edge and ends at its right end, however its runs go.
        const QTextLine line = block.layout()->lineAt(0);
        QVERIFY(line.isValid());
        qreal leftmost = line.cursorToX(0);
        qreal rightmost = leftmost;
        for (int position = 0; position <= text.size(); ++position) {
            leftmost = std::min(leftmost, line.cursorToX(position));
            rightmost = std::max(rightmost, line.cursorToX(position));
        }
        // Right-aligned, the line would start far to the right in the wide editor.
        QVERIFY2(leftmost < line.naturalTextWidth() / 2, qPrintable(QString::number(leftmost)));
        QCOMPARE(line.cursorToX(text.size()), rightmost);
        // A right-to-left run keeps its own order within the line: its first letter sits right of
        // its last.
        if (inside_from >= 0)
            QVERIFY2(line.cursorToX(inside_from) > line.cursorToX(inside_to), qPrintable(text));
    }
    QCOMPARE(editor->layoutDirection(), Qt::LeftToRight);
}

QTEST_MAIN(TestKeyboardAndNames)
#include "test_keyboard_and_names.moc"
