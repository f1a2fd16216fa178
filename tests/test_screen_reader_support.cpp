// What the screen-reader support gives without a screen reader: a non-editable combo box offers its
// current entry as text while keeping Qt's name, label, popup and actions; the password field reads
// as bullets; and the window announces a connect, a browsed table and a disconnect, once each. The events themselves need a platform
// with an accessibility bridge (offscreen has none), so what Orca hears of them, password included,
// is tested on the real bus by script_screen_reader_speech.sh. The window opens a real SQLite file.

#include "support/scratch_database.h"
#include "support/window_under_test.h"

#include "ui/connection_dialog.h"
#include "ui/screen_reader_announcer.h"
#include "ui/screen_reader_support.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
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
    void password_field_gives_bullets_data();
    void password_field_gives_bullets();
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
        QCOMPARE(iface->childCount(), 2); // its line edit and the popup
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
    // Every piece a screen reader may ask for comes back, inside the entry's text.
    combo.addItem(QStringLiteral("Bird watch, spring"));
    combo.setCurrentIndex(2);
    int start = -1;
    int end = -1;
    for (const auto boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                                QAccessible::LineBoundary, QAccessible::NoBoundary})
        for (int offset = -1; offset <= text->characterCount() + 1; ++offset)
            for (const QString &piece : {text->textAtOffset(offset, boundary, &start, &end),
                                         text->textBeforeOffset(offset, boundary, &start, &end),
                                         text->textAfterOffset(offset, boundary, &start, &end)})
                QVERIFY2(combo.currentText().contains(piece), qPrintable(piece));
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

void TestScreenReaderSupport::password_field_gives_bullets_data()
{
    QTest::addColumn<QString>("saved");
    QTest::newRow("typed into a new profile") << QString();
    QTest::newRow("loaded from a saved profile") << QStringLiteral("s3cret");
}

// The dialog's password field, as a screen reader reads it: its label, its role, a caret and a
// text of one bullet per character, whichever way the characters came in; nothing it answers
// holds one of them. A screen reader that edits the field reaches the real text.
void TestScreenReaderSupport::password_field_gives_bullets()
{
    QFETCH(QString, saved);
    ConnectionProfile profile;
    if (!saved.isEmpty()) {
        profile.set_text("type", QStringLiteral("PostgreSQL"));
        profile.set_text("name", PROFILE);
        profile.set_password(saved);
    }
    ConnectionDialog dialog(nullptr, profile);
    if (saved.isEmpty())
        QTest::keyClicks(dialog.password, QStringLiteral("s3cret"));
    QCOMPARE(dialog.password->text(), QStringLiteral("s3cret"));
    const QString bullets(6, QChar(0x2022));

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(dialog.password);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().passwordEdit);
    QVERIFY(iface->state().editable);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Password"));
    QCOMPARE(iface->text(QAccessible::Value), bullets);
    QStringList labels;
    for (const auto &[label, relation] : iface->relations(QAccessible::Label))
        labels << label->text(QAccessible::Name);
    // As with Qt's own interface: the label beside it, then the group around it.
    QCOMPARE(labels, (QStringList{QStringLiteral("Password:"), QStringLiteral("Server Connection")}));

    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 6);
    QCOMPARE(text->text(0, -1), bullets);
    QCOMPARE(text->text(2, 4), bullets.left(2));
    int start = -1;
    int end = -1;
    for (const auto boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::LineBoundary})
        for (int offset = 0; offset <= 6; ++offset)
            for (const QString &piece : {text->textAtOffset(offset, boundary, &start, &end),
                                         text->textBeforeOffset(offset, boundary, &start, &end),
                                         text->textAfterOffset(offset, boundary, &start, &end)})
                QVERIFY2(piece.count(QChar(0x2022)) == piece.size(), qPrintable(piece));
    QCOMPARE(text->textAtOffset(2, QAccessible::CharBoundary, &start, &end), bullets.left(1));
    QCOMPARE(start, 2);
    QCOMPARE(text->textAtOffset(3, QAccessible::WordBoundary, &start, &end), bullets);
    QCOMPARE(end, 6);
    QCOMPARE(text->textAfterOffset(5, QAccessible::CharBoundary, &start, &end), QString());
    QCOMPARE(start, -1);
    text->setCursorPosition(2);
    QCOMPARE(dialog.password->cursorPosition(), 2);
    QCOMPARE(text->cursorPosition(), 2);
    text->setSelection(0, 1, 3);
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(start, 1);
    QCOMPARE(end, 3);

    QAccessibleEditableTextInterface *editable = iface->editableTextInterface();
    QVERIFY(editable);
    editable->replaceText(0, 2, QStringLiteral("S"));
    QCOMPARE(dialog.password->text(), QStringLiteral("Scret"));
    editable->deleteText(0, 1);
    editable->insertText(4, QStringLiteral("!"));
    QCOMPARE(dialog.password->text(), QStringLiteral("cret!"));
    QCOMPARE(text->text(0, -1), QString(5, QChar(0x2022)));
}

void TestScreenReaderSupport::changes_are_announced()
{
    ScratchDatabase db{QStringLiteral("SQLite")};
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    QVERIFY(db.run({QStringLiteral("CREATE TABLE birds (name TEXT, seen INTEGER)"),
                    QStringLiteral("INSERT INTO birds VALUES ('wren', 3), ('kite', 1)")})
                .isEmpty());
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
