#pragma once

#include <QAccessibleWidget>
#include <QString>

class QLineEdit;

// What a screen reader learns about a line edit that hides its text (a password field): a
// password text with its label, caret and selection, whose text is one bullet per character, as
// GTK's password entry gives it. Qt 6.4's own interface gives an empty text of the right length,
// so Orca says "blank" on every arrow key in the field; the characters never leave here.
class PasswordFieldAccessible : public QAccessibleWidget,
                                public QAccessibleTextInterface,
                                public QAccessibleEditableTextInterface
{
public:
    explicit PasswordFieldAccessible(QLineEdit *field);

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType kind) override;

    void selection(int selection_index, int *start_offset, int *end_offset) const override;
    int selectionCount() const override;
    void addSelection(int start_offset, int end_offset) override;
    void removeSelection(int selection_index) override;
    void setSelection(int selection_index, int start_offset, int end_offset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int start_offset, int end_offset) const override;
    // Every character is the same bullet and the text has no words or lines to break it, so
    // a character is one bullet and every larger piece is the whole text.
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

    void deleteText(int start_offset, int end_offset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int start_offset, int end_offset, const QString &text) override;

private:
    QLineEdit *field() const;
};
