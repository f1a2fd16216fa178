#include "db/postgres/postgres_extended_fit.h"

#include "db/quoted_token.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The server's identifier characters: bytes of multi-byte UTF-8 characters count as letters, and
// a dollar sign continues a name (a$1 is one name, no parameter).
bool starts_word(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool continues_word(char c)
{
    return starts_word(c) || (c >= '0' && c <= '9') || c == '$';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Block comments nest in PostgreSQL.
qsizetype skip_block_comment(const QByteArray &text, qsizetype i)
{
    int depth = 0;
    while (i < text.size()) {
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            ++depth;
            i += 2;
        } else if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') {
            i += 2;
            if (--depth == 0)
                return i;
        } else {
            ++i;
        }
    }
    return i;
}

// The length of a dollar-quote tag ($$ or $name$) opening at `i`, or 0 when there is none.
qsizetype dollar_tag_length(const QByteArray &text, qsizetype i)
{
    qsizetype j = i + 1;
    if (j < text.size() && text[j] == '$')
        return 2;
    if (j >= text.size() || !starts_word(text[j]))
        return 0;
    while (j < text.size() && continues_word(text[j]) && text[j] != '$')
        ++j;
    return j < text.size() && text[j] == '$' ? j - i + 1 : 0;
}

} // namespace

PostgresExtendedFit::PostgresExtendedFit(const QByteArray &text)
    : names_portals(text.toLower().contains("pg_cursor"))
    , names_settings(text.toLower().contains("pg_settings"))
{
    bool in_statement = false;
    const auto begin_statement = [&] {
        if (!in_statement)
            ++statement_count;
        in_statement = true;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (is_blank(c)) {
            ++i;
        } else if (c == '-' && next == '-') {
            const qsizetype line_end = text.indexOf('\n', i);
            i = line_end < 0 ? text.size() : line_end + 1;
        } else if (c == '/' && next == '*') {
            i = skip_block_comment(text, i);
        } else if (c == ';') {
            in_statement = false;
            ++i;
        } else if (starts_word(c)) {
            begin_statement();
            qsizetype j = i + 1;
            while (j < text.size() && continues_word(text[j]))
                ++j;
            const QByteArray word = text.mid(i, j - i).toUpper();
            if (statement_count == 1 && first_word.isEmpty())
                first_word = word;
            // E'...' is an escape string, where a backslash hides the quote after it.
            i = word == "E" && j < text.size() && text[j] == '\'' ? skip_quoted_token(text, j, true) : j;
        } else if (c == '\'') {
            begin_statement();
            const qsizetype end = skip_quoted_token(text, i, false);
            unsure = unsure || text.mid(i, end - i).contains('\\');
            i = end;
        } else if (c == '"') {
            begin_statement();
            i = skip_quoted_token(text, i, false);
        } else if (c == '$') {
            begin_statement();
            if (is_digit(next)) {
                has_parameter = true;
                ++i;
            } else if (const qsizetype tag = dollar_tag_length(text, i)) {
                const qsizetype close = text.indexOf(text.mid(i, tag), i + tag);
                i = close < 0 ? text.size() : close + tag;
            } else {
                ++i;
            }
        } else {
            begin_statement();
            ++i;
        }
    }
}

bool PostgresExtendedFit::fits() const
{
    return statement_count == 1 && !has_parameter && !unsure && !names_portals && !names_settings && first_word != "COPY";
}

bool PostgresExtendedFit::is_one_copy() const
{
    return statement_count == 1 && first_word == "COPY";
}
