// The main window as built: widget tree, texts and settings, the profile selector's rebuild rules,
// and the dark theme as the widgets end up painted.

#include "modal_answerer.h"
#include "test_home.h"

#include "editor/sql_highlighter.h"
#include "ui/brantock_window.h"
#include "ui/dark_theme.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

namespace {

ConnectionProfile sqlite_profile(const QString &name)
{
    ConnectionProfile profile;
    profile.set_text("type", QStringLiteral("SQLite"));
    profile.set_text("name", name);
    profile.set_text("file", QString());
    return profile;
}

template<typename T>
T *child(const QWidget &parent, const char *name)
{
    return parent.findChild<T *>(QString::fromLatin1(name));
}

QStringList items(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void frame_and_texts();
    void widget_tree_order();
    void start_up_state_data();
    void start_up_state();
    void rebuild_selection_data();
    void rebuild_selection();
    void clear_button_empties_editor();
    void theme_rules_in_order();
    void theme_reaches_widgets_and_boxes();
};

void TestMainWindow::frame_and_texts()
{
    TestHome home;
    BrantockWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Grellnor v1.0.0"));
    QCOMPARE(window.geometry(), QRect(100, 100, 1200, 800));

    auto *header = child<QLabel>(window, "header");
    QVERIFY(header);
    QCOMPARE(header->text(), QStringLiteral("\U0001F480 Grellnor \U0001F480"));
    QCOMPARE(header->alignment(), Qt::AlignCenter);
    QCOMPARE(header->font().family(), QStringLiteral("Courier"));
    QCOMPARE(header->font().pointSize(), 16);
    QVERIFY(header->font().bold());

    const QList<std::pair<const char *, const char *>> buttons{
        {"new_conn_btn", "New"},    {"edit_conn_btn", "Edit"},        {"del_conn_btn", "Delete"},
        {"connect_btn", "Connect"}, {"disconnect_btn", "Disconnect"}, {"refresh_btn", "Refresh Tables"},
        {"execute_btn", "Execute"}, {"clear_btn", "Clear"},           {"export_csv_btn", "Export to CSV"}};
    for (const auto &[name, text] : buttons) {
        auto *button = child<QPushButton>(window, name);
        QVERIFY2(button, name);
        QCOMPARE(button->text(), QString::fromUtf8(text));
    }
    QVERIFY(window.connect_btn->isEnabled());
    QVERIFY(!window.disconnect_btn->isEnabled());

    QCOMPARE(window.status_label->text(), QStringLiteral("Not connected"));
    QCOMPARE(window.status_label->styleSheet(), QStringLiteral("color: #ff6b6b; font-weight: bold;"));

    QCOMPARE(window.table_list->rowCount(), 0);
    QCOMPARE(window.table_list->columnCount(), 1);
    QCOMPARE(window.table_list->horizontalHeaderItem(0)->text(), QStringLiteral("Tables"));
    QCOMPARE(window.table_list->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);

    QCOMPARE(window.tabs->count(), 3);
    QCOMPARE(window.tabs->tabText(0), QStringLiteral("Query"));
    QCOMPARE(window.tabs->tabText(1), QStringLiteral("Results"));
    QCOMPARE(window.tabs->tabText(2), QStringLiteral("Table Browser"));
    QCOMPARE(window.tabs->currentIndex(), 0);

    QCOMPARE(window.query_edit->placeholderText(), QStringLiteral("Enter your SQL query here..."));
    QCOMPARE(window.query_edit->font().family(), QStringLiteral("Courier"));
    QCOMPARE(window.query_edit->font().pointSize(), 10);
    QVERIFY(!window.query_edit->font().bold());
    QVERIFY(window.highlighter);
    QCOMPARE(window.highlighter->parent(), window.query_edit->document());

    for (QTableWidget *grid : {window.results_table, window.browser_table}) {
        QCOMPARE(grid->rowCount(), 0);
        QCOMPARE(grid->columnCount(), 0);
    }
    auto *footer = child<QLabel>(window, "footer");
    QVERIFY(footer);
    QVERIFY(footer->text().contains(QStringLiteral("1.0.0")));
    QVERIFY(footer->text().contains(QStringLiteral("Vostrane")));
    QCOMPARE(footer->styleSheet(), QStringLiteral("color: #666; font-style: italic;"));
    QVERIFY(!window.menuWidget());
}

void TestMainWindow::widget_tree_order()
{
    TestHome home;
    BrantockWindow window;
    window.show();
    auto *main_layout = qobject_cast<QVBoxLayout *>(window.centralWidget()->layout());
    QVERIFY(main_layout);
    QCOMPARE(main_layout->count(), 5);
    QCOMPARE(main_layout->itemAt(0)->widget()->objectName(), QStringLiteral("header"));
    QCOMPARE(main_layout->itemAt(1)->layout()->objectName(), QStringLiteral("conn_layout"));
    QCOMPARE(main_layout->itemAt(2)->widget(), window.status_label);
    QCOMPARE(main_layout->itemAt(3)->widget()->objectName(), QStringLiteral("splitter"));
    QCOMPARE(main_layout->itemAt(4)->widget()->objectName(), QStringLiteral("footer"));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(main_layout->stretch(i), 0);

    auto *conn_layout = main_layout->itemAt(1)->layout();
    QCOMPARE(qobject_cast<QLabel *>(conn_layout->itemAt(0)->widget())->text(), QStringLiteral("Connection:"));
    QCOMPARE(conn_layout->itemAt(1)->widget(), window.connection_combo);
    QCOMPARE(static_cast<QHBoxLayout *>(conn_layout)->stretch(1), 1);
    QCOMPARE(conn_layout->itemAt(6)->widget(), window.disconnect_btn);

    auto *splitter = child<QSplitter>(window, "splitter");
    QCOMPARE(splitter->orientation(), Qt::Horizontal);
    QCOMPARE(splitter->widget(1), window.tabs);
    const QList<int> sizes = splitter->sizes();
    QCOMPARE(sizes.size(), 2);
    // The two panes share the splitter 300 : 900 (Qt scales them to the width actually given).
    QVERIFY2(qAbs(sizes[0] * 3 - sizes[1]) <= 6, qPrintable(QStringLiteral("%1 %2").arg(sizes[0]).arg(sizes[1])));
}

void TestMainWindow::start_up_state_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("current");
    QTest::newRow("no file") << QByteArray() << QStringList{} << -1;
    QTest::newRow("empty list") << QByteArray("[]") << QStringList{} << -1;
    QTest::newRow("profiles in file order")
        << sqlite_profiles_json({"Zeta", "alpha", "Zeta", "zeta"}) << QStringList{"Zeta", "alpha", "Zeta", "zeta"} << 0;
}

void TestMainWindow::start_up_state()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    QFETCH(int, current);
    TestHome home;
    if (!file.isEmpty())
        home.write_connections(file);
    BrantockWindow window;
    QCOMPARE(items(window.connection_combo), expected);
    QCOMPARE(window.connection_combo->currentIndex(), current);
    QVERIFY(!window.connection_combo->isEditable());
}

void TestMainWindow::rebuild_selection_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("text_changes");

    QTest::newRow("selected name still there moves with it")
        << QStringList{"A", "B", "C"} << 2 << QStringList{"C", "A", "B"} << 0 << 2;
    QTest::newRow("selected name gone selects first") << QStringList{"A", "B"} << 1 << QStringList{"A", "X"} << 0 << 2;
    QTest::newRow("list emptied selects nothing") << QStringList{"A"} << 0 << QStringList{} << -1 << 1;
    QTest::newRow("nothing selected before selects first") << QStringList{} << -1 << QStringList{"N"} << 0 << 1;
    QTest::newRow("duplicate names select the first of them")
        << QStringList{"D", "D", "E"} << 1 << QStringList{"D", "D", "E"} << 0 << 2;
    QTest::newRow("names differing in case are different")
        << QStringList{"a", "A"} << 1 << QStringList{"a", "A"} << 1 << 3;
}

void TestMainWindow::rebuild_selection()
{
    QFETCH(QStringList, before);
    QFETCH(int, selected);
    QFETCH(QStringList, after);
    QFETCH(int, expected);
    QFETCH(int, text_changes);
    TestHome home;
    home.write_connections(sqlite_profiles_json(before));
    BrantockWindow window;
    window.connection_combo->setCurrentIndex(selected);

    window.connections.clear();
    for (const QString &name : after)
        window.connections.append(sqlite_profile(name));
    QSignalSpy changes(window.connection_combo, &QComboBox::currentTextChanged);
    window.update_connection_combo();
    QCOMPARE(items(window.connection_combo), after);
    QCOMPARE(window.connection_combo->currentIndex(), expected);
    // Each change of the text reaches the handler, which is how a rebuild closes a connection.
    QCOMPARE(changes.count(), text_changes);
}

void TestMainWindow::clear_button_empties_editor()
{
    TestHome home;
    BrantockWindow window;
    window.query_edit->setPlainText(QStringLiteral("SELECT 1"));
    child<QPushButton>(window, "clear_btn")->click();
    QVERIFY(window.query_edit->toPlainText().isEmpty());
    QVERIFY(!window.query_edit->document()->isUndoAvailable());
}

void TestMainWindow::theme_rules_in_order()
{
    const QStringList expected{"QMainWindow, QDialog",
                               "QWidget",
                               "QPushButton",
                               "QPushButton:hover",
                               "QPushButton:pressed",
                               "QPushButton:disabled",
                               "QLineEdit, QTextEdit, QSpinBox, QComboBox",
                               "QLineEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus",
                               "QTableWidget",
                               "QTableWidget::item",
                               "QTableWidget::item:selected",
                               "QHeaderView::section",
                               "QTabWidget::pane",
                               "QTabBar::tab",
                               "QTabBar::tab:selected",
                               "QTabBar::tab:hover",
                               "QGroupBox",
                               "QGroupBox::title",
                               "QLabel",
                               "QCheckBox",
                               "QProgressBar",
                               "QProgressBar::chunk",
                               "QMenuBar",
                               "QMenuBar::item:selected",
                               "QMenu",
                               "QMenu::item:selected",
                               "QComboBox QAbstractItemView"};
    QStringList selectors;
    const QRegularExpression rule(QStringLiteral(R"(\n([^\n{]+) \{\n((?:    [^\n]+;\n)+)\})"));
    for (auto it = rule.globalMatch(DARK_THEME); it.hasNext();)
        selectors << it.next().captured(1);
    QCOMPARE(selectors, expected);
    QVERIFY(DARK_THEME.startsWith(u'\n'));
    QVERIFY(DARK_THEME.contains(QStringLiteral("QPushButton:disabled {\n    background-color: #222;\n"
                                               "    color: #666;\n    border-color: #333;\n}")));
    QVERIFY(DARK_THEME.contains(QStringLiteral("QComboBox QAbstractItemView {\n    background-color: #2d2d2d;\n"
                                               "    color: #e0e0e0;\n    selection-background-color: #4d4d4d;\n"
                                               "    border: 2px solid #444;\n}")));
}

void TestMainWindow::theme_reaches_widgets_and_boxes()
{
    TestHome home;
    BrantockWindow window;
    QCOMPARE(window.styleSheet(), DARK_THEME);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Own sheets win over the window's label rule.
    QCOMPARE(window.status_label->palette().color(QPalette::WindowText), QColor("#ff6b6b"));
    QCOMPARE(child<QLabel>(window, "footer")->palette().color(QPalette::WindowText), QColor("#666666"));
    QCOMPARE(child<QLabel>(window, "header")->palette().color(QPalette::WindowText), QColor("#e0e0e0"));
    QCOMPARE(window.disconnect_btn->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor("#666666"));

    // A message box parented to the window inherits the sheet.
    ModalAnswerer answerer;
    QColor box_background;
    QTimer::singleShot(0, &window, [&] {
        QWidget *box = QApplication::activeModalWidget();
        if (box)
            box_background = box->grab().toImage().pixelColor(2, 2);
    });
    QMessageBox::information(&window, QStringLiteral("T"), QStringLiteral("text"));
    QCOMPARE(answerer.count(), 1);
    if (box_background.isValid())
        QCOMPARE(box_background, QColor("#1a1a1a"));

    const QImage shot = window.grab().toImage();
    QCOMPARE(shot.pixelColor(5, 5), QColor("#1a1a1a"));
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
