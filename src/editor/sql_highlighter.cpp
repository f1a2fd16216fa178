#include "editor/sql_highlighter.h"

#include <QBrush>
#include <QChar>
#include <QColor>
#include <QFont>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace {

constexpr std::array<std::string_view, 80> KEYWORD_TABLE = {
    "SELECT",  "FROM",       "WHERE",
    "INSERT",  "UPDATE",     "DELETE",
    "CREATE",  "DROP",       "ALTER",
    "TABLE",   "DATABASE",   "INDEX",
    "VIEW",    "PROCEDURE",  "FUNCTION",
    "TRIGGER", "JOIN",       "INNER",
    "LEFT",    "RIGHT",      "OUTER",
    "ON",      "AND",        "OR",
    "NOT",     "NULL",       "IS",
    "AS",      "IN",         "BETWEEN",
    "LIKE",    "ORDER",      "BY",
    "GROUP",   "HAVING",     "LIMIT",
    "OFFSET",  "DISTINCT",   "COUNT",
    "SUM",     "AVG",        "MAX",
    "MIN",     "PRIMARY",    "KEY",
    "FOREIGN", "REFERENCES", "UNIQUE",
    "CHECK",   "DEFAULT",    "AUTO_INCREMENT",
    "INT",     "VARCHAR",    "TEXT",
    "DATE",    "DATETIME",   "TIMESTAMP",
    "BOOLEAN", "FLOAT",      "DOUBLE",
    "DECIMAL", "CHAR",       "BLOB",
    "COMMIT",  "ROLLBACK",   "TRANSACTION",
    "BEGIN",   "END",        "IF",
    "ELSE",    "CASE",       "WHEN",
    "THEN",    "USE",        "SHOW",
    "TABLES",  "DATABASES",  "DESCRIBE",
    "DESC",    "ASC",
};

constexpr unsigned LONGEST_KEYWORD = 14;

// What each ASCII code is to the scanner: 0 not a word character, 1 to 26 the letters A to Z of
// either case, 27 the underscore, 32 a digit (a word character that no keyword holds). Keyword
// letters fit in five bits this way, and the one bit above them marks a word that cannot be one.
constexpr unsigned NOT_WORD = 0;
constexpr unsigned UNDERSCORE_CODE = 27;
constexpr unsigned OTHER_WORD_CODE = 32;

constexpr unsigned letter_code(char letter)
{
    return letter == '_' ? UNDERSCORE_CODE : unsigned(letter - 'A' + 1);
}

constexpr std::array<unsigned char, 128> ASCII_CODE = [] {
    std::array<unsigned char, 128> table{};
    for (char digit = '0'; digit <= '9'; ++digit)
        table[static_cast<unsigned char>(digit)] = OTHER_WORD_CODE;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        table[static_cast<unsigned char>(letter)] = (unsigned char)letter_code(letter);
        table[static_cast<unsigned char>(letter - 'A' + 'a')] = (unsigned char)letter_code(letter);
    }
    table['_'] = UNDERSCORE_CODE;
    return table;
}();

// A word of keyword letters packed five bits a letter, first letter highest, so that looking it
// up compares integers. Twelve letters fill the head; only AUTO_INCREMENT is longer, and its last
// two letters go to the tail. Codes are never 0, so the length needs no field of its own.
constexpr unsigned HEAD_LETTERS = 12;

struct PackedWord
{
    std::uint64_t head = 0;
    std::uint64_t tail = 0;

    constexpr void add(unsigned letters_before, unsigned code)
    {
        if (letters_before < HEAD_LETTERS)
            head = head << 5 | code;
        else
            tail = tail << 5 | code;
    }
};

constexpr PackedWord pack(std::string_view keyword)
{
    PackedWord word;
    unsigned letters = 0;
    for (char letter : keyword)
        word.add(letters++, letter_code(letter));
    return word;
}

// An open-addressing table of the packed keywords, filled at compile time. Far more slots than
// keywords keep probe runs short; a zero head ends a probe.
constexpr std::size_t KEYWORD_SLOT_BITS = 9;
constexpr std::size_t KEYWORD_SLOT_COUNT = std::size_t(1) << KEYWORD_SLOT_BITS;

constexpr std::size_t slot_of(std::uint64_t head)
{
    return std::size_t((head * 0x9E3779B97F4A7C15u) >> (64 - KEYWORD_SLOT_BITS));
}

constexpr std::array<PackedWord, KEYWORD_SLOT_COUNT> KEYWORD_SLOTS = [] {
    std::array<PackedWord, KEYWORD_SLOT_COUNT> table{};
    for (std::string_view keyword : KEYWORD_TABLE) {
        const PackedWord word = pack(keyword);
        std::size_t slot = slot_of(word.head);
        while (table[slot].head != 0)
            slot = (slot + 1) % KEYWORD_SLOT_COUNT;
        table[slot] = word;
    }
    return table;
}();

bool is_keyword(const PackedWord &word)
{
    for (std::size_t slot = slot_of(word.head); KEYWORD_SLOTS[slot].head != 0; slot = (slot + 1) % KEYWORD_SLOT_COUNT) {
        if (KEYWORD_SLOTS[slot].head == word.head && KEYWORD_SLOTS[slot].tail == word.tail)
            return true;
    }
    return false;
}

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

// The keyword letter code that a non-ASCII word character matches with case ignored; only these
// four characters fold onto a keyword letter.
unsigned non_ascii_code(char16_t unit)
{
    switch (unit) {
    case 0x0130: // capital I with dot above
    case 0x0131: // dotless small i
        return letter_code('I');
    case 0x212A: // Kelvin sign
        return letter_code('K');
    case 0x017F: // long s
        return letter_code('S');
    default:
        return OTHER_WORD_CODE;
    }
}

struct Word
{
    qsizetype end;
    bool keyword;
};

// Reads on from `position` in a word whose letters so far are packed in `packed`, one character at
// a time with the full Unicode rules; the word stops being a candidate at its first character
// that matches no keyword letter.
Word scan_word_slowly(const QChar *units, qsizetype position, qsizetype size, PackedWord packed, unsigned letters,
                      bool candidate)
{
    while (position < size) {
        const char16_t unit = units[position].unicode();
        unsigned code = NOT_WORD;
        if (unit < 0x80) {
            code = ASCII_CODE[unit];
            if (code == NOT_WORD)
                break;
            ++position;
        } else {
            const int length = non_ascii_word_length(units, position, size);
            if (length == 0)
                break;
            code = non_ascii_code(unit);
            position += length;
        }
        candidate = candidate && code <= UNDERSCORE_CODE && letters < LONGEST_KEYWORD;
        if (candidate)
            packed.add(letters++, code);
    }
    return {position, candidate && is_keyword(packed)};
}

// Reads the word that starts at `at` to its end, packing it on the way so that the lookup needs
// no second pass. Nearly every word of a script is ASCII, so this loop knows only ASCII and hands
// the rest of a word to the slow one at its first other character. It packs every character
// without asking whether the word can still be a keyword, and judges once at the end: the codes
// of all its characters ORed together tell whether a digit was among them.
Word scan_word(const QChar *units, qsizetype at, qsizetype size)
{
    std::uint64_t head = 0;
    unsigned all_codes = 0;
    qsizetype position = at;
    for (; position < size; ++position) {
        const char16_t unit = units[position].unicode();
        if (unit >= 0x80)
            return scan_word_slowly(units, at, size, PackedWord(), 0, true);
        const unsigned code = ASCII_CODE[unit];
        if (code == NOT_WORD)
            break;
        head = head << 5 | code;
        all_codes |= code;
    }
    const qsizetype letters = position - at;
    if ((all_codes & OTHER_WORD_CODE) != 0 || letters > qsizetype(LONGEST_KEYWORD))
        return {position, false};
    if (letters <= qsizetype(HEAD_LETTERS))
        return {position, is_keyword(PackedWord{head, 0})};
    // Only AUTO_INCREMENT is longer than the head holds; such words are rare enough to read again.
    return scan_word_slowly(units, at, size, PackedWord(), 0, true);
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

    // The last unit that a pair met so far covers, or -1.
    qsizetype covered_to() const { return close; }

private:
    const QString &text;
    const QChar quote;
    qsizetype close = -1;
    bool exhausted = false;
};

bool starts_comment(const QChar *units, qsizetype at, qsizetype size)
{
    return at + 1 < size && units[at + 1] == u'-';
}

} // namespace

// Where the formats of a block go: to QSyntaxHighlighter::setFormat while Qt highlights a block,
// or into a list of ranges for a layout that is given its formats directly.
class SQLHighlighter::FormatSink
{
public:
    virtual ~FormatSink() = default;
    virtual void paint(qsizetype from, qsizetype length, const QTextCharFormat &format) = 0;
};

namespace {

class SetFormatSink : public SQLHighlighter::FormatSink
{
public:
    explicit SetFormatSink(std::function<void(int, int, const QTextCharFormat &)> set_format)
        : set_format(std::move(set_format))
    {}
    void paint(qsizetype from, qsizetype length, const QTextCharFormat &format) override
    {
        set_format(int(from), int(length), format);
    }

private:
    std::function<void(int, int, const QTextCharFormat &)> set_format;
};

// The ranges in the form QSyntaxHighlighter hands them to the layout: in order, none in the
// default format, neighbours of the same format joined. (A run of strings goes out only when it
// ends, after the keywords behind it; ranges never overlap.)
class RangeListSink : public SQLHighlighter::FormatSink
{
public:
    void paint(qsizetype from, qsizetype length, const QTextCharFormat &format) override
    {
        ranges.append({int(from), int(length), format});
    }

    QList<QTextLayout::FormatRange> take()
    {
        std::sort(
            ranges.begin(), ranges.end(),
            [](const QTextLayout::FormatRange &a, const QTextLayout::FormatRange &b) { return a.start < b.start; });
        QList<QTextLayout::FormatRange> joined;
        joined.reserve(ranges.size());
        for (const QTextLayout::FormatRange &range : std::as_const(ranges)) {
            if (!joined.isEmpty() && joined.last().start + joined.last().length == range.start
                && joined.last().format == range.format)
                joined.last().length += range.length;
            else
                joined.append(range);
        }
        return joined;
    }

private:
    QList<QTextLayout::FormatRange> ranges;
};

} // namespace

// Quoted strings side by side ('it''s', or 'a'"b") are one run of the string colour, so they go
// out as one range: Qt's cost for a block grows with the number of format ranges.
class SQLHighlighter::StringRuns
{
public:
    StringRuns(FormatSink &sink, const QTextCharFormat &format) : sink(sink), format(format) {}

    // Colours [from, to) as string.
    void add(qsizetype from, qsizetype to)
    {
        if (from != run_end) {
            flush();
            run_start = from;
        }
        run_end = to;
    }

    void flush()
    {
        if (run_end > run_start)
            sink.paint(run_start, run_end - run_start, format);
        run_start = run_end = -1;
    }

private:
    FormatSink &sink;
    const QTextCharFormat &format;
    qsizetype run_start = -1;
    qsizetype run_end = -1;
};

SQLHighlighter::SQLHighlighter(QTextDocument *parent)
    : QSyntaxHighlighter(parent),
      keyword_format(make_format("#569cd6", true)),
      string_format(make_format("#ce9178", false)),
      comment_format(make_format("#6a9955", false)),
      keywords(keyword_list())
{}

// One pass gives the same result as running the keyword, quote and comment searches one after
// the other: the first "--" decides where the comment starts, quotes pair left to right per kind,
// and a keyword is a whole word (word characters never include quotes or hyphens), so each
// character's outcome is known when the scan reaches it.
void SQLHighlighter::highlightBlock(const QString &text)
{
    SetFormatSink sink(
        [this](int start, int count, const QTextCharFormat &format) { setFormat(start, count, format); });
    paint_block(text, sink);
}

QList<QTextLayout::FormatRange> SQLHighlighter::formats_for(const QString &text) const
{
    RangeListSink sink;
    paint_block(text, sink);
    return sink.take();
}

void SQLHighlighter::paint_block(const QString &text, FormatSink &sink) const
{
    const qsizetype comment_start = paint_code(text, sink);
    if (comment_start < text.size())
        sink.paint(comment_start, text.size() - comment_start, comment_format);
}

namespace {

// What each ASCII code means to the scan of code outside strings.
enum class AsciiRole : unsigned char {
    Plain,
    Word,
    Quote,
    Hyphen
};

constexpr std::array<AsciiRole, 128> ASCII_ROLE = [] {
    std::array<AsciiRole, 128> table{};
    for (std::size_t unit = 0; unit < table.size(); ++unit) {
        if (ASCII_CODE[unit] != NOT_WORD)
            table[unit] = AsciiRole::Word;
    }
    table['\''] = AsciiRole::Quote;
    table['"'] = AsciiRole::Quote;
    table['-'] = AsciiRole::Hyphen;
    return table;
}();

} // namespace

namespace {

AsciiRole role_at(const QChar *units, qsizetype at, qsizetype size)
{
    const char16_t unit = units[at].unicode();
    if (unit < 0x80)
        return ASCII_ROLE[unit];
    return non_ascii_word_length(units, at, size) > 0 ? AsciiRole::Word : AsciiRole::Plain;
}

// Both kinds of quote, each paired on its own.
class Quotes
{
public:
    explicit Quotes(const QString &text) : single_quotes(text, u'\''), double_quotes(text, u'"') {}

    // Takes the quote `unit` at `at` into its pairing; returns the last unit that a pair of either
    // kind met so far covers, or -1.
    qsizetype on_quote(qsizetype at, char16_t unit)
    {
        (unit == u'\'' ? single_quotes : double_quotes).on_quote(at);
        return std::max(single_quotes.covered_to(), double_quotes.covered_to());
    }

private:
    QuotePairing single_quotes;
    QuotePairing double_quotes;
};

struct StringWalk
{
    // Where the string's colour ends: after its closing quote, or where a comment starts.
    qsizetype end;
    bool comment;
};

// Walks a string from its opening quote at `at`. Inside it only the other kind of quote, which
// may open a pair of its own, and a "--" matter; everything else takes the string colour without
// a closer look.
StringWalk walk_string(const QChar *units, qsizetype at, qsizetype size, Quotes &quotes, qsizetype string_end)
{
    for (++at; at <= string_end; ++at) {
        const char16_t inner = units[at].unicode();
        if (inner == u'-' && starts_comment(units, at, size))
            return {at, true};
        if (inner == u'\'' || inner == u'"')
            string_end = quotes.on_quote(at, inner);
    }
    return {at, false};
}

} // namespace

qsizetype SQLHighlighter::paint_word(const QChar *units, qsizetype at, qsizetype size, FormatSink &sink) const
{
    const Word word = scan_word(units, at, size);
    // A keyword never touches another keyword, so its range needs no merging.
    if (word.keyword)
        sink.paint(at, word.end - at, keyword_format);
    return word.end;
}

qsizetype SQLHighlighter::paint_code(const QString &text, FormatSink &sink) const
{
    const QChar *units = text.constData();
    const qsizetype size = text.size();
    Quotes quotes(text);
    StringRuns strings(sink, string_format);
    qsizetype at = 0;
    while (at < size) {
        switch (role_at(units, at, size)) {
        case AsciiRole::Plain:
            ++at;
            break;
        case AsciiRole::Word:
            at = paint_word(units, at, size, sink);
            break;
        case AsciiRole::Hyphen:
            if (starts_comment(units, at, size)) {
                strings.flush();
                return at;
            }
            ++at;
            break;
        case AsciiRole::Quote: {
            const qsizetype string_end = quotes.on_quote(at, units[at].unicode());
            if (at > string_end) {
                ++at;
                break;
            }
            const StringWalk walk = walk_string(units, at, size, quotes, string_end);
            strings.add(at, walk.end);
            at = walk.end;
            if (walk.comment) {
                strings.flush();
                return at;
            }
            break;
        }
        }
    }
    strings.flush();
    return size;
}
