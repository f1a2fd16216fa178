#include "support/connection_dialog_driver.h"
#include "support/modal_answerer.h"
#include "support/test_home.h"
#include "ui/brantock_window.h"
#include "ui/connection_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// A connections file of SQLite profiles with these names, each on its own file in `folder`.
QByteArray sqlite_profiles(const QStringList &names, const QString &folder)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < names.size(); ++i) {
        nlohmann::ordered_json profile = nlohmann::ordered_json::object();
        profile["type"] = "SQLite";
        profile["name"] = names[i].toStdString();
        profile["file"] = QDir(folder).filePath(QStringLiteral("db%1.sqlite").arg(i)).toStdString();
        list.push_back(profile);
    }
    return QByteArray::fromStdString(list.dump(2, ' ', true));
}

QStringList names_in_file(const TestHome &home)
{
    QStringList names;
    for (const auto &profile : nlohmann::ordered_json::parse(home.read_connections().toStdString()))
        names << QString::fromStdString(profile.at("name").get<std::string>());
    return names;
}

QStringList selector_texts(const BrantockWindow &window)
{
    QStringList texts;
    for (int i = 0; i < window.connection_combo->count(); ++i)
        texts << window.connection_combo->itemText(i);
    return texts;
}

QStringList record_names(const BrantockWindow &window)
{
    QStringList names;
    for (const ConnectionProfile &profile : window.connections)
        names << profile.name();
    return names;
}

QPushButton *button(BrantockWindow &window, const char *name)
{
    return window.findChild<QPushButton *>(QString::fromLatin1(name));
}

const char *const KEEP = "(keep)";

} // namespace

class TestProfileCommands : public QObject
{
    Q_OBJECT

private slots:
    void selection_after_command_data();
    void selection_after_command();
    void edit_and_delete_need_a_selection_data();
    void edit_and_delete_need_a_selection();
    void new_on_an_empty_list();
    void edit_replaces_the_record_whole();
    void edit_shows_the_record();
    void accepted_changes_disconnect_data();
    void accepted_changes_disconnect();
    void testing_in_the_dialog_leaves_the_window_connection();
    void deleting_the_last_profile_writes_an_empty_list();
    void delete_question_shows_the_name_as_typed();
    void failed_save_keeps_the_change_on_show_data();
    void failed_save_keeps_the_change_on_show();
    void written_file_is_byte_exact_data();
    void written_file_is_byte_exact();
};

void TestProfileCommands::selection_after_command_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("type"); // for New: the type chosen
    QTest::addColumn<QString>("new_name"); // the name typed in the dialog, or KEEP
    QTest::addColumn<QStringList>("expected_names");
    QTest::addColumn<int>("expected_current");

    const QStringList abc{"A", "B", "C"};
    QTest::newRow("new selects the new profile") << abc << 0 << "new" << true << "SQLite"
                                                 << "D" << QStringList{"A", "B", "C", "D"} << 3;
    QTest::newRow("new named like an earlier profile selects the earlier one")
        << QStringList{"A", "X", "B"} << 2 << "new" << true << "MySQL"
        << "X" << QStringList{"A", "X", "B", "X"} << 1;
    QTest::newRow("new with empty name, SQLite") << abc << 1 << "new" << true << "SQLite"
                                                 << "" << QStringList{"A", "B", "C", "SQLite Connection"} << 3;
    QTest::newRow("new with empty name, PostgreSQL") << abc << 1 << "new" << true << "PostgreSQL"
                                                     << "" << QStringList{"A", "B", "C", "PostgreSQL Connection"} << 3;
    QTest::newRow("new cancelled") << abc << 1 << "new" << false << "SQLite"
                                   << "D" << abc << 1;
    QTest::newRow("new names differing only in case") << QStringList{"prod"} << 0 << "new" << true << "SQLite"
                                                      << "Prod" << QStringList{"prod", "Prod"} << 1;

    QTest::newRow("edit, name unchanged") << abc << 1 << "edit" << true << "" << KEEP << abc << 1;
    QTest::newRow("edit, name unchanged, earlier profile of that name")
        << QStringList{"A", "X", "X"} << 2 << "edit" << true << "" << KEEP << QStringList{"A", "X", "X"} << 1;
    QTest::newRow("edit, renamed") << abc << 2 << "edit" << true << ""
                                   << "Z" << QStringList{"A", "B", "Z"} << 0;
    QTest::newRow("edit, renamed, another still bears the old name")
        << QStringList{"A", "B", "B"} << 1 << "edit" << true << ""
        << "Z" << QStringList{"A", "Z", "B"} << 2;
    QTest::newRow("edit, renamed to an earlier profile's name") << abc << 2 << "edit" << true << ""
                                                                << "A" << QStringList{"A", "B", "A"} << 0;
    QTest::newRow("edit cancelled") << abc << 2 << "edit" << false << ""
                                    << "Z" << abc << 2;

    QTest::newRow("delete") << abc << 1 << "delete" << true << ""
                            << "" << QStringList{"A", "C"} << 0;
    QTest::newRow("delete the first") << abc << 0 << "delete" << true << ""
                                      << "" << QStringList{"B", "C"} << 0;
    QTest::newRow("delete, another bears the name") << QStringList{"A", "B", "B"} << 2 << "delete" << true << ""
                                                    << "" << QStringList{"A", "B"} << 1;
    QTest::newRow("delete the first of two of a name") << QStringList{"A", "B", "C", "B"} << 1 << "delete" << true << ""
                                                       << "" << QStringList{"A", "C", "B"} << 2;
    QTest::newRow("delete answered No") << abc << 1 << "delete" << false << ""
                                        << "" << abc << 1;
}

void TestProfileCommands::selection_after_command()
{
    QFETCH(QStringList, names);
    QFETCH(int, selected);
    QFETCH(QString, command);
    QFETCH(bool, accept);
    QFETCH(QString, type);
    QFETCH(QString, new_name);
    QFETCH(QStringList, expected_names);
    QFETCH(int, expected_current);

    TestHome home;
    home.write_connections(sqlite_profiles(names, home.path()));
    const QByteArray file_before = home.read_connections();
    BrantockWindow window;
    window.connection_combo->setCurrentIndex(selected);

    ModalAnswerer answerer;
    ConnectionDialogDriver driver(accept ? ConnectionDialogDriver::Answer::Ok : ConnectionDialogDriver::Answer::Cancel,
                                  [&](ConnectionDialog &dialog) {
                                      if (!type.isEmpty())
                                          dialog.db_type->setCurrentText(type);
                                      if (new_name != QLatin1String(KEEP))
                                          dialog.conn_name->setText(new_name);
                                  });
    if (command == "new") {
        window.new_connection();
    } else if (command == "edit") {
        window.edit_connection();
    } else {
        answerer.press(accept ? QMessageBox::Yes : QMessageBox::No);
        window.delete_connection();
    }

    QCOMPARE(driver.opened(), command != "delete");
    if (driver.opened())
        QCOMPARE(driver.parent_widget(), &window);
    if (command == "delete") {
        QCOMPARE(answerer.count(), 1);
        const ModalRecord question = answerer.last();
        QCOMPARE(question.title, QStringLiteral("Confirm Delete"));
        QCOMPARE(question.text, QStringLiteral("Delete connection '%1'?").arg(names[selected]));
        QCOMPARE(question.icon, QMessageBox::Question);
        QCOMPARE(question.parent.data(), &window);
    } else {
        QCOMPARE(answerer.count(), 0);
    }

    QCOMPARE(record_names(window), expected_names);
    QCOMPARE(selector_texts(window), expected_names);
    QCOMPARE(window.connection_combo->currentIndex(), expected_current);
    if (accept)
        QCOMPARE(names_in_file(home), expected_names);
    else
        QCOMPARE(home.read_connections(), file_before);
}

void TestProfileCommands::edit_and_delete_need_a_selection_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("Edit") << "edit_conn_btn";
    QTest::newRow("Delete") << "del_conn_btn";
}

void TestProfileCommands::edit_and_delete_need_a_selection()
{
    QFETCH(QString, command);

    TestHome home;
    BrantockWindow window;
    QCOMPARE(window.connection_combo->currentIndex(), -1);
    ModalAnswerer answerer;
    ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok);
    button(window, command.toLatin1().constData())->click();

    QVERIFY(!driver.opened());
    QCOMPARE(answerer.count(), 1);
    const ModalRecord seen = answerer.last();
    QCOMPARE(seen.title, QStringLiteral("Error"));
    QCOMPARE(seen.text, QStringLiteral("No connection selected"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.parent.data(), &window);
    QVERIFY(window.connections.isEmpty());
    QVERIFY(!QFileInfo::exists(home.connections_file()));
}

void TestProfileCommands::new_on_an_empty_list()
{
    TestHome home;
    BrantockWindow window;
    ModalAnswerer answerer;
    ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok, [](ConnectionDialog &dialog) {
        dialog.conn_name->setText(QStringLiteral("First"));
        dialog.db_file->setText(QStringLiteral("first.db"));
    });
    button(window, "new_conn_btn")->click();

    QVERIFY(driver.opened());
    // The dialog came up empty: a new profile.
    QCOMPARE(QByteArray::fromStdString(driver.shown().members().dump()),
             QByteArray(R"({"type":"SQLite","name":"SQLite Connection","file":"","password":""})"));
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(selector_texts(window), QStringList{"First"});
    QCOMPARE(window.connection_combo->currentIndex(), 0);
    QCOMPARE(home.read_connections(),
             QByteArray("[\n  {\n    \"type\": \"SQLite\",\n    \"name\": \"First\",\n"
                        "    \"file\": \"first.db\"\n  }\n]"));
}

void TestProfileCommands::edit_replaces_the_record_whole()
{
    TestHome home;
    home.write_connections(R"([{"type":"SQLite","colour":"red","name":"Old","file":"old.db","tags":[1,2]},)"
                           R"({"type":"SQLite","name":"Other","note":"kept","file":"o.db"}])");
    BrantockWindow window;
    ModalAnswerer answerer;
    ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok, [](ConnectionDialog &dialog) {
        dialog.db_type->setCurrentText(QStringLiteral("MySQL"));
        dialog.host->setText(QStringLiteral("db.example"));
        dialog.database->setText(QStringLiteral("shop"));
        dialog.username->setText(QStringLiteral("ann"));
    });
    window.edit_connection();

    QVERIFY(driver.opened());
    // Only the edited record loses its extra members; the other keeps them in place.
    QCOMPARE(home.read_connections(),
             QByteArray("[\n"
                        "  {\n"
                        "    \"type\": \"MySQL\",\n"
                        "    \"name\": \"Old\",\n"
                        "    \"host\": \"db.example\",\n"
                        "    \"port\": 3306,\n"
                        "    \"database\": \"shop\",\n"
                        "    \"username\": \"ann\"\n"
                        "  },\n"
                        "  {\n"
                        "    \"type\": \"SQLite\",\n"
                        "    \"name\": \"Other\",\n"
                        "    \"note\": \"kept\",\n"
                        "    \"file\": \"o.db\"\n"
                        "  }\n"
                        "]"));
}

void TestProfileCommands::edit_shows_the_record()
{
    TestHome home;
    home.write_connections(R"([{"type":"SQLite","name":"A","file":"a.db"},)"
                           R"({"type":"PostgreSQL","name":"B","host":"pg.example","port":5433,"database":"d",)"
                           R"("username":"u","password":"from the file"}])");
    BrantockWindow window;
    window.connection_combo->setCurrentIndex(1);
    ModalAnswerer answerer;
    ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Cancel);
    window.edit_connection();

    QVERIFY(driver.opened());
    QCOMPARE(QByteArray::fromStdString(driver.shown().members().dump()),
             QByteArray(R"({"type":"PostgreSQL","name":"B","host":"pg.example","port":5433,"database":"d",)"
                        R"("username":"u","password":"from the file"})"));
}

void TestProfileCommands::accepted_changes_disconnect_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("connected_after");

    // New connects nothing and deletes nothing, yet closes the connection of another profile.
    QTest::newRow("new accepted") << "new" << true << false;
    QTest::newRow("new cancelled") << "new" << false << true;
    QTest::newRow("edit accepted without a change") << "edit" << true << false;
    QTest::newRow("edit cancelled") << "edit" << false << true;
    QTest::newRow("delete of another profile of the same name") << "delete other" << true << false;
    QTest::newRow("delete of the connected profile") << "delete" << true << false;
    QTest::newRow("delete answered No") << "delete" << false << true;
    QTest::newRow("delete question closed") << "delete closed" << false << true;
}

void TestProfileCommands::accepted_changes_disconnect()
{
    QFETCH(QString, command);
    QFETCH(bool, accept);
    QFETCH(bool, connected_after);

    TestHome home;
    home.write_connections(sqlite_profiles({"Same", "Same", "Other"}, home.path()));
    BrantockWindow window;
    ModalAnswerer answerer;
    button(window, "connect_btn")->click();
    QCOMPARE(answerer.count(), 0);
    QVERIFY(window.current_connection);
    QCOMPARE(window.status_label->text(), QStringLiteral("Connected to Same"));
    // Moving between two entries of the same text keeps the connection open, so a profile other
    // than the connected one can be deleted while connected.
    if (command == "delete other") {
        window.connection_combo->setCurrentIndex(1);
        QVERIFY(window.current_connection);
    }

    ConnectionDialogDriver driver(accept ? ConnectionDialogDriver::Answer::Ok : ConnectionDialogDriver::Answer::Cancel);
    if (command == "new") {
        window.new_connection();
    } else if (command == "edit") {
        window.edit_connection();
    } else {
        if (command != "delete closed")
            answerer.press(accept ? QMessageBox::Yes : QMessageBox::No);
        window.delete_connection();
    }

    QCOMPARE(bool(window.current_connection), connected_after);
    QCOMPARE(window.status_label->text(),
             connected_after ? QStringLiteral("Connected to Same") : QStringLiteral("Not connected"));
    QCOMPARE(window.connect_btn->isEnabled(), !connected_after);
    QCOMPARE(window.disconnect_btn->isEnabled(), connected_after);
    // A connection is never opened again on its own: nothing the command left queued (a posted
    // call, a timer of the window's) opens one once the event loop gets to it.
    if (!connected_after) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QList<QTimer *> timers = window.findChildren<QTimer *>();
        QVERIFY(std::none_of(timers.cbegin(), timers.cend(), [](const QTimer *timer) { return timer->isActive(); }));
        QVERIFY(!window.current_connection);
    }
}

void TestProfileCommands::testing_in_the_dialog_leaves_the_window_connection()
{
    TestHome home;
    home.write_connections(sqlite_profiles({"A", "B"}, home.path()));
    BrantockWindow window;
    ModalAnswerer answerer;
    button(window, "connect_btn")->click();
    const DatabaseConnection *connected = window.current_connection.get();
    QVERIFY(connected);

    // The same database file as the window's open connection: a second connection beside it.
    bool connected_during_test = false;
    ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Cancel, [&](ConnectionDialog &dialog) {
        dialog.findChild<QPushButton *>(QStringLiteral("test_btn"))->click();
        connected_during_test = window.current_connection.get() == connected;
    });
    window.edit_connection();

    QVERIFY(driver.opened());
    QVERIFY(connected_during_test);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QStringLiteral("Connection successful!"));
    QCOMPARE(window.current_connection.get(), connected);
    QCOMPARE(window.status_label->text(), QStringLiteral("Connected to A"));
}

void TestProfileCommands::deleting_the_last_profile_writes_an_empty_list()
{
    TestHome home;
    home.write_connections(sqlite_profiles({"Only"}, home.path()));
    BrantockWindow window;
    ModalAnswerer answerer;
    button(window, "connect_btn")->click();
    QVERIFY(window.current_connection);

    answerer.press(QMessageBox::Yes);
    button(window, "del_conn_btn")->click();

    QCOMPARE(home.read_connections(), QByteArray("[]"));
    QCOMPARE(window.connection_combo->count(), 0);
    QCOMPARE(window.connection_combo->currentIndex(), -1);
    QVERIFY(window.connections.isEmpty());
    QVERIFY(!window.current_connection);

    // And a restart starts from that empty list.
    BrantockWindow restarted;
    QCOMPARE(restarted.connection_combo->count(), 0);
}

void TestProfileCommands::delete_question_shows_the_name_as_typed()
{
    TestHome home;
    const QString name = QStringLiteral("<b>Prod</b> & co");
    home.write_connections(sqlite_profiles({name}, home.path()));
    BrantockWindow window;

    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &window, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        text = box->text();
        format = box->textFormat();
        box->button(QMessageBox::No)->click();
    });
    poll.start(5);
    window.delete_connection();

    QCOMPARE(text, QStringLiteral("Delete connection '<b>Prod</b> & co'?"));
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(selector_texts(window), QStringList{name});
}

void TestProfileCommands::failed_save_keeps_the_change_on_show_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("error_number");

    QTest::newRow("read-only home folder") << "read-only home" << EACCES;
    QTest::newRow("connections file replaced by a folder") << "folder" << EISDIR;
}

void TestProfileCommands::failed_save_keeps_the_change_on_show()
{
    QFETCH(QString, cause);
    QFETCH(int, error_number);

    if (cause == "read-only home" && ::geteuid() == 0)
        QSKIP("Running as root, whose writes permissions do not stop; the folder row still fails a save.");

    TestHome home;
    home.write_connections(sqlite_profiles({"A", "B"}, home.path()));
    BrantockWindow window;
    const QByteArray file_before = home.read_connections();
    QFile::Permissions home_permissions = QFile::permissions(home.path());
    if (cause == "read-only home") {
        QVERIFY(QFile::setPermissions(home.connections_file(), QFile::ReadOwner | QFile::ReadUser));
        QVERIFY(QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::ExeOwner));
    } else {
        QVERIFY(QFile::remove(home.connections_file()));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".brantock_connections.json/inside")));
    }
    const auto restore = qScopeGuard([&] { QFile::setPermissions(home.path(), home_permissions); });
    const QString expected
        = QStringLiteral("Failed to save connections:\n") + QString::fromLocal8Bit(std::strerror(error_number));

    ModalAnswerer answerer;
    ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok,
                                  [](ConnectionDialog &dialog) { dialog.conn_name->setText(QStringLiteral("C")); });
    window.new_connection();
    QVERIFY(driver.opened());
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, QStringLiteral("Error"));
    QCOMPARE(answerer.last().text, expected);
    QCOMPARE(answerer.last().icon, QMessageBox::Warning);
    QCOMPARE(answerer.last().parent.data(), &window);
    QCOMPARE(selector_texts(window), QStringList({"A", "B", "C"}));
    QCOMPARE(window.connection_combo->currentIndex(), 2);

    // Every later save fails the same way, and the window goes on showing each change.
    answerer.clear();
    answerer.press(QMessageBox::Yes);
    window.connection_combo->setCurrentIndex(0);
    window.delete_connection();
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.last().text, expected);
    QCOMPARE(selector_texts(window), QStringList({"B", "C"}));

    if (cause == "read-only home")
        QCOMPARE(home.read_connections(), file_before);
    else
        QVERIFY(QFileInfo(home.connections_file()).isDir());
}

void TestProfileCommands::written_file_is_byte_exact_data()
{
    QTest::addColumn<QString>("text"); // typed as the name and into every other text field
    QTest::addColumn<QByteArray>("json_text"); // the same as it must stand in the file

    QTest::newRow("plain ASCII") << QStringLiteral("Local db/main") << QByteArray("Local db/main");
    QTest::newRow("accented letters") << QStringLiteral("Café Müller") << QByteArray(R"(Caf\u00e9 M\u00fcller)");
    QTest::newRow("other scripts") << QStringLiteral("Ωmega 東京") << QByteArray(R"(\u03a9mega \u6771\u4eac)");
    QTest::newRow("emoji") << QStringLiteral("💀 prod") << QByteArray(R"(\ud83d\udc80 prod)");
    QTest::newRow("quotes and backslashes")
        << QStringLiteral(R"(say "hi" C:\data\x.db)") << QByteArray(R"(say \"hi\" C:\\data\\x.db)");
    QTest::newRow("control characters") << QStringLiteral("a\tb\rc\bd\fe\nf") + QChar(0x01) + QChar(0x1f) + QChar(0x7f)
                                        << QByteArray(R"(a\tb\rc\bd\fe\nf\u0001\u001f\u007f)");
    QTest::newRow("all at once") << QStringLiteral("É\"\\💀\t/") << QByteArray(R"(\u00c9\"\\\ud83d\udc80\t/)");
}

void TestProfileCommands::written_file_is_byte_exact()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, json_text);

    TestHome home;
    BrantockWindow window;
    ModalAnswerer answerer;
    {
        ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok, [&](ConnectionDialog &dialog) {
            dialog.conn_name->setText(text);
            dialog.db_file->setText(text);
        });
        window.new_connection();
        QVERIFY(driver.opened());
    }
    {
        // The password lives in memory (or the Secret Service) only, never in the file.
        ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok, [&](ConnectionDialog &dialog) {
            dialog.db_type->setCurrentText(QStringLiteral("PostgreSQL"));
            dialog.conn_name->setText(text);
            dialog.host->setText(text);
            dialog.port->setValue(65535);
            dialog.database->setText(text);
            dialog.username->setText(text);
            dialog.password->setText(text);
        });
        window.new_connection();
        QVERIFY(driver.opened());
    }

    const QByteArray expected = "[\n"
                                "  {\n"
                                "    \"type\": \"SQLite\",\n"
                                "    \"name\": \""
        + json_text
        + "\",\n"
          "    \"file\": \""
        + json_text
        + "\"\n"
          "  },\n"
          "  {\n"
          "    \"type\": \"PostgreSQL\",\n"
          "    \"name\": \""
        + json_text
        + "\",\n"
          "    \"host\": \""
        + json_text
        + "\",\n"
          "    \"port\": 65535,\n"
          "    \"database\": \""
        + json_text
        + "\",\n"
          "    \"username\": \""
        + json_text
        + "\"\n"
          "  }\n"
          "]";
    QCOMPARE(home.read_connections(), expected);
    QCOMPARE(selector_texts(window), QStringList({text, text}));

    // A restart reads the same texts back.
    BrantockWindow restarted;
    QCOMPARE(record_names(restarted), QStringList({text, text}));
    QCOMPARE(restarted.connections[0].text("file"), text);
    QCOMPARE(restarted.connections[1].text("username"), text);
}

QTEST_MAIN(TestProfileCommands)
#include "test_profile_commands.moc"
