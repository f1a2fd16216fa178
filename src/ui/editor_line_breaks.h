#pragma once

#include <QObject>

class QTextEdit;

// Makes every line break the user types in an editor a plain line end. QTextEdit inserts U+2028
// (a line separator inside the paragraph) for Shift+Return; it looks like any other line break,
// but the statement text keeps it as it stands, and to the database it is no white space at all.
class EditorLineBreaks : public QObject
{
public:
    explicit EditorLineBreaks(QTextEdit *editor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTextEdit *editor;
};
