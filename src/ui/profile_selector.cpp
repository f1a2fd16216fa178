#include "ui/profile_selector.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QListView>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

// Room for a short name when the window has width to spare, and for the start of one when the
// user narrows it; Qt gives an empty combo box seven characters.
constexpr int PREFERRED_CHARACTERS = 20;
constexpr int MINIMUM_CHARACTERS = 7;

} // namespace

ProfileSelector::ProfileSelector(QWidget *parent) : QComboBox(parent)
{
    // Neither hint looks at the entries; this keeps Qt from measuring them on its own when the
    // box is first shown or its entries change.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Every entry is one line of text in the same font, so the pop-up list can take the first
    // entry's height for all instead of asking each entry for its size whenever it lays them out
    // (on every style change, such as the window's style sheet, and on every opening).
    if (auto *list = qobject_cast<QListView *>(view()))
        list->setUniformItemSizes(true);
}

// The text room as QComboBox reckons it (its height from the font, as for entries without icons),
// wrapped in the style's frame and arrow.
QSize ProfileSelector::size_for_characters(int characters) const
{
    const QFontMetrics &metrics = fontMetrics();
    const QSize text(characters * metrics.horizontalAdvance(u'x'),
                     std::max(int(std::ceil(QFontMetricsF(metrics).height())), 14) + 2);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this);
}

QSize ProfileSelector::sizeHint() const
{
    return size_for_characters(PREFERRED_CHARACTERS);
}

QSize ProfileSelector::minimumSizeHint() const
{
    return size_for_characters(MINIMUM_CHARACTERS);
}

QString ProfileSelector::shown_text() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The style draws the label a pixel in from each side of the field.
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, std::max(0, field.width() - 2));
}

bool ProfileSelector::event(QEvent *event)
{
    // The whole name as a tool tip only while the box shows it cut short. It is shown directly
    // rather than set as the tool tip property, which screen readers would announce as the box's
    // description for every name.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (shown_text() != currentText())
            QToolTip::showText(help->globalPos(), currentText(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QComboBox::event(event);
}

// QComboBox's own painting, with the current text elided to the field it is drawn in.
void ProfileSelector::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    } else {
        option.currentText = shown_text();
    }
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
