#include "ui/text_pieces.h"

namespace {

QString nothing(int *start_offset, int *end_offset)
{
    *start_offset = -1;
    *end_offset = -1;
    return QString();
}

} // namespace

QString text_piece(const QString &text, int offset, QAccessible::TextBoundaryType boundary, int step, int *start_offset,
                   int *end_offset)
{
    const int length = static_cast<int>(text.size());
    if (offset == -1)
        offset = length; // the end of the text, as Qt's own interfaces take it
    if (offset < 0 || offset > length)
        return nothing(start_offset, end_offset);
    if (boundary != QAccessible::CharBoundary) {
        if (step != 0 || length == 0)
            return nothing(start_offset, end_offset);
        *start_offset = 0;
        *end_offset = length;
        return text;
    }
    const int at = offset + step;
    if (at < 0 || at >= length)
        return nothing(start_offset, end_offset);
    *start_offset = at;
    *end_offset = at + 1;
    return text.mid(at, 1);
}
