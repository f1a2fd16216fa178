#include "db/postgres/postgres_extended_fit.h"

#include "db/postgres/postgres_lexical.h"
#include "db/quoted_token.h"

#include <QLatin1StringView>

#include <algorithm>

namespace {

using postgres_lexical::continues_word;
using postgres_lexical::starts_word;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Walks a text token by token, each kind of token a step of its own.
class FitScan
{
public:
    explicit FitScan(const QByteArray &text) : text(text) {}

    // Stops at the start of a second statement: a text of two never fits, whatever follows,
    // and a script of a million statements then costs no more than its first.
    void run()
    {
        qsizetype i = 0;
        while (i < text.size() && statement_count < 2)
            i = step(i);
    }

    int statement_count = 0;
    QByteArray first_word;
    bool has_parameter = false;
    bool unsure = false;

private:
    qsizetype step(qsizetype i)
    {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (is_blank(c))
            return i + 1;
        if (c == '-' && next == '-')
            return postgres_lexical::line_comment_end(text, i);
        if (c == '/' && next == '*')
            return postgres_lexical::block_comment_end(text, i);
        if (c == ';') {
            in_statement = false;
            return i + 1;
        }
        begin_statement();
        if (starts_word(c))
            return word(i);
        if (c == '\'') {
            const qsizetype end = skip_quoted_token(text, i, false);
            // Looked at in place: a string of a hundred megabytes is not copied to be read.
            unsure = unsure || std::find(text.cbegin() + i, text.cbegin() + end, '\\') != text.cbegin() + end;
            return end;
        }
        if (c == '"')
            return skip_quoted_token(text, i, false);
        if (c == '$')
            return dollar(i, next);
        return i + 1;
    }

    void begin_statement()
    {
        if (!in_statement)
            ++statement_count;
        in_statement = true;
    }

    qsizetype word(qsizetype i)
    {
        qsizetype j = i + 1;
        while (j < text.size() && continues_word(text[j]))
            ++j;
        // Only the first word is kept, so no other word is copied.
        if (statement_count == 1 && first_word.isEmpty())
            first_word = text.mid(i, j - i).toUpper();
        // E'...' is an escape string, where a backslash hides the quote after it.
        const bool escape_string = j - i == 1 && (text[i] == 'E' || text[i] == 'e');
        return escape_string && j < text.size() && text[j] == '\'' ? skip_quoted_token(text, j, true) : j;
    }

    // A parameter reference ($1), a dollar-quoted string, or a lone dollar sign.
    qsizetype dollar(qsizetype i, char next)
    {
        if (is_digit(next)) {
            has_parameter = true;
            return i + 1;
        }
        if (const qsizetype tag = postgres_lexical::dollar_tag_length(text, i))
            return postgres_lexical::dollar_string_end(text, i, tag);
        return i + 1;
    }

    const QByteArray &text;
    bool in_statement = false;
};

} // namespace

PostgresExtendedFit::PostgresExtendedFit(const QByteArray &text)
{
    FitScan scan(text);
    scan.run();
    statement_count = scan.statement_count;
    first_word = scan.first_word;
    has_parameter = scan.has_parameter;
    unsure = scan.unsure;
    // Only a text of one statement can fit; the names are looked for in place, without the
    // lower-cased copy of the whole text that a long one would cost.
    if (statement_count == 1) {
        const QLatin1StringView bytes(text);
        names_portals = bytes.contains(QLatin1StringView("pg_cursor"), Qt::CaseInsensitive);
        names_settings = bytes.contains(QLatin1StringView("pg_settings"), Qt::CaseInsensitive);
    }
}

bool PostgresExtendedFit::fits() const
{
    return statement_count == 1 && !has_parameter && !unsure && !names_portals && !names_settings
        && first_word != "COPY";
}

bool PostgresExtendedFit::is_one_copy() const
{
    return statement_count == 1 && first_word == "COPY";
}
