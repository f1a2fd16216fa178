#pragma once

#include <QString>
#include <QStringView>
#include <QStyledItemDelegate>

// The item delegate of the window's grids. Qt measures and lays out the whole text of a cell for
// its size hint, for every repaint and for the eliding of what does not fit; a cell holding a
// 100 MB text would then freeze the window for minutes at each of them. This delegate shows and
// measures only the part of a long text that can ever be seen: its first SHOWN_CHARACTERS
// characters and SHOWN_LINES lines, followed by an ellipsis. Shorter texts are left to
// QStyledItemDelegate untouched, so ordinary cells look and size exactly as with Qt's own.
//
// The cell itself keeps its whole text: the model, copying, the export and the editor see all of
// it. In-place editing opens Qt's own editor, with room for any text up to EDITABLE_CHARACTERS;
// a longer cell is not opened (laying it out in a line edit would freeze the window) and a box
// says why.
class GridCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // Far wider than any screen in any font: a 10,000-character line is about 70,000 pixels.
    static constexpr qsizetype SHOWN_CHARACTERS = 10000;
    // Far taller than any screen; a grid row shows one or two lines.
    static constexpr qsizetype SHOWN_LINES = 1000;
    // A line edit lays out its whole text again at every key press; up to this length that stays
    // quick enough to type in.
    static constexpr qsizetype EDITABLE_CHARACTERS = 1000000;

    explicit GridCellDelegate(QObject *parent = nullptr);

    // The text as shown: the whole text when it is within both bounds, otherwise its part within
    // them with an ellipsis after it.
    static QString shown_text(const QString &text);

    QString displayText(const QVariant &value, const QLocale &locale) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
