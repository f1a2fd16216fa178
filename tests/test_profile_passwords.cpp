// Server passwords through the profile commands, checked against the real Secret Service (the test
// command runs the suite in its own D-Bus session with an unlocked gnome-keyring). The store is
// inspected with secret-tool, independently of the program's own libsecret calls.

#include "profiles/connection_dialog.h"
#include "support/connection_dialog_driver.h"
#include "support/modal_answerer.h"
#include "support/test_home.h"
#include "window/brantock_window.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSpinBox>
#include <QStringList>
#include <QTest>

#include <optional>

namespace {

const QString SCHEMA = QStringLiteral("org.vostrane.Grellnor.Password");

// type, name, host, port, database, username: what ties an entry to its profile.
using Identity = QStringList;

QStringList attribute_arguments(const Identity &identity)
{
    static const QStringList keys = {"type", "name", "host", "port", "database", "username"};
    QStringList arguments = {QStringLiteral("xdg:schema"), SCHEMA};
    for (int i = 0; i < keys.size(); ++i)
        arguments << keys[i] << identity[i];
    return arguments;
}

struct ToolResult
{
    int exit_code = -1;
    QByteArray output;
    QByteArray errors;
};

ToolResult secret_tool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForStarted(10000))
        return {};
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(30000);
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, tool.readAllStandardOutput(),
            tool.readAllStandardError()};
}

std::optional<QString> stored_password(const Identity &identity)
{
    const ToolResult result = secret_tool(QStringList{QStringLiteral("lookup")} + attribute_arguments(identity));
    if (result.exit_code != 0)
        return std::nullopt;
    return QString::fromUtf8(result.output);
}

bool store_password(const Identity &identity, const QString &password)
{
    const ToolResult result = secret_tool(
        QStringList{QStringLiteral("store"), QStringLiteral("--label=set up by a test")} + attribute_arguments(identity),
        password.toUtf8());
    return result.exit_code == 0;
}

int entry_count()
{
    const ToolResult result = secret_tool({QStringLiteral("search"), QStringLiteral("--all"),
                                           QStringLiteral("xdg:schema"), SCHEMA});
    int count = 0;
    for (const QByteArray &line : result.output.split('\n'))
        count += line.startsWith('[') ? 1 : 0;
    return count;
}

void clear_entries()
{
    secret_tool({QStringLiteral("clear"), QStringLiteral("xdg:schema"), SCHEMA});
}

QByteArray server_profile_json(const Identity &identity)
{
    return QStringLiteral(R"({"type":"%1","name":"%2","host":"%3","port":%4,"database":"%5","username":"%6"})")
        .arg(identity[0], identity[1], identity[2], identity[3], identity[4], identity[5])
        .toUtf8();
}

} // namespace

class TestProfilePasswords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void new_profile_password_lives_in_the_secret_service_data();
    void new_profile_password_lives_in_the_secret_service();
    void edit_keeps_the_password_with_its_profile_data();
    void edit_keeps_the_password_with_its_profile();
    void deleting_one_of_two_identical_profiles_keeps_the_password();
};

void TestProfilePasswords::initTestCase()
{
    const Identity probe = {"probe", "probe", "probe", "1", "probe", "probe"};
    if (!store_password(probe, QStringLiteral("probe")) || stored_password(probe) != QStringLiteral("probe"))
        QFAIL("These tests need secret-tool and an unlocked Secret Service in this D-Bus session; "
              "run them through scripts/test (or dbus-run-session with gnome-keyring-daemon --unlock).");
}

void TestProfilePasswords::init()
{
    clear_entries();
}

void TestProfilePasswords::cleanupTestCase()
{
    clear_entries();
}

void TestProfilePasswords::new_profile_password_lives_in_the_secret_service_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("password");
    QTest::newRow("PostgreSQL") << "PostgreSQL" << QStringLiteral("pä ss \"w\\ord\" 💀");
    QTest::newRow("MySQL") << "MySQL" << QStringLiteral("plain");
    QTest::newRow("empty password") << "PostgreSQL" << QString();
}

void TestProfilePasswords::new_profile_password_lives_in_the_secret_service()
{
    QFETCH(QString, type);
    QFETCH(QString, password);

    TestHome home;
    const int port = type == "MySQL" ? 3306 : 5432;
    const Identity identity = {type, "Prod db", "db.example", QString::number(port), "shop", "ann"};
    {
        BrantockWindow window;
        ModalAnswerer answerer;
        ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok, [&](ConnectionDialog &dialog) {
            dialog.db_type->setCurrentText(type);
            dialog.conn_name->setText(identity[1]);
            dialog.host->setText(identity[2]);
            dialog.database->setText(identity[4]);
            dialog.username->setText(identity[5]);
            dialog.password->setText(password);
        });
        window.new_connection();
        QVERIFY(driver.opened());
        QCOMPARE(answerer.count(), 0);
    }

    QCOMPARE(stored_password(identity), std::optional<QString>(password));
    QCOMPARE(entry_count(), 1);
    const QByteArray file = home.read_connections();
    QVERIFY2(!file.contains("password"), file.constData());
    if (!password.isEmpty())
        QVERIFY(!file.contains(password.toUtf8()) && !file.contains("\\u00e4 ss"));

    // A restart: the Edit dialog shows the password fetched from the Secret Service.
    {
        BrantockWindow window;
        ModalAnswerer answerer;
        ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Cancel);
        window.edit_connection();
        QVERIFY(driver.opened());
        QCOMPARE(driver.shown_password(), password);
        QCOMPARE(driver.shown().text("name"), identity[1]);

        answerer.press(QMessageBox::Yes);
        window.delete_connection();
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QStringLiteral("Confirm Delete"));
    }
    QCOMPARE(stored_password(identity), std::nullopt);
    QCOMPARE(entry_count(), 0);
    QCOMPARE(home.read_connections(), QByteArray("[]"));
}

void TestProfilePasswords::edit_keeps_the_password_with_its_profile_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("new_password"); // empty: left as shown
    QTest::addColumn<QStringList>("new_identity"); // empty: no entry expected any more

    const Identity old_identity = {"PostgreSQL", "P", "h.example", "5432", "d", "u"};
    QTest::newRow("nothing changed") << "" << "" << old_identity;
    QTest::newRow("password changed") << "" << "new pw" << old_identity;
    QTest::newRow("renamed") << "name" << "" << Identity{"PostgreSQL", "Q", "h.example", "5432", "d", "u"};
    QTest::newRow("other port") << "port" << "" << Identity{"PostgreSQL", "P", "h.example", "6000", "d", "u"};
    QTest::newRow("other user and password") << "username" << "other pw"
                                             << Identity{"PostgreSQL", "P", "h.example", "5432", "d", "v"};
    QTest::newRow("turned into MySQL") << "type MySQL" << ""
                                       << Identity{"MySQL", "P", "h.example", "3306", "d", "u"};
    QTest::newRow("turned into SQLite") << "type SQLite" << "" << QStringList();
}

void TestProfilePasswords::edit_keeps_the_password_with_its_profile()
{
    QFETCH(QString, change);
    QFETCH(QString, new_password);
    QFETCH(QStringList, new_identity);

    const Identity old_identity = {"PostgreSQL", "P", "h.example", "5432", "d", "u"};
    const QString old_password = QStringLiteral("old pw");
    QVERIFY(store_password(old_identity, old_password));
    TestHome home;
    home.write_connections("[" + server_profile_json(old_identity) + "]");

    BrantockWindow window;
    ModalAnswerer answerer;
    ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok, [&](ConnectionDialog &dialog) {
        if (change == "name")
            dialog.conn_name->setText(QStringLiteral("Q"));
        else if (change == "port")
            dialog.port->setValue(6000);
        else if (change == "username")
            dialog.username->setText(QStringLiteral("v"));
        else if (change.startsWith(QStringLiteral("type ")))
            dialog.db_type->setCurrentText(change.mid(5));
        if (!new_password.isEmpty())
            dialog.password->setText(new_password);
    });
    window.edit_connection();
    QVERIFY(driver.opened());
    QCOMPARE(driver.shown_password(), old_password);
    QCOMPARE(answerer.count(), 0);

    if (new_identity.isEmpty()) {
        QCOMPARE(entry_count(), 0);
    } else {
        QCOMPARE(stored_password(new_identity), new_password.isEmpty() ? old_password : new_password);
        QCOMPARE(entry_count(), 1);
    }
    QVERIFY(!home.read_connections().contains("pw"));
}

void TestProfilePasswords::deleting_one_of_two_identical_profiles_keeps_the_password()
{
    const Identity identity = {"MySQL", "Twin", "h.example", "3306", "d", "u"};
    QVERIFY(store_password(identity, QStringLiteral("shared")));
    TestHome home;
    home.write_connections("[" + server_profile_json(identity) + "," + server_profile_json(identity) + "]");
    {
        BrantockWindow window;
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Yes);
        window.connection_combo->setCurrentIndex(1);
        window.delete_connection();
        QCOMPARE(window.connections.size(), 1);
    }
    QCOMPARE(stored_password(identity), QStringLiteral("shared"));

    BrantockWindow restarted;
    ModalAnswerer answerer;
    ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Cancel);
    restarted.edit_connection();
    QCOMPARE(driver.shown_password(), QStringLiteral("shared"));
}

QTEST_MAIN(TestProfilePasswords)
#include "test_profile_passwords.moc"
