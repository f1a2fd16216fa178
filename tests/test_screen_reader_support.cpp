// What the screen-reader support gives without a screen reader: a non-editable combo box offers its
// current entry as text while keeping Qt's name, label, popup and actions, and the window announces
// a connect, a browsed table and a disconnect, once each. The events themselves need a platform
// with an accessibility bridge (offscreen has none), so what Orca hears of them, password included,
// is tested on the real bus by script_screen_reader_speech.sh. The window opens a real SQLite file.

#include "support/scratch_database.h"
#include "support/window_under_test.h"

#include "ui/connection_dialog.h"
#include "ui/screen_reader_announcer.h"
#include "ui/screen_reader_support.h"

#include <QAccessible>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QTest>

namespace {

const QString PROFILE = QStringLiteral("birdwatch");

} // namespace

class TestScreenReaderSupport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void combo_gives_its_entry_as_text_data();
    void combo_gives_its_entry_as_text();
    void window_selectors_keep_their_labels();
    void changes_are_announced();
};

void TestScreenReaderSupport::initTestCase()
{
    ScreenReaderSupport::install();
}

void TestScreenReaderSupport::combo_gives_its_entry_as_text_data()
{
    QTest::addColumn<bool>("editable");
    QTest::newRow("a selector") << false;
    QTest::newRow("an editable combo box keeps Qt's own interface") << true;
}

void TestScreenReaderSupport::combo_gives_its_entry_as_text()
{
    QFETCH(bool, editable);
    QComboBox combo;
    combo.setEditable(editable);
    combo.addItems({QStringLiteral("Birds"), QStringLiteral("Fish")});
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&combo);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::ComboBox);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Birds"));
    if (editable) {
        QCOMPARE(iface->childCount(), 2);   // its line edit and the popup
        return;
    }
    QCOMPARE(iface->childCount(), 1);
    QCOMPARE(iface->child(0)->object(), combo.view());
    QCOMPARE(iface->indexOfChild(iface->child(0)), 0);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY2(text, "a screen reader finds no text holding the current entry");
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("Birds"));
    combo.setCurrentIndex(1);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Fish"));
    QCOMPARE(text->text(0, -1), QStringLiteral("Fish"));
    QCOMPARE(text->characterCount(), 4);
    QCOMPARE(text->text(1, 3), QStringLiteral("is"));
    QCOMPARE(text->text(5, 2), QString());
    QCOMPARE(text->text(-1, 2), QString());
    QCOMPARE(text->selectionCount(), 0);
    combo.clear();
    QCOMPARE(text->characterCount(), 0);
    QCOMPARE(text->text(0, -1), QString());
    QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    QVERIFY(iface->state().expandable);
}

// The interface of our own must not lose what Qt's gave: the label beside the box, and the popup.
void TestScreenReaderSupport::window_selectors_keep_their_labels()
{
    ScratchDatabase db{QStringLiteral("SQLite")};
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    WindowUnderTest harness({db.profile(PROFILE)});
    QAccessibleInterface *selector = QAccessible::queryAccessibleInterface(harness.window().connection_combo);
    QVERIFY(selector->textInterface());
    QStringList labels;
    for (const auto &[label, relation] : selector->relations(QAccessible::Label))
        labels << label->text(QAccessible::Name);
    QCOMPARE(labels, QStringList{QStringLiteral("Connection:")});

    ConnectionDialog dialog(&harness.window());
    QAccessibleInterface *type = QAccessible::queryAccessibleInterface(dialog.db_type);
    QVERIFY(type->textInterface());
    QCOMPARE(type->textInterface()->text(0, -1), QStringLiteral("SQLite"));
    dialog.db_type->setCurrentText(QStringLiteral("PostgreSQL"));
    QCOMPARE(type->textInterface()->text(0, -1), QStringLiteral("PostgreSQL"));
}

void TestScreenReaderSupport::changes_are_announced()
{
    ScratchDatabase db{QStringLiteral("SQLite")};
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    QVERIFY(db.run({QStringLiteral("CREATE TABLE birds (name TEXT, seen INTEGER)"),
                    QStringLiteral("INSERT INTO birds VALUES ('wren', 3), ('kite', 1)")}).isEmpty());
    WindowUnderTest harness({db.profile(PROFILE), db.profile(QStringLiteral("fishing"))});
    BrantockWindow &window = harness.window();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    ScreenReaderAnnouncer *announcer = ScreenReaderAnnouncer::of(&window);
    QCOMPARE(ScreenReaderAnnouncer::of(window.status_label), announcer);

    harness.click(QStringLiteral("connect_btn"));
    QTRY_COMPARE(announcer->last_message(), QStringLiteral("Connected to %1").arg(PROFILE));
    window.browse_table(QStringLiteral("birds"));
    QTRY_COMPARE(announcer->last_message(), QStringLiteral("Table birds opened in the Table Browser: 2 rows"));
    // A failed browse says nothing of its own beyond its box.
    window.browse_table(QStringLiteral("no such table"));
    QCOMPARE(harness.take_boxes().size(), 1);
    // The box took the focus; what is said next waits until the window has it back.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::qWait(0);
    QCOMPARE(announcer->last_message(), QStringLiteral("Table birds opened in the Table Browser: 2 rows"));
    // Another profile picked while connected closes the connection.
    harness.select_profile(1);
    QTRY_COMPARE(announcer->last_message(), QStringLiteral("Not connected"));
    harness.click(QStringLiteral("connect_btn"));
    QTRY_COMPARE(announcer->last_message(), QStringLiteral("Connected to fishing"));
    harness.click(QStringLiteral("disconnect_btn"));
    QTRY_COMPARE(announcer->last_message(), QStringLiteral("Not connected"));
}

QTEST_MAIN(TestScreenReaderSupport)
#include "test_screen_reader_support.moc"
