// The profile selector's size: set by its row whatever the names, a name too long for the box
// elided there and whole in the pop-up list and in a tool tip, and the box otherwise as Qt's own.

#include "test_home.h"

#include "ui/brantock_window.h"
#include "ui/dark_theme.h"
#include "ui/profile_selector.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPushButton>
#include <QToolTip>
#include <QtTest>

namespace {

QString repeated(const QString &piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// What a tool tip request over the box shows: the tip's text, empty when it shows none.
QString tool_tip_over(QComboBox *combo)
{
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, combo->rect().center(), combo->mapToGlobal(combo->rect().center()));
    QCoreApplication::sendEvent(combo, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

class TestProfileSelector : public QObject
{
    Q_OBJECT

private slots:
    void window_width_ignores_names_data();
    void window_width_ignores_names();
    void long_name_elided_in_box_whole_elsewhere();
    void box_height_as_qt_sizes_it();
};

void TestProfileSelector::window_width_ignores_names_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::newRow("one short name") << QStringList{"Local"};
    QTest::newRow("300 letters") << QStringList{"Local", repeated(QStringLiteral("abcdefghij"), 30)};
    QTest::newRow("300 wide characters") << QStringList{repeated(QStringLiteral("\u4e2d\u6587\u540d"), 100)};
    QTest::newRow("emoji and combining marks")
        << QStringList{repeated(QStringLiteral("\U0001F480e\u0301 "), 80), QStringLiteral("x")};
    QStringList many;
    for (int i = 0; i < 2000; ++i)
        many << QStringLiteral("Server %1 of the staging cluster").arg(i);
    QTest::newRow("2,000 names") << many;
}

// However long a name, the window opens at its own width, can be narrowed to what the row needs
// without names, and keeps every button of the row inside it.
void TestProfileSelector::window_width_ignores_names()
{
    QFETCH(QStringList, names);
    TestHome without_profiles;
    BrantockWindow reference;
    reference.show();
    const int minimum_without_names = reference.minimumSizeHint().width();

    TestHome home;
    home.write_connections(sqlite_profiles_json(names));
    BrantockWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.connection_combo->count(), names.size());
    QCOMPARE(window.width(), 1200);
    QCOMPARE(window.minimumSizeHint().width(), minimum_without_names);
    QCOMPARE(window.connection_combo->minimumSizeHint(), reference.connection_combo->minimumSizeHint());

    window.resize(minimum_without_names, window.height());
    QTRY_COMPARE(window.width(), minimum_without_names);
    auto *disconnect_btn = window.findChild<QPushButton *>(QStringLiteral("disconnect_btn"));
    const QRect inside = window.centralWidget()->rect();
    QVERIFY2(inside.contains(disconnect_btn->geometry()),
             qPrintable(QStringLiteral("Disconnect at %1..%2 in a window %3 wide")
                            .arg(disconnect_btn->geometry().left())
                            .arg(disconnect_btn->geometry().right())
                            .arg(inside.width())));
}

void TestProfileSelector::long_name_elided_in_box_whole_elsewhere()
{
    const QString long_name = QStringLiteral("Reporting replica of the accounts database, second site");
    TestHome home;
    home.write_connections(sqlite_profiles_json({QStringLiteral("Local"), long_name}));
    BrantockWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(window.minimumSizeHint().width(), window.height());
    QTRY_COMPARE(window.width(), window.minimumSizeHint().width());
    auto *selector = qobject_cast<ProfileSelector *>(window.connection_combo);
    QVERIFY(selector);

    // A name that fits is shown as it is, with no tool tip.
    QCOMPARE(selector->currentText(), QStringLiteral("Local"));
    QCOMPARE(selector->shown_text(), QStringLiteral("Local"));
    QCOMPARE(tool_tip_over(selector), QString());

    selector->setCurrentIndex(1);
    const QString shown = selector->shown_text();
    QVERIFY2(shown.endsWith(QChar(0x2026)) && long_name.startsWith(shown.chopped(1)), qPrintable(shown));
    QCOMPARE(tool_tip_over(selector), long_name);
    QCOMPARE(selector->itemText(1), long_name);

    // The pop-up list is as wide as the longest name needs, not as narrow as the box.
    selector->showPopup();
    QAbstractItemView *list = selector->view();
    QTRY_VERIFY(list->isVisible());
    const int needed = list->fontMetrics().horizontalAdvance(long_name);
    QVERIFY2(list->visualRect(list->model()->index(1, 0)).width() >= needed,
             qPrintable(QStringLiteral("row %1 wide for a name of %2")
                            .arg(list->visualRect(list->model()->index(1, 0)).width())
                            .arg(needed)));
    QVERIFY(list->viewport()->width() >= needed);
    selector->hidePopup();
}

// Under the program's theme the box is exactly as tall as a plain combo box with the same entries,
// and as wide as one holding a short name; only long names no longer widen it.
void TestProfileSelector::box_height_as_qt_sizes_it()
{
    QWidget frame;
    frame.setStyleSheet(DARK_THEME);
    auto *selector = new ProfileSelector(&frame);
    auto *plain = new QComboBox(&frame);
    for (QComboBox *combo : {static_cast<QComboBox *>(selector), plain})
        combo->addItems({QStringLiteral("Local"), QStringLiteral("Staging")});
    frame.show();
    QCOMPARE(selector->sizeHint().height(), plain->sizeHint().height());
    QCOMPARE(selector->minimumSizeHint().height(), plain->minimumSizeHint().height());
    const QSize before = selector->sizeHint();
    selector->addItem(repeated(QStringLiteral("long "), 200));
    QCOMPARE(selector->sizeHint(), before);
}

QTEST_MAIN(TestProfileSelector)
#include "test_profile_selector.moc"
