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
    // Merges quoted strings that touch into one setFormat.
    class StringRuns;

    // Paints keywords and strings up to the first "--" and returns where that comment starts, or
    // the block's length when it has none.
    qsizetype paint_code(const QString &text);
    // Paints the word starting at `at` if it is a keyword; returns where it ends.
    qsizetype paint_word(const QChar *units, qsizetype at, qsizetype size);
};
