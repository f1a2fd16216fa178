#include "ui/brantock_window.h"

#include "ui/connection_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QMessageBox>

namespace {

void warn_nothing_selected(QWidget *parent)
{
    QMessageBox::warning(parent, QStringLiteral("Error"), QStringLiteral("No connection selected"));
}

} // namespace

void BrantockWindow::new_connection()
{
    credential_store.begin_action();
    ConnectionDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const ConnectionProfile profile = dialog.get_connection_data();
    // Its twins move to new entries, so their passwords must be known first.
    settle_passwords(profile);
    connections.append(profile);
    save_connections();
    update_connection_combo();
    connection_combo->setCurrentText(profile.name());
    announce_selected_profile();
}

void BrantockWindow::edit_connection()
{
    const int index = connection_combo->currentIndex();
    if (index < 0) {
        warn_nothing_selected(this);
        return;
    }
    credential_store.begin_action();
    ConnectionDialog dialog(this, profile_with_password(index));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The whole record is replaced: members beyond the new shape go with the old one. The
    // password's entry moves with changed identifying fields (the save does that) and goes when
    // the profile became an SQLite one; the twins on both sides move with it.
    ConnectionProfile edited = dialog.get_connection_data();
    const ConnectionProfile &old_profile = connections[index];
    // A stored password that could not be read stays unknown unless the user typed a new one.
    if (old_profile.is_server() && !old_profile.has_password() && !dialog.password_edited())
        edited.remove("password");
    if (old_profile.is_server() != edited.is_server()
        || (edited.is_server() && PasswordEntryKeys::identity(old_profile) != PasswordEntryKeys::identity(edited))) {
        settle_passwords(old_profile);
        settle_passwords(edited);
    }
    connections[index] = edited;
    save_connections();
    update_connection_combo();
    announce_selected_profile();
}

void BrantockWindow::delete_connection()
{
    const int index = connection_combo->currentIndex();
    if (index < 0) {
        warn_nothing_selected(this);
        return;
    }
    // Plain text: a name is the user's own text and must show as typed, even when it looks like
    // markup ("<b>prod</b>"), which a box in its automatic format would render instead.
    QMessageBox question(QMessageBox::Question, QStringLiteral("Confirm Delete"),
                         QStringLiteral("Delete connection '%1'?").arg(connections[index].name()),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setTextFormat(Qt::PlainText);
    if (question.exec() != QMessageBox::Yes)
        return;
    credential_store.begin_action();
    settle_passwords(connections[index]);
    connections.removeAt(index);
    save_connections();
    update_connection_combo();
    announce_selected_profile();
}
