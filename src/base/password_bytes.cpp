#include "base/password_bytes.h"

#include "base/utf8_text.h"

namespace {

constexpr char16_t ESCAPE_BASE = 0xDC00;

// The length of the valid UTF-8 sequence at `data`, or 0 when none starts there.
qsizetype valid_sequence(const unsigned char *data, qsizetype left)
{
    const unsigned char lead = data[0];
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // No overlong forms, and no encoded surrogates.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || data[1] < low || data[1] > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i)
        if (data[i] < 0x80 || data[i] > 0xBF)
            return 0;
    return length;
}

} // namespace

QString password_from_bytes(const char *data, qsizetype size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    QString text;
    qsizetype run_start = 0;
    qsizetype at = 0;
    while (at < size) {
        const qsizetype length = valid_sequence(bytes + at, size - at);
        if (length > 0) {
            at += length;
            continue;
        }
        text += utf8_text(data + run_start, at - run_start);
        text += QChar(static_cast<char16_t>(ESCAPE_BASE + bytes[at]));
        run_start = ++at;
    }
    return text + utf8_text(data + run_start, size - run_start);
}

QByteArray password_to_bytes(const QString &password)
{
    QByteArray bytes;
    qsizetype run_start = 0;
    for (qsizetype i = 0; i < password.size(); ++i) {
        const char16_t unit = password[i].unicode();
        const bool lone_low = unit >= ESCAPE_BASE + 0x80 && unit <= ESCAPE_BASE + 0xFF
            && (i == 0 || !password[i - 1].isHighSurrogate());
        if (!lone_low)
            continue;
        bytes += QStringView(password).sliced(run_start, i - run_start).toUtf8();
        bytes += static_cast<char>(unit - ESCAPE_BASE);
        run_start = i + 1;
    }
    return bytes + QStringView(password).sliced(run_start).toUtf8();
}
