#pragma once

#include <QString>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QTextDocument;

// Colours SQL keywords, quoted strings and "--" comments of the query editor, one block at a
// time and without carrying anything from one block to the next.
class SQLHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit SQLHighlighter(QTextDocument *parent = nullptr);

    const QTextCharFormat keyword_format;
    const QTextCharFormat string_format;
    const QTextCharFormat comment_format;
    // The 80 keywords, upper case, in table order.
    const QStringList keywords;

protected:
    void highlightBlock(const QString &text) override;

private:
    enum class Paint : unsigned char { None, Keyword, String };

    // Sends one setFormat per run of equally painted characters instead of one per match, which
    // keeps long lines cheap to re-highlight while typing.
    class RunWriter;

    // Paints keywords and strings up to the first "--" and returns where that comment starts, or
    // the block's length when it has none.
    qsizetype paint_code(const QString &text);
};
