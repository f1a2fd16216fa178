#include "editor/sql_highlighter.h"

#include <QBrush>
#include <QChar>
#include <QColor>
#include <QFont>
#include <QTextDocument>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

constexpr std::size_t LONGEST_KEYWORD = 14;

// FNV-1a over the upper-case letters of a word.
constexpr std::uint32_t HASH_START = 2166136261u;

constexpr std::uint32_t hash_step(std::uint32_t hash, char letter)
{
    return (hash ^ std::uint8_t(letter)) * 16777619u;
}

// An open-addressing table of the keywords, filled at compile time. Far more slots than keywords
// keep probe runs short; an empty view ends a probe.
constexpr std::size_t KEYWORD_SLOT_COUNT = 512;

constexpr std::array<std::string_view, KEYWORD_SLOT_COUNT> KEYWORD_SLOTS = [] {
    std::array<std::string_view, KEYWORD_SLOT_COUNT> table{};
    for (std::string_view keyword : KEYWORD_TABLE) {
        std::uint32_t hash = HASH_START;
        for (char letter : keyword)
            hash = hash_step(hash, letter);
        std::size_t slot = hash % KEYWORD_SLOT_COUNT;
        while (!table[slot].empty())
            slot = (slot + 1) % KEYWORD_SLOT_COUNT;
        table[slot] = keyword;
    }
    return table;
}();

bool is_keyword(std::string_view word, std::uint32_t hash)
{
    for (std::size_t slot = hash % KEYWORD_SLOT_COUNT; !KEYWORD_SLOTS[slot].empty();
         slot = (slot + 1) % KEYWORD_SLOT_COUNT) {
        if (KEYWORD_SLOTS[slot] == word)
            return true;
    }
    return false;
}

// What each ASCII code is to the scanner: 0 not a word character, 1 a digit (a word character
// that no keyword holds), otherwise the upper-case keyword letter it matches.
constexpr char ASCII_NOT_WORD = 0;
constexpr char ASCII_DIGIT = 1;

constexpr std::array<char, 128> ASCII_CLASS = [] {
    std::array<char, 128> table{};
    for (char digit = '0'; digit <= '9'; ++digit)
        table[std::size_t(digit)] = ASCII_DIGIT;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        table[std::size_t(letter)] = letter;
        table[std::size_t(letter - 'A' + 'a')] = letter;
    }
    table['_'] = '_';
    return table;
}();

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

// How many UTF-16 units the non-ASCII word character starting at `at` takes, or 0 when none
// starts there. A letter or number outside the BMP is judged by its whole code point; a lone
// surrogate is not a word character.
int non_ascii_word_length(const QChar *units, qsizetype at, qsizetype size)
{
    const char16_t unit = units[at].unicode();
    if (QChar::isHighSurrogate(unit) && at + 1 < size && units[at + 1].isLowSurrogate()) {
        const char32_t code_point = QChar::surrogateToUcs4(unit, units[at + 1].unicode());
        return is_word_category(QChar::category(code_point)) ? 2 : 0;
    }
    return is_word_category(QChar::category(char32_t(unit))) ? 1 : 0;
}

bool starts_word(const QChar *units, qsizetype at, qsizetype size)
{
    const char16_t unit = units[at].unicode();
    return unit < 0x80 ? ASCII_CLASS[unit] != ASCII_NOT_WORD : non_ascii_word_length(units, at, size) > 0;
}

// The keyword letter that a non-ASCII unit matches with case ignored, or 0. Only these four
// characters fold onto a keyword letter.
char non_ascii_keyword_letter(char16_t unit)
{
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

constexpr bool is_keyword_letter(char letter)
{
    return letter == '_' || (letter >= 'A' && letter <= 'Z');
}

struct Word
{
    qsizetype end;
    bool keyword;
};

// Reads the word that starts at `at` to its end, folding it to keyword letters on the way so
// that the lookup needs no second pass; a word stops being a candidate at its first character
// that matches no keyword letter.
Word scan_word(const QChar *units, qsizetype at, qsizetype size)
{
    std::array<char, LONGEST_KEYWORD> folded{};
    std::size_t letters = 0;
    bool candidate = true;
    std::uint32_t hash = HASH_START;
    qsizetype position = at;
    while (position < size) {
        const char16_t unit = units[position].unicode();
        char letter = 0;
        if (unit < 0x80) {
            letter = ASCII_CLASS[unit];
            if (letter == ASCII_NOT_WORD)
                break;
            ++position;
        } else {
            const int length = non_ascii_word_length(units, position, size);
            if (length == 0)
                break;
            letter = non_ascii_keyword_letter(unit);
            position += length;
        }
        if (!candidate)
            continue;
        if (!is_keyword_letter(letter) || letters == LONGEST_KEYWORD) {
            candidate = false;
            continue;
        }
        folded[letters++] = letter;
        hash = hash_step(hash, letter);
    }
    return {position, candidate && is_keyword(std::string_view(folded.data(), letters), hash)};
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
        const char16_t unit = units[at].unicode();
        if (unit == u'\'')
            single_quotes.on_quote(at);
        else if (unit == u'"')
            double_quotes.on_quote(at);
        if (single_quotes.covers(at) || double_quotes.covers(at)) {
            writer.paint(at++, Paint::String);
            continue;
        }
        if (!starts_word(units, at, code_end)) {
            writer.paint(at++, Paint::None);
            continue;
        }
        const Word word = scan_word(units, at, code_end);
        writer.paint(at, word.keyword ? Paint::Keyword : Paint::None);
        at = word.end;
    }
    writer.finish(code_end);
}
