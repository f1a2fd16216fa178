#include "base/utf8_text.h"

#include <cstring>

QString utf8_text(const char *data, qsizetype size)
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

QString utf8_text(const char *data)
{
    return data ? utf8_text(data, static_cast<qsizetype>(std::strlen(data))) : QString();
}

QString utf8_text(std::string_view text)
{
    return utf8_text(text.data(), static_cast<qsizetype>(text.size()));
}

QString utf8_text(const QByteArray &bytes)
{
    return utf8_text(bytes.constData(), bytes.size());
}
