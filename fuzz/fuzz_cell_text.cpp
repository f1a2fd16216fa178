// Cell text from raw bytes, as the database back-ends make it: text decoding keeps every character
// of valid UTF-8 (a leading U+FEFF included) and stays well-formed on anything else; a text
// value's cell is the valid text itself, or for anything else a form that reads back to its bytes; real numbers
// from a server's text read back as the same value; byte strings and integers read back whole.

#include "db/cell_text.h"

#include "base/real_number_text.h"
#include "base/utf8_text.h"

#include <QByteArray>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

[[noreturn]] void mismatch(const char *what, const uint8_t *data, size_t size)
{
    std::fprintf(stderr, "MISMATCH: %s (input of %zu bytes)\n", what, size);
    for (size_t i = 0; i < size && i < 64; ++i)
        std::fprintf(stderr, "%02x ", data[i]);
    std::fputc('\n', stderr);
    std::abort();
}

// UTF-8 as RFC 3629 defines it, decoded to UTF-16 by hand; nothing when the bytes are not that.
std::optional<std::u16string> reference_utf8(const uint8_t *data, size_t size)
{
    std::u16string out;
    for (size_t i = 0; i < size;) {
        const uint8_t lead = data[i];
        int extra = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, code = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, code = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, code = lead & 0x07, minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        if (extra > 0 && i + size_t(extra) >= size)
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const uint8_t next = data[i + size_t(k)];
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        if (code >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(code));
        }
        i += size_t(extra) + 1;
    }
    return out;
}

bool well_formed(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (text[i].isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

template<typename Real>
bool same_value(Real a, Real b)
{
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

template<typename Real>
void check_real_from_server(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const QString cell = real_cell_text_from_server<Real>(text, size);
    Real value{};
    const auto [end, error] = std::from_chars(text, text + size, value);
    if (error != std::errc() || end != text + size) {
        if (cell != utf8_text(text, qsizetype(size)))
            mismatch("an unparsed server text was changed", data, size);
        return;
    }
    if (cell != real_number_text(value))
        mismatch("a server's real is not shown as real_number_text", data, size);
    const QByteArray shown = cell.toLatin1();
    Real again{};
    const auto back = std::from_chars(shown.constData(), shown.constData() + shown.size(), again);
    if (back.ec != std::errc() || back.ptr != shown.constData() + shown.size() || !same_value(value, again))
        mismatch("a real's text does not read back as the same value", data, size);
}

void check_bytes(const uint8_t *data, size_t size)
{
    const QString cell = bytes_cell_text(data, size);
    if (cell.size() != qsizetype(2 * size + 3) || !cell.startsWith(QStringLiteral("X'")) || !cell.endsWith(u'\''))
        mismatch("a byte string's literal has the wrong shape", data, size);
    const QByteArray back = QByteArray::fromHex(cell.mid(2, cell.size() - 3).toLatin1());
    if (back != QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)))
        mismatch("a byte string's literal does not read back", data, size);
}

void check_integer(const uint8_t *data, size_t size)
{
    if (size < sizeof(std::int64_t))
        return;
    std::int64_t value = 0;
    std::memcpy(&value, data, sizeof value);
    const QByteArray shown = integer_cell_text(value).toLatin1();
    std::int64_t again = 0;
    const auto back = std::from_chars(shown.constData(), shown.constData() + shown.size(), again);
    if (back.ec != std::errc() || back.ptr != shown.constData() + shown.size() || again != value)
        mismatch("an integer's text does not read back", data, size);

    double real = 0;
    std::memcpy(&real, data, sizeof real);
    const QByteArray real_shown = real_cell_text(real).toLatin1();
    double real_again = 0;
    const auto real_back
        = std::from_chars(real_shown.constData(), real_shown.constData() + real_shown.size(), real_again);
    if (!std::isinf(real) && !std::isnan(real)
        && (real_back.ec != std::errc() || real_back.ptr != real_shown.constData() + real_shown.size()
            || !same_value(real, real_again)))
        mismatch("a double's text does not read back", data, size);
}

// A text value's cell: valid UTF-8 shows as decoded; anything else reads back to the same bytes,
// so two different values never show alike.
void check_text_cell(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString cell = text_cell_text(input.constData(), size);
    if (!well_formed(cell))
        mismatch("a text cell holds a lone surrogate", data, size);
    if (reference_utf8(data, size)) {
        if (cell != utf8_text(input))
            mismatch("a valid text's cell is not its text", data, size);
        return;
    }
    QByteArray back;
    for (qsizetype i = 0; i < cell.size();) {
        if (cell[i] == u'\\') {
            if (cell.mid(i, 2) == QStringLiteral("\\\\")) {
                back += '\\';
                i += 2;
                continue;
            }
            bool is_hex = false;
            const int byte = cell.mid(i + 2, 2).toInt(&is_hex, 16);
            if (cell.mid(i, 2) != QStringLiteral("\\x") || cell.mid(i + 2, 2).size() != 2 || !is_hex
                || cell.mid(i + 2, 2) != cell.mid(i + 2, 2).toUpper())
                mismatch("an invalid text's cell holds a backslash that is no escape", data, size);
            back += char(byte);
            i += 4;
            continue;
        }
        const qsizetype length = cell[i].isHighSurrogate() ? 2 : 1;
        back += cell.mid(i, length).toUtf8();
        i += length;
    }
    if (back != input)
        mismatch("an invalid text's cell does not read back to its bytes", data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = utf8_text(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!well_formed(text))
        mismatch("decoded text holds a lone surrogate", data, size);
    if (const std::optional<std::u16string> expected = reference_utf8(data, size)) {
        // Not QString::fromUtf16: it too takes a leading U+FEFF for a byte-order mark.
        if (text != QString(reinterpret_cast<const QChar *>(expected->data()), qsizetype(expected->size())))
            mismatch("valid UTF-8 decoded to other characters", data, size);
        if (text.toUtf8() != QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)))
            mismatch("valid UTF-8 does not encode back to the same bytes", data, size);
    } else if (!text.contains(QChar::ReplacementCharacter)) {
        mismatch("invalid UTF-8 decoded without a replacement character", data, size);
    }

    check_text_cell(data, size);
    check_real_from_server<double>(data, size);
    check_real_from_server<float>(data, size);
    check_bytes(data, size);
    check_integer(data, size);
    return 0;
}
