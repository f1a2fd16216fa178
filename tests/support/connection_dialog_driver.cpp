#include "connection_dialog_driver.h"

#include "ui/connection_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

ConnectionDialogDriver::ConnectionDialogDriver(Answer answer, Fill fill) : answer(answer), fill(std::move(fill))
{
    // Polling works because the command's exec() spins its own event loop.
    connect(&timer, &QTimer::timeout, this, &ConnectionDialogDriver::poll);
    timer.start(5);
}

void ConnectionDialogDriver::poll()
{
    auto *dialog = qobject_cast<ConnectionDialog *>(QApplication::activeModalWidget());
    if (was_opened || !dialog || !dialog->isVisible())
        return;
    was_opened = true;
    timer.stop();
    parent = dialog->parentWidget();
    // The server shape carries the password field; an SQLite form shows it only in its hidden group.
    shown_record = dialog->get_connection_data();
    shown_record.set_password(dialog->password->text());
    if (fill)
        fill(*dialog);
    const auto button = answer == Answer::Ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel;
    dialog->button_box->button(button)->click();
}
