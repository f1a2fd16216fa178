#include "ui/screen_reader_support.h"

#include "ui/password_field_accessible.h"
#include "ui/screen_reader_announcer.h"
#include "ui/selector_accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QString>

namespace {

QAccessible::UpdateHandler previous_handler = nullptr;
bool installed = false;
// The object of the last focus event handed to the bridge, and of the last one for a whole widget.
QPointer<QObject> last_focus_sent;
QPointer<QObject> last_widget_focus;
// An empty line edit whose caret event came before its focus event.
QPointer<QLineEdit> held_field;

// U+2022, what GTK's password entry reports for each character.
QString bullets(qsizetype count)
{
    return QString(count, QChar(0x2022));
}

bool is_masked_field(QObject *object)
{
    const auto *field = qobject_cast<QLineEdit *>(object);
    return field && field->echoMode() != QLineEdit::Normal;
}

void resend_caret(QLineEdit *field)
{
    QAccessibleTextCursorEvent caret(field, field->cursorPosition());
    QAccessible::updateAccessibility(&caret);
}

// "name: wren": the current cell's column header and its text.
QString cell_with_column(const QAbstractItemView *grid)
{
    const QModelIndex cell = grid->currentIndex();
    const QString header = grid->model()->headerData(cell.column(), Qt::Horizontal).toString();
    const QString text = cell.data().toString();
    return QStringLiteral("%1: %2").arg(header, text.isEmpty() ? QStringLiteral("blank") : text);
}

QAccessibleInterface *interface_factory(const QString &, QObject *object)
{
    if (auto *combo = qobject_cast<QComboBox *>(object); combo && !combo->isEditable())
        return new SelectorAccessible(combo);
    if (auto *field = qobject_cast<QLineEdit *>(object); field && field->echoMode() != QLineEdit::Normal)
        return new PasswordFieldAccessible(field);
    return nullptr;
}

} // namespace

void ScreenReaderSupport::install()
{
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(interface_factory);
    previous_handler = QAccessible::installUpdateHandler(&ScreenReaderSupport::handle);
}

void ScreenReaderSupport::forward(QAccessibleEvent *event)
{
    // Without a handler, updateAccessibility gives the event to the platform's bridge. The model
    // change of a table has already been applied to the table's accessible cells before any
    // handler runs, and applying a row or column insertion twice would shift the cached header
    // cells twice; such a change goes on as a reset, which the cells survive in any number.
    QAccessible::installUpdateHandler(previous_handler);
    if (event->type() == QAccessible::TableModelChanged) {
        auto *change = static_cast<QAccessibleTableModelChangeEvent *>(event);
        if (event->accessibleInterface() && change->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged
            && change->modelChangeType() != QAccessibleTableModelChangeEvent::ModelReset) {
            QAccessibleTableModelChangeEvent reset(event->accessibleInterface(),
                                                   QAccessibleTableModelChangeEvent::ModelReset);
            QAccessible::updateAccessibility(&reset);
        } else {
            QAccessible::updateAccessibility(event);
        }
    } else {
        QAccessible::updateAccessibility(event);
    }
    QAccessible::installUpdateHandler(&ScreenReaderSupport::handle);
}

void ScreenReaderSupport::handle(QAccessibleEvent *event)
{
    switch (event->type()) {
    case QAccessible::Focus:
        if (handle_focus(event))
            return;
        break;
    case QAccessible::TextCaretMoved:
        if (hold_empty_field_caret(event))
            return;
        break;
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
        if (forward_masked_text(event))
            return;
        break;
    case QAccessible::ValueChanged:
        announce_combo_entry(event->object());
        break;
    default:
        break;
    }
    forward(event);
}

bool ScreenReaderSupport::handle_focus(QAccessibleEvent *event)
{
    QObject *object = event->object();
    // Focus events of a grid's cells come while the user moves inside it.
    const bool arriving = event->child() < 0 && last_widget_focus != object;
    if (event->child() < 0)
        last_widget_focus = object;
    last_focus_sent = object;
    if (held_field && held_field == object) {
        forward(event);
        resend_caret(held_field);
        held_field = nullptr;
        return true;
    }
    auto *grid = qobject_cast<QAbstractItemView *>(object);
    if (!grid || event->child() >= 0)
        return false;
    return forward_as_current_cell(event, grid, arriving);
}

bool ScreenReaderSupport::forward_as_current_cell(QAccessibleEvent *event, QAbstractItemView *grid, bool arriving)
{
    // A grid reports the focus on its current cell first and then on itself, so Orca takes the
    // grid as focused, says nothing of the cell and reads the whole row on the first arrow key.
    // The grid's own event goes on as one for its current cell.
    QAccessibleInterface *grid_interface = event->accessibleInterface();
    QAccessibleInterface *cell = grid_interface ? grid_interface->focusChild() : nullptr;
    if (!cell || cell == grid_interface)
        return false;
    QAccessibleEvent on_cell(cell, QAccessible::Focus);
    forward(&on_cell);
    // Orca reads the row on arrival, without the column names; the cell the user is on is said
    // with its column's name.
    if (arriving)
        ScreenReaderAnnouncer::of(grid)->announce(cell_with_column(grid));
    return true;
}

bool ScreenReaderSupport::hold_empty_field_caret(QAccessibleEvent *event)
{
    // Orca reads a field with text from its caret and selection events anyway; only an empty one
    // is left silent.
    QObject *object = event->object();
    auto *field = qobject_cast<QLineEdit *>(object);
    if (!field || !field->hasFocus() || !field->text().isEmpty() || last_focus_sent == object)
        return false;
    // Sent again, as it then stands, right after the focus event.
    held_field = field;
    return true;
}

bool ScreenReaderSupport::forward_masked_text(QAccessibleEvent *event)
{
    if (!is_masked_field(event->object()))
        return false;
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto *insert = static_cast<QAccessibleTextInsertEvent *>(event);
        QAccessibleTextInsertEvent masked(event->accessibleInterface(), insert->changePosition(),
                                          bullets(insert->textInserted().size()));
        masked.setCursorPosition(insert->cursorPosition());
        forward(&masked);
        return true;
    }
    case QAccessible::TextRemoved: {
        const auto *remove = static_cast<QAccessibleTextRemoveEvent *>(event);
        QAccessibleTextRemoveEvent masked(event->accessibleInterface(), remove->changePosition(),
                                          bullets(remove->textRemoved().size()));
        masked.setCursorPosition(remove->cursorPosition());
        forward(&masked);
        return true;
    }
    case QAccessible::TextUpdated: {
        const auto *update = static_cast<QAccessibleTextUpdateEvent *>(event);
        QAccessibleTextUpdateEvent masked(event->accessibleInterface(), update->changePosition(),
                                          bullets(update->textRemoved().size()),
                                          bullets(update->textInserted().size()));
        masked.setCursorPosition(update->cursorPosition());
        forward(&masked);
        return true;
    }
    default:
        return false;
    }
}

void ScreenReaderSupport::announce_combo_entry(QObject *object)
{
    // Qt reports another entry of a combo box as a change of its name and of its popup's
    // selection, and Orca reads neither for a combo box: the entry is announced instead, before
    // what the change brought about (a closed connection).
    if (auto *combo = qobject_cast<QComboBox *>(object); combo && combo->hasFocus() && !combo->isEditable())
        ScreenReaderAnnouncer::of(combo)->announce(combo->currentText(), true);
}
