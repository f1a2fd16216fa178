#include "ui/password_field_accessible.h"

#include "ui/text_pieces.h"

#include <QLineEdit>
#include <QPoint>
#include <QRect>

#include <algorithm>

namespace {

// U+2022, what GTK's password entry reports for each character.
constexpr QChar BULLET(0x2022);

} // namespace

PasswordFieldAccessible::PasswordFieldAccessible(QLineEdit *field) : QAccessibleWidget(field, QAccessible::EditableText)
{}

QLineEdit *PasswordFieldAccessible::field() const
{
    return static_cast<QLineEdit *>(widget());
}

QString PasswordFieldAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return text(0, characterCount());
    return QAccessibleWidget::text(kind);
}

QAccessible::State PasswordFieldAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = !field()->isReadOnly();
    state.readOnly = field()->isReadOnly();
    state.passwordEdit = true;
    state.selectableText = true;
    return state;
}

void *PasswordFieldAccessible::interface_cast(QAccessible::InterfaceType kind)
{
    if (kind == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (kind == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(kind);
}

void PasswordFieldAccessible::selection(int selection_index, int *start_offset, int *end_offset) const
{
    *start_offset = 0;
    *end_offset = 0;
    if (selection_index == 0 && field()->hasSelectedText()) {
        *start_offset = field()->selectionStart();
        *end_offset = field()->selectionEnd();
    }
}

int PasswordFieldAccessible::selectionCount() const
{
    return field()->hasSelectedText() ? 1 : 0;
}

void PasswordFieldAccessible::addSelection(int start_offset, int end_offset)
{
    setSelection(0, start_offset, end_offset);
}

void PasswordFieldAccessible::removeSelection(int selection_index)
{
    if (selection_index == 0)
        field()->deselect();
}

void PasswordFieldAccessible::setSelection(int selection_index, int start_offset, int end_offset)
{
    if (selection_index == 0)
        field()->setSelection(start_offset, end_offset - start_offset);
}

int PasswordFieldAccessible::cursorPosition() const
{
    return field()->cursorPosition();
}

void PasswordFieldAccessible::setCursorPosition(int position)
{
    field()->setCursorPosition(position);
}

QString PasswordFieldAccessible::text(int start_offset, int end_offset) const
{
    const int count = characterCount();
    if (end_offset < 0 || end_offset > count)
        end_offset = count;
    start_offset = std::clamp(start_offset, 0, end_offset);
    return QString(end_offset - start_offset, BULLET);
}

QString PasswordFieldAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                                                  int *end_offset) const
{
    return text_piece(text(0, -1), offset, boundary, -1, start_offset, end_offset);
}

QString PasswordFieldAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                                                 int *end_offset) const
{
    return text_piece(text(0, -1), offset, boundary, 1, start_offset, end_offset);
}

QString PasswordFieldAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                                              int *end_offset) const
{
    return text_piece(text(0, -1), offset, boundary, 0, start_offset, end_offset);
}

int PasswordFieldAccessible::characterCount() const
{
    return static_cast<int>(field()->text().size());
}

QRect PasswordFieldAccessible::characterRect(int) const
{
    return QRect();
}

int PasswordFieldAccessible::offsetAtPoint(const QPoint &point) const
{
    return field()->cursorPositionAt(field()->mapFromGlobal(point));
}

void PasswordFieldAccessible::scrollToSubstring(int, int) {}

QString PasswordFieldAccessible::attributes(int, int *start_offset, int *end_offset) const
{
    *start_offset = 0;
    *end_offset = characterCount();
    return QString();
}

void PasswordFieldAccessible::deleteText(int start_offset, int end_offset)
{
    field()->setSelection(start_offset, end_offset - start_offset);
    field()->del();
}

void PasswordFieldAccessible::insertText(int offset, const QString &text)
{
    field()->setCursorPosition(offset);
    field()->insert(text);
}

void PasswordFieldAccessible::replaceText(int start_offset, int end_offset, const QString &text)
{
    field()->setSelection(start_offset, end_offset - start_offset);
    field()->insert(text);
}
