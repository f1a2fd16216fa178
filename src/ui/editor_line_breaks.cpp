#include "ui/editor_line_breaks.h"

#include <QEvent>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextEdit>

EditorLineBreaks::EditorLineBreaks(QTextEdit *editor) : QObject(editor), editor(editor)
{
    editor->installEventFilter(this);
}

bool EditorLineBreaks::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != editor || event->type() != QEvent::KeyPress || editor->isReadOnly())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool is_line_break = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Only Shift differs from a plain Return; keypad Enter carries the keypad modifier as well.
    if (!is_line_break || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier)
        return false;
    QTextCursor cursor = editor->textCursor();
    cursor.insertBlock();
    editor->setTextCursor(cursor);
    editor->ensureCursorVisible();
    return true;
}
