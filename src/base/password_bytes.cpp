#include "base/password_bytes.h"

#include "base/utf8_text.h"

namespace {

constexpr char16_t ESCAPE_BASE = 0xDC00;

} // namespace

QString password_from_bytes(const char *data, qsizetype size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    QString text;
    qsizetype run_start = 0;
    qsizetype at = 0;
    while (at < size) {
        const auto length
            = static_cast<qsizetype>(utf8_character_length(bytes + at, static_cast<std::size_t>(size - at)));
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
