// Servers that turn against the user: small scripts (tests/tools/hostile_*.py) that speak just
// enough of each protocol to ask for the password in clear, or to answer with an error of tens of
// megabytes. The password must never go out readable on a clear connection, and every failure
// must reach the user as a box of readable size.

#include "db/backends/database_backends.h"
#include "support/test_home.h"
#include "support/test_servers.h"
#include "support/window_under_test.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

// One distinctive ASCII string, because the login test searches the raw bytes the server received
// for exactly this text; a common word could turn up by chance and look like a leak.
const QString PASSWORD = QStringLiteral("pl41n-s3cret-of-the-user");
const QString PROFILE = QStringLiteral("hostile");

// The tools directory is a macro that must expand to a string literal, since it is joined to the
// slash at compile time.
QString tool(const QString &name)
{
    return QStringLiteral(GRELLNOR_TEST_TOOLS "/") + name;
}

// One hostile server for one client: started with its arguments, it names its port first.
class HostileServer
{
public:
    // Blocks until the script has printed its port, up to 30 seconds for the start and 30 more for
    // the first output. Nothing is thrown on failure: the port stays 0, so a test must check
    // port() before it connects.
    HostileServer(const QString &script, const QStringList &arguments)
    {
        // The script's error output goes straight to the test's own, which leaves standard output
        // to the port line read below.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("/usr/bin/python3"), QStringList{tool(script)} + arguments);
        if (process.waitForStarted(30000) && process.waitForReadyRead(30000))
            server_port = process.readLine().trimmed().toInt();
    }
    ~HostileServer()
    {
        // Once finish() has seen the server end, this wait returns false at once and kill() has
        // nothing to do. A server still waiting for a client that never came is killed after 30
        // seconds, and the last wait collects it.
        if (!process.waitForFinished(30000))
            process.kill();
        process.waitForFinished(5000);
    }
    HostileServer(const HostileServer &) = delete;
    HostileServer &operator=(const HostileServer &) = delete;

    int port() const { return server_port; }
    // Waits until the server has served its one client. The window's event loop may already have
    // seen it end, and Qt's wait answers false for a process that has finished before the call.
    bool finish()
    {
        if (process.state() != QProcess::NotRunning)
            process.waitForFinished(60000);
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit;
    }

private:
    QProcess process;
    // 0 means that no port was read; text that is not a number gives 0 as well.
    int server_port = 0;
};

ServerParameters hostile_parameters(int port)
{
    ServerParameters parameters;
    // A numeric address keeps the MySQL client on TCP; the name localhost would send it to a Unix
    // socket, past the script.
    parameters.host = QStringLiteral("127.0.0.1");
    parameters.port = port;
    parameters.user = QStringLiteral("victim");
    parameters.password = PASSWORD;
    parameters.database = QStringLiteral("shop");
    return parameters;
}

// True when each surrogate stands in a pair, so also for empty text. U+1F480 is D83D DC80: at 0
// the high half matches and the index moves to 1, where the second check finds the high half
// before it. A text cut after D83D fails the first check, one that begins with DC80 the second.
bool well_formed(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && (i + 1 >= text.size() || !text[++i].isLowSurrogate()))
            return false;
        if (text[i].isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate()))
            return false;
    }
    return true;
}

// The refusals are compared whole, so a change of wording in the program has to be made here too.
// This one also wins on a clear connection: the option files are named before the missing
// encryption.
const QString CLEARTEXT_NOT_ALLOWED = QStringLiteral(
    "The server asked for the password as plain text (mysql_clear_password); Grellnor sends it that way "
    "only where the option files allow it (enable-cleartext-plugin) and the connection is encrypted.");
const QString CLEARTEXT_NOT_ENCRYPTED = QStringLiteral(
    "The server asked for the password as plain text (mysql_clear_password) on a connection that is not "
    "encrypted; Grellnor did not send it.");
// Expected whether or not the option files allow the clear-text method.
const QString DIALOG_REFUSED = QStringLiteral(
    "The server asked for a login dialog (dialog), which Grellnor does not answer. A PAM login works with "
    "the server's clear-text method over an encrypted connection (enable-cleartext-plugin).");

const QString METHOD_NOT_USED
    = QStringLiteral("The server asked to log in with a method that Grellnor does not use. Grellnor answers "
                     "mysql_native_password, client_ed25519, caching_sha2_password and sha256_password, and "
                     "mysql_clear_password over an encrypted connection where the option files allow it.");

QString full_login_refused(const char *method)
{
    return QStringLiteral("The server asked for the password itself (%1) on a connection that is not "
                          "encrypted; Grellnor did not send it. Use an encrypted connection.")
        .arg(QLatin1String(method));
}

} // namespace

class TestHostileServers : public QObject
{
    Q_OBJECT

private slots:
    void mysql_password_never_goes_out_readable_data();
    void mysql_password_never_goes_out_readable();
    void huge_server_error_is_cut_for_the_box_data();
    void huge_server_error_is_cut_for_the_box();
    void broken_mysql_answer_disconnects_at_once_data();
    void broken_mysql_answer_disconnects_at_once();
};

void TestHostileServers::mysql_password_never_goes_out_readable_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("cleartext_enabled"); // enable-cleartext-plugin in ~/.my.cnf
    QTest::addColumn<QString>("message"); // the failure, or empty when the login succeeds
    QTest::addColumn<bool>("password_arrives");

    QTest::newRow("clear, switch to mysql_clear_password")
        << "switch:mysql_clear_password" << false << false << CLEARTEXT_NOT_ALLOWED << false;
    QTest::newRow("clear, switch to mysql_clear_password, allowed in the option files")
        << "switch:mysql_clear_password" << false << true << CLEARTEXT_NOT_ENCRYPTED << false;
    QTest::newRow("clear, greeting names mysql_clear_password, allowed in the option files")
        << "greet:mysql_clear_password" << false << true << CLEARTEXT_NOT_ENCRYPTED << false;
    QTest::newRow("clear, switch to dialog") << "switch:dialog" << false << true << DIALOG_REFUSED << false;
    QTest::newRow("clear, greeting names dialog") << "greet:dialog" << false << false << DIALOG_REFUSED << false;
    QTest::newRow("clear, switch to sha256_password")
        << "switch:sha256_password" << false << false << full_login_refused("sha256_password") << false;
    QTest::newRow("clear, caching_sha2_password demands its full login")
        << "full:caching_sha2_password" << false << false << full_login_refused("caching_sha2_password") << false;
    QTest::newRow("encrypted, caching_sha2_password demands its full login after the proof")
        << "full:caching_sha2_password" << true << false << "Access denied" << true;
    QTest::newRow("clear, switch to a method the library would load")
        << "switch:auth_gssapi_client" << false << false << METHOD_NOT_USED << false;
    QTest::newRow("clear, switch to mysql_old_password")
        << "switch:mysql_old_password" << false << false << METHOD_NOT_USED << false;
    QTest::newRow("encrypted, switch to mysql_clear_password, not allowed")
        << "switch:mysql_clear_password" << true << false << CLEARTEXT_NOT_ALLOWED << false;
    QTest::newRow("encrypted, switch to mysql_clear_password, allowed in the option files")
        << "switch:mysql_clear_password" << true << true << "Access denied" << true;
    QTest::newRow("clear, mysql_native_password sends a proof only") << "native" << false << true << "" << false;
}

void TestHostileServers::mysql_password_never_goes_out_readable()
{
    QFETCH(QString, scenario);
    QFETCH(bool, tls);
    QFETCH(bool, cleartext_enabled);
    QFETCH(QString, message);
    QFETCH(bool, password_arrives);
    const TestHome home;
    if (cleartext_enabled) {
        // The file object ends with this block, which flushes and closes the options before the
        // login reads them.
        QFile options(QDir(home.path()).filePath(QStringLiteral(".my.cnf")));
        QVERIFY(options.open(QIODevice::WriteOnly));
        options.write("[grellnor]\nenable-cleartext-plugin\n");
    }
    // Declared before the server, so it is destroyed after it: the directory must outlive the
    // process that writes its log there.
    QTemporaryDir scratch;
    const QString log = scratch.filePath(QStringLiteral("received"));
    QStringList arguments{scenario, log};
    if (tls) {
        const QString certificate = qEnvironmentVariable("GRELLNOR_TLS_CERT");
        if (certificate.isEmpty())
            QSKIP("no test certificate (GRELLNOR_TLS_CERT); run through scripts/test");
        // The key is expected beside the certificate under this fixed name. These two extra
        // arguments are all that sets an encrypted run apart for the script.
        arguments << certificate << QFileInfo(certificate).dir().filePath(QStringLiteral("server.key"));
    }
    HostileServer server(QStringLiteral("hostile_mysql.py"), arguments);
    QVERIFY(server.port() > 0);

    // Stays empty when the login succeeds. An empty expectation is therefore compared exactly
    // below, since contains() is true for an empty string whatever the failure says.
    QString failure;
    try {
        open_mysql(hostile_parameters(server.port()))->close();
    } catch (const DatabaseError &error) {
        failure = error.message();
    }
    // The log is read only after the server has ended, so that it holds everything received.
    QVERIFY(server.finish());
    // The refusals are whole sentences; the server's own "Access denied" comes with more words.
    if (message.isEmpty() || message.endsWith(QLatin1Char('.')))
        QCOMPARE(failure, message);
    else
        QVERIFY2(failure.contains(message), qPrintable(failure));
    QFile received(log);
    QVERIFY(received.open(QIODevice::ReadOnly));
    // Checked in both directions: the rows where the password arrives also show that this search
    // would find it in the log.
    QCOMPARE(received.readAll().contains(PASSWORD.toUtf8()), password_arrives);
}

void TestHostileServers::huge_server_error_is_cut_for_the_box_data()
{
    QTest::addColumn<int>("mebibytes");
    QTest::addColumn<QString>("pattern"); // Python escapes, as the script takes them
    QTest::addColumn<QString>("starts_with");
    QTest::addColumn<int>("character_length"); // UTF-16 units of one character of the pattern

    // The pattern keeps its backslashes for the script to decode, while the expected start holds
    // the real characters.
    QTest::newRow("50 MiB on one line, accented letters")
        << 50 << "caf\\u00e9 na\\u00efve " << QStringLiteral("ERROR:  caf\u00e9 na\u00efve caf\u00e9") << 1;
    QTest::newRow("5 MiB of characters beyond the BMP")
        << 5 << "\\U0001F480" << QStringLiteral("ERROR:  \U0001F480\U0001F480") << 2;
    QTest::newRow("5 MiB of short lines") << 5 << "line\\n" << QStringLiteral("ERROR:  line\nline\n") << 1;
    // One visible character made of three units, a letter and two combining accents. None is a
    // surrogate, so well_formed() could not notice a cut between them; only the division by
    // character_length does.
    QTest::newRow("5 MiB of one letter with accents")
        << 5 << "e\\u0301\\u0302" << QStringLiteral("ERROR:  e\u0301\u0302e") << 3;
}

// A server that answers the table list with an error of many megabytes gets a box at once, with
// the start of that error, cut on a whole character and marked as cut.
void TestHostileServers::huge_server_error_is_cut_for_the_box()
{
    QFETCH(int, mebibytes);
    QFETCH(QString, pattern);
    QFETCH(QString, starts_with);
    QFETCH(int, character_length);
    HostileServer server(QStringLiteral("hostile_postgres.py"), {QString::number(mebibytes), pattern});
    QVERIFY(server.port() > 0);
    WindowUnderTest harness({test_server_profile(POSTGRES_TYPE, hostile_parameters(server.port()), PROFILE)});
    harness.click(QStringLiteral("connect_btn"));
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    const QString lead = QStringLiteral("warning | Error | Failed to retrieve tables:\n");
    QVERIFY2(boxes[0].startsWith(lead + starts_with), qPrintable(boxes[0].left(200)));
    const QString shown = boxes[0].mid(lead.size());
    QVERIFY2(shown.size() <= 2001, qPrintable(QString::number(shown.size())));
    QVERIFY(shown.count(QLatin1Char('\n')) < 40);
    QVERIFY(shown.endsWith(QStringLiteral("\u2026")));
    QVERIFY(well_formed(shown));
    // Cut after a whole character: never between a letter and its accents, nor inside a pair.
    const qsizetype kept = shown.size() - 1 - qsizetype(std::strlen("ERROR:  "));
    QCOMPARE(kept % character_length, 0);
    QVERIFY(harness.shows_connected(PROFILE));
    harness.click(QStringLiteral("disconnect_btn"));
    QVERIFY(server.finish());
}

void TestHostileServers::broken_mysql_answer_disconnects_at_once_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message_part");
    // Connector/C names no cause for this one while it streams a result ("Unknown or undefined
    // error code"); the box still carries its words.
    QTest::newRow("a value whose length runs past its packet") << "row"
                                                               << "error";
    QTest::newRow("the connection closes inside the result") << "cut"
                                                             << "Lost connection";
}

// After an answer the client library cannot read, the box comes at once, the window lets the
// connection go, and not a byte more goes to the server: a rollback sent there would wait for an
// answer for ever (the server here waits for whatever comes, logging it).
void TestHostileServers::broken_mysql_answer_disconnects_at_once()
{
    QFETCH(QString, kind);
    QFETCH(QString, message_part);
    QTemporaryDir scratch;
    const QString log = scratch.filePath(QStringLiteral("received"));
    HostileServer server(QStringLiteral("hostile_mysql.py"), {QStringLiteral("broken:") + kind, log});
    QVERIFY(server.port() > 0);
    WindowUnderTest harness({test_server_profile(MYSQL_TYPE, hostile_parameters(server.port()), PROFILE)});
    harness.click(QStringLiteral("connect_btn"));
    QVERIFY(harness.shows_connected(PROFILE));
    harness.take_boxes();
    const QByteArray query = "SELECT value FROM broken";
    harness.execute(QString::fromLatin1(query));
    const QStringList boxes = harness.take_boxes();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith(QStringLiteral("critical | Query Error | Failed to execute query:\n")),
             qPrintable(boxes[0]));
    QVERIFY2(boxes[0].contains(message_part, Qt::CaseInsensitive), qPrintable(boxes[0]));
    QVERIFY(harness.shows_not_connected());
    // The window's socket is closed, so the server's wait ends.
    QVERIFY(server.finish());
    QFile received(log);
    QVERIFY(received.open(QIODevice::ReadOnly));
    const QByteArray all = received.readAll();
    QVERIFY(all.endsWith(query));
}

QTEST_MAIN(TestHostileServers)
#include "test_hostile_servers.moc"
