#include "ui/grid_cell_delegate.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QModelIndex>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace {

bool ends_line(QChar unit)
{
    const char16_t code = unit.unicode();
    return code == u'\n' || code == QChar::LineSeparator || code == QChar::ParagraphSeparator;
}

// Where the shown part of a text ends, or nothing when the whole text is shown. Reads at most
// SHOWN_CHARACTERS characters, so its cost does not grow with the text.
std::optional<qsizetype> shown_end(const QString &text)
{
    const qsizetype scan_end = std::min(text.size(), GridCellDelegate::SHOWN_CHARACTERS);
    qsizetype line_ends = 0;
    for (qsizetype i = 0; i < scan_end; ++i) {
        if (ends_line(text.at(i)) && ++line_ends == GridCellDelegate::SHOWN_LINES)
            return i;
    }
    if (text.size() <= GridCellDelegate::SHOWN_CHARACTERS)
        return std::nullopt;
    qsizetype end = GridCellDelegate::SHOWN_CHARACTERS;
    // Half a surrogate pair would be drawn as a replacement box.
    if (text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    return end;
}

} // namespace

GridCellDelegate::GridCellDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QString GridCellDelegate::shown_text(const QString &text)
{
    const std::optional<qsizetype> end = shown_end(text);
    if (!end)
        return text;
    QString shown(*end + 1, Qt::Uninitialized);
    std::copy_n(text.constData(), *end, shown.data());
    shown[*end] = QChar(0x2026);
    return shown;
}

QString GridCellDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    // Qt's own display text copies the whole text to turn its line breaks into line separators,
    // so a long text is cut before it gets there.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (shown_end(text))
            return QStyledItemDelegate::displayText(QVariant(shown_text(text)), locale);
    }
    return QStyledItemDelegate::displayText(value, locale);
}

QWidget *GridCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    const qsizetype length = index.data(Qt::EditRole).toString().size();
    if (length > EDITABLE_CHARACTERS) {
        QMessageBox::information(parent->window(), QStringLiteral("Cell Not Editable"),
                                 QStringLiteral("This cell holds %1 characters, too many to edit in place "
                                                "(at most %2).\nIts whole text stays in the grid.")
                                     .arg(length)
                                     .arg(EDITABLE_CHARACTERS));
        return nullptr;
    }
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    // A line edit keeps at most 32767 characters by default and would cut a longer cell to that
    // length as soon as the edit ends, whether or not the user changed anything.
    if (auto *line_edit = qobject_cast<QLineEdit *>(editor))
        line_edit->setMaxLength(static_cast<int>(EDITABLE_CHARACTERS));
    return editor;
}
