#include "base/real_number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// The shortest round-trip text depends on the type: 0.1f is "0.1", not the double nearest it.
template<typename Real>
QString text_of(Real value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    char buffer[400];
    char *const last = buffer + sizeof buffer - 2;
    const Real magnitude = std::abs(value);
    const bool plain = magnitude == 0 || (magnitude >= Real(1e-4) && magnitude < Real(1e16));
    char *end
        = std::to_chars(buffer, last, value, plain ? std::chars_format::fixed : std::chars_format::scientific).ptr;
    if (plain && std::char_traits<char>::find(buffer, static_cast<std::size_t>(end - buffer), '.') == nullptr) {
        *end++ = '.';
        *end++ = '0';
    }
    return QString::fromLatin1(buffer, end - buffer);
}

} // namespace

QString real_number_text(double value)
{
    return text_of(value);
}

QString real_number_text(float value)
{
    return text_of(value);
}
