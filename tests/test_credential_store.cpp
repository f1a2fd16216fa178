// Server passwords against the real Secret Service (a private gnome-keyring that the test command
// starts), and the program's behaviour when there is no Secret Service at all.

#include "connection_dialog_driver.h"
#include "modal_answerer.h"
#include "test_home.h"

#include "ui/connection_dialog.h"

#include "secrets/credential_store.h"
#include "ui/brantock_window.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QUuid>
#include <QtTest>

namespace {

// Server profiles unique to one test, so entries left by other tests never interfere.
ConnectionProfile server_profile(const QString &name, const QString &tag, const char *password = nullptr)
{
    ConnectionProfile profile;
    profile.set_text("type", QStringLiteral("PostgreSQL"));
    profile.set_text("name", name);
    profile.set_text("host", QStringLiteral("db-%1.example").arg(tag));
    profile.set_integer("port", 5432);
    profile.set_text("database", QStringLiteral("sales"));
    profile.set_text("username", QStringLiteral("ana"));
    if (password)
        profile.set_password(QString::fromUtf8(password));
    return profile;
}

QByteArray file_of(const QList<ConnectionProfile> &profiles)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ConnectionProfile &profile : profiles)
        array.push_back(profile.members()); // password members included, as a hand-edited file may
    return QByteArray::fromStdString(array.dump());
}

std::optional<QString> stored_password(const ConnectionProfile &profile)
{
    CredentialStore store;
    const CredentialStore::Stored stored = store.lookup({profile}, 0);
    if (stored.presence != CredentialStore::Presence::Found)
        return std::nullopt;
    return stored.password;
}

QString unique_tag()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(12);
}

} // namespace

class TestCredentialStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void password_member_moves_to_the_store();
    void entries_follow_profiles_not_positions();
    void deleted_profile_loses_its_entry();
    void unread_passwords_survive_a_save();
    void unreadable_file_protects_entries();
    void without_secret_service_warns_once_and_keeps_passwords_in_memory_data();
    void without_secret_service_warns_once_and_keeps_passwords_in_memory();
    void no_secret_service_child();
};

void TestCredentialStore::initTestCase()
{
    if (qEnvironmentVariableIsSet("GRELLNOR_NO_SECRET_SERVICE_CHILD"))
        return;
    CredentialStore probe;
    probe.lookup({server_profile(QStringLiteral("probe"), unique_tag())}, 0);
    QVERIFY2(probe.available(),
             qPrintable(QStringLiteral("These tests need the private gnome-keyring that "
                                       "scripts/test starts: ")
                        + probe.failure_message()));
}

void TestCredentialStore::password_member_moves_to_the_store()
{
    if (qEnvironmentVariableIsSet("GRELLNOR_NO_SECRET_SERVICE_CHILD"))
        QSKIP("child mode");
    TestHome home;
    const QString tag = unique_tag();
    home.write_connections(file_of({server_profile(QStringLiteral("Sales"), tag, "s3cr\xc3\xa9t")}));
    ModalAnswerer answerer;
    {
        BrantockWindow window;
        QCOMPARE(window.profile_with_password(0).password(), QStringLiteral("s3cr\u00e9t"));
        window.save_connections();
    }
    QVERIFY(!home.read_connections().contains("password"));
    QVERIFY(!home.read_connections().contains("s3cr"));
    QCOMPARE(stored_password(server_profile(QStringLiteral("Sales"), tag)), QStringLiteral("s3cr\u00e9t"));

    BrantockWindow restarted;
    QVERIFY(!restarted.connections[0].has_password()); // fetched only when needed
    QCOMPARE(restarted.profile_with_password(0).password(), QStringLiteral("s3cr\u00e9t"));
    QCOMPARE(answerer.count(), 0);
}

void TestCredentialStore::entries_follow_profiles_not_positions()
{
    if (qEnvironmentVariableIsSet("GRELLNOR_NO_SECRET_SERVICE_CHILD"))
        QSKIP("child mode");
    TestHome home;
    const QString tag = unique_tag();
    home.write_connections(file_of({server_profile(QStringLiteral("First"), tag, "one"),
                                    server_profile(QStringLiteral("Second"), tag, "two"),
                                    server_profile(QStringLiteral("Third"), tag, "three")}));
    ModalAnswerer answerer;
    {
        BrantockWindow window;
        window.save_connections();
        // Reorder and delete: every remaining profile must keep its own password.
        window.connections.removeAt(0);
        window.connections.move(1, 0);
        window.save_connections();
    }
    BrantockWindow restarted;
    QCOMPARE(restarted.connections.size(), 2);
    QCOMPARE(restarted.connections[0].name(), QStringLiteral("Third"));
    QCOMPARE(restarted.profile_with_password(0).password(), QStringLiteral("three"));
    QCOMPARE(restarted.profile_with_password(1).password(), QStringLiteral("two"));
    QCOMPARE(answerer.count(), 0);
}

void TestCredentialStore::deleted_profile_loses_its_entry()
{
    if (qEnvironmentVariableIsSet("GRELLNOR_NO_SECRET_SERVICE_CHILD"))
        QSKIP("child mode");
    TestHome home;
    const QString tag = unique_tag();
    const ConnectionProfile gone = server_profile(QStringLiteral("Gone"), tag, "bye");
    const ConnectionProfile renamed_from = server_profile(QStringLiteral("Old name"), tag, "moved");
    home.write_connections(file_of({gone, renamed_from}));
    ModalAnswerer answerer;
    BrantockWindow window;
    window.save_connections();
    QCOMPARE(stored_password(gone), QStringLiteral("bye"));

    // Delete one profile and change another's identifying fields through the profile commands.
    answerer.press(QMessageBox::Yes);
    window.connection_combo->setCurrentIndex(0);
    window.delete_connection();
    QCOMPARE(stored_password(gone), std::nullopt);
    const ConnectionProfile renamed = server_profile(QStringLiteral("New name"), tag, "moved");
    {
        ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok, [](ConnectionDialog &dialog) {
            dialog.conn_name->setText(QStringLiteral("New name"));
        });
        window.edit_connection();
        QVERIFY(driver.opened());
    }
    QCOMPARE(stored_password(renamed_from), std::nullopt);
    QCOMPARE(stored_password(renamed), QStringLiteral("moved"));

    // A server profile turned into an SQLite one keeps no entry either.
    {
        ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok, [](ConnectionDialog &dialog) {
            dialog.db_type->setCurrentText(QStringLiteral("SQLite"));
            dialog.db_file->setText(QStringLiteral("x.db"));
        });
        window.edit_connection();
        QVERIFY(driver.opened());
    }
    QCOMPARE(stored_password(renamed), std::nullopt);
    QCOMPARE(answerer.count(), 1);
}

void TestCredentialStore::unread_passwords_survive_a_save()
{
    if (qEnvironmentVariableIsSet("GRELLNOR_NO_SECRET_SERVICE_CHILD"))
        QSKIP("child mode");
    TestHome home;
    const QString tag = unique_tag();
    const ConnectionProfile profile = server_profile(QStringLiteral("Kept"), tag, "kept");
    home.write_connections(file_of({profile}));
    ModalAnswerer answerer;
    {
        BrantockWindow window;
        window.save_connections();
    }
    {
        // Saving other changes without ever fetching this password must not drop it.
        BrantockWindow window;
        window.connections.append(server_profile(QStringLiteral("Other"), tag, "other"));
        window.save_connections();
    }
    QCOMPARE(stored_password(profile), QStringLiteral("kept"));
}

void TestCredentialStore::unreadable_file_protects_entries()
{
    if (qEnvironmentVariableIsSet("GRELLNOR_NO_SECRET_SERVICE_CHILD"))
        QSKIP("child mode");
    TestHome home;
    const QString tag = unique_tag();
    const ConnectionProfile profile = server_profile(QStringLiteral("Hand edited"), tag, "precious");
    home.write_connections(file_of({profile}));
    ModalAnswerer answerer;
    {
        BrantockWindow window;
        window.save_connections();
    }
    // The user breaks the file by hand; the profiles it holds are not deleted ones.
    home.write_connections(file_of({profile}).chopped(1));
    BrantockWindow window;
    QVERIFY(window.connections.isEmpty());
    window.connections.append(server_profile(QStringLiteral("Fresh"), tag, "fresh"));
    window.save_connections();
    QCOMPARE(stored_password(profile), QStringLiteral("precious"));
}

void TestCredentialStore::without_secret_service_warns_once_and_keeps_passwords_in_memory_data()
{
    // The environment of the child, and a text the system's own words in its box must hold.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no D-Bus session") << QStringList{QStringLiteral(
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")}
                                      << QString();
    // libsecret is mapped on first use; a machine without it must say so, not fail quietly.
    const QString injection
        = QCoreApplication::applicationDirPath() + QStringLiteral("/libgrellnor_fault_injection.so");
    QTest::newRow("libsecret not installed")
        << QStringList{QStringLiteral("LD_PRELOAD=") + injection, QStringLiteral("GRELLNOR_FAULT_FUNCTION=dlopen"),
                       QStringLiteral("GRELLNOR_FAULT_PATH=libsecret"), QStringLiteral("GRELLNOR_FAULT_ACTION=refuse")}
        << QStringLiteral("The Secret Service client library (libsecret) is not installed.");
}

void TestCredentialStore::without_secret_service_warns_once_and_keeps_passwords_in_memory()
{
    if (qEnvironmentVariableIsSet("GRELLNOR_NO_SECRET_SERVICE_CHILD"))
        QSKIP("child mode");
    QFETCH(QStringList, environment);
    QFETCH(QString, reason);
    QProcess child;
    QProcessEnvironment child_environment = QProcessEnvironment::systemEnvironment();
    child_environment.insert(QStringLiteral("GRELLNOR_NO_SECRET_SERVICE_CHILD"), QStringLiteral("1"));
    child_environment.insert(QStringLiteral("GRELLNOR_EXPECTED_REASON"), reason);
    // Under AddressSanitizer a preloaded library comes first; the run-time need not.
    child_environment.insert(QStringLiteral("ASAN_OPTIONS"),
                             child_environment.value(QStringLiteral("ASAN_OPTIONS"))
                                 + QStringLiteral(":verify_asan_link_order=0"));
    for (const QString &variable : environment)
        child_environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    child.setProcessEnvironment(child_environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("no_secret_service_child")});
    QVERIFY(child.waitForFinished(60000));
    QVERIFY2(child.exitCode() == 0, child.readAll().constData());
}

void TestCredentialStore::no_secret_service_child()
{
    if (!qEnvironmentVariableIsSet("GRELLNOR_NO_SECRET_SERVICE_CHILD"))
        QSKIP("runs only as the child of the test above");
    TestHome home;
    home.write_connections(file_of({server_profile(QStringLiteral("Offline"), unique_tag(), "in-memory")}));
    ModalAnswerer answerer;
    BrantockWindow window;
    QCOMPARE(window.profile_with_password(0).password(), QStringLiteral("in-memory"));
    window.save_connections();
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().icon, QMessageBox::Warning);
    QVERIFY2(answerer.last().text.contains(QStringLiteral("Passwords cannot be stored")),
             qPrintable(answerer.last().text));
    QCOMPARE(answerer.last().title, QStringLiteral("Passwords Not Stored"));
    // What happened, what to do, the system's own text, then what becomes of the passwords.
    const QString text = answerer.last().text;
    const qsizetype advice = text.indexOf(QStringLiteral("unlock the default keyring"));
    const qsizetype provider = text.indexOf(QStringLiteral("GNOME Keyring or KWallet"));
    const qsizetype system = text.indexOf(QStringLiteral("The system reported:\n"));
    const qsizetype kept
        = text.indexOf(QStringLiteral("kept only until Grellnor closes; they are never written to a file"));
    QVERIFY2(0 < advice && advice < provider && provider < system && system < kept, qPrintable(text));
    QVERIFY2(text.size() > system + 25 && text.mid(system + 21, 4).trimmed().size() > 0, qPrintable(text));
    QVERIFY2(text.mid(system).contains(qEnvironmentVariable("GRELLNOR_EXPECTED_REASON")), qPrintable(text));
    QVERIFY(!home.read_connections().contains("in-memory"));
    QVERIFY(!home.read_connections().contains("password"));
    QCOMPARE(window.profile_with_password(0).password(), QStringLiteral("in-memory"));

    window.connections.append(server_profile(QStringLiteral("Another"), unique_tag(), "x"));
    window.save_connections();
    QCOMPARE(window.profile_with_password(1).password(), QStringLiteral("x"));
    QCOMPARE(answerer.count(), 1); // once per run
}

QTEST_MAIN(TestCredentialStore)
#include "test_credential_store.moc"
