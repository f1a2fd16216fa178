// Passwords travel as bytes. The conversion keeps every byte string, UTF-8 or not; and a password
// that another program stored in the real keyring as bytes that are not UTF-8 logs in to the real
// MariaDB server whose account has exactly those bytes as its password.

#include "base/password_bytes.h"
#include "base/utf8_text.h"
#include "db/database_type.h"
#include "support/connection_dialog_driver.h"
#include "support/test_servers.h"
#include "support/window_under_test.h"
#include "ui/connection_dialog.h"

#include <QApplication>
#include <QByteArray>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace {

const QString SCHEMA = QStringLiteral("org.vostrane.Grellnor.Password");
const QString ACCOUNT = QStringLiteral("grellnor_bytes");
// "pässwört!" as Latin-1: E4 and F6 stand alone, not UTF-8.
const QByteArray LATIN1_PASSWORD = QByteArray::fromHex("70e4737377f67274");

// mysql_native_password's stored form: the server compares the bytes the client proves it knows.
QString native_password_hash(const QByteArray &password)
{
    const QByteArray once = QCryptographicHash::hash(password, QCryptographicHash::Sha1);
    return u'*' + QString::fromLatin1(QCryptographicHash::hash(once, QCryptographicHash::Sha1).toHex().toUpper());
}

QString secret_tool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForStarted())
        return tool.errorString();
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(-1);
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QStringLiteral("secret-tool %1: %2")
            .arg(arguments.value(0), QString::fromLocal8Bit(tool.readAllStandardError()));
    return {};
}

QStringList entry_attributes(const ConnectionProfile &profile)
{
    return {QStringLiteral("xdg:schema"), SCHEMA,
            QStringLiteral("type"),       profile.type(),
            QStringLiteral("name"),       profile.name(),
            QStringLiteral("host"),       profile.text("host"),
            QStringLiteral("port"),       QString::number(*profile.integer("port")),
            QStringLiteral("database"),   profile.text("database"),
            QStringLiteral("username"),   profile.text("username")};
}

} // namespace

class TestPasswordBytes : public QObject
{
    Q_OBJECT

private slots:
    void bytes_survive_the_round_trip_data();
    void bytes_survive_the_round_trip();
    void stored_bytes_reach_the_server();
    void nul_is_refused();
};

void TestPasswordBytes::bytes_survive_the_round_trip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid_utf8");
    QTest::newRow("ASCII") << QByteArray("secret") << true;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("UTF-8 with an emoji") << QByteArray("p\xc3\xa4ss \xf0\x9f\x92\x80") << true;
    QTest::newRow("leading U+FEFF") << QByteArray("\xef\xbb\xbfpw") << true;
    QTest::newRow("Latin-1") << LATIN1_PASSWORD << false;
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << false;
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("cut-off sequence at the end") << QByteArray("ok\xe2\x82") << false;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    // An emoji's low surrogate lies in the escape range (U+DC80): it must stay a character.
    QTest::newRow("emoji beside a bad byte") << QByteArray("\xf0\x9f\x92\x80\xff\xf0\x9f\x92\x80") << false;
    QTest::newRow("every byte from 0x80") << [] {
        QByteArray all;
        for (int b = 0x80; b <= 0xff; ++b)
            all += static_cast<char>(b);
        return all;
    }() << false;
}

void TestPasswordBytes::bytes_survive_the_round_trip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid_utf8);
    const QString password = password_from_bytes(bytes.constData(), bytes.size());
    QCOMPARE(password_to_bytes(password), bytes);
    // Valid UTF-8 reads as the text it is, so passwords typed and stored by this program are
    // unchanged; anything else carries no U+FFFD that the server would receive.
    if (valid_utf8)
        QCOMPARE(password, utf8_text(bytes));
    else
        QVERIFY(!password.contains(QChar(0xFFFD)));
}

void TestPasswordBytes::stored_bytes_reach_the_server()
{
    ServerParameters server;
    REQUIRE_TEST_SERVER(MYSQL_TYPE, server);
    const QString failed = run_admin_statements(MYSQL_TYPE,
                                                {QStringLiteral("CREATE USER IF NOT EXISTS '%1'@'%'").arg(ACCOUNT),
                                                 QStringLiteral("ALTER USER '%1'@'%' IDENTIFIED BY PASSWORD '%2'")
                                                     .arg(ACCOUNT, native_password_hash(LATIN1_PASSWORD))});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    ServerParameters account = server;
    account.user = ACCOUNT;
    // Every account may use it; the test server's own account may not grant others more.
    account.database = QStringLiteral("information_schema");
    const ConnectionProfile profile = test_server_profile(MYSQL_TYPE, account, QStringLiteral("latin1"));
    ConnectionProfile saved = profile;
    saved.remove("password");
    ConnectionProfile renamed = profile;
    renamed.set_text("name", QStringLiteral("latin1 renamed"));
    for (const ConnectionProfile &entry : {profile, renamed})
        secret_tool(QStringList{QStringLiteral("clear")} + entry_attributes(entry));
    // Another program stored the bytes through the Secret Service.
    QStringList store{QStringLiteral("store"), QStringLiteral("--label=written elsewhere")};
    store += entry_attributes(profile);
    const QString stored = secret_tool(store, LATIN1_PASSWORD);
    QVERIFY2(stored.isEmpty(), qPrintable(stored));

    {
        WindowUnderTest harness({saved});
        harness.click(QStringLiteral("connect_btn"));
        const QStringList boxes = harness.take_boxes();
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'\n')));
        QVERIFY(harness.shows_connected(QStringLiteral("latin1")));

        // A rename moves the entry: the bytes are written back as they were read.
        ConnectionDialogDriver driver(ConnectionDialogDriver::Answer::Ok, [](ConnectionDialog &dialog) {
            dialog.conn_name->setText(QStringLiteral("latin1 renamed"));
        });
        harness.window().edit_connection();
        QVERIFY(driver.opened());
        QCOMPARE(harness.take_boxes(), QStringList());
    }
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"), QStringList{QStringLiteral("lookup")} + entry_attributes(renamed));
    QVERIFY(lookup.waitForFinished(-1));
    QCOMPARE(lookup.readAllStandardOutput(), LATIN1_PASSWORD);
    for (const ConnectionProfile &entry : {profile, renamed})
        secret_tool(QStringList{QStringLiteral("clear")} + entry_attributes(entry));
}

void TestPasswordBytes::nul_is_refused()
{
    ServerParameters server;
    REQUIRE_TEST_SERVER(POSTGRES_TYPE, server);
    ConnectionProfile profile = test_server_profile(POSTGRES_TYPE, server, QStringLiteral("nul"));
    profile.set_stored_password(server.password + QChar(u'\0') + QStringLiteral("rest"));
    WindowUnderTest harness({});
    harness.window().connections = {profile};
    harness.window().update_connection_combo();
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(),
             QStringList{"critical | Connection Error | Failed to connect:\nThe password of this profile "
                         "contains a NUL character, which the client libraries cannot send, so Grellnor does not "
                         "log in with it. Enter the password again in Edit."});
    QVERIFY(harness.shows_not_connected());
}

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    TestPasswordBytes test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_password_bytes.moc"
