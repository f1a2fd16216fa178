#pragma once

#include <QAccessibleWidget>
#include <QString>

class QComboBox;

// What a screen reader learns about a non-editable combo box: the same as Qt's own interface
// tells (role, name, the popup list as the one child, the actions to open it), and in addition a
// read-only text holding the current entry. Orca takes a combo's value from the text it displays,
// and Qt 6.4 offers none, so "Connection:" and "Database Type:" were read without the profile or
// the type that is chosen.
class SelectorAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit SelectorAccessible(QComboBox *combo);

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    void *interface_cast(QAccessible::InterfaceType kind) override;

    QStringList actionNames() const override;
    void doAction(const QString &action_name) override;
    QStringList keyBindingsForAction(const QString &action_name) const override;

    // The text interface: the current entry, read-only, with no caret or selection of its own.
    void selection(int selection_index, int *start_offset, int *end_offset) const override;
    int selectionCount() const override;
    void addSelection(int start_offset, int end_offset) override;
    void removeSelection(int selection_index) override;
    void setSelection(int selection_index, int start_offset, int end_offset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int start_offset, int end_offset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                             int *end_offset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                            int *end_offset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *start_offset,
                         int *end_offset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int start_index, int end_index) override;
    QString attributes(int offset, int *start_offset, int *end_offset) const override;

private:
    QComboBox *combo() const;
    QString current() const;
};
