#pragma once

#include <QString>

// A failure's text comes from outside the program (a server, a file system) and may be of any
// length: a hostile server can answer with an error of many megabytes. Decoding all of it, and
// laying it out in a message box, would hold the window for minutes; what a person can read of
// it is at the start. Both cuts end on a whole character and show "…" where they cut.

// A library's NUL-terminated message decoded as UTF-8 (as utf8_text decodes), at most the first
// MESSAGE_BYTES_KEPT bytes of it; the rest is not even looked at.
QString library_message(const char *text);

// What a message box shows of a failure's text: at most READABLE_CHARACTERS characters and
// READABLE_LINES lines, cut at the end of a whole character (a letter with its accents stays
// whole), with "…" after the cut.
QString readable_excerpt(const QString &text);

inline constexpr qsizetype MESSAGE_BYTES_KEPT = qsizetype(64) * 1024;
inline constexpr qsizetype READABLE_CHARACTERS = 2000;
inline constexpr qsizetype READABLE_LINES = 40;
