#pragma once

#include <QAccessible>
#include <QString>

// The piece of a one-line accessible text that a screen reader asks for around `offset`: the
// character before it, at it or after it (`step` -1, 0 or 1) for a character boundary, and the
// whole text at any larger boundary (there is nothing before or after it). Offsets out of range
// give nothing, with both offsets -1. Qt's default answers search the text's boundaries and, on
// some texts, never stop searching.
QString text_piece(const QString &text, int offset, QAccessible::TextBoundaryType boundary, int step, int *start_offset,
                   int *end_offset);
