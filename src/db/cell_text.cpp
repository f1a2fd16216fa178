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

namespace {

bool is_valid_utf8(const unsigned char *data, std::size_t size)
{
    for (std::size_t i = 0; i < size;) {
        const std::size_t length = utf8_character_length(data + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace

QString text_cell_text(const char *text, std::size_t size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    if (is_valid_utf8(bytes, size))
        return utf8_text(text, static_cast<qsizetype>(size));
    static constexpr char digits[] = "0123456789ABCDEF";
    QString shown;
    shown.reserve(static_cast<qsizetype>(size));
    std::size_t run = 0; // start of the valid characters not yet added
    const auto add_run = [&](std::size_t end) {
        QString part = utf8_text(text + run, static_cast<qsizetype>(end - run));
        part.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        shown += part;
    };
    for (std::size_t i = 0; i < size;) {
        const std::size_t length = utf8_character_length(bytes + i, size - i);
        if (length > 0) {
            i += length;
            continue;
        }
        add_run(i);
        shown += QStringLiteral("\\x");
        shown += QLatin1Char(digits[bytes[i] >> 4]);
        shown += QLatin1Char(digits[bytes[i] & 0x0F]);
        run = ++i;
    }
    add_run(size);
    return shown;
}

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

namespace {

// More digits than the server's six significant ones, and nothing after them: the last digits are
// the rounding's zeros, not the value's.
bool has_rounded_away_digits(const char *text, std::size_t size)
{
    std::size_t digits = 0;
    for (std::size_t i = (size > 0 && text[0] == '-') ? 1 : 0; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        ++digits;
    }
    constexpr std::size_t SERVER_SINGLE_DIGITS = 6;
    return digits > SERVER_SINGLE_DIGITS;
}

// "-00042" as "-42", "0012.50" as "12.50", "0000" as "0": one digit stays before the point.
QString without_leading_zeros(const char *text, std::size_t size)
{
    const std::size_t sign = (size > 0 && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    std::size_t first = sign;
    while (first + 1 < size && text[first] == '0' && text[first + 1] >= '0' && text[first + 1] <= '9')
        ++first;
    QString digits = utf8_text(text + first, static_cast<qsizetype>(size - first));
    return sign && text[0] == '-' ? QLatin1Char('-') + digits : digits;
}

} // namespace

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
    case ServerColumnKind::RoundedSingle:
        if (has_rounded_away_digits(text, size))
            return utf8_text(text, static_cast<qsizetype>(size));
        return real_cell_text_from_server<float>(text, size);
    case ServerColumnKind::ZeroFilled:
        return without_leading_zeros(text, size);
    case ServerColumnKind::Text:
        break;
    }
    return text_cell_text(text, size);
}
