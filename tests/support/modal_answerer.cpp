#include "modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

ModalAnswerer::ModalAnswerer()
{
    // Polling from a timer works because every modal exec() spins its own event loop.
    connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer.start(5);
}

void ModalAnswerer::press(QMessageBox::StandardButton button)
{
    answers.append(Press{button});
}

void ModalAnswerer::choose_file(const QString &path)
{
    answers.append(ChooseFile{path});
}

void ModalAnswerer::cancel_file()
{
    answers.append(CancelFile{});
}

bool ModalAnswerer::take_answer(Answer &answer)
{
    if (answers.isEmpty())
        return false;
    answer = answers.takeFirst();
    return true;
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal == handling)
        return;
    handling = modal;
    if (auto *box = qobject_cast<QMessageBox *>(modal))
        handle_message_box(box);
    else if (auto *dialog = qobject_cast<QFileDialog *>(modal))
        handle_file_dialog(dialog);
    else {
        // Not ours to answer (for instance a dialog the test drives itself): leave it alone.
        handling = nullptr;
    }
}

void ModalAnswerer::handle_message_box(QMessageBox *box)
{
    ModalRecord record;
    record.kind = ModalRecord::Kind::MessageBox;
    record.title = box->windowTitle();
    record.text = box->text();
    record.icon = box->icon();
    record.parent = box->parentWidget();
    records.append(record);

    QAbstractButton *button = nullptr;
    Answer answer;
    if (take_answer(answer)) {
        if (auto *press = std::get_if<Press>(&answer))
            button = box->button(press->button);
    }
    if (!button)
        button = box->escapeButton() ? box->escapeButton() : static_cast<QAbstractButton *>(box->defaultButton());
    if (button)
        button->click();
    else
        box->reject();
}

void ModalAnswerer::handle_file_dialog(QFileDialog *dialog)
{
    ModalRecord record;
    record.kind = ModalRecord::Kind::FileDialog;
    record.title = dialog->windowTitle();
    record.parent = dialog->parentWidget();
    record.name_filter = dialog->nameFilters().join(QStringLiteral(";;"));
    records.append(record);

    Answer answer;
    if (take_answer(answer)) {
        if (auto *choose = std::get_if<ChooseFile>(&answer)) {
            // Typing the name into the dialog's own field and accepting goes through the same
            // checks (overwrite confirmation, existing-file mode) that a user's click does.
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(choose->path);
            dialog->selectFile(choose->path);
            // accept() is protected; the dialog's own accept button runs the same path. Queued,
            // so this timer slot has returned when accept() opens the overwrite confirmation:
            // Qt does not fire a timer again while its slot is still running, and the nested
            // box would never be answered.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            return;
        }
    }
    dialog->reject();
}
