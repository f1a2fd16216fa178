// The string rule of the session decides where a text's statements end: PostgreSQL's
// standard_conforming_strings and MariaDB's NO_BACKSLASH_ESCAPES, set by the user in the session,
// change what a backslash does in a string, and the program reads a text as the server will.

#include "db/backends/database_backends.h"
#include "support/test_servers.h"

#include <QStringList>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

class SessionStringRulesTest : public QObject
{
    Q_OBJECT

private slots:
    // With standard_conforming_strings off, a backslash hides a quote in a plain string. Read the
    // other way, this text is one DO, which runs without a transaction of the program's; the server
    // sees a DO and an INSERT ... RETURNING, whose row must stay uncommitted until a commit.
    void a_text_is_read_with_the_session_string_rule()
    {
        ServerParameters parameters;
        REQUIRE_TEST_SERVER(POSTGRES_TYPE, parameters);
        const QString table = scratch_name();
        const QString created
            = run_admin_statements(POSTGRES_TYPE, {QStringLiteral("CREATE TABLE %1 (a int)").arg(table)});
        QVERIFY2(created.isEmpty(), qPrintable(created));
        try {
            const std::unique_ptr<DatabaseConnection> connection = open_postgres(parameters);
            auto setting = connection->cursor();
            setting->execute(QStringLiteral("SET standard_conforming_strings = off"));
            connection->commit();
            auto cursor = connection->cursor();
            cursor->execute(
                QStringLiteral("DO 'BEGIN END; --\\'' ; INSERT INTO %1 VALUES (1) RETURNING a; --'").arg(table));
            QCOMPARE(cursor->description(), std::optional<QStringList>(QStringList{QStringLiteral("a")}));
            QCOMPARE(cursor->fetchall().size(), std::size_t(1));
            connection->close();

            const std::unique_ptr<DatabaseConnection> reopened = open_postgres(parameters);
            auto count = reopened->cursor();
            count->execute(QStringLiteral("SELECT count(*) FROM ") + table);
            QCOMPARE(count->fetchall(), std::vector<ResultRow>{QStringList{QStringLiteral("0")}});
        } catch (const DatabaseError &error) {
            QFAIL(qPrintable(error.message()));
        }
        run_admin_statements(POSTGRES_TYPE, {QStringLiteral("DROP TABLE %1").arg(table)});
    }

    // With NO_BACKSLASH_ESCAPES the server sees a SELECT and a comment; read the other way the text
    // is one SELECT, and the comment's empty status would be taken for its answer.
    void mysql_text_is_read_with_the_session_sql_mode()
    {
        ServerParameters parameters;
        REQUIRE_TEST_SERVER(MYSQL_TYPE, parameters);
        try {
            const std::unique_ptr<DatabaseConnection> connection = open_mysql(parameters);
            auto setting = connection->cursor();
            setting->execute(QStringLiteral("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')"));
            connection->commit();
            auto cursor = connection->cursor();
            cursor->execute(QStringLiteral("SELECT 'a\\' AS v; -- '"));
            QCOMPARE(cursor->description(), std::optional<QStringList>(QStringList{QStringLiteral("v")}));
            QCOMPARE(cursor->fetchall(), std::vector<ResultRow>{QStringList{QStringLiteral("a\\")}});
        } catch (const DatabaseError &error) {
            QFAIL(qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(SessionStringRulesTest)
#include "test_session_string_rules.moc"
