// The query editor colours its blocks as they come on screen: every block that is painted carries
// exactly the highlighter's formats, blocks never shown carry none, and colouring them is no
// change of the text to anyone.

#include "editor/sql_highlighter.h"
#include "ui/on_screen_highlighting.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QtTest>

#include <memory>

namespace {

QString script(int lines)
{
    QStringList text;
    for (int i = 0; i < lines; ++i) {
        switch (i % 4) {
        case 0:
            text << QStringLiteral("SELECT id, name FROM t%1 WHERE note = 'it''s -- no' -- row %1").arg(i);
            break;
        case 1:
            text << QStringLiteral("insert into \"t\" values (%1, 'x');").arg(i);
            break;
        case 2:
            text << QStringLiteral("-- comment %1 with SELECT").arg(i);
            break;
        default:
            text << QStringLiteral("plain words %1 here").arg(i);
            break;
        }
    }
    return text.join(u'\n');
}

// An editor set up as the window sets up its query editor, shown.
struct Editor
{
    Editor()
    {
        edit.setFont(QFont(QStringLiteral("Courier"), 10));
        edit.resize(600, 400);
        highlighter = new SQLHighlighter(edit.document());
        on_screen = new OnScreenHighlighting(&edit, highlighter);
        edit.show();
    }

    // The blocks whose rectangle meets the viewport.
    QList<QTextBlock> shown_blocks() const
    {
        QList<QTextBlock> blocks;
        const int top = edit.verticalScrollBar()->value();
        const QRect area = edit.viewport()->rect();
        QAbstractTextDocumentLayout *layout = edit.document()->documentLayout();
        for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
            const QRectF rect = layout->blockBoundingRect(block).translated(0, -top);
            if (rect.bottom() >= area.top() && rect.top() <= area.bottom())
                blocks << block;
        }
        return blocks;
    }

    // Paints the viewport as the next frame would.
    void paint() { edit.viewport()->grab(); }

    QTextEdit edit;
    SQLHighlighter *highlighter = nullptr;
    OnScreenHighlighting *on_screen = nullptr;
};

QString describe(const QTextBlock &block)
{
    return QStringLiteral("block %1 \"%2\": %3 ranges")
        .arg(block.blockNumber())
        .arg(block.text())
        .arg(block.layout()->formats().size());
}

} // namespace

class TestOnScreenHighlighting : public QObject
{
    Q_OBJECT

private slots:
    void takes_over_qt_pass();
    void shown_blocks_coloured_exactly_data();
    void shown_blocks_coloured_exactly();
    void whole_text_laid_out_after_load();
    void laid_out_blocks_wait_for_the_layout();
    void edits_recolour_at_once();
    void colouring_is_no_text_change();
    void cursor_stays_in_sight_after_paste();
};

void TestOnScreenHighlighting::takes_over_qt_pass()
{
    Editor editor;
    QVERIFY(editor.on_screen->active());
}

void TestOnScreenHighlighting::shown_blocks_coloured_exactly_data()
{
    QTest::addColumn<bool>("paste");
    QTest::addColumn<int>("scroll_to_percent");
    QTest::newRow("loaded, at the top") << false << 0;
    QTest::newRow("loaded, scrolled to the middle") << false << 50;
    QTest::newRow("loaded, scrolled to the end") << false << 100;
    QTest::newRow("pasted, at the cursor") << true << -1;
    QTest::newRow("pasted, scrolled back to the top") << true << 0;
}

// After a paint, each block on screen holds the highlighter's ranges; a block far from the screen
// holds none, which is what makes loading cheap.
void TestOnScreenHighlighting::shown_blocks_coloured_exactly()
{
    QFETCH(bool, paste);
    QFETCH(int, scroll_to_percent);
    Editor editor;
    const QString text = script(4000);
    if (paste) {
        QGuiApplication::clipboard()->setText(text);
        editor.edit.paste();
    } else {
        editor.edit.setPlainText(text);
    }
    QCoreApplication::processEvents();
    if (scroll_to_percent >= 0) {
        editor.edit.document()->documentLayout()->documentSize();
        QScrollBar *bar = editor.edit.verticalScrollBar();
        bar->setValue(bar->maximum() * scroll_to_percent / 100);
    }
    editor.paint();
    QCoreApplication::processEvents();
    editor.paint();

    const QList<QTextBlock> shown = editor.shown_blocks();
    QVERIFY(shown.size() > 5);
    for (const QTextBlock &block : shown)
        QVERIFY2(block.layout()->formats() == editor.highlighter->formats_for(block.text()),
                 qPrintable(describe(block)));
    const QTextBlock far = scroll_to_percent == 50 ? editor.edit.document()->lastBlock()
                                                   : editor.edit.document()->findBlockByNumber(2000);
    QVERIFY2(far.layout()->formats().isEmpty(), qPrintable(describe(far)));
}

// Colouring the first screen while Qt still lays out the rest bit by bit must not end that: in Qt
// 6.4 a change of the layout meanwhile leaves the blocks after it without lines, never shown.
void TestOnScreenHighlighting::whole_text_laid_out_after_load()
{
    Editor editor;
    editor.edit.setPlainText(script(4000));
    editor.paint();
    QCoreApplication::processEvents();
    editor.paint();
    QTRY_VERIFY_WITH_TIMEOUT(editor.edit.document()->lastBlock().layout()->lineCount() > 0, 60000);
    int without_lines = 0;
    for (QTextBlock block = editor.edit.document()->begin(); block.isValid(); block = block.next())
        without_lines += block.layout()->lineCount() == 0 ? 1 : 0;
    QCOMPARE(without_lines, 0);
    // And the first screen, coloured before Qt laid it out, kept its colours.
    const QTextBlock first = editor.edit.document()->firstBlock();
    QVERIFY(!first.layout()->formats().isEmpty());
    QCOMPARE(first.layout()->formats(), editor.highlighter->formats_for(first.text()));
}

// Blocks that Qt laid out while it was still laying out the rest come on screen uncoloured for as
// long as it takes to finish, and are coloured then.
void TestOnScreenHighlighting::laid_out_blocks_wait_for_the_layout()
{
    Editor editor;
    editor.edit.setPlainText(script(20000));
    QTextDocument *document = editor.edit.document();
    const QTextBlock shown = document->findBlockByNumber(300);
    // Laid out up to here, as scrolling there lays it out; the rest is still to come.
    const QRectF rect = document->documentLayout()->blockBoundingRect(shown);
    QVERIFY(document->lastBlock().layout()->lineCount() == 0);
    editor.edit.verticalScrollBar()->setMaximum(int(rect.bottom()) + 1000);
    editor.edit.verticalScrollBar()->setValue(int(rect.top()));
    editor.paint();
    if (document->lastBlock().layout()->lineCount() == 0)
        QVERIFY(shown.layout()->formats().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!shown.layout()->formats().isEmpty(), 60000);
    QCOMPARE(shown.layout()->formats(), editor.highlighter->formats_for(shown.text()));
    QVERIFY(shown.layout()->lineCount() > 0);
}

// A coloured block whose text changes is coloured again within the edit, before any paint, as
// Qt's own pass would do it; so are the blocks an Enter splits it into once they are painted.
void TestOnScreenHighlighting::edits_recolour_at_once()
{
    Editor editor;
    editor.edit.setPlainText(script(20));
    editor.paint();
    QTextCursor cursor(editor.edit.document()->findBlockByNumber(3));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral(" -- SELECT"));
    QTextBlock block = editor.edit.document()->findBlockByNumber(3);
    QCOMPARE(block.layout()->formats(), editor.highlighter->formats_for(block.text()));
    QVERIFY(!block.layout()->formats().isEmpty());

    cursor.setPosition(block.position() + 6);
    cursor.insertText(QStringLiteral("'\n"));
    editor.paint();
    for (int number : {3, 4}) {
        block = editor.edit.document()->findBlockByNumber(number);
        QCOMPARE(block.layout()->formats(), editor.highlighter->formats_for(block.text()));
    }
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.deletePreviousChar();
    block = editor.edit.document()->findBlockByNumber(3);
    QCOMPARE(block.layout()->formats(), editor.highlighter->formats_for(block.text()));
}

// Scrolling colours blocks without a signal of a text change, an undo step or a modified document.
void TestOnScreenHighlighting::colouring_is_no_text_change()
{
    Editor editor;
    editor.edit.setPlainText(script(3000));
    editor.edit.document()->setModified(false);
    editor.paint();
    QSignalSpy text_changes(&editor.edit, &QTextEdit::textChanged);
    QSignalSpy content_changes(editor.edit.document(), &QTextDocument::contentsChange);
    const int undo_steps = editor.edit.document()->availableUndoSteps();
    QScrollBar *bar = editor.edit.verticalScrollBar();
    for (int step = 1; step <= 10; ++step) {
        bar->setValue(bar->maximum() * step / 10);
        editor.paint();
    }
    const QTextBlock last = editor.edit.document()->lastBlock();
    QCOMPARE(last.layout()->formats(), editor.highlighter->formats_for(last.text()));
    QCOMPARE(text_changes.count(), 0);
    QCOMPARE(content_changes.count(), 0);
    QCOMPARE(editor.edit.document()->availableUndoSteps(), undo_steps);
    QVERIFY(!editor.edit.document()->isModified());
}

// Coloured lines with keywords are taller (bold), so colouring the lines above the cursor after a
// paste pushes it down; the editor follows it.
void TestOnScreenHighlighting::cursor_stays_in_sight_after_paste()
{
    Editor editor;
    QGuiApplication::clipboard()->setText(script(3000));
    editor.edit.paste();
    for (int round = 0; round < 5; ++round) {
        editor.paint();
        QCoreApplication::processEvents();
    }
    QVERIFY2(editor.edit.viewport()->rect().contains(editor.edit.cursorRect()),
             qPrintable(QStringLiteral("cursor at y %1 in a viewport %2 high")
                            .arg(editor.edit.cursorRect().y())
                            .arg(editor.edit.viewport()->height())));
    const QTextBlock last = editor.edit.document()->lastBlock();
    QCOMPARE(last.layout()->formats(), editor.highlighter->formats_for(last.text()));
}

QTEST_MAIN(TestOnScreenHighlighting)
#include "test_on_screen_highlighting.moc"
