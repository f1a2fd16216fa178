#pragma once

#include <QComboBox>

class QEvent;
class QPaintEvent;
class QWidget;

// The profile selector: a plain QComboBox except for its size. Qt sizes a combo box to its longest
// entry by measuring every entry's text, twice over (size hint and minimum size hint), which costs
// start-up time in proportion to the number of profiles and lets one long name push the window
// wider than the screen. This one asks for the room of a few characters only; its row's stretch
// gives it the width, a name that does not fit is elided in the box and shown whole in the pop-up
// list and in a tool tip.
class ProfileSelector : public QComboBox
{
    Q_OBJECT

public:
    explicit ProfileSelector(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The current entry's text as the box shows it: elided to its text field when it is longer.
    QString shown_text() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QSize size_for_characters(int characters) const;
};
