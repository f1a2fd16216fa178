#include "db/quoted_token.h"

qsizetype skip_quoted_token(const QByteArray &text, qsizetype i, bool backslash_escapes)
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
