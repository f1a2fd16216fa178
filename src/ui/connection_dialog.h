#pragma once

#include "profiles/connection_profile.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLineEdit;
class QSpinBox;
class QWidget;

// The modal form in which a profile is created, changed and tried against its database. It only
// reads the profile handed to it and builds a new record from the form; the list, the connections
// file and the credential store belong to the main window.
class ConnectionDialog : public QDialog
{
    Q_OBJECT

public:
    // An absent or empty profile means a new one. A server profile's password should already be
    // settled, since the dialog shows whatever the record holds (an empty field for none).
    explicit ConnectionDialog(QWidget *parent, const ConnectionProfile &profile = ConnectionProfile());

    void init_ui();
    void on_type_changed(const QString &type_text);
    void browse_file();
    void test_connection();
    void load_connection_data();
    ConnectionProfile get_connection_data() const;
    // Whether the password field was changed since the form was filled: a password that could
    // not be read shows as empty, and confirming it untouched must not make it empty.
    bool password_edited() const { return password_touched; }

    const ConnectionProfile connection_data;

    QComboBox *db_type = nullptr;
    QLineEdit *conn_name = nullptr;
    QGroupBox *sqlite_group = nullptr;
    QLineEdit *db_file = nullptr;
    QGroupBox *server_group = nullptr;
    QLineEdit *host = nullptr;
    QSpinBox *port = nullptr;
    QLineEdit *database = nullptr;
    QLineEdit *username = nullptr;
    QLineEdit *password = nullptr;
    QDialogButtonBox *button_box = nullptr;

private:
    bool password_touched = false;

    QGroupBox *make_sqlite_group();
    QGroupBox *make_server_group();
    void show_group_of(const QString &type_text);
    // Opens a connection of the form's current type and closes it again; throws DatabaseError.
    // Returns false when it stopped after a warning of its own.
    bool try_open();
};

// What the dialog shows as the host of a new server profile.
inline const QString LOOPBACK_HOST = QStringLiteral("localhost");
inline constexpr int MYSQL_DEFAULT_PORT = 3306;
inline constexpr int POSTGRES_DEFAULT_PORT = 5432;
