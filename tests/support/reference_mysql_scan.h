#pragma once

#include "db/mysql/mysql_text_scan.h"

#include <QByteArray>

// A plain reference of scan_mysql_text: the text cut into a list of tokens first, then each
// statement's answers read off its own tokens. Slow and obvious, for comparing with the real scan
// on many texts.
MysqlTextScan reference_mysql_scan(const QByteArray &text, bool backslash_escapes);
