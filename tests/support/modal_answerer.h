#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <variant>

// What a test saw of one modal window that the answerer handled.
struct ModalRecord
{
    enum class Kind {
        MessageBox,
        FileDialog,
        Other
    };
    Kind kind = Kind::Other;
    QString title; // window title (a file dialog's caption)
    QString text; // message box text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QPointer<QWidget> parent; // the widget the modal window was parented to
    QString name_filter; // a file dialog's filters, joined with ";;"
    QString class_name; // for Other: the widget's class
};

// Answers the program's real modal windows (message boxes, file dialogs) as they open, so tests
// drive the actual QMessageBox / QFileDialog code paths without production seams. Answers are used
// in the order they were queued; a modal window with no queued answer is still closed (message
// boxes by their escape button, file dialogs by cancel, anything else rejected) and recorded, so a
// test never hangs on an unexpected box.
class ModalAnswerer : public QObject
{
    Q_OBJECT

public:
    ModalAnswerer();

    // Queue: press this button in the next message box.
    void press(QMessageBox::StandardButton button);
    // Queue: type this path into the next file dialog and accept it.
    void choose_file(const QString &path);
    // Queue: cancel the next file dialog.
    void cancel_file();

    const QList<ModalRecord> &seen() const { return records; }
    ModalRecord last() const { return records.isEmpty() ? ModalRecord{} : records.last(); }
    int count() const { return records.size(); }
    void clear()
    {
        records.clear();
        answers.clear();
    }
    int pending_answers() const { return answers.size(); }

private:
    struct Press
    {
        QMessageBox::StandardButton button;
    };
    struct ChooseFile
    {
        QString path;
    };
    struct CancelFile
    {};
    using Answer = std::variant<Press, ChooseFile, CancelFile>;

    void poll();
    void handle_message_box(QMessageBox *box);
    void handle_file_dialog(class QFileDialog *dialog);
    bool take_answer(Answer &answer);

    QTimer timer;
    QList<Answer> answers;
    QList<ModalRecord> records;
    QPointer<QWidget> handling;
};
