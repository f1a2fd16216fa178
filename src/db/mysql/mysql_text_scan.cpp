#include "db/mysql/mysql_text_scan.h"

#include "db/quoted_token.h"

#include <QByteArrayList>

#include <utility>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

qsizetype skip_to_line_end(const QByteArray &text, qsizetype i)
{
    const qsizetype end = text.indexOf('\n', i);
    return end < 0 ? text.size() : end + 1;
}

// The server's control characters, which end a "--" as a blank does.
bool is_control(char c)
{
    return (c >= 0 && c < ' ') || c == 0x7f;
}

// "-- " starts a comment only when a blank, a control character or the end follows the two dashes.
bool starts_dash_comment(const QByteArray &text, qsizetype i)
{
    return text[i] == '-' && i + 1 < text.size() && text[i + 1] == '-'
        && (i + 2 == text.size() || is_blank(text[i + 2]) || is_control(text[i + 2]));
}

// "/*!" and "/*M!" comments hold code the server runs.
bool starts_plain_block_comment(const QByteArray &text, qsizetype i)
{
    if (text[i] != '/' || i + 1 >= text.size() || text[i + 1] != '*')
        return false;
    const QByteArray after = text.mid(i + 2, 2);
    return !after.startsWith('!') && !after.startsWith("M!");
}

bool is_word_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
        || static_cast<unsigned char>(c) >= 0x80;
}

// Enough words to see past CREATE OR REPLACE DEFINER = name to the kind of object.
constexpr qsizetype LEADING_WORDS = 8;

bool opens_compound(const QByteArrayList &words)
{
    if (words.isEmpty())
        return false;
    const QByteArray &first = words.front();
    if (first == "CREATE") {
        for (const QByteArray &word : words) {
            if (word == "PROCEDURE" || word == "FUNCTION" || word == "TRIGGER" || word == "EVENT" || word == "PACKAGE")
                return true;
        }
        return false;
    }
    return first == "BEGIN" || first == "IF" || first == "CASE" || first == "LOOP" || first == "WHILE"
        || first == "REPEAT" || first == "FOR" || first == "DECLARE";
}

// The words that mark a locking read, a way past a savepoint or a RETURNING clause; every other
// word is Other.
enum class Word {
    Other,
    For,
    Update,
    Share,
    Lock,
    In,
    Mode,
    Rollback,
    Release,
    Call,
    Returning
};

Word word_at(const QByteArray &text, qsizetype begin, qsizetype end)
{
    static constexpr struct
    {
        const char *spelling;
        Word word;
    } KNOWN[] = {
        {"FOR", Word::For},   {"UPDATE", Word::Update},      {"SHARE", Word::Share},       {"LOCK", Word::Lock},
        {"IN", Word::In},     {"MODE", Word::Mode},          {"ROLLBACK", Word::Rollback}, {"RELEASE", Word::Release},
        {"CALL", Word::Call}, {"RETURNING", Word::Returning}};
    const qsizetype length = end - begin;
    for (const auto &known : KNOWN) {
        if (qsizetype(qstrlen(known.spelling)) == length
            && qstrnicmp(text.constData() + begin, known.spelling, length) == 0)
            return known.word;
    }
    return Word::Other;
}

// Follows the words of the whole text outside strings, quoted names and comments, keeping the last
// three, so that a word in a string or a comment ("FOR UPDATE" in a literal) never counts.
class LockAndSavepointWords
{
public:
    void word(Word next)
    {
        if ((next == Word::Update || next == Word::Share) && last[2] == Word::For)
            locking_read = true;
        if (next == Word::Mode && last[0] == Word::Lock && last[1] == Word::In && last[2] == Word::Share)
            locking_read = true;
        if (next == Word::Rollback || next == Word::Release || next == Word::Call)
            passes_savepoints = true;
        if (next == Word::Returning)
            returning = true;
        last[0] = last[1];
        last[1] = last[2];
        last[2] = next;
    }
    // Anything but a word or a comment between two words breaks a phrase.
    void other_token() { last[0] = last[1] = last[2] = Word::Other; }

    bool locking_read = false;
    bool passes_savepoints = false;
    bool returning = false;

private:
    Word last[3] = {Word::Other, Word::Other, Word::Other};
};

// Follows the server through a text token by token; each kind of token has its own step.
class MysqlScanner
{
public:
    MysqlScanner(const QByteArray &text, bool backslash_escapes) : text(text), backslash_escapes(backslash_escapes) {}

    MysqlTextScan run()
    {
        qsizetype i = 0;
        while (i < text.size())
            i = step(i);
        end_statement();
        scan.locking_read = phrases.locking_read;
        scan.may_pass_savepoints = phrases.passes_savepoints;
        scan.returning = phrases.returning;
        return std::move(scan);
    }

private:
    // Reads the token at `i` and returns where the next one may begin.
    qsizetype step(qsizetype i)
    {
        const char c = text[i];
        if (is_blank(c))
            return i + 1;
        if (c == ';') {
            scan.semicolons.push_back(i);
            end_statement();
            phrases.other_token();
            return i + 1;
        }
        if (c == '#' || starts_dash_comment(text, i)) {
            has_comment = true;
            return skip_to_line_end(text, i);
        }
        if (starts_plain_block_comment(text, i)) {
            has_comment = true;
            const qsizetype close = text.indexOf("*/", i + 2);
            return close < 0 ? text.size() : close + 2;
        }
        has_code = true;
        return is_word_character(c) ? word(i) : other_token(i);
    }

    qsizetype word(qsizetype i)
    {
        qsizetype end = i + 1;
        while (end < text.size() && is_word_character(text[end]))
            ++end;
        if (collecting && words.size() < LEADING_WORDS)
            words.append(text.mid(i, end - i).toUpper());
        phrases.word(word_at(text, i, end));
        return end;
    }

    qsizetype other_token(qsizetype i)
    {
        const char c = text[i];
        // A definer's quoted name with its @ and = does not end the leading words; anything else
        // does.
        const bool quoted = c == '\'' || c == '"' || c == '`';
        collecting = collecting && (quoted || c == '=' || c == '@');
        phrases.other_token();
        // Outside backquotes a backslash escapes the next character, unless the session runs with
        // NO_BACKSLASH_ESCAPES.
        return quoted ? skip_quoted_token(text, i, c != '`' && backslash_escapes) : i + 1;
    }

    void end_statement()
    {
        if (has_code) {
            const bool is_call = !words.isEmpty() && words.front() == "CALL";
            scan.kinds.push_back(is_call ? MysqlStatementKind::Call : MysqlStatementKind::Code);
            scan.may_hold_compound = scan.may_hold_compound || opens_compound(words);
            scan.leading_words.push_back(words);
        } else if (has_comment) {
            scan.kinds.push_back(MysqlStatementKind::CommentOnly);
            scan.leading_words.emplace_back();
        }
        has_code = has_comment = false;
        collecting = true;
        words.clear();
    }

    const QByteArray &text;
    const bool backslash_escapes;
    MysqlTextScan scan;
    bool has_code = false;
    bool has_comment = false;
    bool collecting = true;
    QByteArrayList words;
    LockAndSavepointWords phrases;
};

} // namespace

MysqlTextScan scan_mysql_text(const QByteArray &text, bool backslash_escapes)
{
    return MysqlScanner(text, backslash_escapes).run();
}
