#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string_view>

// The one way bytes from a C library, a file or the Secret Service become a QString.
// QString::fromUtf8 treats a leading U+FEFF as a byte-order mark and drops it (Qt 6.4), so a
// value, a column or a table name that begins with one would arrive changed. Here every
// character arrives; bytes that are not UTF-8 become U+FFFD as before.

QString utf8_text(const char *data, qsizetype size);
QString utf8_text(const char *data);
QString utf8_text(std::string_view text);
QString utf8_text(const QByteArray &bytes);

// The length of the UTF-8 character that begins at data[0], as RFC 3629 allows it (no overlong
// forms, no encoded surrogates, nothing beyond U+10FFFF), or 0 when no valid character begins
// there; `size` bytes from `data` on may be read. Inline: it runs once per character of every
// text value that is checked, up to values of hundreds of megabytes.
inline std::size_t utf8_character_length(const unsigned char *data, std::size_t size)
{
    const unsigned char lead = data[0];
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (size < length || data[1] < low || data[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((data[i] & 0xC0) != 0x80)
            return 0;
    return length;
}
