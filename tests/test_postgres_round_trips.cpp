// What one Execute costs on the network on PostgreSQL, counted on a relay between the program
// and the private test server, and that the quicker road of a one-statement text (one pipeline
// of extended-protocol queries) answers exactly as the simple query that psql sends does.

#include "db/backends/database_backends.h"
#include "db/database_type.h"
#include "support/delay_relay.h"
#include "support/test_servers.h"

#include <libpq-fe.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// What the window shows for one text: the rows of its result set, or that it ran, or the
// failure's message. Run as Execute runs it: a commit after a text without a result set.
struct Outcome
{
    std::optional<QStringList> columns;
    QList<QStringList> rows;
    QString failure;

    bool operator==(const Outcome &) const = default;
};

char *toString(const Outcome &outcome)
{
    QStringList parts;
    if (!outcome.failure.isEmpty())
        parts.append(QStringLiteral("failure: ") + outcome.failure);
    if (outcome.columns)
        parts.append(QStringLiteral("columns: ") + outcome.columns->join(u'|'));
    for (const QStringList &row : outcome.rows)
        parts.append(QStringLiteral("row: ") + row.join(u'|'));
    if (parts.isEmpty())
        parts.append(QStringLiteral("ran, no result set"));
    return qstrdup(qPrintable(parts.join(u'\n')));
}

Outcome execute_as_window(DatabaseConnection &connection, const QString &text)
{
    Outcome outcome;
    try {
        std::unique_ptr<StatementCursor> cursor = connection.cursor();
        cursor->execute(text);
        const std::optional<QStringList> description = cursor->description();
        if (description && !description->isEmpty()) {
            outcome.columns = description;
            for (const ResultRow &row : cursor->fetchall())
                outcome.rows.append(row);
        } else {
            connection.commit();
        }
        cursor->close();
    } catch (const DatabaseError &error) {
        outcome.failure = error.message();
    }
    return outcome;
}

// What psql gets for the same text: one simple query in autocommit, the last result kept.
Outcome execute_as_psql(PGconn *connection, const QString &text)
{
    Outcome outcome;
    const QByteArray bytes = text.toUtf8();
    if (!PQsendQuery(connection, bytes.constData())) {
        outcome.failure = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
        return outcome;
    }
    // psql 15 prints every result of the text; the window keeps the last result set, or the
    // failure alone, where the server stops.
    while (PGresult *result = PQgetResult(connection)) {
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COPY_OUT) {
            char *data = nullptr;
            while (PQgetCopyData(connection, &data, 0) > 0)
                PQfreemem(data);
        } else if (status == PGRES_COPY_IN) {
            PQputCopyEnd(connection, "no data here");
        } else if (status == PGRES_FATAL_ERROR && outcome.failure.isEmpty()) {
            outcome.failure = QString::fromUtf8(PQresultErrorMessage(result));
            while (outcome.failure.endsWith(u'\n') || outcome.failure.endsWith(u' '))
                outcome.failure.chop(1);
            outcome.columns.reset();
            outcome.rows.clear();
        } else if (status == PGRES_TUPLES_OK && PQnfields(result) > 0) {
            outcome.columns = QStringList();
            outcome.rows.clear();
            for (int column = 0; column < PQnfields(result); ++column)
                outcome.columns->append(QString::fromUtf8(PQfname(result, column)));
            for (int row = 0; row < PQntuples(result); ++row) {
                QStringList values;
                for (int column = 0; column < PQnfields(result); ++column)
                    values.append(PQgetisnull(result, row, column)
                                      ? QStringLiteral("None")
                                      : QString::fromUtf8(PQgetvalue(result, row, column)));
                outcome.rows.append(values);
            }
        } else if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) {
            outcome.columns.reset();
            outcome.rows.clear();
        }
        PQclear(result);
    }
    return outcome;
}

struct PgConnCloser
{
    void operator()(PGconn *connection) const { PQfinish(connection); }
};

std::unique_ptr<PGconn, PgConnCloser> connect_as_psql(const ServerParameters &server)
{
    const QByteArray port = QByteArray::number(server.port);
    const QByteArray host = server.host.toUtf8(), user = server.user.toUtf8(), password = server.password.toUtf8(),
                     database = server.database.toUtf8();
    const char *keywords[] = {"host", "port", "user", "password", "dbname", "client_encoding", nullptr};
    const char *values[] = {host.constData(),     port.constData(), user.constData(), password.constData(),
                            database.constData(), "UTF8",           nullptr};
    std::unique_ptr<PGconn, PgConnCloser> connection(PQconnectdbParams(keywords, values, 0));
    PQsetNoticeProcessor(
        connection.get(), [](void *, const char *) {}, nullptr);
    return connection;
}

} // namespace

class TestPostgresRoundTrips : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void round_trips_data();
    void round_trips();
    void same_answer_as_psql_data();
    void same_answer_as_psql();
    void rows_of_a_write_rule_data();
    void rows_of_a_write_rule();

private:
    ServerParameters server;
};

void TestPostgresRoundTrips::initTestCase()
{
    REQUIRE_TEST_SERVER(POSTGRES_TYPE, server);
}

void TestPostgresRoundTrips::round_trips_data()
{
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("trips");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("left_pending");
    // BEGIN, the text and the question whether it wrote go together; the COMMIT (or, after a
    // failure, the ROLLBACK) is the second.
    QTest::newRow("query") << QStringList() << "SELECT n FROM %1" << 2 << false << false;
    QTest::newRow("write without result set") << QStringList() << "INSERT INTO %1 VALUES (2)" << 2 << false << false;
    QTest::newRow("schema change") << QStringList() << "CREATE INDEX ON %1 (n)" << 2 << false << false;
    QTest::newRow("failing text") << QStringList() << "INSERT INTO %1 VALUES ('x')" << 2 << true << false;
    QTest::newRow("locking read") << QStringList() << "SELECT n FROM %1 FOR UPDATE" << 1 << false << true;
    // Rows and a change: the change waits for a commit, so nothing follows the text.
    QTest::newRow("write returning rows")
        << QStringList() << "INSERT INTO %1 VALUES (3) RETURNING n" << 1 << false << true;
    // Inside a transaction that holds earlier changes the text goes alone.
    QTest::newRow("query in an open transaction")
        << QStringList{"INSERT INTO %1 VALUES (4) RETURNING n"} << "SELECT count(*) FROM %1" << 1 << false << true;
    // A text of the simple query before leaves libpq's single-row mode on for the next exchange;
    // the program's own questions must still be read right, and the text sent once.
    QTest::newRow("schema change after VACUUM")
        << QStringList{"VACUUM %1"} << "CREATE TABLE %1_b (n INTEGER)" << 2 << false << false;
    QTest::newRow("query after VACUUM") << QStringList{"VACUUM %1"} << "SELECT n FROM %1" << 2 << false << false;
    QTest::newRow("statement refused inside a block") << QStringList() << "VACUUM %1" << 1 << false << false;
    QTest::newRow("COPY to the client") << QStringList() << "COPY %1 TO STDOUT" << 1 << false << false;
    // A procedure is described first (one round trip) and then called alone.
    QTest::newRow("CALL") << QStringList{"CREATE PROCEDURE %1_p() LANGUAGE sql AS 'INSERT INTO %1 VALUES (5)'"}
                          << "CALL %1_p()" << 2 << false << false;
}

void TestPostgresRoundTrips::round_trips()
{
    QFETCH(QStringList, earlier);
    QFETCH(QString, text);
    QFETCH(int, trips);
    QFETCH(bool, fails);
    QFETCH(bool, left_pending);
    const QString table = scratch_name(QStringLiteral("trips"));
    QCOMPARE(run_admin_statements(POSTGRES_TYPE,
                                  {QStringLiteral("CREATE TABLE %1 (n INTEGER)").arg(table),
                                   QStringLiteral("INSERT INTO %1 VALUES (1)").arg(table)}),
             QString());
    DelayRelay relay(server.host, server.port);
    QVERIFY2(relay.failure().isEmpty(), qPrintable(relay.failure()));
    ServerParameters through_relay = server;
    through_relay.host = QStringLiteral("127.0.0.1");
    through_relay.port = relay.port();
    const std::unique_ptr<DatabaseConnection> connection = open_postgres(through_relay);
    for (const QString &statement : earlier)
        QCOMPARE(execute_as_window(*connection, statement.arg(table)).failure, QString());
    relay.mark();
    const Outcome outcome = execute_as_window(*connection, text.arg(table));
    QCOMPARE(relay.round_trips(), trips);
    QCOMPARE(outcome.failure.isEmpty(), !fails);
    // Nothing is left open but what the commit rule keeps: another client that needs the table
    // whole waits for a transaction left open, and finds none otherwise.
    const auto other = connect_as_psql(server);
    const Outcome locked = execute_as_psql(
        other.get(),
        QStringLiteral("SET lock_timeout = '200ms'; BEGIN; LOCK TABLE %1 IN EXCLUSIVE MODE; ROLLBACK").arg(table));
    QCOMPARE(locked.failure.contains(QStringLiteral("lock timeout")), left_pending);
    connection->close();
    QCOMPARE(run_admin_statements(POSTGRES_TYPE,
                                  {QStringLiteral("DROP TABLE %1 CASCADE").arg(table),
                                   QStringLiteral("DROP TABLE IF EXISTS %1_b").arg(table),
                                   QStringLiteral("DROP PROCEDURE IF EXISTS %1_p").arg(table)}),
             QString());
}

void TestPostgresRoundTrips::same_answer_as_psql_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("trailing semicolon") << "SELECT 1 AS a;";
    QTest::newRow("comment after the statement") << "SELECT 1 AS a; -- done";
    QTest::newRow("comment before the statement") << "/* a /* nested */ comment */ SELECT 'x' AS b";
    QTest::newRow("only a comment") << "-- nothing to run";
    QTest::newRow("only semicolons") << ";;";
    QTest::newRow("parameter reference") << "SELECT $1 AS p";
    QTest::newRow("parameter reference in a later line") << "SELECT 1\n  + $2";
    QTest::newRow("dollar quote holding a semicolon and $1") << "SELECT $q$a; $1$q$ AS d";
    QTest::newRow("escape string") << "SELECT E'it\\'s' AS e";
    QTest::newRow("plain string with a backslash") << "SELECT 'a\\b' AS s";
    QTest::newRow("NULL and text") << "VALUES (1, 'a'), (2, NULL)";
    QTest::newRow("syntax error with its position") << "SELEC 1";
    QTest::newRow("error on the third line") << "SELECT 1,\n  2,\n  'z'::int AS c";
    QTest::newRow("run-time error") << "SELECT 1 / 0";
    QTest::newRow("missing table") << "SELECT * FROM no_such_table_here";
    QTest::newRow("two statements") << "SELECT 1 AS a; SELECT 2 AS b";
    QTest::newRow("two statements, the second fails") << "SELECT 1 AS a; SELECT * FROM no_such_table_here";
    QTest::newRow("SET") << "SET search_path = public";
    QTest::newRow("SHOW") << "SHOW standard_conforming_strings";
    QTest::newRow("EXPLAIN") << "EXPLAIN (COSTS OFF) SELECT 1";
    QTest::newRow("utility with rows") << "SELECT * FROM (VALUES (1)) v(a) WHERE false";
    QTest::newRow("DO raising an error") << "DO $$BEGIN RAISE EXCEPTION 'boom at %', 1; END$$";
    QTest::newRow("function raising an error")
        << "SELECT (SELECT count(*) FROM generate_series(1, 3)) + 'q'::text::int";
    QTest::newRow("BEGIN and COMMIT inside") << "BEGIN";
    QTest::newRow("COMMIT with nothing open") << "COMMIT";
    QTest::newRow("ROLLBACK with nothing open") << "ROLLBACK";
    QTest::newRow("PREPARE") << "PREPARE q AS SELECT 1";
    QTest::newRow("COPY from the client") << "COPY (SELECT 1) TO STDOUT";
    QTest::newRow("open cursors") << "SELECT count(*) FROM pg_cursors";
    QTest::newRow("the rule of pg_settings") << "UPDATE pg_settings SET setting = 'on' WHERE name = 'enable_seqscan'";
}

// The program's answer is psql's: the same rows and cells, or the same message, word for word,
// with the same LINE and caret. Each text meets a fresh session on both sides.
void TestPostgresRoundTrips::same_answer_as_psql()
{
    QFETCH(QString, text);
    const std::unique_ptr<DatabaseConnection> program = open_postgres(server);
    const auto psql = connect_as_psql(server);
    QCOMPARE(PQstatus(psql.get()), CONNECTION_OK);
    Outcome expected = execute_as_psql(psql.get(), text);
    // psql shows the copied data, which the window does not; the statement itself succeeds.
    if (text.startsWith(QStringLiteral("COPY")))
        expected = Outcome{};
    QCOMPARE(execute_as_window(*program, text), expected);
}

void TestPostgresRoundTrips::rows_of_a_write_rule_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("text");
    QTest::newRow("DO INSTEAD SELECT on UPDATE")
        << "CREATE RULE %1_r AS ON UPDATE TO %1 DO INSTEAD SELECT * FROM %1 WHERE n = 1 FOR UPDATE"
        << "UPDATE %1 SET n = n + 1";
    QTest::newRow("DO ALSO SELECT on INSERT") << "CREATE RULE %1_r AS ON INSERT TO %1 DO ALSO SELECT 42 AS answer"
                                              << "INSERT INTO %1 VALUES (7)";
}

// A rule may answer a write with the rows of a SELECT; the simple query returns them, the
// extended protocol would drop them. The window shows them as psql does, and once the database
// holds no such rule a write costs two round trips again.
void TestPostgresRoundTrips::rows_of_a_write_rule()
{
    QFETCH(QString, rule);
    QFETCH(QString, text);
    const QString table = scratch_name(QStringLiteral("rule"));
    QCOMPARE(run_admin_statements(POSTGRES_TYPE,
                                  {QStringLiteral("CREATE TABLE %1 (n INTEGER)").arg(table),
                                   QStringLiteral("INSERT INTO %1 VALUES (1)").arg(table), rule.arg(table)}),
             QString());
    const auto psql = connect_as_psql(server);
    const std::unique_ptr<DatabaseConnection> program = open_postgres(server);
    const Outcome expected = execute_as_psql(psql.get(), text.arg(table));
    QVERIFY(expected.columns);
    const Outcome shown = execute_as_window(*program, text.arg(table));
    program->close();
    QCOMPARE(shown, expected);

    QCOMPARE(run_admin_statements(POSTGRES_TYPE, {QStringLiteral("DROP RULE %1_r ON %1").arg(table)}), QString());
    DelayRelay relay(server.host, server.port);
    QVERIFY2(relay.failure().isEmpty(), qPrintable(relay.failure()));
    ServerParameters through_relay = server;
    through_relay.host = QStringLiteral("127.0.0.1");
    through_relay.port = relay.port();
    const std::unique_ptr<DatabaseConnection> again = open_postgres(through_relay);
    relay.mark();
    QCOMPARE(execute_as_window(*again, QStringLiteral("INSERT INTO %1 VALUES (8)").arg(table)), Outcome{});
    QCOMPARE(relay.round_trips(), 2);
    again->close();
    QCOMPARE(run_admin_statements(POSTGRES_TYPE, {QStringLiteral("DROP TABLE %1").arg(table)}), QString());
}

QTEST_MAIN(TestPostgresRoundTrips)
#include "test_postgres_round_trips.moc"
