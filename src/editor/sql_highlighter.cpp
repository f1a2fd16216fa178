#include "editor/sql_highlighter.h"

#include <QBrush>
#include <QChar>
#include <QColor>
#include <QFont>
#include <QTextDocument>

#include <array>
#include <cstddef>

namespace {

constexpr std::array<std::string_view, 80> KEYWORD_TABLE = {
    "SELECT", "FROM", "WHERE", "INSERT", "UPDATE", "DELETE", "CREATE", "DROP", "ALTER", "TABLE",
    "DATABASE", "INDEX", "VIEW", "PROCEDURE", "FUNCTION", "TRIGGER", "JOIN", "INNER", "LEFT",
    "RIGHT", "OUTER", "ON", "AND", "OR", "NOT", "NULL", "IS", "AS", "IN", "BETWEEN", "LIKE",
    "ORDER", "BY", "GROUP", "HAVING", "LIMIT", "OFFSET", "DISTINCT", "COUNT", "SUM", "AVG", "MAX",
    "MIN", "PRIMARY", "KEY", "FOREIGN", "REFERENCES", "UNIQUE", "CHECK", "DEFAULT",
    "AUTO_INCREMENT", "INT", "VARCHAR", "TEXT", "DATE", "DATETIME", "TIMESTAMP", "BOOLEAN",
    "FLOAT", "DOUBLE", "DECIMAL", "CHAR", "BLOB", "COMMIT", "ROLLBACK", "TRANSACTION", "BEGIN",
    "END", "IF", "ELSE", "CASE", "WHEN", "THEN", "USE", "SHOW", "TABLES", "DATABASES", "DESCRIBE",
    "DESC", "ASC",
};

constexpr std::size_t SHORTEST_KEYWORD = 2;
constexpr std::size_t LONGEST_KEYWORD = 14;

QTextCharFormat make_format(const char *colour, bool bold)
{
    QTextCharFormat format;
    format.setForeground(QColor(colour));
    if (bold)
        format.setFontWeight(QFont::Bold);
    return format;
}

QStringList keyword_list()
{
    QStringList list;
    list.reserve(qsizetype(KEYWORD_TABLE.size()));
    for (std::string_view keyword : KEYWORD_TABLE)
        list.append(QString::fromLatin1(keyword.data(), qsizetype(keyword.size())));
    return list;
}

bool is_word_category(QChar::Category category)
{
    switch (category) {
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

// How many UTF-16 units the word character starting at `at` takes, or 0 when none starts there.
// A letter or number outside the BMP is judged by its whole code point; a lone surrogate is not a
// word character.
int word_character_length(const QChar *text, qsizetype at, qsizetype size)
{
    const char16_t unit = text[at].unicode();
    if (unit < 0x80)
        return (unit == u'_' || (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z')
                || (unit >= u'A' && unit <= u'Z'))
            ? 1
            : 0;
    if (QChar::isHighSurrogate(unit) && at + 1 < size && text[at + 1].isLowSurrogate()) {
        const char32_t code_point = QChar::surrogateToUcs4(unit, text[at + 1].unicode());
        return is_word_category(QChar::category(code_point)) ? 2 : 0;
    }
    return is_word_category(QChar::category(char32_t(unit))) ? 1 : 0;
}

// The keyword letter that a text unit matches with case ignored, or 0 if it matches none. Only
// these four non-ASCII characters fold onto a keyword letter.
char keyword_letter(char16_t unit)
{
    if (unit >= u'a' && unit <= u'z')
        return char(unit - u'a' + 'A');
    if ((unit >= u'A' && unit <= u'Z') || unit == u'_')
        return char(unit);
    switch (unit) {
    case 0x0130: // capital I with dot above
    case 0x0131: // dotless small i
        return 'I';
    case 0x212A: // Kelvin sign
        return 'K';
    case 0x017F: // long s
        return 'S';
    default:
        return 0;
    }
}

// Follows the pairing of one kind of quote from left to right: each quote that is not a closing
// one opens a pair with the next quote of its kind anywhere later in the block, even beyond the
// comment start, because the part of such a string before the comment keeps its colour.
class QuotePairing
{
public:
    QuotePairing(const QString &text, QChar quote) : text(text), quote(quote) {}

    void on_quote(qsizetype at)
    {
        if (at <= close || exhausted)
            return;
        close = text.indexOf(quote, at + 1);
        // With no closing quote left, no later quote can open a pair either; remembering that
        // keeps a line full of lone quotes linear.
        exhausted = close < 0;
    }

    bool covers(qsizetype at) const { return at <= close; }

private:
    const QString &text;
    const QChar quote;
    qsizetype close = -1;
    bool exhausted = false;
};

} // namespace

class SQLHighlighter::RunWriter
{
public:
    explicit RunWriter(SQLHighlighter &highlighter) : highlighter(highlighter) {}

    void paint(qsizetype from, Paint paint)
    {
        if (paint == run_paint)
            return;
        finish(from);
        run_start = from;
        run_paint = paint;
    }

    void finish(qsizetype end)
    {
        if (run_paint == Paint::Keyword)
            highlighter.setFormat(int(run_start), int(end - run_start), highlighter.keyword_format);
        else if (run_paint == Paint::String)
            highlighter.setFormat(int(run_start), int(end - run_start), highlighter.string_format);
        run_paint = Paint::None;
    }

private:
    SQLHighlighter &highlighter;
    qsizetype run_start = 0;
    Paint run_paint = Paint::None;
};

SQLHighlighter::SQLHighlighter(QTextDocument *parent)
    : QSyntaxHighlighter(parent)
    , keyword_format(make_format("#569cd6", true))
    , string_format(make_format("#ce9178", false))
    , comment_format(make_format("#6a9955", false))
    , keywords(keyword_list())
    , keyword_lookup(KEYWORD_TABLE.begin(), KEYWORD_TABLE.end())
{
}

// One pass gives the same result as running the keyword, quote and comment searches one after
// the other: the first "--" decides where the comment starts, quotes pair left to right per kind,
// and a keyword is a whole word (word characters never include quotes or hyphens), so each
// character's outcome is known when the scan reaches it.
void SQLHighlighter::highlightBlock(const QString &text)
{
    const qsizetype comment_start = text.indexOf(u"--");
    const qsizetype code_end = comment_start < 0 ? text.size() : comment_start;
    paint_code(text, code_end);
    if (comment_start >= 0)
        setFormat(int(comment_start), int(text.size() - comment_start), comment_format);
}

void SQLHighlighter::paint_code(const QString &text, qsizetype code_end)
{
    const QChar *units = text.constData();
    QuotePairing single_quotes(text, u'\'');
    QuotePairing double_quotes(text, u'"');
    RunWriter writer(*this);
    qsizetype at = 0;
    while (at < code_end) {
        const QChar unit = units[at];
        if (unit == u'\'')
            single_quotes.on_quote(at);
        else if (unit == u'"')
            double_quotes.on_quote(at);
        if (single_quotes.covers(at) || double_quotes.covers(at)) {
            writer.paint(at++, Paint::String);
            continue;
        }
        int length = word_character_length(units, at, code_end);
        if (length == 0) {
            writer.paint(at++, Paint::None);
            continue;
        }
        qsizetype word_end = at + length;
        while (word_end < code_end
               && (length = word_character_length(units, word_end, code_end)) > 0)
            word_end += length;
        writer.paint(at, is_keyword(units + at, word_end - at) ? Paint::Keyword : Paint::None);
        at = word_end;
    }
    writer.finish(code_end);
}

bool SQLHighlighter::is_keyword(const QChar *word, qsizetype length) const
{
    if (length < qsizetype(SHORTEST_KEYWORD) || length > qsizetype(LONGEST_KEYWORD))
        return false;
    std::array<char, LONGEST_KEYWORD> folded{};
    for (qsizetype i = 0; i < length; ++i) {
        folded[std::size_t(i)] = keyword_letter(word[i].unicode());
        if (folded[std::size_t(i)] == 0)
            return false;
    }
    return keyword_lookup.contains(std::string_view(folded.data(), std::size_t(length)));
}
