// Sessions are encrypted whenever the server offers TLS, on both server types, without checking
// the certificate by default; a user who demands a verified server does so with libpq's own
// environment, which keeps working. The test servers offer TLS with a self-signed certificate
// (GRELLNOR_TLS_CERT, made by scripts/services.sh).

#include "db/backends/database_backends.h"
#include "support/private_servers.h"
#include "support/test_servers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// MariaDB Connector/C's number for a TLS connection that failed (errmsg.h, CR_SSL_CONNECTION_ERROR).
constexpr int CR_SSL_CONNECTION_ERROR_NUMBER = 2026;

std::unique_ptr<DatabaseConnection> open_server(const QString &database_type, const ServerParameters &parameters)
{
    return database_type == POSTGRES_TYPE ? open_postgres(parameters) : open_mysql(parameters);
}

// Sets an environment variable for one scope and puts back what was there before.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const QByteArray &value) : name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            before = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (before)
            qputenv(name, *before);
        else
            qunsetenv(name);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const char *name;
    std::optional<QByteArray> before;
};

} // namespace

class TestDatabaseTls : public QObject
{
    Q_OBJECT

private slots:
    void session_is_encrypted_data()
    {
        QTest::addColumn<QString>("database_type");
        QTest::addColumn<QString>("statement");
        QTest::newRow("PostgreSQL") << POSTGRES_TYPE
                                    << QStringLiteral(
                                           "SELECT ssl::text, version FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
        QTest::newRow("MySQL") << MYSQL_TYPE << QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_%'");
    }

    void session_is_encrypted()
    {
        QFETCH(QString, database_type);
        QFETCH(QString, statement);
        QVERIFY2(qEnvironmentVariableIsSet("GRELLNOR_TLS_CERT"),
                 "the test servers offer no TLS (GRELLNOR_TLS_CERT is not set)");
        ServerParameters parameters;
        REQUIRE_TEST_SERVER(database_type, parameters);
        try {
            const auto connection = open_server(database_type, parameters);
            auto cursor = connection->cursor();
            cursor->execute(statement);
            const std::vector<ResultRow> rows = cursor->fetchall();
            if (database_type == POSTGRES_TYPE) {
                QCOMPARE(rows.size(), std::size_t(1));
                QCOMPARE(rows[0][0], QStringLiteral("true"));
                QVERIFY2(rows[0][1].startsWith(QLatin1String("TLS")), qPrintable(rows[0][1]));
            } else {
                QString cipher = QStringLiteral("(no Ssl_cipher row)");
                for (const ResultRow &row : rows) {
                    if (row.value(0) == QLatin1String("Ssl_cipher"))
                        cipher = row.value(1);
                }
                QVERIFY2(!cipher.isEmpty() && !cipher.startsWith(u'('), qPrintable(cipher));
            }
        } catch (const DatabaseError &error) {
            QFAIL(qPrintable(error.message()));
        }
    }

    // A server that offers no TLS still serves, in clear, unless the user demanded TLS.
    void clear_when_the_server_offers_none()
    {
        PrivateServers clear;
        const QString failure = clear.start(PrivateServers::Tls::None);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const struct
        {
            QString type;
            QString statement;
            QString cell;
        } cases[] = {
            {POSTGRES_TYPE, QStringLiteral("SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
             QStringLiteral("false")},
            {MYSQL_TYPE, QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_cipher'"), QString()},
        };
        for (const auto &each : cases) {
            try {
                const auto connection = open_server(each.type, clear.parameters(each.type));
                auto cursor = connection->cursor();
                cursor->execute(each.statement);
                const ResultRow row = cursor->fetchall().at(0);
                QCOMPARE(row.at(each.type == POSTGRES_TYPE ? 0 : 1), each.cell);
            } catch (const DatabaseError &error) {
                QFAIL(qPrintable(each.type + QStringLiteral(": ") + error.message()));
            }
        }
        // PGSSLMODE=require is the user's demand for TLS: refused here.
        const ScopedVariable mode("PGSSLMODE", "require");
        bool refused = false;
        try {
            open_postgres(clear.parameters(POSTGRES_TYPE));
        } catch (const DatabaseError &) {
            refused = true;
        }
        QVERIFY(refused);
    }

    // libpq's environment is the user's standard way to demand a verified server: verify-full
    // refuses the self-signed server unless the user names its certificate as the root to trust.
    void libpq_verification_is_the_users_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("trust_the_certificate");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("verify-full, nothing trusted") << QByteArray("verify-full") << false << false;
        QTest::newRow("verify-full, the certificate trusted") << QByteArray("verify-full") << true << true;
        QTest::newRow("require") << QByteArray("require") << false << true;
        QTest::newRow("disable") << QByteArray("disable") << false << true;
    }

    void libpq_verification_is_the_users()
    {
        QFETCH(QByteArray, mode);
        QFETCH(bool, trust_the_certificate);
        QFETCH(bool, accepted);
        const QByteArray certificate = qgetenv("GRELLNOR_TLS_CERT");
        QVERIFY2(!certificate.isEmpty(), "the test servers offer no TLS (GRELLNOR_TLS_CERT is not set)");
        ServerParameters parameters;
        REQUIRE_TEST_SERVER(POSTGRES_TYPE, parameters);
        // An empty home of its own, so no ~/.postgresql/root.crt of the machine's user counts.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const ScopedVariable home_variable("HOME", home.path().toLocal8Bit());
        const ScopedVariable mode_variable("PGSSLMODE", mode);
        const ScopedVariable root_variable("PGSSLROOTCERT", trust_the_certificate ? certificate : QByteArray());
        try {
            const auto connection = open_postgres(parameters);
            QVERIFY2(accepted, "a server that cannot be verified was accepted");
            auto cursor = connection->cursor();
            cursor->execute(QStringLiteral("SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"));
            const QString expected = mode == "disable" ? QStringLiteral("false") : QStringLiteral("true");
            QCOMPARE(cursor->fetchall().at(0).at(0), expected);
        } catch (const DatabaseError &error) {
            QVERIFY2(!accepted, qPrintable(error.message()));
            QVERIFY2(error.message().contains(QLatin1String("certificate")), qPrintable(error.message()));
        }
    }

    // MariaDB's own option files are the user's way to demand a verified server. They may say
    // more than that, but the profile's fields win, empty ones included, and so do the program's
    // own settings (local files stay refused).
    void mysql_verification_is_the_users_data()
    {
        QTest::addColumn<QString>("option_file");
        QTest::addColumn<bool>("accepted");
        const QString elsewhere = QStringLiteral("host=192.0.2.1\nport=1\nuser=intruder\npassword=wrong\n"
                                                 "database=mysql\nprotocol=socket\nlocal-infile=1\n"
                                                 "connect-timeout=3600\n");
        QTest::newRow("verify, nothing trusted") << QStringLiteral("[client]\nssl-verify-server-cert=1\n") << false;
        QTest::newRow("verify, the certificate trusted")
            << QStringLiteral("[client]\nssl-verify-server-cert=1\nssl-ca=CERT\n") << true;
        QTest::newRow("verify in our own group, the certificate trusted")
            << QStringLiteral("[grellnor]\nssl-verify-server-cert=1\nssl-ca=CERT\n") << true;
        QTest::newRow("everything else is the profile's") << QStringLiteral("[client]\n") + elsewhere << true;
        QTest::newRow("verify wrongly in a file that says more")
            << QStringLiteral("[client-mariadb]\nssl-verify-server-cert=1\n") + elsewhere << false;
    }

    void mysql_verification_is_the_users()
    {
        QFETCH(QString, option_file);
        QFETCH(bool, accepted);
        const QString certificate = qEnvironmentVariable("GRELLNOR_TLS_CERT");
        QVERIFY2(!certificate.isEmpty(), "the test servers offer no TLS (GRELLNOR_TLS_CERT is not set)");
        ServerParameters parameters;
        REQUIRE_TEST_SERVER(MYSQL_TYPE, parameters);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QFile file(QDir(home.path()).filePath(QStringLiteral(".my.cnf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QString(option_file).replace(QLatin1String("CERT"), certificate).toLocal8Bit());
        file.close();
        const ScopedVariable home_variable("HOME", home.path().toLocal8Bit());
        // An empty database field means no default database, whatever the file says.
        const QString database = parameters.database;
        parameters.database.clear();
        try {
            const auto connection = open_mysql(parameters);
            QVERIFY2(accepted, "a server that cannot be verified was accepted");
            auto cursor = connection->cursor();
            cursor->execute(QStringLiteral("SELECT CURRENT_USER(), DATABASE() IS NULL"));
            const ResultRow row = cursor->fetchall().at(0);
            QCOMPARE(row.at(0), parameters.user + QStringLiteral("@%"));
            QCOMPARE(row.at(1), QStringLiteral("1"));
            cursor->execute(QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_cipher'"));
            QVERIFY(!cursor->fetchall().at(0).at(1).isEmpty());
            // The server may allow LOAD DATA LOCAL; the program never sends a local file.
            cursor->execute(QStringLiteral("CREATE TEMPORARY TABLE %1.local_probe (line TEXT)").arg(database));
            bool refused = false;
            try {
                cursor->execute(
                    QStringLiteral("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE %1.local_probe").arg(database));
            } catch (const DatabaseError &) {
                refused = true;
            }
            QVERIFY(refused);
        } catch (const DatabaseError &error) {
            QVERIFY2(!accepted, qPrintable(error.message()));
            // The library's TLS failure (CR_SSL_CONNECTION_ERROR), whatever its wording.
            QVERIFY2(error.code().number == CR_SSL_CONNECTION_ERROR_NUMBER, qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestDatabaseTls)
#include "test_database_tls.moc"
