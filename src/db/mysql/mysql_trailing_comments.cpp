#include "db/mysql/mysql_trailing_comments.h"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Skips a quoted string or identifier that starts at `i` (the opening quote); a doubled quote and,
// outside backquotes, a backslash escape stay inside it.
qsizetype skip_quoted(const QByteArray &text, qsizetype i)
{
    const char quote = text[i];
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\' && quote != '`') {
            ++i;
        } else if (text[i] == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote)
                ++i;
            else
                return i + 1;
        }
    }
    return i;
}

qsizetype skip_to_line_end(const QByteArray &text, qsizetype i)
{
    const qsizetype end = text.indexOf('\n', i);
    return end < 0 ? text.size() : end + 1;
}

// "-- " starts a comment only when a blank or the end follows the two dashes.
bool starts_dash_comment(const QByteArray &text, qsizetype i)
{
    return text[i] == '-' && i + 1 < text.size() && text[i + 1] == '-'
           && (i + 2 == text.size() || is_blank(text[i + 2]));
}

// "/*!" and "/*M!" comments hold code the server runs.
bool starts_plain_block_comment(const QByteArray &text, qsizetype i)
{
    if (text[i] != '/' || i + 1 >= text.size() || text[i + 1] != '*')
        return false;
    const QByteArray after = text.mid(i + 2, 2);
    return !after.startsWith('!') && !after.startsWith("M!");
}

} // namespace

int trailing_comment_statements(const QByteArray &text)
{
    int comment_only = 0;
    bool has_code = false;
    bool has_comment = false;
    const auto end_statement = [&] {
        if (has_code)
            comment_only = 0;
        else if (has_comment)
            ++comment_only;
        has_code = has_comment = false;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (is_blank(c)) {
            ++i;
        } else if (c == ';') {
            end_statement();
            ++i;
        } else if (c == '#' || starts_dash_comment(text, i)) {
            has_comment = true;
            i = skip_to_line_end(text, i);
        } else if (starts_plain_block_comment(text, i)) {
            has_comment = true;
            const qsizetype close = text.indexOf("*/", i + 2);
            i = close < 0 ? text.size() : close + 2;
        } else if (c == '\'' || c == '"' || c == '`') {
            has_code = true;
            i = skip_quoted(text, i);
        } else {
            has_code = true;
            ++i;
        }
    }
    end_statement();
    return comment_only;
}
