#include "ui/connection_dialog.h"

#include "db/database_type.h"
#include "session/open_profile.h"
#include "ui/failure_message.h"
#include "ui/field_label.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace {

constexpr int PORT_MINIMUM = 1;
constexpr int PORT_MAXIMUM = 65535;

template<typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A row of the form: the label, then its field. A screen reader names the field by that label,
// not by the group box around it, which would give every server field the same name.
QHBoxLayout *labelled_row(const QString &text, QWidget *field, QWidget *parent)
{
    auto *row = new QHBoxLayout();
    auto *label = new QLabel(text, parent);
    tie_label(label, field);
    row->addWidget(label);
    row->addWidget(field);
    return row;
}

// The port a record asks the form to show. A hand-edited file may hold any JSON value there:
// whole numbers out of range show as the nearer bound, anything else as the default. Unsigned
// and floating values are clamped before any conversion, so a huge number cannot wrap around.
int port_to_show(const ConnectionProfile &profile)
{
    const nlohmann::ordered_json &members = profile.members();
    const auto it = members.find("port");
    if (it == members.end())
        return MYSQL_DEFAULT_PORT;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > PORT_MAXIMUM ? PORT_MAXIMUM : std::max(PORT_MINIMUM, static_cast<int>(value));
    }
    if (it->is_number_integer())
        return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), PORT_MINIMUM, PORT_MAXIMUM));
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (std::isfinite(value) && value == std::floor(value))
            return static_cast<int>(std::clamp<double>(value, PORT_MINIMUM, PORT_MAXIMUM));
    }
    return MYSQL_DEFAULT_PORT;
}

QString text_or(const ConnectionProfile &profile, const char *key, const QString &fallback)
{
    return profile.has_text(key) ? profile.text(key) : fallback;
}

} // namespace

ConnectionDialog::ConnectionDialog(QWidget *parent, const ConnectionProfile &profile)
    : QDialog(parent), connection_data(profile)
{
    setWindowTitle(QStringLiteral("Database Connection"));
    resize(500, 400);
    init_ui();
    if (!connection_data.empty())
        load_connection_data();
    // Any change counts, typed or set, even one back to the text shown.
    connect(password, &QLineEdit::textChanged, this, [this] { password_touched = true; });
    // Only the groups: the port stays as loaded, not reset to the type's default.
    show_group_of(db_type->currentText());
}

void ConnectionDialog::init_ui()
{
    auto *layout = new QVBoxLayout(this);

    db_type = named(new QComboBox(this), "db_type");
    db_type->addItems({SQLITE_TYPE, MYSQL_TYPE, POSTGRES_TYPE});
    layout->addLayout(labelled_row(QStringLiteral("Database Type:"), db_type, this));

    conn_name = named(new QLineEdit(this), "conn_name");
    layout->addLayout(labelled_row(QStringLiteral("Connection Name:"), conn_name, this));

    layout->addWidget(make_sqlite_group());
    layout->addWidget(make_server_group());

    auto *button_row = new QHBoxLayout();
    auto *test_btn = named(new QPushButton(QStringLiteral("Test Connection"), this), "test_btn");
    connect(test_btn, &QPushButton::clicked, this, &ConnectionDialog::test_connection);
    button_row->addWidget(test_btn);
    button_box = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "button_box");
    connect(button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    button_row->addWidget(button_box);
    layout->addLayout(button_row);

    // Connected only now, so putting the items in ran no handler.
    connect(db_type, &QComboBox::currentTextChanged, this, &ConnectionDialog::on_type_changed);
}

QGroupBox *ConnectionDialog::make_sqlite_group()
{
    sqlite_group = named(new QGroupBox(QStringLiteral("SQLite Database"), this), "sqlite_group");
    auto *sqlite_layout = new QVBoxLayout(sqlite_group);
    db_file = named(new QLineEdit(sqlite_group), "db_file");
    auto *file_row = labelled_row(QStringLiteral("Database File:"), db_file, sqlite_group);
    auto *browse_btn = named(new QPushButton(QStringLiteral("Browse"), sqlite_group), "browse_btn");
    connect(browse_btn, &QPushButton::clicked, this, &ConnectionDialog::browse_file);
    file_row->addWidget(browse_btn);
    sqlite_layout->addLayout(file_row);
    return sqlite_group;
}

QGroupBox *ConnectionDialog::make_server_group()
{
    server_group = named(new QGroupBox(QStringLiteral("Server Connection"), this), "server_group");
    auto *server_layout = new QVBoxLayout(server_group);
    host = named(new QLineEdit(LOOPBACK_HOST, server_group), "host");
    server_layout->addLayout(labelled_row(QStringLiteral("Host:"), host, server_group));
    port = named(new QSpinBox(server_group), "port");
    port->setRange(PORT_MINIMUM, PORT_MAXIMUM);
    port->setValue(MYSQL_DEFAULT_PORT);
    server_layout->addLayout(labelled_row(QStringLiteral("Port:"), port, server_group));
    database = named(new QLineEdit(server_group), "database");
    server_layout->addLayout(labelled_row(QStringLiteral("Database:"), database, server_group));
    username = named(new QLineEdit(server_group), "username");
    server_layout->addLayout(labelled_row(QStringLiteral("Username:"), username, server_group));
    password = named(new QLineEdit(server_group), "password");
    password->setEchoMode(QLineEdit::Password);
    server_layout->addLayout(labelled_row(QStringLiteral("Password:"), password, server_group));
    return server_group;
}

void ConnectionDialog::show_group_of(const QString &type_text)
{
    const bool sqlite = type_text == SQLITE_TYPE;
    sqlite_group->setVisible(sqlite);
    server_group->setVisible(!sqlite);
}

void ConnectionDialog::on_type_changed(const QString &type_text)
{
    show_group_of(type_text);
    if (type_text == MYSQL_TYPE)
        port->setValue(MYSQL_DEFAULT_PORT);
    else if (type_text == POSTGRES_TYPE)
        port->setValue(POSTGRES_DEFAULT_PORT);
}

void ConnectionDialog::browse_file()
{
    const QString path
        = QFileDialog::getOpenFileName(this, QStringLiteral("Select SQLite Database"), QString(),
                                       QStringLiteral("SQLite Database (*.db *.sqlite *.sqlite3);;All Files (*)"));
    if (!path.isEmpty())
        db_file->setText(path);
}

bool ConnectionDialog::try_open()
{
    const ConnectionProfile profile = get_connection_data();
    if (profile.type() == SQLITE_TYPE && db_file->text().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Please specify a database file"));
        return false;
    }
    if (const std::optional<QString> missing = missing_backend_message(profile.type())) {
        QMessageBox::warning(this, QStringLiteral("Error"), *missing);
        return false;
    }
    open_profile(profile)->close();
    return true;
}

void ConnectionDialog::test_connection()
{
    std::optional<QString> failure;
    try {
        if (!try_open())
            return;
    } catch (const std::exception &error) {
        failure = failure_message(error);
    }
    // The boxes are shown outside the handler above, after the connection is gone, so a test
    // never keeps a database busy while the user reads the answer.
    if (failure)
        QMessageBox::critical(this, QStringLiteral("Connection Error"),
                              QStringLiteral("Failed to connect:\n") + *failure);
    else
        QMessageBox::information(this, QStringLiteral("Success"), QStringLiteral("Connection successful!"));
}

void ConnectionDialog::load_connection_data()
{
    // A type that is none of the items leaves the current one ("SQLite") in place.
    db_type->setCurrentText(text_or(connection_data, "type", SQLITE_TYPE));
    conn_name->setText(connection_data.text("name"));
    db_file->setText(connection_data.text("file"));
    host->setText(text_or(connection_data, "host", LOOPBACK_HOST));
    // After the type, so the stored port wins over the type's default.
    port->setValue(port_to_show(connection_data));
    database->setText(connection_data.text("database"));
    username->setText(connection_data.text("username"));
    password->setText(connection_data.password());
}

ConnectionProfile ConnectionDialog::get_connection_data() const
{
    const QString type_text = db_type->currentText();
    const QString name = conn_name->text();
    ConnectionProfile profile;
    profile.set_text("type", type_text);
    profile.set_text("name", name.isEmpty() ? type_text + QStringLiteral(" Connection") : name);
    if (type_text == SQLITE_TYPE) {
        profile.set_text("file", db_file->text());
        return profile;
    }
    profile.set_text("host", host->text());
    profile.set_integer("port", port->value());
    profile.set_text("database", database->text());
    profile.set_text("username", username->text());
    profile.set_password(password->text());
    return profile;
}
