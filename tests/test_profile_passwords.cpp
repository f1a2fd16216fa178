// Server passwords through the profile commands, checked against the real Secret Service (the test
// command runs the suite in its own D-Bus session with an unlocked gnome-keyring). The store is
// inspected with secret-tool, independently of the program's own libsecret calls.

#include "ui/connection_dialog.h"
#include "support/connection_dialog_driver.h"
#include "support/modal_answerer.h"
#include "support/test_home.h"
#include "ui/brantock_window.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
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

// Profiles as the user makes them: through New, in the dialog.
void add_profile(BrantockWindow &window, const Identity &identity, const QString &password)
{
    ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok, [&](ConnectionDialog &dialog) {
        dialog.db_type->setCurrentText(identity[0]);
        dialog.conn_name->setText(identity[1]);
        if (identity[0] == QStringLiteral("SQLite")) {
            dialog.db_file->setText(identity[2]);
            return;
        }
        dialog.host->setText(identity[2]);
        dialog.port->setValue(identity[3].toInt());
        dialog.database->setText(identity[4]);
        dialog.username->setText(identity[5]);
        dialog.password->setText(password);
    });
    window.new_connection();
    QVERIFY(driver.opened());
}

// The password the Edit dialog shows for the profile at `index` (the dialog is cancelled).
QString shown_password(BrantockWindow &window, int index)
{
    window.connection_combo->setCurrentIndex(index);
    ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Cancel);
    window.edit_connection();
    return driver.opened() ? driver.shown_password() : QStringLiteral("(no dialog)");
}

void delete_profile(BrantockWindow &window, int index, ModalAnswerer &answerer)
{
    window.connection_combo->setCurrentIndex(index);
    answerer.press(QMessageBox::Yes);
    window.delete_connection();
}

// Watches the session bus for calls to the Secret Service (every object of it lives under
// /org/freedesktop/secrets). Two secret-tool look-ups with unique values mark the start and the
// end of the watched stretch; the bus keeps the order of messages, so whatever lies between the
// two marks, from any other sender, was sent in between.
class SecretServiceWatch
{
public:
    bool start()
    {
        monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--session"), QStringLiteral("type='method_call'")});
        if (!monitor.waitForStarted(10000))
            return false;
        // dbus-monitor is ready once it sees anything; repeat the mark until it does.
        for (int attempt = 0; attempt < 20; ++attempt) {
            begin = mark();
            if (wait_for(begin, 1000))
                return true;
        }
        return false;
    }

    // The Secret Service calls made since start, as "member path" texts.
    QStringList calls()
    {
        const QString end = mark();
        if (!wait_for(end, 30000))
            return {QStringLiteral("(the watch lost track)")};
        QList<QStringList> messages;
        for (const QString &line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1Char(' ')) || messages.isEmpty())
                messages.append(QStringList());
            messages.last().append(line);
        }
        const auto index_of = [&](const QString &marker) {
            for (qsizetype i = 0; i < messages.size(); ++i)
                if (messages[i].join(QLatin1Char('\n')).contains(QLatin1Char('"') + marker + QLatin1Char('"')))
                    return i;
            return qsizetype(-1);
        };
        const qsizetype first = index_of(begin);
        const qsizetype last = index_of(end);
        const QStringList markers = {sender(messages.value(first)), sender(messages.value(last))};
        QStringList calls;
        for (qsizetype i = first + 1; i < last; ++i) {
            const QString &head = messages[i].first();
            if (head.startsWith(QStringLiteral("method call")) && head.contains(QStringLiteral("path=/org/freedesktop/secrets"))
                && !markers.contains(sender(messages[i])))
                calls << head.section(QStringLiteral("member="), 1) + QLatin1Char(' ') + head.section(QStringLiteral("path="), 1);
        }
        begin = end;
        output.clear();
        return calls;
    }

    ~SecretServiceWatch()
    {
        monitor.kill();
        monitor.waitForFinished(5000);
    }

private:
    static QString sender(const QStringList &message)
    {
        return message.isEmpty() ? QString() : message.first().section(QStringLiteral("sender="), 1).section(QLatin1Char(' '), 0, 0);
    }
    static QString mark()
    {
        const QString value = QStringLiteral("mark-") + QString::number(QRandomGenerator::global()->generate64());
        secret_tool({QStringLiteral("lookup"), QStringLiteral("grellnor-test-mark"), value});
        return value;
    }
    bool wait_for(const QString &marker, int milliseconds)
    {
        QDeadlineTimer deadline(milliseconds);
        while (!output.contains(marker.toUtf8())) {
            if (deadline.hasExpired())
                return false;
            monitor.waitForReadyRead(100);
            output += monitor.readAllStandardOutput();
        }
        return true;
    }

    QProcess monitor;
    QByteArray output;
    QString begin;
};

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
    void profiles_of_other_files_keep_their_passwords_data();
    void profiles_of_other_files_keep_their_passwords();
    void twins_keep_their_own_passwords();
    void nul_in_a_field_keeps_the_password();
    void sqlite_changes_make_no_secret_service_call();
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

void TestProfilePasswords::profiles_of_other_files_keep_their_passwords_data()
{
    QTest::addColumn<bool>("backup");
    QTest::newRow("a second home folder") << false;
    QTest::newRow("a backup of the connections file") << true;
}

void TestProfilePasswords::profiles_of_other_files_keep_their_passwords()
{
    QFETCH(bool, backup);
    // As an earlier run with the other file left it.
    const Identity outside = {"PostgreSQL", "Elsewhere", "other.example", "5432", "d", "u"};
    QVERIFY(store_password(outside, QStringLiteral("outside pw")));
    const QByteArray other_file = "[" + server_profile_json(outside) + "]";
    TestHome other;
    other.write_connections(other_file);
    TestHome home;
    const QString backup_path = home.connections_file() + QStringLiteral(".bak");
    if (backup) {
        QFile copy(backup_path);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(other_file);
    }
    {
        BrantockWindow window;
        ModalAnswerer answerer;
        add_profile(window, {"MySQL", "Mine", "mine.example", "3306", "d", "u"}, QStringLiteral("mine"));
        add_profile(window, {"SQLite", "Notes", "notes.db"}, QString());
        ConnectionDialogDriver rename(ConnectionDialogDriver::Answer::Ok,
                                      [](ConnectionDialog &dialog) { dialog.conn_name->setText(QStringLiteral("Mine 2")); });
        window.connection_combo->setCurrentIndex(0);
        window.edit_connection();
        QVERIFY(rename.opened());
        delete_profile(window, 0, answerer);
        QCOMPARE(window.connections.size(), 1);
        QCOMPARE(answerer.count(), 1); // the delete question only
    }
    QCOMPARE(stored_password(outside), QStringLiteral("outside pw"));

    // The user goes back to the other file: its profile still has its password.
    if (backup) {
        QVERIFY(QFile::remove(home.connections_file()));
        QVERIFY(QFile::rename(backup_path, home.connections_file()));
    } else {
        other.activate();
    }
    BrantockWindow restarted;
    QCOMPARE(restarted.connections.size(), 1);
    QCOMPARE(shown_password(restarted, 0), QStringLiteral("outside pw"));
    home.activate();
}

void TestProfilePasswords::twins_keep_their_own_passwords()
{
    const Identity twin = {"PostgreSQL", "Twin", "h.example", "5432", "d", "u"};
    TestHome home;
    ModalAnswerer answerer;
    {
        BrantockWindow window;
        add_profile(window, twin, QStringLiteral("first"));
        add_profile(window, twin, QStringLiteral("second"));
        add_profile(window, twin, QStringLiteral("third"));
    }
    QCOMPARE(entry_count(), 3);
    {
        BrantockWindow window;
        QCOMPARE(shown_password(window, 0), QStringLiteral("first"));
        QCOMPARE(shown_password(window, 1), QStringLiteral("second"));
        QCOMPARE(shown_password(window, 2), QStringLiteral("third"));
        delete_profile(window, 1, answerer);
    }
    {
        BrantockWindow window;
        QCOMPARE(window.connections.size(), 2);
        QCOMPARE(shown_password(window, 0), QStringLiteral("first"));
        QCOMPARE(shown_password(window, 1), QStringLiteral("third"));
        // The first twin is renamed away: the other one becomes the first of its kind.
        window.connection_combo->setCurrentIndex(0);
        ConnectionDialogDriver rename(ConnectionDialogDriver::Answer::Ok,
                                      [](ConnectionDialog &dialog) { dialog.conn_name->setText(QStringLiteral("Solo")); });
        window.edit_connection();
        QVERIFY(rename.opened());
    }
    {
        BrantockWindow window;
        QCOMPARE(shown_password(window, 0), QStringLiteral("first"));
        QCOMPARE(shown_password(window, 1), QStringLiteral("third"));
        // Renamed back in front of its twin: it takes the first place again, the twin moves up.
        window.connection_combo->setCurrentIndex(0);
        ConnectionDialogDriver rename(ConnectionDialogDriver::Answer::Ok,
                                      [](ConnectionDialog &dialog) { dialog.conn_name->setText(QStringLiteral("Twin")); });
        window.edit_connection();
        QVERIFY(rename.opened());
    }
    BrantockWindow window;
    QCOMPARE(shown_password(window, 0), QStringLiteral("first"));
    QCOMPARE(shown_password(window, 1), QStringLiteral("third"));
    QCOMPARE(entry_count(), 2);
    QCOMPARE(answerer.count(), 1); // the delete question only
}

void TestProfilePasswords::nul_in_a_field_keeps_the_password()
{
    TestHome home;
    // "a\u0000b" and "a" were one entry when the attribute was cut at the NUL.
    home.write_connections(R"([{"type":"MySQL","name":"a\u0000b","host":"h","port":3306,"database":"d","username":"u","password":"nul pw"},)"
                           R"({"type":"MySQL","name":"a","host":"h","port":3306,"database":"d","username":"u","password":"plain pw"}])");
    ModalAnswerer answerer;
    {
        BrantockWindow window;
        window.save_connections();
        const Identity with_nul = {"PostgreSQL", "N", "h", "5432", QStringLiteral("d") + QChar(0) + QStringLiteral("b"), "u"};
        add_profile(window, with_nul, QStringLiteral("db nul pw"));
        add_profile(window, {"PostgreSQL", "N", "h", "5432", "d", "u"}, QStringLiteral("db pw"));
        QCOMPARE(window.connections[2].text("database"), with_nul[4]);
    }
    QVERIFY(!home.read_connections().contains("pw"));
    QVERIFY(home.read_connections().contains("a\\u0000b"));
    // The value without a NUL keeps the entry earlier versions wrote.
    QCOMPARE(stored_password({"MySQL", "a", "h", "3306", "d", "u"}), QStringLiteral("plain pw"));
    BrantockWindow window;
    QCOMPARE(window.connections.size(), 4);
    QCOMPARE(shown_password(window, 0), QStringLiteral("nul pw"));
    QCOMPARE(shown_password(window, 1), QStringLiteral("plain pw"));
    QCOMPARE(shown_password(window, 2), QStringLiteral("db nul pw"));
    QCOMPARE(shown_password(window, 3), QStringLiteral("db pw"));
    delete_profile(window, 0, answerer);
    QCOMPARE(stored_password({"MySQL", "a", "h", "3306", "d", "u"}), QStringLiteral("plain pw"));
    QCOMPARE(entry_count(), 3);
    QCOMPARE(answerer.count(), 1); // the delete question only
}

void TestProfilePasswords::sqlite_changes_make_no_secret_service_call()
{
    TestHome home;
    const Identity server = {"PostgreSQL", "Server", "h.example", "5432", "d", "u"};
    QVERIFY(store_password(server, QStringLiteral("server pw")));
    home.write_connections("[" + server_profile_json(server) + R"(,{"type":"SQLite","name":"Notes","file":"n.db"}])");
    ModalAnswerer answerer;
    SecretServiceWatch watch;
    QVERIFY2(watch.start(), "dbus-monitor must run in the test's D-Bus session");

    BrantockWindow window;
    add_profile(window, {"SQLite", "Scratch", "s.db"}, QString());
    window.connection_combo->setCurrentIndex(1);
    ConnectionDialogDriver rename(ConnectionDialogDriver::Answer::Ok,
                                  [](ConnectionDialog &dialog) { dialog.conn_name->setText(QStringLiteral("Notes 2")); });
    window.edit_connection();
    QVERIFY(rename.opened());
    delete_profile(window, 2, answerer);
    QCOMPARE(window.connections.size(), 2);
    QCOMPARE(answerer.count(), 1); // the delete question only
    QCOMPARE(watch.calls(), QStringList());

    // The watch does see the program: the server profile's password is looked up when shown.
    QCOMPARE(shown_password(window, 0), QStringLiteral("server pw"));
    QVERIFY(!watch.calls().isEmpty());
}

QTEST_MAIN(TestProfilePasswords)
#include "test_profile_passwords.moc"
