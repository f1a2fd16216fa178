#include "base/message_excerpt.h"

#include "base/utf8_text.h"

#include <QTextBoundaryFinder>

#include <cstring>

namespace {

const QString CUT_MARK = QStringLiteral("\u2026");

// How far back from a cut the end of a whole character is looked for. A "character" longer than
// this (a base letter with thousands of accents) is cut between two of its code points instead.
constexpr qsizetype LONGEST_CHARACTER = 64;

bool is_utf8_continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The last end of a whole character at or before `limit` (which lies inside the text).
qsizetype character_boundary(const QString &text, qsizetype limit)
{
    // Only a bounded window is handed to the boundary finder, whatever the text's length.
    const qsizetype start = qMax<qsizetype>(0, limit - LONGEST_CHARACTER);
    const QString window = text.mid(start, limit - start + LONGEST_CHARACTER);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.setPosition(limit - start);
    if (finder.isAtBoundary())
        return limit;
    const qsizetype previous = finder.toPreviousBoundary();
    // The window's own start counts as a boundary to the finder, but is one only at the text's.
    if (previous > 0 || start == 0)
        return start + qMax<qsizetype>(0, previous);
    return text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
}

} // namespace

QString library_message(const char *text)
{
    if (!text)
        return QString();
    const qsizetype length = static_cast<qsizetype>(::strnlen(text, MESSAGE_BYTES_KEPT + 1));
    if (length <= MESSAGE_BYTES_KEPT)
        return utf8_text(text, length);
    // Back to the start of the character the cut falls into (at most three bytes back).
    qsizetype end = MESSAGE_BYTES_KEPT;
    for (int back = 0; back < 3 && end > 0 && is_utf8_continuation(text[end]); ++back)
        --end;
    return utf8_text(text, end) + CUT_MARK;
}

QString readable_excerpt(const QString &text)
{
    qsizetype limit = qMin(text.size(), READABLE_CHARACTERS);
    qsizetype line_break = -1;
    for (qsizetype lines = 1; lines <= READABLE_LINES; ++lines) {
        line_break = text.indexOf(QLatin1Char('\n'), line_break + 1);
        if (line_break < 0 || line_break >= limit)
            break;
        if (lines == READABLE_LINES)
            limit = line_break;
    }
    if (limit >= text.size())
        return text;
    return text.left(character_boundary(text, limit)) + CUT_MARK;
}
