#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

// The one way bytes from a C library, a file or the Secret Service become a QString.
// QString::fromUtf8 treats a leading U+FEFF as a byte-order mark and drops it (Qt 6.4), so a
// value, a column or a table name that begins with one would arrive changed. Here every
// character arrives; bytes that are not UTF-8 become U+FFFD as before.

QString utf8_text(const char *data, qsizetype size);
QString utf8_text(const char *data);
QString utf8_text(std::string_view text);
QString utf8_text(const QByteArray &bytes);
