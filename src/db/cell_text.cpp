#include "db/cell_text.h"

#include "base/real_number_text.h"
#include "base/utf8_text.h"

#include <charconv>
#include <system_error>

QString null_cell_text()
{
    return QStringLiteral("None");
}

QString integer_cell_text(std::int64_t value)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return QString::fromLatin1(buffer, end - buffer);
}

template<typename Real>
QString real_cell_text(Real value)
{
    return real_number_text(value);
}

template<typename Real>
QString real_cell_text_from_server(const char *text, std::size_t size)
{
    Real value{};
    const auto [end, error] = std::from_chars(text, text + size, value);
    if (error != std::errc() || end != text + size)
        return utf8_text(text, static_cast<qsizetype>(size));
    return real_cell_text(value);
}

template QString real_cell_text<float>(float value);
template QString real_cell_text<double>(double value);
template QString real_cell_text_from_server<float>(const char *text, std::size_t size);
template QString real_cell_text_from_server<double>(const char *text, std::size_t size);

QString bytes_cell_text(const unsigned char *data, std::size_t size)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QString text(static_cast<qsizetype>(2 * size + 3), Qt::Uninitialized);
    QChar *out = text.data();
    *out++ = u'X';
    *out++ = u'\'';
    for (std::size_t i = 0; i < size; ++i) {
        *out++ = QLatin1Char(digits[data[i] >> 4]);
        *out++ = QLatin1Char(digits[data[i] & 0x0F]);
    }
    *out = u'\'';
    return text;
}

QString server_cell_text(const char *text, std::size_t size, ServerColumnKind kind)
{
    if (!text)
        return null_cell_text();
    switch (kind) {
    case ServerColumnKind::Bytes:
        return bytes_cell_text(reinterpret_cast<const unsigned char *>(text), size);
    case ServerColumnKind::Single:
        return real_cell_text_from_server<float>(text, size);
    case ServerColumnKind::Double:
        return real_cell_text_from_server<double>(text, size);
    case ServerColumnKind::Text:
        break;
    }
    return utf8_text(text, static_cast<qsizetype>(size));
}
