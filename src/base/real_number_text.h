#pragma once

#include <QString>

#include <charconv>
#include <cmath>
#include <cstdlib>

// The text of a real number wherever the program shows or writes one (grid cells, and real
// numbers that the connections file carries): the shortest text that reads back as the same
// value, in plain decimal with ".0" on whole numbers while 1e-4 <= |x| < 1e16, in exponent form
// outside that range ("1e+16", "1e-05"). That is how people read numbers and what the common
// JSON writers put in files. Header-only because the server back-ends are modules that do not
// link the core library.

template<typename Real>
QString real_number_text(Real value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    char buffer[400];
    char *const last = buffer + sizeof buffer - 2;
    const Real magnitude = std::abs(value);
    const bool plain = magnitude == 0 || (magnitude >= Real(1e-4) && magnitude < Real(1e16));
    char *end = std::to_chars(buffer, last, value, plain ? std::chars_format::fixed
                                                         : std::chars_format::scientific).ptr;
    if (plain && std::char_traits<char>::find(buffer, static_cast<std::size_t>(end - buffer), '.') == nullptr) {
        *end++ = '.';
        *end++ = '0';
    }
    return QString::fromLatin1(buffer, end - buffer);
}
