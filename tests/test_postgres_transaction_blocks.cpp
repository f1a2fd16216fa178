// Every kind of statement that PostgreSQL refuses inside a transaction block, run through the
// program on the private server and then through psql on the same server from the same starting
// point: both must end the same way (done, or the same SQLSTATE), and neither with the refusal
// "cannot run inside a transaction block".

#include "db/backends/database_backends.h"
#include "support/test_servers.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const QString DONE = QStringLiteral("done");
const QString ACTIVE_TRANSACTION = QStringLiteral("25001");
const QString UNDEFINED_OBJECT = QStringLiteral("42704");
const QString CONNECTION_EXCEPTION = QStringLiteral("08006");
// A publisher that is surely not there: the subscription commands fail when they reach for it,
// which is after the server has decided whether they may run in a block.
const QString NO_PUBLISHER = QStringLiteral("'host=127.0.0.1 port=1 dbname=none connect_timeout=5'");

QString filled(QString text, const QString &name, const QString &folder)
{
    return text.replace(QLatin1String("{t}"), name).replace(QLatin1String("{dir}"), folder);
}

QStringList filled(const QStringList &texts, const QString &name, const QString &folder)
{
    QStringList out;
    for (const QString &text : texts)
        out.append(filled(text, name, folder));
    return out;
}

// An empty folder the server may take for a tablespace: as root the server runs as the postgres
// user, who must own it.
std::unique_ptr<QTemporaryDir> tablespace_folder(QString &failure)
{
    auto folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid()) {
        failure = QStringLiteral("no temporary folder");
        return nullptr;
    }
    if (geteuid() == 0) {
        const passwd *server_user = getpwnam("postgres");
        if (!server_user
            || chown(QFile::encodeName(folder->path()).constData(), server_user->pw_uid, server_user->pw_gid)) {
            failure = QStringLiteral("cannot give the tablespace folder to the postgres user");
            return nullptr;
        }
    }
    return folder;
}

QString program_outcome(const ServerParameters &parameters, const QString &statement)
{
    try {
        const std::unique_ptr<DatabaseConnection> connection = open_postgres(parameters);
        auto cursor = connection->cursor();
        cursor->execute(statement);
        if (!cursor->description())
            connection->commit();
        cursor->close();
        // The connection still takes statements afterwards.
        auto check = connection->cursor();
        check->execute(QStringLiteral("SELECT 1"));
        return DONE;
    } catch (const DatabaseError &error) {
        return error.code().sqlstate.isEmpty() ? error.message() : error.code().sqlstate;
    }
}

// psql -c sends the text as one query, as the program does.
QString psql_outcome(const ServerParameters &parameters, const QString &statement)
{
    QProcess psql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), parameters.password);
    psql.setProcessEnvironment(environment);
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"), parameters.host, QStringLiteral("-p"),
                QString::number(parameters.port), QStringLiteral("-U"), parameters.user, QStringLiteral("-d"),
                parameters.database, QStringLiteral("-v"), QStringLiteral("VERBOSITY=sqlstate"), QStringLiteral("-c"),
                statement});
    if (!psql.waitForFinished(-1))
        return QStringLiteral("psql did not run: ") + psql.errorString();
    const QString errors = QString::fromUtf8(psql.readAllStandardError());
    const QRegularExpressionMatch failure = QRegularExpression(QStringLiteral("ERROR:  ([0-9A-Z]{5})")).match(errors);
    if (failure.hasMatch())
        return failure.captured(1);
    return psql.exitCode() == 0 ? DONE : errors;
}

} // namespace

class PostgresTransactionBlocksTest : public QObject
{
    Q_OBJECT

private slots:
    void runs_as_psql_runs_it_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("cleanup");
        QTest::addColumn<QString>("expected");
        const QStringList table = {QStringLiteral("CREATE TABLE {t} (a int)")};
        const QStringList indexed
            = {QStringLiteral("CREATE TABLE {t} (a int)"), QStringLiteral("CREATE INDEX {t}_i ON {t} (a)")};
        const QStringList partitioned = {QStringLiteral("CREATE TABLE {t} (a int) PARTITION BY LIST (a)"),
                                         QStringLiteral("CREATE TABLE {t}_1 PARTITION OF {t} FOR VALUES IN (1)"),
                                         QStringLiteral("CREATE INDEX {t}_i ON {t} (a)")};
        const QStringList drop_tables = {QStringLiteral("DROP TABLE IF EXISTS {t}, {t}_1")};
        const QStringList drop_database = {QStringLiteral("DROP DATABASE IF EXISTS {t}")};
        const QStringList drop_tablespace
            = {QStringLiteral("DROP DATABASE IF EXISTS {t}"), QStringLiteral("DROP TABLESPACE IF EXISTS {t}")};
        const QStringList subscription
            = {QStringLiteral("CREATE SUBSCRIPTION {t} CONNECTION %1 PUBLICATION p WITH (connect = false)")
                   .arg(NO_PUBLISHER)};
        const QStringList drop_subscription = {QStringLiteral("ALTER SUBSCRIPTION {t} SET (slot_name = NONE)"),
                                               QStringLiteral("DROP SUBSCRIPTION IF EXISTS {t}")};

        QTest::newRow("vacuum") << table << "VACUUM {t}" << drop_tables << DONE;
        QTest::newRow("vacuum with options") << table << "vacuum (analyze, verbose) {t};" << drop_tables << DONE;
        QTest::newRow("cluster of a partitioned table")
            << partitioned << "CLUSTER {t} USING {t}_i" << drop_tables << DONE;
        QTest::newRow("reindex of a partitioned table") << partitioned << "REINDEX TABLE {t}" << drop_tables << DONE;
        QTest::newRow("reindex concurrently") << indexed << "REINDEX TABLE CONCURRENTLY {t}" << drop_tables << DONE;
        QTest::newRow("reindex with the concurrently option")
            << indexed << "REINDEX (CONCURRENTLY) INDEX {t}_i" << drop_tables << DONE;
        QTest::newRow("reindex schema") << QStringList{"CREATE SCHEMA {t}", "CREATE TABLE {t}.x (a int PRIMARY KEY)"}
                                        << "REINDEX SCHEMA {t}" << QStringList{"DROP SCHEMA IF EXISTS {t} CASCADE"}
                                        << DONE;
        QTest::newRow("create database") << QStringList{} << "CREATE DATABASE {t}" << drop_database << DONE;
        QTest::newRow("drop database") << QStringList{"CREATE DATABASE {t}"} << "DROP DATABASE {t} WITH (FORCE)"
                                       << drop_database << DONE;
        QTest::newRow("create tablespace")
            << QStringList{} << "CREATE TABLESPACE {t} LOCATION '{dir}'" << drop_tablespace << DONE;
        QTest::newRow("drop tablespace") << QStringList{"CREATE TABLESPACE {t} LOCATION '{dir}'"}
                                         << "DROP TABLESPACE {t}" << drop_tablespace << DONE;
        QTest::newRow("alter database set tablespace")
            << QStringList{"CREATE TABLESPACE {t} LOCATION '{dir}'", "CREATE DATABASE {t}"}
            << "ALTER DATABASE {t} SET TABLESPACE {t}" << drop_tablespace << DONE;
        QTest::newRow("alter system") << QStringList{} << "ALTER SYSTEM SET work_mem = '5MB'"
                                      << QStringList{"ALTER SYSTEM RESET work_mem"} << DONE;
        QTest::newRow("create index concurrently")
            << table << "CREATE UNIQUE INDEX CONCURRENTLY {t}_i ON {t} (a)" << drop_tables << DONE;
        QTest::newRow("drop index concurrently") << indexed << "DROP INDEX CONCURRENTLY {t}_i" << drop_tables << DONE;
        QTest::newRow("detach partition concurrently")
            << partitioned << "ALTER TABLE {t} DETACH PARTITION {t}_1 CONCURRENTLY" << drop_tables << DONE;
        QTest::newRow("create subscription with its slot")
            << QStringList{} << QStringLiteral("CREATE SUBSCRIPTION {t} CONNECTION %1 PUBLICATION p").arg(NO_PUBLISHER)
            << QStringList{} << CONNECTION_EXCEPTION;
        QTest::newRow("drop subscription with a slot")
            << subscription << "DROP SUBSCRIPTION {t}" << drop_subscription << CONNECTION_EXCEPTION;
        QTest::newRow("commit prepared") << QStringList{} << "COMMIT PREPARED '{t}'" << QStringList{}
                                         << UNDEFINED_OBJECT;
        QTest::newRow("rollback prepared")
            << QStringList{} << "ROLLBACK PREPARED '{t}'" << QStringList{} << UNDEFINED_OBJECT;
        QTest::newRow("discard all") << QStringList{} << "DISCARD ALL" << QStringList{} << DONE;
        QTest::newRow("add enum value") << QStringList{"CREATE TYPE {t} AS ENUM ('a')"}
                                        << "ALTER TYPE {t} ADD VALUE 'b'" << QStringList{"DROP TYPE IF EXISTS {t}"}
                                        << DONE;
    }

    void runs_as_psql_runs_it()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, statement);
        QFETCH(QStringList, cleanup);
        QFETCH(QString, expected);
        ServerParameters parameters;
        REQUIRE_TEST_SERVER(POSTGRES_TYPE, parameters);
        const QString name = scratch_name();

        QStringList outcomes;
        for (const auto &run : {program_outcome, psql_outcome}) {
            QString failure;
            const std::unique_ptr<QTemporaryDir> folder = tablespace_folder(failure);
            QVERIFY2(folder, qPrintable(failure));
            const QString problem = run_admin_statements(POSTGRES_TYPE, filled(setup, name, folder->path()));
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            outcomes.append(run(parameters, filled(statement, name, folder->path())));
            // Cleaning up may fail where the statement already removed what it names.
            run_admin_statements(POSTGRES_TYPE, filled(cleanup, name, folder->path()));
        }
        QCOMPARE(outcomes.front(), outcomes.back());
        QCOMPARE(outcomes.front(), expected);
        QVERIFY(outcomes.front() != ACTIVE_TRANSACTION);
    }
};

QTEST_GUILESS_MAIN(PostgresTransactionBlocksTest)
#include "test_postgres_transaction_blocks.moc"
