#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>
#include <string_view>

// The one way bytes from a C library, a file or the Secret Service become a QString.
// QString::fromUtf8 treats a leading U+FEFF as a byte-order mark and drops it (Qt 6.4), so a
// value, a column or a table name that begins with one would arrive changed. Here every
// character arrives; bytes that are not UTF-8 become U+FFFD as before. Header-only because the
// server back-ends are modules that do not link the core library.

inline QString utf8_text(const char *data, qsizetype size)
{
    if (!data || size <= 0)
        return QString();
    static constexpr char BOM[] = "\xEF\xBB\xBF";
    if (size >= 3 && std::memcmp(data, BOM, 3) == 0) {
        // Decode what follows on its own: a second U+FEFF behind the first must not be eaten.
        QString rest = utf8_text(data + 3, size - 3);
        rest.prepend(QChar(0xFEFF));
        return rest;
    }
    return QString::fromUtf8(data, size);
}

inline QString utf8_text(const char *data)
{
    return data ? utf8_text(data, static_cast<qsizetype>(std::strlen(data))) : QString();
}

inline QString utf8_text(std::string_view text)
{
    return utf8_text(text.data(), static_cast<qsizetype>(text.size()));
}

inline QString utf8_text(const QByteArray &bytes)
{
    return utf8_text(bytes.constData(), bytes.size());
}
