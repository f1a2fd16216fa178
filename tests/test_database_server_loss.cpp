// A server that goes away under an open connection: every later operation fails with the client
// library's message, nothing crashes, and closing still works. The test stops the private test
// server (scripts/services.sh) and starts it again, so it lives in an executable of its own.

#include "db/backends/database_backends.h"
#include "profiles/connection_profile.h"
#include "support/test_servers.h"

#include <QTest>

#include <functional>
#include <memory>
#include <utility>

namespace {

// Starts the server again however the test ends, so later tests find it running.
class ServerRestart
{
public:
    explicit ServerRestart(QString database_type) : database_type(std::move(database_type)) {}
    ~ServerRestart()
    {
        const QString failure = start_test_server(database_type);
        if (!failure.isEmpty())
            qWarning("%s", qPrintable(failure));
    }
    ServerRestart(const ServerRestart &) = delete;
    ServerRestart &operator=(const ServerRestart &) = delete;

private:
    QString database_type;
};

QString failure_of(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const DatabaseError &error) {
        return error.message();
    }
    return {};
}

} // namespace

class DatabaseServerLossTest : public QObject
{
    Q_OBJECT

private slots:
    void operations_after_the_server_stops_data()
    {
        QTest::addColumn<QString>("database_type");
        QTest::newRow("postgres") << POSTGRES_TYPE;
        QTest::newRow("mysql") << MYSQL_TYPE;
    }

    void operations_after_the_server_stops()
    {
        QFETCH(QString, database_type);
        ServerParameters parameters;
        REQUIRE_TEST_SERVER(database_type, parameters);
        std::unique_ptr<DatabaseConnection> connection;
        try {
            connection = database_type == POSTGRES_TYPE ? open_postgres(parameters) : open_mysql(parameters);
            auto cursor = connection->cursor();
            cursor->execute(QStringLiteral("SELECT 1"));
            QCOMPARE(cursor->fetchall().size(), std::size_t(1));
        } catch (const DatabaseError &error) {
            QFAIL(qPrintable(error.message()));
        }

        {
            ServerRestart restart(database_type);
            const QString stopped = stop_test_server(database_type);
            QVERIFY2(stopped.isEmpty(), qPrintable(stopped));

            // Each attempt fails with a message of its own; the second finds the connection
            // already known to be broken.
            for (int attempt = 0; attempt < 2; ++attempt) {
                const QString message = failure_of([&] {
                    auto cursor = connection->cursor();
                    cursor->execute(QStringLiteral("SELECT 1"));
                    cursor->fetchall();
                });
                QVERIFY2(!message.isEmpty(), "a statement on a stopped server succeeded");
            }
            // A commit must not report success for changes it cannot make durable.
            QVERIFY(!failure_of([&] { connection->commit(); }).isEmpty());
            connection->close();
        }

        // The restarted server serves a new connection.
        try {
            auto again = database_type == POSTGRES_TYPE ? open_postgres(parameters) : open_mysql(parameters);
            auto cursor = again->cursor();
            cursor->execute(QStringLiteral("SELECT 2"));
            QCOMPARE(cursor->fetchall().front(), QStringList{QStringLiteral("2")});
        } catch (const DatabaseError &error) {
            QFAIL(qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(DatabaseServerLossTest)
#include "test_database_server_loss.moc"
