#include "reference_highlighter.h"

#include <QChar>
#include <QColor>
#include <QFont>
#include <QTextDocument>

#include <algorithm>

namespace {

bool is_word_character(char32_t code_point)
{
    if (code_point == U'_')
        return true;
    switch (QChar::category(code_point)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// The whole character that ends just before `position`, joining a surrogate pair.
char32_t character_before(const QString &text, qsizetype position)
{
    const QChar last = text[position - 1];
    if (last.isLowSurrogate() && position >= 2 && text[position - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[position - 2], last);
    return last.unicode();
}

// The whole character that starts at `position`, joining a surrogate pair.
char32_t character_at(const QString &text, qsizetype position)
{
    const QChar first = text[position];
    if (first.isHighSurrogate() && position + 1 < text.size() && text[position + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(first, text[position + 1]);
    return first.unicode();
}

bool matches_keyword_letter(QChar unit, QChar letter)
{
    if (unit == letter)
        return true;
    if (letter >= u'A' && letter <= u'Z' && unit.unicode() == letter.unicode() + (u'a' - u'A'))
        return true;
    return (letter == u'I' && (unit == QChar(0x0130) || unit == QChar(0x0131)))
        || (letter == u'K' && unit == QChar(0x212A)) || (letter == u'S' && unit == QChar(0x017F));
}

bool keyword_matches_at(const QString &text, qsizetype position, const QString &keyword)
{
    if (position + keyword.size() > text.size())
        return false;
    for (qsizetype i = 0; i < keyword.size(); ++i) {
        if (!matches_keyword_letter(text[position + i], keyword[i]))
            return false;
    }
    const qsizetype end = position + keyword.size();
    if (position > 0 && is_word_character(character_before(text, position)))
        return false;
    return end == text.size() || !is_word_character(character_at(text, end));
}

void fill(std::vector<HighlightKind> &kinds, qsizetype from, qsizetype to, HighlightKind kind)
{
    std::fill(kinds.begin() + from, kinds.begin() + to, kind);
}

void mark_keywords(const QString &text, std::vector<HighlightKind> &kinds)
{
    for (const QString &keyword : reference_keywords()) {
        qsizetype position = 0;
        while (position < text.size()) {
            if (keyword_matches_at(text, position, keyword)) {
                fill(kinds, position, position + keyword.size(), HighlightKind::Keyword);
                position += keyword.size();
            } else {
                ++position;
            }
        }
    }
}

void mark_quoted(const QString &text, QChar quote, std::vector<HighlightKind> &kinds)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = text.indexOf(quote, from);
        if (open < 0)
            return;
        const qsizetype close = text.indexOf(quote, open + 1);
        if (close < 0)
            return;
        fill(kinds, open, close + 1, HighlightKind::String);
        from = close + 1;
    }
}

void mark_comment(const QString &text, std::vector<HighlightKind> &kinds)
{
    const qsizetype start = text.indexOf(QStringLiteral("--"));
    if (start >= 0)
        fill(kinds, start, text.size(), HighlightKind::Comment);
}

QTextCharFormat coloured(const char *colour)
{
    QTextCharFormat format;
    format.setForeground(QColor(colour));
    return format;
}

} // namespace

const QStringList &reference_keywords()
{
    static const QStringList keywords
        = QStringLiteral("SELECT FROM WHERE INSERT UPDATE DELETE CREATE DROP ALTER TABLE DATABASE INDEX VIEW "
                         "PROCEDURE FUNCTION TRIGGER JOIN INNER LEFT RIGHT OUTER ON AND OR NOT NULL IS AS IN "
                         "BETWEEN LIKE ORDER BY GROUP HAVING LIMIT OFFSET DISTINCT COUNT SUM AVG MAX MIN PRIMARY "
                         "KEY FOREIGN REFERENCES UNIQUE CHECK DEFAULT AUTO_INCREMENT INT VARCHAR TEXT DATE "
                         "DATETIME TIMESTAMP BOOLEAN FLOAT DOUBLE DECIMAL CHAR BLOB COMMIT ROLLBACK TRANSACTION "
                         "BEGIN END IF ELSE CASE WHEN THEN USE SHOW TABLES DATABASES DESCRIBE DESC ASC")
              .split(u' ');
    return keywords;
}

std::vector<HighlightKind> reference_highlight(const QString &text)
{
    std::vector<HighlightKind> kinds(std::size_t(text.size()), HighlightKind::None);
    mark_keywords(text, kinds);
    mark_quoted(text, u'\'', kinds);
    mark_quoted(text, u'"', kinds);
    mark_comment(text, kinds);
    return kinds;
}

ReferenceHighlighter::ReferenceHighlighter(QTextDocument *parent)
    : QSyntaxHighlighter(parent),
      keyword_format(coloured("#569cd6")),
      string_format(coloured("#ce9178")),
      comment_format(coloured("#6a9955"))
{
    keyword_format.setFontWeight(QFont::Bold);
}

void ReferenceHighlighter::highlightBlock(const QString &text)
{
    const std::vector<HighlightKind> kinds = reference_highlight(text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start + 1;
        while (end < text.size() && kinds[std::size_t(end)] == kinds[std::size_t(start)])
            ++end;
        switch (kinds[std::size_t(start)]) {
        case HighlightKind::Keyword:
            setFormat(int(start), int(end - start), keyword_format);
            break;
        case HighlightKind::String:
            setFormat(int(start), int(end - start), string_format);
            break;
        case HighlightKind::Comment:
            setFormat(int(start), int(end - start), comment_format);
            break;
        case HighlightKind::None:
            break;
        }
        start = end;
    }
}
