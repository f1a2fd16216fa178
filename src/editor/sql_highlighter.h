#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextLayout>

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

    // The formats that highlightBlock gives a block of this text, as the ranges Qt puts into the
    // block's layout from them. For a layout given its formats directly, without Qt's pass.
    QList<QTextLayout::FormatRange> formats_for(const QString &text) const;

    class FormatSink;

protected:
    void highlightBlock(const QString &text) override;

private:
    // Merges quoted strings that touch into one range.
    class StringRuns;

    void paint_block(const QString &text, FormatSink &sink) const;
    // Paints keywords and strings up to the first "--" and returns where that comment starts, or
    // the block's length when it has none.
    qsizetype paint_code(const QString &text, FormatSink &sink) const;
    // Paints the word starting at `at` if it is a keyword; returns where it ends.
    qsizetype paint_word(const QChar *units, qsizetype at, qsizetype size, FormatSink &sink) const;
};
