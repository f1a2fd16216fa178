#pragma once

#include <QByteArray>

// Where a quoted string or name that opens at `i` (its quote character) ends: just past its
// closing quote, or at the end of the text. A doubled quote stays inside it; with
// backslash_escapes a backslash hides the character after it. Shared by the scans of the server
// back-ends, which are modules of their own, hence header-only.
inline qsizetype skip_quoted_token(const QByteArray &text, qsizetype i, bool backslash_escapes)
{
    const char quote = text[i];
    for (++i; i < text.size(); ++i) {
        if (backslash_escapes && text[i] == '\\') {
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
