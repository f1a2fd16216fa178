#include "ui/brantock_window.h"

#include "db/backends/database_backends.h"
#include "ui/failure_message.h"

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

// A profile from a hand-edited file may lack what its type needs; the box must say which field.
QString required_text(const ConnectionProfile &profile, const char *key)
{
    if (!profile.has_text(key))
        throw DatabaseError(QStringLiteral("The connection profile has no text field \"%1\".").arg(QLatin1String(key)));
    return profile.text(key);
}

int required_port(const ConnectionProfile &profile)
{
    const std::optional<long long> port = profile.integer("port");
    if (!port || *port < 1 || *port > 65535)
        throw DatabaseError(QStringLiteral("The connection profile's field \"port\" must be a whole number "
                                           "from 1 to 65535."));
    return static_cast<int>(*port);
}

ServerParameters server_parameters(const ConnectionProfile &profile)
{
    ServerParameters parameters;
    parameters.host = required_text(profile, "host");
    parameters.port = required_port(profile);
    parameters.database = required_text(profile, "database");
    parameters.user = required_text(profile, "username");
    // Settled by the caller from the credential store; a profile without one logs in with none.
    parameters.password = profile.password();
    return parameters;
}

std::optional<QString> catalogue_statement(const QString &type)
{
    if (type == SQLITE_TYPE)
        return QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'");
    if (type == MYSQL_TYPE)
        return QStringLiteral("SHOW TABLES");
    if (type == POSTGRES_TYPE)
        return QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname='public'");
    return std::nullopt;
}

QString unknown_type_message(const ConnectionProfile &profile)
{
    if (!profile.has_text("type"))
        return QStringLiteral("The connection profile has no text field \"type\".");
    return QStringLiteral("Unknown database type \"%1\": expected SQLite, MySQL or PostgreSQL.").arg(profile.type());
}

// Throws DatabaseError with the client library's message, or one naming what the profile lacks.
std::unique_ptr<DatabaseConnection> open_profile(const ConnectionProfile &profile)
{
    const QString type = profile.type();
    if (type == SQLITE_TYPE)
        return open_sqlite(required_text(profile, "file"));
    if (type == MYSQL_TYPE)
        return open_mysql(server_parameters(profile));
    if (type == POSTGRES_TYPE)
        return open_postgres(server_parameters(profile));
    throw DatabaseError(unknown_type_message(profile));
}

// The text for a server type whose back-end module did not load, or nothing.
std::optional<QString> missing_backend_message(const QString &type)
{
    if (type == MYSQL_TYPE && !MYSQL_AVAILABLE)
        return mysql_missing_message();
    if (type == POSTGRES_TYPE && !POSTGRES_AVAILABLE)
        return postgres_missing_message();
    return std::nullopt;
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
    try {
        // Only a server profile needs its password, and only then is the credential store asked.
        current_connection = open_profile(connections[index].is_server() ? profile_with_password(index)
                                                                         : connections[index]);
    } catch (const std::exception &error) {
        QMessageBox::critical(this, QStringLiteral("Connection Error"),
                              QStringLiteral("Failed to connect:\n%1").arg(failure_message(error)));
        return;
    }
    connected_selector_text = connection_combo->currentText();
    status_label->setText(QStringLiteral("Connected to %1").arg(connections[index].name()));
    status_label->setStyleSheet(CONNECTED_STYLE);
    connect_btn->setEnabled(false);
    disconnect_btn->setEnabled(true);
    refresh_tables();
}

void BrantockWindow::disconnect_database()
{
    if (current_connection) {
        try {
            current_connection->close();
        } catch (...) {
            // The connection is given up either way; a failed close has nothing left to report.
        }
        current_connection.reset();
    }
    status_label->setText(QStringLiteral("Not connected"));
    status_label->setStyleSheet(NOT_CONNECTED_STYLE);
    connect_btn->setEnabled(true);
    disconnect_btn->setEnabled(false);
    table_list->setRowCount(0);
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
        const std::optional<QString> statement = catalogue_statement(connections[index].type());
        if (!statement)
            throw DatabaseError(unknown_type_message(connections[index]));
        cursor->execute(*statement);
        const std::vector<ResultRow> rows = cursor->fetchall();
        table_list->setRowCount(static_cast<int>(rows.size()));
        for (int row = 0; row < static_cast<int>(rows.size()); ++row)
            table_list->setItem(row, 0, new QTableWidgetItem(rows[row].value(0)));
        cursor->close();
    } catch (const std::exception &error) {
        QMessageBox::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to retrieve tables:\n%1").arg(failure_message(error)));
    }
}

void BrantockWindow::closeEvent(QCloseEvent *event)
{
    disconnect_database();
    event->accept();
}
