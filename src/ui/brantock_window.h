#pragma once

#include "db/database_connection.h"
#include "profiles/connection_profile.h"
#include "secrets/credential_store.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <memory>

class QCloseEvent;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class QWidget;
class SQLHighlighter;
class ScreenReaderAnnouncer;

// The program's one main window: owns the saved profiles, the one open database connection and
// every widget the user works with.
class BrantockWindow : public QMainWindow
{
    Q_OBJECT

public:
    BrantockWindow();
    ~BrantockWindow() override;

    void init_ui();
    QList<ConnectionProfile> load_connections();
    void save_connections();
    void update_connection_combo();

    void new_connection();
    void edit_connection();
    void delete_connection();
    void on_connection_changed(const QString &text);
    void connect_database();
    void disconnect_database();
    // After a box about a failure: a connection that broke in it is let go, as Disconnect does.
    void let_go_of_lost_connection();
    void refresh_tables();
    void on_table_selected(int row, int column);
    void browse_table(const QString &table_name);
    void execute_query();
    void export_to_csv();

    // The profile at `index` with its password settled (fetched from the credential store the
    // first time it is needed, so start-up never waits on the keyring).
    ConnectionProfile &profile_with_password(int index);

    std::unique_ptr<DatabaseConnection> current_connection;
    QList<ConnectionProfile> connections;

    QComboBox *connection_combo = nullptr;
    QPushButton *connect_btn = nullptr;
    QPushButton *disconnect_btn = nullptr;
    QLabel *status_label = nullptr;
    QTableWidget *table_list = nullptr;
    QTabWidget *tabs = nullptr;
    QTextEdit *query_edit = nullptr;
    SQLHighlighter *highlighter = nullptr;
    QTableWidget *results_table = nullptr;
    QTableWidget *browser_table = nullptr;

    // Where the connections file lives: the account's home folder.
    static QString connections_path();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The panels of init_ui, each built whole; they set the members of the widgets they make.
    QLabel *make_header(QWidget *parent);
    QHBoxLayout *make_connection_bar(QWidget *parent);
    QLabel *make_status_line(QWidget *parent);
    QSplitter *make_work_area(QWidget *parent);
    QWidget *make_table_panel(QWidget *parent);
    QTabWidget *make_tabs(QWidget *parent);
    QWidget *make_query_tab();
    QWidget *make_results_tab();
    QWidget *make_browser_tab();
    QLabel *make_footer(QWidget *parent);

    // Tells the user, once per run, that the Secret Service cannot keep passwords.
    void warn_if_credentials_unavailable();
    // Fetches the passwords of every server profile sharing `like`'s identifying fields: a
    // command that changes how many such twins there are moves all their entries.
    void settle_passwords(const ConnectionProfile &like);

    // The selector's text when the open connection was made. Qt also emits currentTextChanged
    // when the text stays the same (moving to another entry of the same name, clearing a selector
    // whose text is empty); only a real change of the text closes the connection.
    QString connected_selector_text;

    // Says what changes away from the focus: the connection, the selected profile, a browsed table.
    ScreenReaderAnnouncer *announcer = nullptr;
    void announce_selected_profile();

    CredentialStore credential_store;
    // The list as the connections file holds it (empty when it could not be read): the keyring
    // entries follow it, not the list in memory, whose last save may have failed.
    QList<ConnectionProfile> on_disk;
    // Set when the file existed at start-up but could not be read; the first save moves it aside
    // instead of overwriting it.
    bool unreadable_file_pending = false;
};
