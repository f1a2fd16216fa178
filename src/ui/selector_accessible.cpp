#include "ui/selector_accessible.h"

#include "ui/text_pieces.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPoint>
#include <QRect>
#include <QStringList>

SelectorAccessible::SelectorAccessible(QComboBox *combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

QComboBox *SelectorAccessible::combo() const
{
    return static_cast<QComboBox *>(widget());
}

QString SelectorAccessible::current() const
{
    return combo()->currentText();
}

// As Qt's own interface does on Linux: the name is the current entry, and the label beside the
// box names it through the labelled-by relation.
QString SelectorAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Name || kind == QAccessible::Value)
        return current();
    return QAccessibleWidget::text(kind);
}

QAccessible::State SelectorAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = combo()->view()->isVisible();
    state.collapsed = !state.expanded;
    return state;
}

int SelectorAccessible::childCount() const
{
    return 1;
}

QAccessibleInterface *SelectorAccessible::child(int index) const
{
    return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
}

int SelectorAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    return child && child->object() == combo()->view() ? 0 : -1;
}

void *SelectorAccessible::interface_cast(QAccessible::InterfaceType kind)
{
    if (kind == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(kind);
}

QStringList SelectorAccessible::actionNames() const
{
    return {showMenuAction(), pressAction()};
}

void SelectorAccessible::doAction(const QString &action_name)
{
    if (action_name == showMenuAction() || action_name == pressAction()) {
        if (combo()->view()->isVisible())
            combo()->hidePopup();
        else
            combo()->showPopup();
    }
}

QStringList SelectorAccessible::keyBindingsForAction(const QString &) const
{
    return {};
}

void SelectorAccessible::selection(int, int *start_offset, int *end_offset) const
{
    *start_offset = 0;
    *end_offset = 0;
}

int SelectorAccessible::selectionCount() const
{
    return 0;
}

void SelectorAccessible::addSelection(int, int) {}

void SelectorAccessible::removeSelection(int) {}

void SelectorAccessible::setSelection(int, int, int) {}

int SelectorAccessible::cursorPosition() const
{
    return 0;
}

void SelectorAccessible::setCursorPosition(int) {}

QString SelectorAccessible::text(int start_offset, int end_offset) const
{
    const QString text = current();
    if (end_offset < 0 || end_offset > text.size())
        end_offset = static_cast<int>(text.size());
    if (start_offset < 0 || start_offset > end_offset)
        return QString();
    return text.mid(start_offset, end_offset - start_offset);
}

QString SelectorAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                                             int *end_offset) const
{
    return text_piece(current(), offset, boundary, -1, start_offset, end_offset);
}

QString SelectorAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                                            int *end_offset) const
{
    return text_piece(current(), offset, boundary, 1, start_offset, end_offset);
}

QString SelectorAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                                         int *end_offset) const
{
    return text_piece(current(), offset, boundary, 0, start_offset, end_offset);
}

int SelectorAccessible::characterCount() const
{
    return static_cast<int>(current().size());
}

QRect SelectorAccessible::characterRect(int) const
{
    return QRect();
}

int SelectorAccessible::offsetAtPoint(const QPoint &) const
{
    return -1;
}

void SelectorAccessible::scrollToSubstring(int, int) {}

QString SelectorAccessible::attributes(int, int *start_offset, int *end_offset) const
{
    *start_offset = 0;
    *end_offset = characterCount();
    return QString();
}
