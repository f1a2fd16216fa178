#include "db/backends/database_backends.h"
#include "profiles/connection_profile.h"
#include "support/modal_answerer.h"
#include "support/test_home.h"
#include "support/test_servers.h"
#include "ui/connection_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

ConnectionProfile profile_from(const QByteArray &json)
{
    return json.isEmpty() ? ConnectionProfile() : ConnectionProfile(nlohmann::ordered_json::parse(json.toStdString()));
}

QByteArray dump(const ConnectionProfile &profile)
{
    return QByteArray::fromStdString(profile.members().dump());
}

// The texts of a row's widgets, left to right: labels and buttons by their text, other widgets
// by their object name.
QStringList row_texts(QLayout *row)
{
    QStringList texts;
    for (int i = 0; i < row->count(); ++i) {
        QWidget *widget = row->itemAt(i)->widget();
        if (!widget)
            texts << QStringLiteral("(not a widget)");
        else if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        else if (auto *button = qobject_cast<QPushButton *>(widget))
            texts << button->text();
        else
            texts << widget->objectName();
    }
    return texts;
}

// Everything the user can see of the form, to show that a test of the connection changed nothing.
QStringList form_state(const ConnectionDialog &dialog)
{
    return {dialog.db_type->currentText(),
            dialog.conn_name->text(),
            dialog.db_file->text(),
            dialog.host->text(),
            QString::number(dialog.port->value()),
            dialog.database->text(),
            dialog.username->text(),
            dialog.password->text(),
            dialog.sqlite_group->isHidden() ? QStringLiteral("server") : QStringLiteral("sqlite")};
}

const char *const WITHOUT_BACKENDS_VARIABLE = "GRELLNOR_TEST_WITHOUT_BACKENDS";

} // namespace

class TestConnectionDialog : public QObject
{
    Q_OBJECT

private slots:
    void new_dialog_shows_the_form();
    void widgets_carry_their_names();
    void type_switching_sets_groups_and_ports_data();
    void type_switching_sets_groups_and_ports();
    void loading_fills_the_form_data();
    void loading_fills_the_form();
    void building_a_record_data();
    void building_a_record();
    void loaded_record_comes_back_in_its_shape_data();
    void loaded_record_comes_back_in_its_shape();
    void ok_and_cancel_data();
    void ok_and_cancel();
    void browse_data();
    void browse();
    void test_sqlite_data();
    void test_sqlite();
    void test_sqlite_from_the_running_dialog();
    void test_server_data();
    void test_server();
    void test_without_backend_modules();

private:
    TestHome home;
};

void TestConnectionDialog::new_dialog_shows_the_form()
{
    QWidget parent;
    ConnectionDialog dialog(&parent);
    QCOMPARE(dialog.parentWidget(), &parent);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Database Connection"));
    QCOMPARE(dialog.size(), QSize(500, 400));
    QVERIFY(dialog.connection_data.empty());

    QCOMPARE(dialog.db_type->count(), 3);
    QCOMPARE(dialog.db_type->itemText(0), QStringLiteral("SQLite"));
    QCOMPARE(dialog.db_type->itemText(1), QStringLiteral("MySQL"));
    QCOMPARE(dialog.db_type->itemText(2), QStringLiteral("PostgreSQL"));
    QVERIFY(!dialog.db_type->isEditable());
    QCOMPARE(dialog.db_type->currentText(), QStringLiteral("SQLite"));

    QVERIFY(!dialog.sqlite_group->isHidden());
    QVERIFY(dialog.server_group->isHidden());
    QCOMPARE(dialog.sqlite_group->title(), QStringLiteral("SQLite Database"));
    QCOMPARE(dialog.server_group->title(), QStringLiteral("Server Connection"));

    QCOMPARE(dialog.conn_name->text(), QString());
    QCOMPARE(dialog.db_file->text(), QString());
    QCOMPARE(dialog.host->text(), QStringLiteral("localhost"));
    QCOMPARE(dialog.port->minimum(), 1);
    QCOMPARE(dialog.port->maximum(), 65535);
    QCOMPARE(dialog.port->value(), 3306);
    QCOMPARE(dialog.database->text(), QString());
    QCOMPARE(dialog.username->text(), QString());
    QCOMPARE(dialog.password->text(), QString());
    QCOMPARE(dialog.password->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.button_box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // The form row by row: two rows, the two groups, the button row.
    auto *layout = qobject_cast<QVBoxLayout *>(dialog.layout());
    QVERIFY(layout);
    QCOMPARE(layout->count(), 5);
    QCOMPARE(row_texts(layout->itemAt(0)->layout()), QStringList({"Database Type:", "db_type"}));
    QCOMPARE(row_texts(layout->itemAt(1)->layout()), QStringList({"Connection Name:", "conn_name"}));
    QCOMPARE(layout->itemAt(2)->widget(), dialog.sqlite_group);
    QCOMPARE(layout->itemAt(3)->widget(), dialog.server_group);
    QCOMPARE(row_texts(layout->itemAt(4)->layout()), QStringList({"Test Connection", "button_box"}));

    QLayout *sqlite_layout = dialog.sqlite_group->layout();
    QVERIFY(qobject_cast<QVBoxLayout *>(sqlite_layout));
    QCOMPARE(sqlite_layout->count(), 1);
    QCOMPARE(row_texts(sqlite_layout->itemAt(0)->layout()), QStringList({"Database File:", "db_file", "Browse"}));

    QLayout *server_layout = dialog.server_group->layout();
    QVERIFY(qobject_cast<QVBoxLayout *>(server_layout));
    const QList<QStringList> server_rows = {{"Host:", "host"},
                                            {"Port:", "port"},
                                            {"Database:", "database"},
                                            {"Username:", "username"},
                                            {"Password:", "password"}};
    QCOMPARE(server_layout->count(), server_rows.size());
    for (int i = 0; i < server_rows.size(); ++i)
        QCOMPARE(row_texts(server_layout->itemAt(i)->layout()), server_rows[i]);
}

void TestConnectionDialog::widgets_carry_their_names()
{
    ConnectionDialog dialog(nullptr);
    const QList<QPair<QString, QWidget *>> named = {
        {"db_type", dialog.db_type},   {"conn_name", dialog.conn_name},       {"sqlite_group", dialog.sqlite_group},
        {"db_file", dialog.db_file},   {"server_group", dialog.server_group}, {"host", dialog.host},
        {"port", dialog.port},         {"database", dialog.database},         {"username", dialog.username},
        {"password", dialog.password}, {"button_box", dialog.button_box},
    };
    for (const auto &[name, widget] : named) {
        QVERIFY2(widget, qPrintable(name));
        QCOMPARE(dialog.findChild<QWidget *>(name), widget);
    }
}

void TestConnectionDialog::type_switching_sets_groups_and_ports_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<int>("expected_port");
    QTest::addColumn<bool>("sqlite_shown");

    QTest::newRow("new, PostgreSQL") << QByteArray() << QStringList{"PostgreSQL"} << 5432 << false;
    QTest::newRow("new, PostgreSQL then SQLite keeps 5432")
        << QByteArray() << QStringList{"PostgreSQL", "SQLite"} << 5432 << true;
    QTest::newRow("new, PostgreSQL, SQLite, MySQL")
        << QByteArray() << QStringList{"PostgreSQL", "SQLite", "MySQL"} << 3306 << false;
    QTest::newRow("new, MySQL then PostgreSQL") << QByteArray() << QStringList{"MySQL", "PostgreSQL"} << 5432 << false;
    const QByteArray postgres = R"({"type":"PostgreSQL","name":"pg","host":"h","port":6543})";
    QTest::newRow("stored PostgreSQL port stays on show") << postgres << QStringList{} << 6543 << false;
    QTest::newRow("stored PostgreSQL switched to MySQL") << postgres << QStringList{"MySQL"} << 3306 << false;
    QTest::newRow("stored PostgreSQL switched to SQLite") << postgres << QStringList{"SQLite"} << 6543 << true;
    const QByteArray mysql = R"({"type":"MySQL","name":"my","host":"h","port":3307})";
    QTest::newRow("stored MySQL port stays on show") << mysql << QStringList{} << 3307 << false;
    QTest::newRow("stored MySQL switched to PostgreSQL") << mysql << QStringList{"PostgreSQL"} << 5432 << false;
    QTest::newRow("stored SQLite switched to PostgreSQL")
        << QByteArray(R"({"type":"SQLite","name":"s","file":"a.db"})") << QStringList{"PostgreSQL"} << 5432 << false;
}

void TestConnectionDialog::type_switching_sets_groups_and_ports()
{
    QFETCH(QByteArray, record);
    QFETCH(QStringList, choices);
    QFETCH(int, expected_port);
    QFETCH(bool, sqlite_shown);

    ConnectionDialog dialog(nullptr, profile_from(record));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (const QString &choice : choices) {
        dialog.db_type->setCurrentIndex(dialog.db_type->findText(choice));
        QCOMPARE(dialog.db_type->currentText(), choice);
    }
    QCOMPARE(dialog.port->value(), expected_port);
    QCOMPARE(dialog.sqlite_group->isVisible(), sqlite_shown);
    QCOMPARE(dialog.server_group->isVisible(), !sqlite_shown);
}

void TestConnectionDialog::loading_fills_the_form_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("expected"); // type, name, file, host, port, database, username, password, group

    QTest::newRow("SQLite") << QByteArray(R"({"type":"SQLite","name":"Local","file":"data/app.db"})")
                            << QStringList{"SQLite", "Local", "data/app.db", "localhost", "3306", "", "", "", "sqlite"};
    QTest::newRow("PostgreSQL") << QByteArray(R"({"type":"PostgreSQL","name":"Prod","host":"db.example","port":5433,)"
                                              R"("database":"shop","username":"ann","password":"s3cret"})")
                                << QStringList{"PostgreSQL", "Prod", "",       "db.example", "5433",
                                               "shop",       "ann",  "s3cret", "server"};
    QTest::newRow("MySQL") << QByteArray(R"({"type":"MySQL","name":"My","host":"10.0.0.2","port":3306,)"
                                         R"("database":"crm","username":"bob","password":""})")
                           << QStringList{"MySQL", "My", "", "10.0.0.2", "3306", "crm", "bob", "", "server"};
    QTest::newRow("unknown type stays SQLite") << QByteArray(R"({"type":"Oracle","name":"O","host":"ora","port":1521})")
                                               << QStringList{"SQLite", "O", "", "ora", "1521", "", "", "", "sqlite"};
    QTest::newRow("type of another letter case is unknown")
        << QByteArray(R"({"type":"postgresql","name":"p"})")
        << QStringList{"SQLite", "p", "", "localhost", "3306", "", "", "", "sqlite"};
    QTest::newRow("type not a text") << QByteArray(R"({"type":7,"name":"n"})")
                                     << QStringList{"SQLite", "n", "", "localhost", "3306", "", "", "", "sqlite"};
    QTest::newRow("missing type") << QByteArray(R"({"name":"only a name"})")
                                  << QStringList{"SQLite", "only a name", "", "localhost", "3306", "", "",
                                                 "",       "sqlite"};
    // The default port is 3306 whatever the type, although choosing the type showed 5432.
    QTest::newRow("PostgreSQL without server fields")
        << QByteArray(R"({"type":"PostgreSQL","name":"bare"})")
        << QStringList{"PostgreSQL", "bare", "", "localhost", "3306", "", "", "", "server"};
    QTest::newRow("empty host is kept") << QByteArray(R"({"type":"MySQL","name":"m","host":"","port":3306})")
                                        << QStringList{"MySQL", "m", "", "", "3306", "", "", "", "server"};
    QTest::newRow("SQLite with server members")
        << QByteArray(R"({"type":"SQLite","name":"s","file":"x.db","host":"h","port":1234,"username":"u"})")
        << QStringList{"SQLite", "s", "x.db", "h", "1234", "", "u", "", "sqlite"};
    QTest::newRow("extra members") << QByteArray(R"({"colour":"red","type":"MySQL","tags":[1,{"a":null}],)"
                                                 R"("name":"x","port":3310,"note":{}})")
                                   << QStringList{"MySQL", "x", "", "localhost", "3310", "", "", "", "server"};
    QTest::newRow("texts outside ASCII") << QByteArray(R"({"type":"SQLite","name":"Çafé 💀","file":"/tmp/ü.db"})")
                                         << QStringList{"SQLite", "Çafé 💀", "/tmp/ü.db", "localhost", "3306",
                                                        "",       "",       "",          "sqlite"};

    const QList<QPair<QByteArray, QString>> ports = {
        {"0", "1"},
        {"-5", "1"},
        {"65536", "65535"},
        {"70000", "65535"},
        {"9223372036854775807", "65535"},
        {"18446744073709551615", "65535"},
        {"-9223372036854775808", "1"},
        {"1e300", "65535"},
        {"-1e300", "1"},
        {"5432.0", "5432"},
        {"5432.5", "3306"},
        {"\"5432\"", "3306"},
        {"null", "3306"},
        {"true", "3306"},
        {"[5432]", "3306"},
    };
    for (const auto &[value, shown] : ports) {
        QTest::addRow("port %s", value.constData())
            << (R"({"type":"PostgreSQL","name":"p","port":)" + value + "}")
            << QStringList{"PostgreSQL", "p", "", "localhost", shown, "", "", "", "server"};
    }
}

void TestConnectionDialog::loading_fills_the_form()
{
    QFETCH(QByteArray, record);
    QFETCH(QStringList, expected);

    const ConnectionProfile profile = profile_from(record);
    ConnectionDialog dialog(nullptr, profile);
    QCOMPARE(dialog.connection_data, profile);
    QCOMPARE(form_state(dialog), expected);
    QCOMPARE(dialog.server_group->isHidden(), expected.last() == QStringLiteral("sqlite"));
}

void TestConnectionDialog::building_a_record_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("expected");

    // Every row fills every field, including the hidden group's; only the chosen shape is read.
    QTest::newRow("SQLite") << "SQLite"
                            << "Local" << 4000
                            << QByteArray(R"({"type":"SQLite","name":"Local","file":" my file.db "})");
    QTest::newRow("SQLite, empty name") << "SQLite"
                                        << "" << 4000
                                        << QByteArray(
                                               R"({"type":"SQLite","name":"SQLite Connection","file":" my file.db "})");
    QTest::newRow("MySQL") << "MySQL"
                           << "Shop" << 3307
                           << QByteArray(R"({"type":"MySQL","name":"Shop","host":" db ","port":3307,)"
                                         R"("database":"d b","username":" u","password":"p w "})");
    QTest::newRow("MySQL, empty name") << "MySQL"
                                       << "" << 3306
                                       << QByteArray(
                                              R"({"type":"MySQL","name":"MySQL Connection","host":" db ",)"
                                              R"("port":3306,"database":"d b","username":" u","password":"p w "})");
    QTest::newRow("PostgreSQL, name of blanks")
        << "PostgreSQL"
        << "   " << 65535
        << QByteArray(R"({"type":"PostgreSQL","name":"   ","host":" db ",)"
                      R"("port":65535,"database":"d b","username":" u","password":"p w "})");
    QTest::newRow("PostgreSQL, empty name")
        << "PostgreSQL"
        << "" << 1
        << QByteArray(R"({"type":"PostgreSQL","name":"PostgreSQL Connection",)"
                      R"("host":" db ","port":1,"database":"d b","username":" u","password":"p w "})");
}

void TestConnectionDialog::building_a_record()
{
    QFETCH(QString, type);
    QFETCH(QString, name);
    QFETCH(int, port);
    QFETCH(QByteArray, expected);

    ConnectionDialog dialog(nullptr);
    dialog.db_type->setCurrentText(type);
    dialog.conn_name->setText(name);
    dialog.db_file->setText(QStringLiteral(" my file.db "));
    dialog.host->setText(QStringLiteral(" db "));
    dialog.port->setValue(port);
    dialog.database->setText(QStringLiteral("d b"));
    dialog.username->setText(QStringLiteral(" u"));
    dialog.password->setText(QStringLiteral("p w "));

    const ConnectionProfile record = dialog.get_connection_data();
    QCOMPARE(dump(record), expected);
    if (record.is_server())
        QVERIFY(record.members()["port"].is_number_integer());
}

void TestConnectionDialog::loaded_record_comes_back_in_its_shape_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("SQLite") << QByteArray(R"({"type":"SQLite","name":"s","file":"a.db"})")
                            << QByteArray(R"({"type":"SQLite","name":"s","file":"a.db"})");
    QTest::newRow("PostgreSQL with password")
        << QByteArray(
               R"({"type":"PostgreSQL","name":"p","host":"h","port":5433,"database":"d","username":"u","password":"pw"})")
        << QByteArray(
               R"({"type":"PostgreSQL","name":"p","host":"h","port":5433,"database":"d","username":"u","password":"pw"})");
    QTest::newRow("members in another order come back in the shape's order")
        << QByteArray(R"({"port":3307,"username":"u","name":"m","type":"MySQL","host":"h","database":"d"})")
        << QByteArray(
               R"({"type":"MySQL","name":"m","host":"h","port":3307,"database":"d","username":"u","password":""})");
    QTest::newRow("extra members are dropped")
        << QByteArray(R"({"type":"SQLite","colour":"red","name":"s","file":"a.db","host":"h"})")
        << QByteArray(R"({"type":"SQLite","name":"s","file":"a.db"})");
    QTest::newRow("missing server fields get the defaults")
        << QByteArray(R"({"type":"PostgreSQL","name":"p"})")
        << QByteArray(
               R"({"type":"PostgreSQL","name":"p","host":"localhost","port":3306,"database":"","username":"","password":""})");
    QTest::newRow("unknown type becomes SQLite")
        << QByteArray(R"({"type":"Oracle","name":"o","file":"o.db","port":1521})")
        << QByteArray(R"({"type":"SQLite","name":"o","file":"o.db"})");
    QTest::newRow("missing name") << QByteArray(R"({"type":"MySQL"})")
                                  << QByteArray(R"({"type":"MySQL","name":"MySQL Connection","host":"localhost",)"
                                                R"("port":3306,"database":"","username":"","password":""})");
    QTest::newRow("port out of range") << QByteArray(R"({"type":"MySQL","name":"m","port":99999})")
                                       << QByteArray(R"({"type":"MySQL","name":"m","host":"localhost","port":65535,)"
                                                     R"("database":"","username":"","password":""})");
}

void TestConnectionDialog::loaded_record_comes_back_in_its_shape()
{
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, expected);

    ConnectionDialog dialog(nullptr, profile_from(record));
    QCOMPARE(dump(dialog.get_connection_data()), expected);
}

void TestConnectionDialog::ok_and_cancel_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected_result");

    QTest::newRow("OK with empty fields") << "ok" << int(QDialog::Accepted);
    QTest::newRow("Cancel") << "cancel" << int(QDialog::Rejected);
    QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
    QTest::newRow("close button") << "close" << int(QDialog::Rejected);
}

void TestConnectionDialog::ok_and_cancel()
{
    QFETCH(QString, how);
    QFETCH(int, expected_result);

    ConnectionDialog dialog(nullptr);
    dialog.db_type->setCurrentText(QStringLiteral("MySQL"));
    dialog.host->clear();
    bool answered = false;
    QTimer::singleShot(0, &dialog, [&] {
        answered = true;
        if (how == "ok")
            dialog.button_box->button(QDialogButtonBox::Ok)->click();
        else if (how == "cancel")
            dialog.button_box->button(QDialogButtonBox::Cancel)->click();
        else if (how == "escape")
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
    });
    QCOMPARE(dialog.exec(), expected_result);
    QVERIFY(answered);
}

void TestConnectionDialog::browse_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("a file is chosen") << true;
    QTest::newRow("cancelled") << false;
}

void TestConnectionDialog::browse()
{
    QFETCH(bool, choose);

    QTemporaryDir folder;
    const QString chosen = folder.filePath(QStringLiteral("chosen.sqlite"));
    QFile file(chosen);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ConnectionDialog dialog(nullptr);
    dialog.db_file->setText(QStringLiteral("before.db"));
    dialog.show();
    ModalAnswerer answerer;
    if (choose)
        answerer.choose_file(chosen);
    else
        answerer.cancel_file();
    dialog.browse_file();

    QCOMPARE(answerer.count(), 1);
    const ModalRecord seen = answerer.last();
    QCOMPARE(seen.kind, ModalRecord::Kind::FileDialog);
    QCOMPARE(seen.title, QStringLiteral("Select SQLite Database"));
    QCOMPARE(seen.name_filter, QStringLiteral("SQLite Database (*.db *.sqlite *.sqlite3);;All Files (*)"));
    QCOMPARE(seen.parent.data(), &dialog);
    QCOMPARE(dialog.db_file->text(), choose ? chosen : QStringLiteral("before.db"));
}

void TestConnectionDialog::test_sqlite_data()
{
    QTest::addColumn<QString>("setup"); // what lies at the path before the test
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text_start");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("afterwards"); // what lies at the path after it

    QTest::newRow("empty path") << "empty path"
                                << "Error"
                                << "Please specify a database file" << int(QMessageBox::Warning) << "nothing";
    QTest::newRow("new file in an existing folder")
        << "nothing"
        << "Success"
        << "Connection successful!" << int(QMessageBox::Information) << "empty file";
    QTest::newRow("existing database") << "database"
                                       << "Success"
                                       << "Connection successful!" << int(QMessageBox::Information) << "unchanged";
    // SQLite opens such a file without reading it; only a first statement would fail.
    QTest::newRow("file that is no database")
        << "text file"
        << "Success"
        << "Connection successful!" << int(QMessageBox::Information) << "unchanged";
    QTest::newRow("folder does not exist")
        << "missing folder"
        << "Connection Error"
        << "Failed to connect:\nunable to open database file" << int(QMessageBox::Critical) << "nothing";
    QTest::newRow("path is a folder") << "folder"
                                      << "Connection Error"
                                      << "Failed to connect:\n"
                                      << int(QMessageBox::Critical) << "folder";
}

void TestConnectionDialog::test_sqlite()
{
    QFETCH(QString, setup);
    QFETCH(QString, title);
    QFETCH(QString, text_start);
    QFETCH(int, icon);
    QFETCH(QString, afterwards);

    QTemporaryDir folder;
    // An empty path would make SQLite work in the working directory: make that one ours, so
    // "creates nothing" can be checked there.
    const QString previous_directory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    const auto restore_directory = qScopeGuard([&] { QDir::setCurrent(previous_directory); });

    QString path = folder.filePath(QStringLiteral("new.db"));
    if (setup == "empty path") {
        path.clear();
    } else if (setup == "missing folder") {
        path = folder.filePath(QStringLiteral("no/such/folder/new.db"));
    } else if (setup == "folder") {
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("new.db")));
    } else if (setup == "database") {
        auto connection = open_sqlite(path);
        connection->cursor()->execute(QStringLiteral("CREATE TABLE t (x INTEGER)"));
        connection->commit();
        connection->close();
    } else if (setup == "text file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello world");
    }
    QByteArray bytes_before;
    if (QFile file(path); !path.isEmpty() && file.open(QIODevice::ReadOnly))
        bytes_before = file.readAll();

    QWidget window;
    ConnectionDialog dialog(&window, profile_from(R"({"type":"SQLite","name":"t"})"));
    dialog.db_file->setText(path);
    dialog.show();
    const QStringList before = form_state(dialog);

    ModalAnswerer answerer;
    dialog.test_connection();

    QCOMPARE(answerer.count(), 1);
    const ModalRecord seen = answerer.last();
    QCOMPARE(seen.kind, ModalRecord::Kind::MessageBox);
    QCOMPARE(seen.title, title);
    QVERIFY2(seen.text.startsWith(text_start), qPrintable(seen.text));
    QVERIFY2(seen.text.size() > QStringLiteral("Failed to connect:\n").size(), qPrintable(seen.text));
    QCOMPARE(int(seen.icon), icon);
    QCOMPARE(seen.parent.data(), &dialog);

    // The test changes nothing of the dialog.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(form_state(dialog), before);

    const QFileInfo after(path);
    if (afterwards == "nothing") {
        QVERIFY(path.isEmpty() || !after.exists());
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    } else if (afterwards == "empty file") {
        QVERIFY(after.isFile());
        QCOMPARE(after.size(), 0);
    } else if (afterwards == "unchanged") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes_before);
    } else {
        QVERIFY(after.isDir());
    }
}

void TestConnectionDialog::test_sqlite_from_the_running_dialog()
{
    // The button inside the running dialog: the box comes and goes, the dialog stays open.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("made_by_test.db"));
    ConnectionDialog dialog(nullptr);
    dialog.db_file->setText(path);
    ModalAnswerer answerer;
    bool still_open = false;
    QTimer::singleShot(0, &dialog, [&] {
        dialog.findChild<QPushButton *>(QStringLiteral("test_btn"))->click();
        still_open = dialog.isVisible();
        dialog.button_box->button(QDialogButtonBox::Cancel)->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(still_open);
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QStringLiteral("Connection successful!"));
    QVERIFY(QFileInfo(path).isFile());
}

void TestConnectionDialog::test_server_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("wrong"); // which field is wrong, or empty
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text_part");

    QTest::newRow("PostgreSQL, right login") << "PostgreSQL"
                                             << ""
                                             << "Success"
                                             << "Connection successful!";
    QTest::newRow("PostgreSQL, wrong password") << "PostgreSQL"
                                                << "password"
                                                << "Connection Error"
                                                << "password authentication failed";
    QTest::newRow("PostgreSQL, unknown database") << "PostgreSQL"
                                                  << "database"
                                                  << "Connection Error"
                                                  << "does not exist";
    QTest::newRow("MySQL, right login") << "MySQL"
                                        << ""
                                        << "Success"
                                        << "Connection successful!";
    QTest::newRow("MySQL, wrong password") << "MySQL"
                                           << "password"
                                           << "Connection Error"
                                           << "Access denied";
    QTest::newRow("MySQL, unknown user") << "MySQL"
                                         << "username"
                                         << "Connection Error"
                                         << "Access denied";
}

void TestConnectionDialog::test_server()
{
    QFETCH(QString, type);
    QFETCH(QString, wrong);
    QFETCH(QString, title);
    QFETCH(QString, text_part);

    ServerParameters server;
    REQUIRE_TEST_SERVER(type, server);

    ConnectionDialog dialog(nullptr);
    dialog.db_type->setCurrentText(type);
    dialog.conn_name->setText(QStringLiteral("server under test"));
    dialog.host->setText(server.host);
    dialog.port->setValue(server.port);
    dialog.username->setText(wrong == "username" ? QStringLiteral("no_such_user") : server.user);
    dialog.password->setText(wrong == "password" ? server.password + QStringLiteral("-wrong") : server.password);
    dialog.database->setText(wrong == "database" ? QStringLiteral("no_such_database") : server.database);
    dialog.show();
    const QStringList before = form_state(dialog);

    ModalAnswerer answerer;
    dialog.test_connection();

    QCOMPARE(answerer.count(), 1);
    const ModalRecord seen = answerer.last();
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.parent.data(), &dialog);
    if (wrong.isEmpty()) {
        QCOMPARE(seen.text, text_part);
        QCOMPARE(seen.icon, QMessageBox::Information);
    } else {
        QVERIFY2(seen.text.startsWith(QStringLiteral("Failed to connect:\n")), qPrintable(seen.text));
        QVERIFY2(seen.text.contains(text_part), qPrintable(seen.text));
        QVERIFY2(!seen.text.endsWith(QLatin1Char('\n')), qPrintable(seen.text));
        QCOMPARE(seen.icon, QMessageBox::Critical);
    }
    QVERIFY(dialog.isVisible());
    QCOMPARE(form_state(dialog), before);
}

// The flags are settled once, from the modules beside the running program: a copy of this test
// program in a folder without them must see both server types as missing.
void TestConnectionDialog::test_without_backend_modules()
{
    QVERIFY2(MYSQL_AVAILABLE && POSTGRES_AVAILABLE, "the back-end modules beside the test program did not load");

    QTemporaryDir folder;
    const QString copy = folder.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(WITHOUT_BACKENDS_VARIABLE), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(copy, {});
    QVERIFY(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    for (const char *passed : {"PASS   : WithoutBackendModules::flags_are_false()",
                               "PASS   : WithoutBackendModules::test_warns_and_opens_nothing(MySQL)",
                               "PASS   : WithoutBackendModules::test_warns_and_opens_nothing(PostgreSQL)"})
        QVERIFY2(output.contains(passed), output.constData());
}

// Runs inside the copy made above, where no back-end module lies beside the program.
class WithoutBackendModules : public QObject
{
    Q_OBJECT

private slots:
    void flags_are_false()
    {
        QVERIFY(!MYSQL_AVAILABLE);
        QVERIFY(!POSTGRES_AVAILABLE);
    }

    void test_warns_and_opens_nothing_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("library");
        QTest::newRow("MySQL") << "MySQL"
                               << "MySQL";
        QTest::newRow("PostgreSQL") << "PostgreSQL"
                                    << "PostgreSQL";
    }

    void test_warns_and_opens_nothing()
    {
        QFETCH(QString, type);
        QFETCH(QString, library);
        TestHome home;
        ConnectionDialog dialog(nullptr);
        dialog.db_type->setCurrentText(type);
        dialog.show();
        const QStringList before = form_state(dialog);
        ModalAnswerer answerer;
        dialog.test_connection();

        QCOMPARE(answerer.count(), 1);
        const ModalRecord seen = answerer.last();
        QCOMPARE(seen.title, QStringLiteral("Error"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.parent.data(), &dialog);
        QCOMPARE(seen.text, type == "MySQL" ? mysql_missing_message() : postgres_missing_message());
        QVERIFY2(seen.text.contains(library) && seen.text.contains(QStringLiteral("apt")), qPrintable(seen.text));
        QVERIFY(dialog.isVisible());
        QCOMPARE(form_state(dialog), before);
    }
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(WITHOUT_BACKENDS_VARIABLE)) {
        WithoutBackendModules child;
        return QTest::qExec(&child, argc, argv);
    }
    TestConnectionDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_connection_dialog.moc"
