#pragma once

#include <QByteArray>

// The pieces of PostgreSQL's own lexical rules that both the statement scan and the pipeline fit
// read a text by, so the two cannot come to disagree on where a comment, a word or a dollar-quoted
// string ends. Positions are byte offsets into `text`; an unclosed construct ends at its end.
namespace postgres_lexical {

// Bytes of multi-byte UTF-8 characters count as letters, as they do for the server.
inline bool starts_word(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// A dollar sign continues a name: a$1 is one name, no parameter.
inline bool continues_word(char c)
{
    return starts_word(c) || (c >= '0' && c <= '9') || c == '$';
}

// The server ends a "--" comment at a line feed or a carriage return.
inline bool is_newline(char c)
{
    return c == '\n' || c == '\r';
}

// Just before the line end that closes the "--" comment at `position`, which a string
// continuation needs to see.
inline qsizetype line_comment_end(const QByteArray &text, qsizetype position)
{
    while (position < text.size() && !is_newline(text[position]))
        ++position;
    return position;
}

// Just past the block comment opening at `position`; block comments nest in PostgreSQL.
inline qsizetype block_comment_end(const QByteArray &text, qsizetype position)
{
    int depth = 0;
    while (position < text.size()) {
        const bool two_left = position + 1 < text.size();
        if (two_left && text[position] == '/' && text[position + 1] == '*') {
            ++depth;
            position += 2;
        } else if (two_left && text[position] == '*' && text[position + 1] == '/') {
            position += 2;
            if (--depth == 0)
                return position;
        } else {
            ++position;
        }
    }
    return position;
}

// The length of a dollar-quote tag ($$ or $name$) opening at `position`, or 0 when there is none
// there ($1 is a parameter).
inline qsizetype dollar_tag_length(const QByteArray &text, qsizetype position)
{
    qsizetype j = position + 1;
    if (j < text.size() && text[j] == '$')
        return 2;
    if (j >= text.size() || !starts_word(text[j]))
        return 0;
    while (j < text.size() && continues_word(text[j]) && text[j] != '$')
        ++j;
    return j < text.size() && text[j] == '$' ? j - position + 1 : 0;
}

// Just past the tag that closes the dollar-quoted string opening at `open` with a tag of
// `tag_length` bytes.
inline qsizetype dollar_string_end(const QByteArray &text, qsizetype open, qsizetype tag_length)
{
    const qsizetype close = text.indexOf(text.mid(open, tag_length), open + tag_length);
    return close < 0 ? text.size() : close + tag_length;
}

} // namespace postgres_lexical
