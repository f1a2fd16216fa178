#pragma once

#include "profiles/connection_profile.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class ConnectionDialog;
class QWidget;

// Answers the next ConnectionDialog that a profile command runs modally: records what the dialog
// showed when it opened, lets the test fill the form, then presses OK or Cancel. ModalAnswerer
// deliberately leaves such dialogs alone, so both can be used in one test (a box the dialog
// raises is still answered by the ModalAnswerer).
class ConnectionDialogDriver : public QObject
{
    Q_OBJECT

public:
    using Fill = std::function<void(ConnectionDialog &dialog)>;
    enum class Answer {
        Ok,
        Cancel
    };

    ConnectionDialogDriver(Answer answer, Fill fill = {});

    bool opened() const { return was_opened; }
    // What the form showed when the dialog opened: the record it would build, password included.
    const ConnectionProfile &shown() const { return shown_record; }
    QString shown_password() const { return shown_record.password(); }
    QWidget *parent_widget() const { return parent.data(); }

private:
    void poll();

    Answer answer;
    Fill fill;
    QTimer timer;
    bool was_opened = false;
    ConnectionProfile shown_record;
    QPointer<QWidget> parent;
};
