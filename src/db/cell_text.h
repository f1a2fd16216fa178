#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// The text forms of result values that the three back-ends share.

QString null_cell_text();
QString integer_cell_text(std::int64_t value);

// Real numbers read as people read them and exactly: see real_number_text. Given for float and
// double.
template<typename Real>
QString real_cell_text(Real value);

// A server's decimal text of a floating-point column, brought to the same form as real_cell_text
// (servers write 3.0 as "3"); a text that does not parse whole is shown as the server wrote it.
// Given for float and double.
template<typename Real>
QString real_cell_text_from_server(const char *text, std::size_t size);

// A text value's bytes as text. Valid UTF-8 shows unchanged, every character kept. A text that is
// not valid UTF-8 (SQLite stores whatever bytes it is given) shows each byte that is no part of a
// valid character as \x and two upper-case hex digits, and each backslash as two, so different
// bytes never show alike and the bytes can be read back off the cell: caf\xE9.
QString text_cell_text(const char *text, std::size_t size);

// A byte string as an SQL hex literal, X'00FF', which reads back as the same bytes.
QString bytes_cell_text(const unsigned char *data, std::size_t size);

// What a server's text of a value is, as far as its cell text differs: Bytes is a byte string's
// bytes as they are. RoundedSingle is a single-precision number the server already rounded to six
// significant digits (MariaDB's text protocol): where that rounding put zeros in place of digits
// ("1234570" for 1234567.875) the text stays as the server wrote it, since a ".0" would make the
// zeros look exact; any other such text reads as Single. ZeroFilled is a number written with
// leading zeros (MariaDB's ZEROFILL columns), shown in plain decimal like every other number.
enum class ServerColumnKind {
    Text,
    Bytes,
    Single,
    Double,
    RoundedSingle,
    ZeroFilled
};

// The cell text of a value a server delivered as text (a null pointer for NULL). The text is
// already the cell text for everything but byte strings and floating-point numbers.
QString server_cell_text(const char *text, std::size_t size, ServerColumnKind kind);
