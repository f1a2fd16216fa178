#pragma once

#include <QString>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <vector>

class QTextDocument;

// What one UTF-16 unit of a block ends up coloured as.
enum class HighlightKind : unsigned char {
    None,
    Keyword,
    String,
    Comment
};

// The 80 keywords in table order, written out independently of the highlighter.
const QStringList &reference_keywords();

// The four highlighting steps done literally and slowly: one search per keyword, one per kind of
// quote, then the first "--", each step overwriting what earlier steps left in a per-unit array.
// It is the yardstick the real highlighter is compared with.
std::vector<HighlightKind> reference_highlight(const QString &text);

// The same steps behind the QSyntaxHighlighter interface, so benchmarks can load text through it.
class ReferenceHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit ReferenceHighlighter(QTextDocument *parent = nullptr);

protected:
    void highlightBlock(const QString &text) override;

private:
    QTextCharFormat keyword_format;
    QTextCharFormat string_format;
    QTextCharFormat comment_format;
};
