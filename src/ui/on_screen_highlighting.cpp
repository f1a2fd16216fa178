#include "ui/on_screen_highlighting.h"

#include "editor/sql_highlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QList>
#include <QMetaObject>
#include <QRect>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>

namespace {

// Marks a block whose layout holds its formats. Blocks made by an edit start without one, and a
// block without one holds no formats.
class Coloured : public QTextBlockUserData
{};

bool is_coloured(const QTextBlock &block)
{
    return dynamic_cast<Coloured *>(block.userData()) != nullptr;
}

bool is_laid_out(const QTextBlock &block)
{
    return block.layout()->lineCount() > 0;
}

} // namespace

OnScreenHighlighting::OnScreenHighlighting(QTextEdit *editor, SQLHighlighter *highlighter)
    : QObject(editor), editor(editor), viewport(editor->viewport()), highlighter(highlighter)
{
    QTextDocument *document = editor->document();
    if (highlighter->document() != document)
        return;
    // QSyntaxHighlighter has no switch for its pass; its connection is made by name in
    // QSyntaxHighlighter::setDocument, and undone by name here.
    taken_over = QObject::disconnect(document, SIGNAL(contentsChange(int, int, int)), highlighter,
                                     SLOT(_q_reformatBlocks(int, int, int)));
    if (!taken_over)
        return;
    connect(document, &QTextDocument::contentsChange, this, &OnScreenHighlighting::on_contents_change);
    connect(document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &OnScreenHighlighting::on_layout_progress);
    editor->viewport()->installEventFilter(this);
}

bool OnScreenHighlighting::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewport && event->type() == QEvent::Paint)
        colour_shown_blocks();
    return QObject::eventFilter(watched, event);
}

// As many blocks as fill the viewport at the least: every block is at least one line high.
int OnScreenHighlighting::blocks_per_screen() const
{
    return editor->viewport()->height() / std::max(1, QFontMetrics(editor->font()).lineSpacing()) + 2;
}

// Within an edit only the blocks at either end of the changed range can be ones that existed
// before it; those in between are new. The ends are coloured from their new text at once, as
// Qt's pass would, and with them a screenful at each end: where the view stands after a load or
// a paste. Qt lays them out with the rest of the edit, already coloured (the new ones once only).
void OnScreenHighlighting::on_contents_change(int from, int, int added)
{
    QTextDocument *document = editor->document();
    const QTextBlock first = document->findBlock(from);
    QTextBlock last = document->findBlock(from + added);
    if (!last.isValid())
        last = document->lastBlock();
    const int screen = blocks_per_screen();
    QTextBlock block = first;
    for (int n = 0; n < screen && block.isValid(); ++n, block = block.next()) {
        colour(block);
        if (block == last)
            return;
    }
    const int first_number = block.isValid() ? block.blockNumber() : last.blockNumber() + 1;
    block = last;
    for (int n = 0; n < screen && block.isValid() && block.blockNumber() >= first_number; ++n, block = block.previous())
        colour(block);
}

void OnScreenHighlighting::colour(QTextBlock block) const
{
    block.layout()->setFormats(highlighter->formats_for(block.text()));
    if (!is_coloured(block)) {
        // The document owns and deletes the mark with its block.
        block.setUserData(new Coloured);
    }
}

// Qt's hit test finds the block at the viewport's top in one step, but a point in the document's
// margin, or a document Qt is still laying out bit by bit, can make it answer with a block further
// down; the neighbours' rectangles set that right.
QTextBlock OnScreenHighlighting::first_shown_block() const
{
    const QAbstractTextDocumentLayout *layout = editor->document()->documentLayout();
    const int top = editor->verticalScrollBar()->value();
    QTextBlock block = editor->cursorForPosition(QPoint(0, 0)).block();
    while (block.previous().isValid() && layout->blockBoundingRect(block).top() > top)
        block = block.previous();
    while (block.next().isValid() && layout->blockBoundingRect(block).bottom() < top)
        block = block.next();
    return block;
}

// Blocks on screen that Qt has not laid out yet are coloured and left to it. Those it has laid out
// must be laid out again: safe only once it has laid out the whole document, since a change of the
// layout before then ends its laying out of the rest in Qt 6.4, leaving those blocks without lines.
void OnScreenHighlighting::colour_shown_blocks()
{
    QTextDocument *document = editor->document();
    const QAbstractTextDocumentLayout *layout = document->documentLayout();
    const bool still_laying_out = !is_laid_out(document->lastBlock());
    const QRect area = editor->viewport()->rect();
    const bool cursor_shown = area.intersects(editor->cursorRect());
    const int line = std::max(1, QFontMetrics(editor->font()).lineSpacing());
    // Content coordinates: the viewport's top is this far down the document. The rectangles of
    // laid-out blocks bound the walk, the least height of a line stands for the others; all are
    // taken before a block is coloured, which leaves it without lines till the layout runs again.
    const int top = editor->verticalScrollBar()->value();
    QList<QTextBlock> to_lay_out;
    qreal y = 0;
    for (QTextBlock block = first_shown_block(); block.isValid(); block = block.next()) {
        const bool laid_out = is_laid_out(block);
        y = laid_out ? layout->blockBoundingRect(block).top() - top : y + line;
        if (y > area.bottom())
            break;
        if (is_coloured(block))
            continue;
        if (!laid_out)
            colour(block);
        else if (still_laying_out)
            waiting_for_layout = true;
        else
            to_lay_out.append(block);
    }
    if (to_lay_out.isEmpty())
        return;
    for (const QTextBlock &block : std::as_const(to_lay_out))
        colour(block);
    // Outside an edit this lays the blocks out again at once and tells no one of a content change.
    const int from = to_lay_out.first().position();
    document->markContentsDirty(from, to_lay_out.last().position() + to_lay_out.last().length() - from);
    if (cursor_shown && !area.contains(editor->cursorRect())) {
        // Not from inside the paint that is under way: once it is done.
        QMetaObject::invokeMethod(this, "ensure_cursor_visible", Qt::QueuedConnection);
    }
}

void OnScreenHighlighting::ensure_cursor_visible()
{
    editor->ensureCursorVisible();
}

void OnScreenHighlighting::on_layout_progress()
{
    if (waiting_for_layout && is_laid_out(editor->document()->lastBlock())) {
        waiting_for_layout = false;
        editor->viewport()->update();
    }
}
