#pragma once

#include <QString>
#include <QSyntaxHighlighter>

class QTextDocument;

// A highlighter that colours nothing. Qt still does its own per-block work for it (a layout per
// block, the format list filled and compared), so benchmarks use it to show how much of a
// highlighter's cost is Qt's framework rather than the highlighting itself.
class NullHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit NullHighlighter(QTextDocument *parent = nullptr) : QSyntaxHighlighter(parent) {}

protected:
    void highlightBlock(const QString &) override {}
};
