#pragma once

#include <QByteArray>
#include <QString>

// A password travels as bytes: the Secret Service holds bytes, and the servers compare bytes. Another
// program may have stored bytes that are not UTF-8 (a password in Latin-1, say); decoded the usual
// way they would become U+FFFD and reach the server changed. Here each byte that is not part of a
// valid UTF-8 sequence becomes the lone surrogate U+DC00 plus the byte (as Python's
// "surrogateescape" does), and turns back into that byte on the way out. Valid UTF-8 never yields a
// lone surrogate, so the two directions are exact inverses for every byte string.
QString password_from_bytes(const char *data, qsizetype size);
QByteArray password_to_bytes(const QString &password);
