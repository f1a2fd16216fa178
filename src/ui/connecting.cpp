#include "ui/brantock_window.h"

#include "db/sql_dialect.h"
#include "session/open_profile.h"
#include "ui/failure_message.h"
#include "ui/screen_reader_announcer.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace {

const QString CONNECTED_STYLE = QStringLiteral("color: #51cf66; font-weight: bold;");
const QString NOT_CONNECTED_STYLE = QStringLiteral("color: #ff6b6b; font-weight: bold;");

// Connect and Disconnect take turns. Disabling the button that holds the focus would push the
// focus on to whatever follows it (the table list), far from where the user was; the button that
// takes over its role gets it instead, so Space pressed again undoes what it did.
void hand_over(QPushButton *from, QPushButton *to)
{
    to->setEnabled(true);
    if (from->window()->focusWidget() == from)
        to->setFocus(Qt::OtherFocusReason);
    from->setEnabled(false);
}

} // namespace

void BrantockWindow::connect_database()
{
    const int index = connection_combo->currentIndex();
    if (index < 0) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("No connection selected"));
        return;
    }
    if (const std::optional<QString> missing = missing_backend_message(connections[index].type())) {
        QMessageBox::critical(this, QStringLiteral("Error"), *missing);
        return;
    }
    credential_store.begin_action();
    try {
        // Only a server profile needs its password, and only then is the credential store asked.
        current_connection
            = open_profile(connections[index].is_server() ? profile_with_password(index) : connections[index]);
    } catch (const std::exception &error) {
        QMessageBox::critical(this, QStringLiteral("Connection Error"),
                              QStringLiteral("Failed to connect:\n%1").arg(failure_message(error)));
        return;
    }
    connected_selector_text = connection_combo->currentText();
    status_label->setText(QStringLiteral("Connected to %1").arg(connections[index].name()));
    // The label reports its new text as a name change, which Orca does not read for a label.
    announcer->announce(status_label->text());
    status_label->setStyleSheet(CONNECTED_STYLE);
    hand_over(connect_btn, disconnect_btn);
    refresh_tables();
}

void BrantockWindow::disconnect_database()
{
    if (current_connection) {
        announcer->announce(QStringLiteral("Not connected"));
        try {
            current_connection->close();
        } catch (...) {
            // The connection is given up either way; a failed close has nothing left to report.
        }
        current_connection.reset();
    }
    status_label->setText(QStringLiteral("Not connected"));
    status_label->setStyleSheet(NOT_CONNECTED_STYLE);
    hand_over(disconnect_btn, connect_btn);
    table_list->setRowCount(0);
}

void BrantockWindow::let_go_of_lost_connection()
{
    if (current_connection && current_connection->lost())
        disconnect_database();
}

void BrantockWindow::on_connection_changed(const QString &text)
{
    if (current_connection && text != connected_selector_text)
        disconnect_database();
}

void BrantockWindow::refresh_tables()
{
    if (!current_connection)
        return;
    try {
        std::unique_ptr<StatementCursor> cursor = current_connection->cursor();
        // The type comes from the selected profile, as the list shows that profile's database.
        const int index = connection_combo->currentIndex();
        if (index < 0 || index >= connections.size())
            throw DatabaseError(QStringLiteral("No connection profile is selected, so the type of the "
                                               "database is not known."));
        const SqlDialect *dialect = SqlDialect::of(connections[index].type());
        if (!dialect)
            throw DatabaseError(unknown_type_message(connections[index]));
        cursor->execute(dialect->table_list_statement());
        const std::vector<ResultRow> rows = cursor->fetchall();
        table_list->setRowCount(static_cast<int>(rows.size()));
        for (int row = 0; row < static_cast<int>(rows.size()); ++row)
            table_list->setItem(row, 0, new QTableWidgetItem(rows[row].value(0)));
        cursor->close();
    } catch (const std::exception &error) {
        QMessageBox::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to retrieve tables:\n%1").arg(failure_message(error)));
        let_go_of_lost_connection();
    }
}

void BrantockWindow::closeEvent(QCloseEvent *event)
{
    disconnect_database();
    event->accept();
}
