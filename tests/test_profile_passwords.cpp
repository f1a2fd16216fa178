// Server passwords through the profile commands, checked against the real Secret Service (the test
// command runs the suite in its own D-Bus session with an unlocked gnome-keyring). The store is
// inspected with secret-tool, independently of the program's own libsecret calls.

#include "support/connection_dialog_driver.h"
#include "support/modal_answerer.h"
#include "support/test_home.h"
#include "ui/brantock_window.h"
#include "ui/connection_dialog.h"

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

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <memory>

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
    const ToolResult result
        = secret_tool(QStringList{QStringLiteral("store"), QStringLiteral("--label=set up by a test")}
                          + attribute_arguments(identity),
                      password.toUtf8());
    return result.exit_code == 0;
}

int entry_count()
{
    const ToolResult result
        = secret_tool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("xdg:schema"), SCHEMA});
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

// PostgreSQL profiles "NAME=PASSWORD" of one host, database and user, added through New in order.
void add_profiles(BrantockWindow &window, const QStringList &profiles)
{
    for (const QString &profile : profiles)
        add_profile(window, {"PostgreSQL", profile.section('=', 0, 0), "h.example", "5432", "d", "u"},
                    profile.section('=', 1));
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
        monitor.start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--session"), QStringLiteral("type='method_call'")});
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
            if (head.startsWith(QStringLiteral("method call"))
                && head.contains(QStringLiteral("path=/org/freedesktop/secrets"))
                && !markers.contains(sender(messages[i])))
                calls << head.section(QStringLiteral("member="), 1) + QLatin1Char(' ')
                        + head.section(QStringLiteral("path="), 1);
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
        return message.isEmpty()
            ? QString()
            : message.first().section(QStringLiteral("sender="), 1).section(QLatin1Char(' '), 0, 0);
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

// The keyring locked and unlocked as a user's session does it, through the Secret Service itself:
// its own Lock, and gnome-keyring's unlock with the master password (no prompt is involved; the
// test command unlocks the keyring with "grellnor-test").
struct VariantDeleter
{
    void operator()(GVariant *value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

Variant secrets_call(const char *path, const char *interface, const char *method, GVariant *arguments)
{
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return {};
    GError *error = nullptr;
    Variant reply(g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, arguments,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error));
    if (error) {
        qWarning("%s: %s", method, error->message);
        g_error_free(error);
    }
    g_object_unref(bus);
    return reply;
}

QByteArray default_collection()
{
    const Variant reply = secrets_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                                       g_variant_new("(s)", "default"));
    const gchar *path = nullptr;
    if (reply)
        g_variant_get(reply.get(), "(&o)", &path);
    return path ? QByteArray(path) : QByteArray();
}

bool lock_keyring()
{
    const QByteArray collection = default_collection();
    const char *objects[] = {collection.constData(), nullptr};
    return !collection.isEmpty()
        && secrets_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                        g_variant_new("(^ao)", objects))
        != nullptr;
}

bool unlock_keyring_with(const QByteArray &master)
{
    const QByteArray collection = default_collection();
    const Variant session = secrets_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                         g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (collection.isEmpty() || !session)
        return false;
    const gchar *session_path = nullptr;
    g_variant_get(session.get(), "(v&o)", nullptr, &session_path);
    GVariant *secret = g_variant_new(
        "(o@ay@ays)", session_path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, master.constData(), gsize(master.size()), 1), "text/plain");
    return secrets_call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                        "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection.constData(), secret))
        != nullptr;
}

// The test command hands gnome-keyring "grellnor-test" and a line feed on its standard input.
bool unlock_keyring()
{
    return unlock_keyring_with("grellnor-test\n") || unlock_keyring_with("grellnor-test");
}

// "name=password" for every profile of a restarted window, as its Edit dialog shows them.
QStringList shown_after_restart()
{
    BrantockWindow window;
    QStringList shown;
    for (int i = 0; i < window.connections.size(); ++i)
        shown << window.connections[i].name() + QLatin1Char('=') + shown_password(window, i);
    return shown;
}

// What a command child does: the user's command on the real window, boxes answered.
void run_child_command(const QString &command)
{
    ModalAnswerer answerer;
    BrantockWindow window;
    if (command == QStringLiteral("rename")) {
        window.connection_combo->setCurrentIndex(0);
        ConnectionDialogDriver rename(ConnectionDialogDriver::Answer::Ok,
                                      [](ConnectionDialog &dialog) { dialog.conn_name->setText(QStringLiteral("Q")); });
        window.edit_connection();
    } else if (command.startsWith(QStringLiteral("delete "))) {
        delete_profile(window, command.mid(7).toInt(), answerer);
    } else if (command == QStringLiteral("new twin")) {
        add_profile(window, {"PostgreSQL", "T", "h.example", "5432", "d", "u"}, QStringLiteral("d"));
    }
}

// Runs one command in a child process of this test with the fault injection in front of libsecret.
QProcess::ExitStatus command_in_child(const QString &command, const QString &function, int at, const QString &action)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GRELLNOR_PASSWORDS_CHILD"), command);
    environment.insert(QStringLiteral("LD_PRELOAD"),
                       QCoreApplication::applicationDirPath() + QStringLiteral("/libgrellnor_fault_injection.so"));
    // Under AddressSanitizer the injection comes first; the run-time need not.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    environment.insert(QStringLiteral("GRELLNOR_FAULT_FUNCTION"), function);
    environment.insert(QStringLiteral("GRELLNOR_FAULT_AT"), QString::number(at));
    environment.insert(QStringLiteral("GRELLNOR_FAULT_ACTION"), action);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("command_child")});
    if (!child.waitForFinished(120000))
        child.kill();
    child.waitForFinished(10000);
    return child.exitStatus();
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
    void profiles_of_other_files_keep_their_passwords_data();
    void profiles_of_other_files_keep_their_passwords();
    void twins_keep_their_own_passwords();
    void nul_in_a_field_keeps_the_password();
    void sqlite_changes_make_no_secret_service_call();
    void unreadable_password_is_never_written_data();
    void unreadable_password_is_never_written();
    void keyring_call_cut_off_loses_no_password_data();
    void keyring_call_cut_off_loses_no_password();
    void keyring_follows_the_file_on_disk_data();
    void keyring_follows_the_file_on_disk();
    void set_aside_file_keeps_its_entries();
    void command_child();
};

void TestProfilePasswords::initTestCase()
{
    if (qEnvironmentVariableIsSet("GRELLNOR_PASSWORDS_CHILD"))
        return;
    const Identity probe = {"probe", "probe", "probe", "1", "probe", "probe"};
    if (!store_password(probe, QStringLiteral("probe")) || stored_password(probe) != QStringLiteral("probe"))
        QFAIL("These tests need secret-tool and an unlocked Secret Service in this D-Bus session; "
              "run them through scripts/test (or dbus-run-session with gnome-keyring-daemon --unlock).");
}

void TestProfilePasswords::init()
{
    if (qEnvironmentVariableIsSet("GRELLNOR_PASSWORDS_CHILD"))
        return;
    clear_entries();
}

void TestProfilePasswords::cleanupTestCase()
{
    if (qEnvironmentVariableIsSet("GRELLNOR_PASSWORDS_CHILD"))
        return;
    unlock_keyring();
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
    QTest::newRow("nothing changed") << ""
                                     << "" << old_identity;
    QTest::newRow("password changed") << ""
                                      << "new pw" << old_identity;
    QTest::newRow("renamed") << "name"
                             << "" << Identity{"PostgreSQL", "Q", "h.example", "5432", "d", "u"};
    QTest::newRow("other port") << "port"
                                << "" << Identity{"PostgreSQL", "P", "h.example", "6000", "d", "u"};
    QTest::newRow("other user and password")
        << "username"
        << "other pw" << Identity{"PostgreSQL", "P", "h.example", "5432", "d", "v"};
    QTest::newRow("turned into MySQL") << "type MySQL"
                                       << "" << Identity{"MySQL", "P", "h.example", "3306", "d", "u"};
    QTest::newRow("turned into SQLite") << "type SQLite"
                                        << "" << QStringList();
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
        ConnectionDialogDriver rename(ConnectionDialogDriver::Answer::Ok, [](ConnectionDialog &dialog) {
            dialog.conn_name->setText(QStringLiteral("Mine 2"));
        });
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
        ConnectionDialogDriver rename(ConnectionDialogDriver::Answer::Ok, [](ConnectionDialog &dialog) {
            dialog.conn_name->setText(QStringLiteral("Solo"));
        });
        window.edit_connection();
        QVERIFY(rename.opened());
    }
    {
        BrantockWindow window;
        QCOMPARE(shown_password(window, 0), QStringLiteral("first"));
        QCOMPARE(shown_password(window, 1), QStringLiteral("third"));
        // Renamed back in front of its twin: it takes the first place again, the twin moves up.
        window.connection_combo->setCurrentIndex(0);
        ConnectionDialogDriver rename(ConnectionDialogDriver::Answer::Ok, [](ConnectionDialog &dialog) {
            dialog.conn_name->setText(QStringLiteral("Twin"));
        });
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
    home.write_connections(
        R"([{"type":"MySQL","name":"a\u0000b","host":"h","port":3306,"database":"d","username":"u","password":"nul pw"},)"
        R"({"type":"MySQL","name":"a","host":"h","port":3306,"database":"d","username":"u","password":"plain pw"}])");
    ModalAnswerer answerer;
    {
        BrantockWindow window;
        window.save_connections();
        const Identity with_nul
            = {"PostgreSQL", "N", "h", "5432", QStringLiteral("d") + QChar(0) + QStringLiteral("b"), "u"};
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
    ConnectionDialogDriver rename(ConnectionDialogDriver::Answer::Ok, [](ConnectionDialog &dialog) {
        dialog.conn_name->setText(QStringLiteral("Notes 2"));
    });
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

void TestProfilePasswords::unreadable_password_is_never_written_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("kept"); // "name=password" after the keyring is unlocked again
    QTest::newRow("Edit confirmed untouched, keyring unlocked meanwhile") << "edit" << QStringList{"P=real"};
    QTest::newRow("rename with the password left as shown") << "rename" << QStringList{"P=real"};
    QTest::newRow("delete the first of three twins") << "delete 0" << QStringList{"T=a", "T=b", "T=c"};
}

void TestProfilePasswords::unreadable_password_is_never_written()
{
    QFETCH(QString, command);
    QFETCH(QStringList, kept);
    TestHome home;
    ModalAnswerer answerer;
    const bool twins = command.startsWith(QStringLiteral("delete"));
    {
        BrantockWindow window;
        if (twins) {
            for (const char *password : {"a", "b", "c"})
                add_profile(window, {"PostgreSQL", "T", "h.example", "5432", "d", "u"}, QString::fromLatin1(password));
        } else {
            add_profile(window, {"PostgreSQL", "P", "h.example", "5432", "d", "u"}, QStringLiteral("real"));
        }
    }
    const QByteArray file_before = home.read_connections();
    QVERIFY(lock_keyring());
    {
        BrantockWindow window;
        if (command == QStringLiteral("edit")) {
            // The keyring is unlocked while the dialog is open, as a user may do elsewhere.
            ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok,
                                          [](ConnectionDialog &) { unlock_keyring(); });
            window.edit_connection();
            QVERIFY(driver.opened());
            QCOMPARE(driver.shown_password(), QString());
        } else if (command == QStringLiteral("rename")) {
            ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok, [](ConnectionDialog &dialog) {
                dialog.conn_name->setText(QStringLiteral("Q"));
            });
            window.edit_connection();
            QVERIFY(driver.opened());
        } else {
            delete_profile(window, 0, answerer);
        }
    }
    QVERIFY(unlock_keyring());
    // The user was told, as for every other failure of the Secret Service.
    QVERIFY(!answerer.seen().isEmpty());
    bool told = false;
    for (const ModalRecord &record : answerer.seen())
        told = told || record.title == QStringLiteral("Passwords Not Stored");
    QVERIFY(told);
    // Every entry is still there with its password; a restart on the file as it was before finds them.
    QCOMPARE(entry_count(), kept.size());
    if (command == QStringLiteral("edit"))
        QCOMPARE(shown_after_restart(), kept);
    home.write_connections(file_before);
    QCOMPARE(shown_after_restart(), kept);
}

void TestProfilePasswords::keyring_call_cut_off_loses_no_password_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("before"); // the list on disk before the command
    QTest::addColumn<QStringList>("after"); // and after it

    const QStringList single_before{"P=old"};
    const QStringList single_after{"Q=old"};
    QTest::newRow("rename, killed before the new entry")
        << "rename"
        << "secret_item_create_sync" << 1 << "kill" << single_before << single_after;
    QTest::newRow("rename, new entry refused")
        << "rename"
        << "secret_item_create_sync" << 1 << "refuse" << single_before << single_after;
    QTest::newRow("rename, killed before the old entry goes")
        << "rename"
        << "secret_item_delete_sync" << 1 << "kill" << single_before << single_after;
    const QStringList twins_before{"T=a", "T=b", "T=c"};
    const QStringList twins_after{"T=b", "T=c"};
    for (int at = 1; at <= 2; ++at)
        QTest::newRow(qPrintable(QStringLiteral("first of three twins deleted, killed at create %1").arg(at)))
            << "delete 0"
            << "secret_item_create_sync" << at << "kill" << twins_before << twins_after;
    QTest::newRow("first of three twins deleted, second create refused")
        << "delete 0"
        << "secret_item_create_sync" << 2 << "refuse" << twins_before << twins_after;
    for (int at = 1; at <= 3; ++at)
        QTest::newRow(qPrintable(QStringLiteral("first of three twins deleted, killed at delete %1").arg(at)))
            << "delete 0"
            << "secret_item_delete_sync" << at << "kill" << twins_before << twins_after;
    QTest::newRow("middle twin deleted, killed at create 2")
        << "delete 1"
        << "secret_item_create_sync" << 2 << "kill" << twins_before << QStringList{"T=a", "T=c"};
    QTest::newRow("fourth twin made, killed at create 3")
        << "new twin"
        << "secret_item_create_sync" << 3 << "kill" << twins_before << QStringList{"T=a", "T=b", "T=c", "T=d"};
}

void TestProfilePasswords::keyring_call_cut_off_loses_no_password()
{
    QFETCH(QString, command);
    QFETCH(QString, function);
    QFETCH(int, at);
    QFETCH(QString, action);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    TestHome home;
    {
        ModalAnswerer answerer;
        BrantockWindow window;
        add_profiles(window, before);
    }
    const QByteArray file_before = home.read_connections();
    const QProcess::ExitStatus status = command_in_child(command, function, at, action);
    QCOMPARE(status, action == QStringLiteral("kill") ? QProcess::CrashExit : QProcess::NormalExit);

    if (action == QStringLiteral("refuse")) {
        // The user was told and the file holds the change; no entry was given up for it, so the
        // list as it was still finds every password.
        QCOMPARE(shown_after_restart().size(), after.size());
        home.write_connections(file_before);
        QCOMPARE(shown_after_restart(), before);
        return;
    }
    // A restart finds every password of the list the file holds, whichever that is.
    const QStringList shown = shown_after_restart();
    QVERIFY2(shown == before || shown == after, qPrintable(shown.join(QStringLiteral(", "))));
}

void TestProfilePasswords::keyring_follows_the_file_on_disk_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("rename") << "rename" << QStringList{"P=old"} << QStringList{"Q=old"};
    QTest::newRow("first of three twins deleted")
        << "delete 0" << QStringList{"T=a", "T=b", "T=c"} << QStringList{"T=b", "T=c"};
    QTest::newRow("middle twin deleted") << "delete 1" << QStringList{"T=a", "T=b", "T=c"} << QStringList{"T=a", "T=c"};
}

void TestProfilePasswords::keyring_follows_the_file_on_disk()
{
    QFETCH(QString, command);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    TestHome home;
    ModalAnswerer answerer;
    {
        BrantockWindow window;
        add_profiles(window, before);
    }
    const QByteArray file_before = home.read_connections();
    {
        BrantockWindow window;
        // After start-up the file cannot be replaced any more (a folder stands in its way), so
        // the save fails as on a read-only or full home.
        QVERIFY(QFile::remove(home.connections_file()));
        QVERIFY(QDir().mkdir(home.connections_file()));
        answerer.clear();
        if (command == QStringLiteral("rename")) {
            ConnectionDialogDriver rename(ConnectionDialogDriver::Answer::Ok, [](ConnectionDialog &dialog) {
                dialog.conn_name->setText(QStringLiteral("Q"));
            });
            window.edit_connection();
        } else {
            delete_profile(window, command.mid(7).toInt(), answerer);
        }
        QCOMPARE(answerer.last().title, QStringLiteral("Error"));
        QVERIFY(answerer.last().text.startsWith(QStringLiteral("Failed to save connections:\n")));
        QVERIFY(QDir().rmdir(home.connections_file()));
        home.write_connections(file_before);
        QCOMPARE(shown_after_restart(), before);

        // The next save goes through: the file and the keyring now hold the new list.
        window.save_connections();
    }
    QCOMPARE(shown_after_restart(), after);
    QCOMPARE(entry_count(), after.size());
}

void TestProfilePasswords::set_aside_file_keeps_its_entries()
{
    const Identity identity = {"PostgreSQL", "P", "h.example", "5432", "d", "u"};
    QVERIFY(store_password(identity, QStringLiteral("theirs")));
    TestHome home;
    const QByteArray broken = "[" + server_profile_json(identity) + ",";
    home.write_connections(broken);
    ModalAnswerer answerer;
    {
        BrantockWindow window;
        QVERIFY(window.connections.isEmpty());
        add_profile(window, identity, QStringLiteral("mine"));
        QCOMPARE(answerer.last().title, QStringLiteral("Connections File Kept"));
        add_profile(window, {"PostgreSQL", "Other", "h.example", "5432", "d", "u"}, QStringLiteral("other"));
    }
    QCOMPARE(stored_password(identity), QStringLiteral("theirs"));
    QCOMPARE(stored_password({"PostgreSQL", "Other", "h.example", "5432", "d", "u"}), QStringLiteral("other"));

    // The user mends the kept file and puts it back: its profile has its own password.
    home.write_connections("[" + server_profile_json(identity) + "]");
    QCOMPARE(shown_after_restart(), QStringList{"P=theirs"});
}

void TestProfilePasswords::command_child()
{
    const QString command = qEnvironmentVariable("GRELLNOR_PASSWORDS_CHILD");
    if (command.isEmpty())
        QSKIP("runs only in a child process of the tests above");
    run_child_command(command);
}

QTEST_MAIN(TestProfilePasswords)
#include "test_profile_passwords.moc"
