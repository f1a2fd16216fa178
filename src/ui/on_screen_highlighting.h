#pragma once

#include <QObject>

class QEvent;
class QTextBlock;
class QTextEdit;
class SQLHighlighter;

// Colours the query editor's blocks as they come on screen instead of all at once.
//
// Qt's highlighter pass colours every block a change touches before the editor answers again,
// and a block laid out in several format runs costs Qt's text layout about half as much again as
// a plain one: loading or pasting a long script cost nearly twice what the same editor without
// colours costs. This takes the document's changes over from that pass. A block gets its formats
// (the highlighter's, range for range) right before it is first painted, and again whenever its
// text changes after that; a block that has never been on screen holds none, which nobody sees.
// The formats go straight into the block's layout, as Qt's pass puts them, without an edit of the
// document, so colouring a block that scrolls into view is no change of the text to any listener
// (text-changed signals, screen readers).
//
// A line with a keyword is taller in bold, so a block may grow when it is first coloured; when
// that moves the text cursor out of sight, the editor is scrolled back to it.
class OnScreenHighlighting : public QObject
{
    Q_OBJECT

public:
    OnScreenHighlighting(QTextEdit *editor, SQLHighlighter *highlighter);

    // Whether Qt's pass was taken over; if not (another Qt), the highlighter runs as Qt runs it.
    bool active() const { return taken_over; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void on_contents_change(int from, int removed, int added);
    void on_layout_progress();
    int blocks_per_screen() const;
    QTextBlock first_shown_block() const;
    void colour_shown_blocks();
    // Invoked by name: clang's analyzer takes the slot object that Qt's functor form of
    // invokeMethod hands over to Qt for a leak, and its finding lands in Qt's header.
    Q_INVOKABLE void ensure_cursor_visible();
    // Gives the block its formats and marks it; laying it out again is the caller's affair.
    void colour(QTextBlock block) const;

    QTextEdit *const editor;
    // The editor's viewport, kept so that the event filter never calls into an editor that is
    // being destroyed (its viewport still sends events while ~QWidget deletes it).
    const QObject *const viewport;
    SQLHighlighter *const highlighter;
    bool taken_over = false;
    // Blocks on screen wait for Qt to finish laying out the document before they are coloured.
    bool waiting_for_layout = false;
};
