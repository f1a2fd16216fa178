#pragma once

#include "base/real_number_text.h"
#include "base/utf8_text.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

// The text forms of result values that the three back-ends share. Header-only because the
// PostgreSQL and MySQL back-ends are modules that do not link the core library.

inline QString null_cell_text()
{
    return QStringLiteral("None");
}

inline QString integer_cell_text(std::int64_t value)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return QString::fromLatin1(buffer, end - buffer);
}

// Real numbers read as people read them and exactly: see real_number_text.
template<typename Real>
QString real_cell_text(Real value)
{
    return real_number_text(value);
}

// A server's decimal text of a floating-point column, brought to the same form as real_cell_text
// (servers write 3.0 as "3"); a text that does not parse whole is shown as the server wrote it.
template<typename Real>
QString real_cell_text_from_server(const char *text, std::size_t size)
{
    Real value{};
    const auto [end, error] = std::from_chars(text, text + size, value);
    if (error != std::errc() || end != text + size)
        return utf8_text(text, static_cast<qsizetype>(size));
    return real_cell_text(value);
}

// A byte string as an SQL hex literal, X'00FF', which reads back as the same bytes.
inline QString bytes_cell_text(const unsigned char *data, std::size_t size)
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
