#pragma once

#include <QByteArray>

// Where a quoted string or name that opens at `i` (its quote character) ends: just past its
// closing quote, or at the end of the text. A doubled quote stays inside it; with
// backslash_escapes a backslash hides the character after it. Shared by the statement scans of
// the server back-ends.
qsizetype skip_quoted_token(const QByteArray &text, qsizetype i, bool backslash_escapes);
