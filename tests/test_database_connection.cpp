// The database layer against the real thing: SQLite files in a temporary folder, and the private
// PostgreSQL and MariaDB servers that scripts/services.sh starts. Most behaviours run as one table
// of cases over the three database types.

#include "db/backends/database_backends.h"
#include "profiles/connection_profile.h"
#include "support/test_servers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// What one caller-style action on a cursor saw: cursor, execute, description, fetchall,
// description again, close.
struct Outcome
{
    bool failed = false;
    QString error;
    DatabaseErrorCode code;
    std::optional<QStringList> columns;
    std::optional<QStringList> columns_after_fetch;
    std::vector<ResultRow> rows;
};

Outcome run(DatabaseConnection &connection, const QString &statement)
{
    Outcome outcome;
    try {
        auto cursor = connection.cursor();
        cursor->execute(statement);
        outcome.columns = cursor->description();
        outcome.rows = cursor->fetchall();
        outcome.columns_after_fetch = cursor->description();
        cursor->close();
    } catch (const DatabaseError &error) {
        outcome.failed = true;
        outcome.error = error.message();
        outcome.code = error.code();
    }
    return outcome;
}

// Rows written out unambiguously, so a failed comparison shows both sides readably.
QString rows_text(const std::vector<ResultRow> &rows)
{
    QStringList parts;
    for (const ResultRow &row : rows) {
        QStringList cells;
        for (QString cell : row)
            cells.append(QLatin1Char('"')
                         + cell.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                               .replace(QLatin1Char('"'), QLatin1String("\\\""))
                         + QLatin1Char('"'));
        parts.append(QLatin1Char('[') + cells.join(QLatin1String(", ")) + QLatin1Char(']'));
    }
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString rows_text(const QList<QStringList> &rows)
{
    return rows_text(std::vector<ResultRow>(rows.begin(), rows.end()));
}

// Case tables use short tags; the database types are the program's own texts.
QString type_tag(const QString &database_type)
{
    if (database_type == SQLITE_TYPE)
        return QStringLiteral("sqlite");
    if (database_type == POSTGRES_TYPE)
        return QStringLiteral("postgres");
    return QStringLiteral("mysql");
}

const QStringList ALL_TYPES = {SQLITE_TYPE, POSTGRES_TYPE, MYSQL_TYPE};

// SQLSTATEs of PostgreSQL and MariaDB, and SQLite's extended result codes, that the tests expect.
const QString UNDEFINED_TABLE = QStringLiteral("42P01");
const QString IN_FAILED_TRANSACTION = QStringLiteral("25P02");
const QString ACTIVE_TRANSACTION = QStringLiteral("25001");
constexpr int SQLITE_ERROR_CODE = 1;
constexpr int SQLITE_CANTOPEN_CODE = 14;
constexpr int SQLITE_CONSTRAINT_PRIMARYKEY_CODE = 1555;
constexpr int MYSQL_ACCESS_DENIED = 1045;
constexpr int MYSQL_BAD_DATABASE = 1049;
constexpr int MYSQL_NO_SUCH_TABLE = 1146;
constexpr int MYSQL_DUPLICATE_ENTRY = 1062;
constexpr int MYSQL_CANNOT_CONNECT = 2002;

QString code_text(const DatabaseErrorCode &code)
{
    return QStringLiteral("%1/%2").arg(code.sqlstate).arg(code.number);
}

} // namespace

#define RUN_OK(outcome_variable, connection, statement) \
    const Outcome outcome_variable = run((connection), (statement)); \
    QVERIFY2(!outcome_variable.failed, \
             qPrintable(QStringLiteral("%1 failed: %2").arg((statement), outcome_variable.error)))

#define OPEN(connection_variable, database_type) \
    std::unique_ptr<DatabaseConnection> connection_variable; \
    do { \
        QString open_failure_; \
        connection_variable = open_connection((database_type), open_failure_); \
        if (!connection_variable) \
            QFAIL(qPrintable(open_failure_)); \
    } while (false)

class DatabaseConnectionTest : public QObject
{
    Q_OBJECT

private:
    std::optional<QTemporaryDir> folder;
    std::vector<std::pair<QString, QString>> scratch_tables;

    QString sqlite_file() const { return QDir(folder->path()).filePath(QStringLiteral("test.db")); }

    // A connection of the type: the test's own SQLite file, or the test server. On failure
    // returns nothing and says why.
    std::unique_ptr<DatabaseConnection> open_connection(const QString &database_type, QString &failure)
    {
        try {
            if (database_type == SQLITE_TYPE)
                return open_sqlite(sqlite_file());
            ServerParameters parameters;
            failure = read_test_server(database_type, parameters);
            if (!failure.isEmpty())
                return nullptr;
            return database_type == POSTGRES_TYPE ? open_postgres(parameters) : open_mysql(parameters);
        } catch (const DatabaseError &error) {
            failure = QStringLiteral("open failed: ") + error.message();
            return nullptr;
        }
    }

    // Creates a scratch table through the connection and commits it; it is dropped after the test.
    QString make_table(DatabaseConnection &connection, const QString &database_type, const QString &columns,
                       QString &failure)
    {
        const QString name = scratch_name();
        const Outcome created = run(connection, QStringLiteral("CREATE TABLE %1 (%2)").arg(name, columns));
        if (created.failed) {
            failure = created.error;
            return {};
        }
        scratch_tables.emplace_back(database_type, name);
        try {
            connection.commit();
        } catch (const DatabaseError &error) {
            failure = error.message();
            return {};
        }
        return name;
    }

    static void add_type_rows()
    {
        QTest::addColumn<QString>("database_type");
        for (const QString &type : ALL_TYPES)
            QTest::newRow(qPrintable(type_tag(type))) << type;
    }

private slots:
    void init()
    {
        folder.emplace();
        QVERIFY(folder->isValid());
    }

    void cleanup()
    {
        for (const auto &[type, table] : scratch_tables) {
            if (type != SQLITE_TYPE)
                run_admin_statements(type, {QStringLiteral("DROP TABLE IF EXISTS %1").arg(table)});
        }
        scratch_tables.clear();
        folder.reset();
    }

    void open_failures_carry_the_library_message_data()
    {
        QTest::addColumn<QString>("database_type");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // libpq reports no SQLSTATE for a failed connection: the server's answer to the login is
        // not a result.
        QTest::addColumn<QString>("code");

        QTest::newRow("sqlite/folder missing")
            << SQLITE_TYPE << "file"
            << "missing-folder/x.db"
            << "unable to open database file" << code_text({{}, SQLITE_CANTOPEN_CODE});
        QTest::newRow("postgres/wrong password")
            << POSTGRES_TYPE << "password"
            << "wrong"
            << "password authentication failed for user \"grellnor\"" << code_text({});
        QTest::newRow("postgres/unknown database") << POSTGRES_TYPE << "database"
                                                   << "no_such_db"
                                                   << "database \"no_such_db\" does not exist" << code_text({});
        // libpq must take the name as a name, not parse it as further connection settings.
        QTest::newRow("postgres/database name with settings")
            << POSTGRES_TYPE << "database"
            << "x host=elsewhere"
            << "database \"x host=elsewhere\" does not exist" << code_text({});
        QTest::newRow("postgres/nothing listening") << POSTGRES_TYPE << "port"
                                                    << "1"
                                                    << "Connection refused" << code_text({});
        QTest::newRow("mysql/wrong password")
            << MYSQL_TYPE << "password"
            << "wrong"
            << "Access denied for user 'grellnor'" << code_text({QStringLiteral("28000"), MYSQL_ACCESS_DENIED});
        QTest::newRow("mysql/unknown database")
            << MYSQL_TYPE << "database"
            << "no_such_db"
            << "Unknown database 'no_such_db'" << code_text({QStringLiteral("42000"), MYSQL_BAD_DATABASE});
        QTest::newRow("mysql/nothing listening")
            << MYSQL_TYPE << "port"
            << "1"
            << "Can't connect to server" << code_text({QStringLiteral("HY000"), MYSQL_CANNOT_CONNECT});
    }

    void open_failures_carry_the_library_message()
    {
        QFETCH(QString, database_type);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QFETCH(QString, code);

        QString message;
        DatabaseErrorCode seen_code;
        try {
            if (database_type == SQLITE_TYPE) {
                open_sqlite(QDir(folder->path()).filePath(value));
            } else {
                ServerParameters parameters;
                REQUIRE_TEST_SERVER(database_type, parameters);
                if (field == QLatin1String("password"))
                    parameters.password = value;
                else if (field == QLatin1String("database"))
                    parameters.database = value;
                else
                    parameters.port = value.toInt();
                if (database_type == POSTGRES_TYPE)
                    open_postgres(parameters);
                else
                    open_mysql(parameters);
            }
            QFAIL("the open succeeded");
        } catch (const DatabaseError &error) {
            message = error.message();
            seen_code = error.code();
        }
        // The message is what the user reads in the box, so its wording is checked too.
        QVERIFY2(message.contains(expected), qPrintable(message));
        QCOMPARE(code_text(seen_code), code);
        QVERIFY2(!message.endsWith(QLatin1Char('\n')), qPrintable(message));
        QCOMPARE(QString::fromStdString(DatabaseError(message).what()), message);
    }

    void open_and_run_data() { add_type_rows(); }

    void open_and_run()
    {
        QFETCH(QString, database_type);
        OPEN(connection, database_type);
        QCOMPARE(connection->database_type(), database_type);
        RUN_OK(outcome, *connection, QStringLiteral("SELECT 1 + 1 AS two"));
        QCOMPARE(outcome.columns, std::optional<QStringList>(QStringList{"two"}));
        QCOMPARE(rows_text(outcome.rows), QStringLiteral("[[\"2\"]]"));
        connection->close();
    }

    // One value selected on its own, as the grid would show it.
    void cell_text_data()
    {
        QTest::addColumn<QString>("database_type");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");

        const auto all = [](const char *tag, const QString &expression, const QString &expected) {
            for (const QString &type : ALL_TYPES)
                QTest::addRow("%s/%s", qPrintable(type_tag(type)), tag) << type << expression << expected;
        };
        all("null", "NULL", "None");
        all("text None", "'None'", "None");
        all("negative integer", "-42", "-42");
        all("zero", "0", "0");
        all("blanks kept", "'  two  words  '", "  two  words  ");
        all("line break kept", "'a\nb'", "a\nb");
        all("empty text", "''", "");
        all("non-ASCII", QStringLiteral("'Grüße, 日本, 😀'"), QStringLiteral("Grüße, 日本, 😀"));
        all("leading U+FEFF", QStringLiteral("'\uFEFFbom'"), QStringLiteral("\uFEFFbom"));
        all("two leading U+FEFF", QStringLiteral("'\uFEFF\uFEFF'"), QStringLiteral("\uFEFF\uFEFF"));

        QTest::newRow("sqlite/smallest integer") << SQLITE_TYPE << "-9223372036854775807 - 1"
                                                 << "-9223372036854775808";
        QTest::newRow("postgres/smallest integer") << POSTGRES_TYPE << "CAST('-9223372036854775808' AS BIGINT)"
                                                   << "-9223372036854775808";
        QTest::newRow("mysql/smallest integer") << MYSQL_TYPE << "-9223372036854775807 - 1"
                                                << "-9223372036854775808";
        QTest::newRow("mysql/largest unsigned") << MYSQL_TYPE << "CAST(18446744073709551615 AS UNSIGNED)"
                                                << "18446744073709551615";

        QTest::newRow("sqlite/real") << SQLITE_TYPE << "0.1"
                                     << "0.1";
        QTest::newRow("sqlite/whole real") << SQLITE_TYPE << "3.0"
                                           << "3.0";
        QTest::newRow("sqlite/infinity") << SQLITE_TYPE << "9e999"
                                         << "inf";
        QTest::newRow("postgres/whole real") << POSTGRES_TYPE << "CAST(3 AS DOUBLE PRECISION)"
                                             << "3.0";
        QTest::newRow("postgres/single real") << POSTGRES_TYPE << "CAST(0.1 AS REAL)"
                                              << "0.1";
        QTest::newRow("postgres/infinity") << POSTGRES_TYPE << "CAST('-Infinity' AS DOUBLE PRECISION)"
                                           << "-inf";
        QTest::newRow("postgres/not a number") << POSTGRES_TYPE << "CAST('NaN' AS DOUBLE PRECISION)"
                                               << "nan";
        QTest::newRow("mysql/whole real") << MYSQL_TYPE << "CAST(3 AS DOUBLE)"
                                          << "3.0";

        QTest::newRow("sqlite/bytes") << SQLITE_TYPE << "X'00FF10ab'"
                                      << "X'00FF10AB'";
        QTest::newRow("sqlite/empty bytes") << SQLITE_TYPE << "X''"
                                            << "X''";
        QTest::newRow("postgres/bytes") << POSTGRES_TYPE << "CAST('\\x00ff10ab' AS BYTEA)"
                                        << "X'00FF10AB'";
        QTest::newRow("postgres/empty bytes") << POSTGRES_TYPE << "CAST('' AS BYTEA)"
                                              << "X''";
        QTest::newRow("mysql/bytes") << MYSQL_TYPE << "X'00FF10ab'"
                                     << "X'00FF10AB'";
        QTest::newRow("mysql/binary cast") << MYSQL_TYPE << "CAST('AB' AS BINARY)"
                                           << "X'4142'";
        QTest::newRow("mysql/bit") << MYSQL_TYPE << "b'101'"
                                   << "X'05'";

        QTest::newRow("postgres/decimal") << POSTGRES_TYPE << "CAST(1.5 AS NUMERIC(6,2))"
                                          << "1.50";
        QTest::newRow("mysql/decimal") << MYSQL_TYPE << "CAST(1.5 AS DECIMAL(6,2))"
                                       << "1.50";
        QTest::newRow("postgres/boolean") << POSTGRES_TYPE << "TRUE"
                                          << "t";
        QTest::newRow("mysql/boolean") << MYSQL_TYPE << "TRUE"
                                       << "1";
        QTest::newRow("postgres/date") << POSTGRES_TYPE << "DATE '2024-02-29'"
                                       << "2024-02-29";
        QTest::newRow("mysql/date") << MYSQL_TYPE << "DATE '2024-02-29'"
                                    << "2024-02-29";
        QTest::newRow("postgres/time") << POSTGRES_TYPE << "TIME '13:45:07'"
                                       << "13:45:07";
        QTest::newRow("mysql/date and time") << MYSQL_TYPE << "TIMESTAMP '2024-02-29 13:45:07'"
                                             << "2024-02-29 13:45:07";

        // SQLite keeps whatever bytes it is given as text; a stray byte shows as \xHH, and then a
        // backslash as two, so different bytes never show alike.
        QTest::newRow("sqlite/invalid UTF-8") << SQLITE_TYPE << "CAST(X'66FF6F' AS TEXT)" << QStringLiteral("f\\xFFo");
        QTest::newRow("sqlite/invalid UTF-8, other byte")
            << SQLITE_TYPE << "CAST(X'66FE6F' AS TEXT)" << QStringLiteral("f\\xFEo");
        QTest::newRow("sqlite/invalid UTF-8 with a backslash")
            << SQLITE_TYPE << "CAST(X'5C66FF' AS TEXT)" << QStringLiteral("\\\\f\\xFF");
        QTest::newRow("sqlite/cut-off character")
            << SQLITE_TYPE << "CAST(X'61E282' AS TEXT)" << QStringLiteral("a\\xE2\\x82");
        QTest::newRow("sqlite/encoded surrogate")
            << SQLITE_TYPE << "CAST(X'EDA080' AS TEXT)" << QStringLiteral("\\xED\\xA0\\x80");
        QTest::newRow("sqlite/valid text with a backslash stays")
            << SQLITE_TYPE << "'a\\xFF'" << QStringLiteral("a\\xFF");
    }

    void cell_text()
    {
        QFETCH(QString, database_type);
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        OPEN(connection, database_type);
        RUN_OK(outcome, *connection, QStringLiteral("SELECT %1 AS v").arg(expression));
        QCOMPARE(outcome.rows.size(), std::size_t(1));
        QCOMPARE(outcome.rows.front(), QStringList{expected});
    }

    // Reals stored in a table come back in the shortest text that reads as the same number.
    void reals_round_trip_data()
    {
        QTest::addColumn<QString>("database_type");
        QTest::addColumn<QString>("column_type");
        QTest::addColumn<QString>("literal");
        QTest::addColumn<QString>("expected");

        const QList<std::pair<const char *, const char *>> doubles = {
            {"0.1", "0.1"},
            {"0.30000000000000004", "0.30000000000000004"},
            {"0.3333333333333333", "0.3333333333333333"},
            {"-2.5", "-2.5"},
            {"3", "3.0"},
            {"123456789.125", "123456789.125"},
            {"1e300", "1e+300"},
            {"-2.2250738585072014e-308", "-2.2250738585072014e-308"},
            {"9007199254740993", "9007199254740992.0"},
            {"100000.0", "100000.0"},
            {"1e15", "1000000000000000.0"},
            {"1e16", "1e+16"},
            {"0.0001", "0.0001"},
            {"1e-05", "1e-05"},
            {"-1234.5e10", "-12345000000000.0"},
        };
        for (const QString &type : ALL_TYPES) {
            for (const auto &[literal, expected] : doubles)
                QTest::addRow("%s/%s", qPrintable(type_tag(type)), literal)
                    << type << "DOUBLE PRECISION" << literal << expected;
        }
        // Each server stores what it can of the values beyond the numbers: PostgreSQL all three,
        // SQLite the infinities (a NaN becomes NULL), MariaDB none.
        QTest::newRow("postgres/NaN") << POSTGRES_TYPE << "DOUBLE PRECISION"
                                      << "'NaN'"
                                      << "nan";
        QTest::newRow("postgres/infinity") << POSTGRES_TYPE << "DOUBLE PRECISION"
                                           << "'Infinity'"
                                           << "inf";
        QTest::newRow("postgres/minus infinity") << POSTGRES_TYPE << "DOUBLE PRECISION"
                                                 << "'-Infinity'"
                                                 << "-inf";
        QTest::newRow("postgres/single infinity") << POSTGRES_TYPE << "REAL"
                                                  << "'Infinity'"
                                                  << "inf";
        QTest::newRow("sqlite/infinity") << SQLITE_TYPE << "DOUBLE PRECISION"
                                         << "9e999"
                                         << "inf";
        QTest::newRow("sqlite/minus infinity") << SQLITE_TYPE << "DOUBLE PRECISION"
                                               << "-9e999"
                                               << "-inf";
        QTest::newRow("postgres/single 100000") << POSTGRES_TYPE << "REAL"
                                                << "100000"
                                                << "100000.0";
        QTest::newRow("mysql/single 100000") << MYSQL_TYPE << "FLOAT"
                                             << "100000"
                                             << "100000.0";
        QTest::newRow("postgres/single 0.1") << POSTGRES_TYPE << "REAL"
                                             << "0.1"
                                             << "0.1";
        QTest::newRow("postgres/single 16777217") << POSTGRES_TYPE << "REAL"
                                                  << "16777217"
                                                  << "16777216.0";
        QTest::newRow("mysql/single 0.1") << MYSQL_TYPE << "FLOAT"
                                          << "0.1"
                                          << "0.1";
        QTest::newRow("mysql/single 1.5") << MYSQL_TYPE << "FLOAT"
                                          << "1.5"
                                          << "1.5";
        // MariaDB writes FLOAT with six significant digits: where that put zeros in place of
        // digits, the value shows as written, with no ".0" that would make them look exact.
        QTest::newRow("mysql/single 1234567.875") << MYSQL_TYPE << "FLOAT"
                                                  << "1234567.875"
                                                  << "1234570";
        QTest::newRow("mysql/single -1234567.875") << MYSQL_TYPE << "FLOAT"
                                                   << "-1234567.875"
                                                   << "-1234570";
        QTest::newRow("mysql/single 16777217") << MYSQL_TYPE << "FLOAT"
                                               << "16777217"
                                               << "16777200";
        QTest::newRow("mysql/single 123456") << MYSQL_TYPE << "FLOAT"
                                             << "123456"
                                             << "123456.0";
        // ZEROFILL pads the server's text; the cell shows plain decimal like any other number.
        QTest::newRow("mysql/int zerofill") << MYSQL_TYPE << "INT(5) ZEROFILL"
                                            << "42"
                                            << "42";
        QTest::newRow("mysql/int zerofill zero") << MYSQL_TYPE << "INT(5) ZEROFILL"
                                                 << "0"
                                                 << "0";
        QTest::newRow("mysql/tinyint zerofill") << MYSQL_TYPE << "TINYINT ZEROFILL"
                                                << "7"
                                                << "7";
        QTest::newRow("mysql/bigint zerofill") << MYSQL_TYPE << "BIGINT(30) ZEROFILL"
                                               << "18446744073709551615"
                                               << "18446744073709551615";
        QTest::newRow("mysql/decimal zerofill") << MYSQL_TYPE << "DECIMAL(8,2) ZEROFILL"
                                                << "12.5"
                                                << "12.50";
        QTest::newRow("mysql/decimal zerofill below one") << MYSQL_TYPE << "DECIMAL(8,2) ZEROFILL"
                                                          << "0.5"
                                                          << "0.50";
    }

    void reals_round_trip()
    {
        QFETCH(QString, database_type);
        QFETCH(QString, column_type);
        QFETCH(QString, literal);
        QFETCH(QString, expected);
        OPEN(connection, database_type);
        QString failure;
        const QString table = make_table(*connection, database_type, QStringLiteral("v %1").arg(column_type), failure);
        QVERIFY2(!table.isEmpty(), qPrintable(failure));
        RUN_OK(inserted, *connection, QStringLiteral("INSERT INTO %1 (v) VALUES (%2)").arg(table, literal));
        RUN_OK(selected, *connection, QStringLiteral("SELECT v FROM %1").arg(table));
        QCOMPARE(rows_text(selected.rows), rows_text(QList<QStringList>{{expected}}));
    }

    // Results with rows, without rows, and no result set at all; the description is the same
    // before and after fetchall.
    void result_shapes_data()
    {
        QTest::addColumn<QString>("database_type");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<bool>("has_result_set");
        QTest::addColumn<QList<QStringList>>("rows");

        for (const QString &type : ALL_TYPES) {
            const QByteArray tag = type_tag(type).toLatin1();
            QTest::addRow("%s/rows in order", tag.constData())
                << type << "SELECT id, name FROM {t} ORDER BY id" << QStringList{"id", "name"} << true
                << QList<QStringList>{{"-7", "  spaced  "}, {"1", "None"}, {"2", "None"}};
            QTest::addRow("%s/no rows", tag.constData()) << type << "SELECT name, id FROM {t} WHERE id > 100"
                                                         << QStringList{"name", "id"} << true << QList<QStringList>{};
            QTest::addRow("%s/empty table", tag.constData())
                << type << "SELECT * FROM {t}_empty" << QStringList{"id", "name"} << true << QList<QStringList>{};
            QTest::addRow("%s/update", tag.constData())
                << type << "UPDATE {t} SET name = name WHERE id = 1" << QStringList{} << false << QList<QStringList>{};
            QTest::addRow("%s/insert", tag.constData())
                << type << "INSERT INTO {t} (id) VALUES (50)" << QStringList{} << false << QList<QStringList>{};
            QTest::addRow("%s/returning", tag.constData())
                << type << "INSERT INTO {t} (id, name) VALUES (51, 'r') RETURNING name, id" << QStringList{"name", "id"}
                << true << QList<QStringList>{{"r", "51"}};
        }
    }

    void result_shapes()
    {
        QFETCH(QString, database_type);
        QFETCH(QString, statement);
        QFETCH(QStringList, columns);
        QFETCH(bool, has_result_set);
        QFETCH(QList<QStringList>, rows);
        OPEN(connection, database_type);
        QString failure;
        const QString columns_sql = QStringLiteral("id INTEGER PRIMARY KEY, name VARCHAR(40)");
        const QString table = make_table(*connection, database_type, columns_sql, failure);
        QVERIFY2(!table.isEmpty(), qPrintable(failure));
        QVERIFY2(!make_table(*connection, database_type, columns_sql, failure).isEmpty(), qPrintable(failure));
        const QString empty_table = scratch_tables.back().second;
        RUN_OK(rename, *connection,
               database_type == MYSQL_TYPE
                   ? QStringLiteral("RENAME TABLE %1 TO %2_empty").arg(empty_table, table)
                   : QStringLiteral("ALTER TABLE %1 RENAME TO %2_empty").arg(empty_table, table));
        scratch_tables.emplace_back(database_type, table + QStringLiteral("_empty"));
        RUN_OK(
            filled, *connection,
            QStringLiteral("INSERT INTO %1 (id, name) VALUES (2, NULL), (-7, '  spaced  '), (1, 'None')").arg(table));

        const Outcome outcome = run(*connection, QString(statement).replace(QLatin1String("{t}"), table));
        QVERIFY2(!outcome.failed, qPrintable(outcome.error));
        QCOMPARE(outcome.columns.has_value(), has_result_set);
        if (has_result_set)
            QCOMPARE(*outcome.columns, columns);
        QCOMPARE(outcome.columns_after_fetch, outcome.columns);
        QCOMPARE(rows_text(outcome.rows), rows_text(rows));
    }

    // Only commit makes changes durable; closing or dropping a connection discards the rest.
    void transactions_data() { add_type_rows(); }

    void transactions()
    {
        QFETCH(QString, database_type);
        QString table;
        {
            OPEN(connection, database_type);
            QString failure;
            table = make_table(*connection, database_type, QStringLiteral("id INTEGER"), failure);
            QVERIFY2(!table.isEmpty(), qPrintable(failure));

            RUN_OK(committed, *connection, QStringLiteral("INSERT INTO %1 (id) VALUES (1)").arg(table));
            QVERIFY(!committed.columns);
            connection->commit();
            // A commit with nothing pending succeeds and changes nothing.
            connection->commit();

            RUN_OK(returned, *connection, QStringLiteral("INSERT INTO %1 (id) VALUES (2) RETURNING id").arg(table));
            QCOMPARE(rows_text(returned.rows), QStringLiteral("[[\"2\"]]"));
            RUN_OK(pending, *connection, QStringLiteral("INSERT INTO %1 (id) VALUES (3)").arg(table));
            // The connection's own view includes what it has not committed yet.
            RUN_OK(own_view, *connection, QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(table));
            QCOMPARE(rows_text(own_view.rows), rows_text(QList<QStringList>{{"1"}, {"2"}, {"3"}}));
            connection->close();
        }
        {
            OPEN(connection, database_type);
            RUN_OK(after_close, *connection, QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(table));
            QCOMPARE(rows_text(after_close.rows), rows_text(QList<QStringList>{{"1"}}));

            // A returning write becomes durable with a later commit, together with what came after it.
            RUN_OK(returned, *connection, QStringLiteral("INSERT INTO %1 (id) VALUES (4) RETURNING id").arg(table));
            RUN_OK(other, *connection, QStringLiteral("INSERT INTO %1 (id) VALUES (5)").arg(table));
            connection->commit();
            RUN_OK(dropped_pending, *connection, QStringLiteral("INSERT INTO %1 (id) VALUES (6)").arg(table));
            // Destroyed without close.
        }
        {
            OPEN(connection, database_type);
            RUN_OK(final_rows, *connection, QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(table));
            // On MySQL one statement without rows, outside a pending transaction, is committed by
            // the server as it ends (what the window's commit right after it would do), so that
            // ROW_COUNT() and the warnings stay the statement's own.
            const QList<QStringList> durable = database_type == MYSQL_TYPE
                ? QList<QStringList>{{"1"}, {"4"}, {"5"}, {"6"}}
                : QList<QStringList>{{"1"}, {"4"}, {"5"}};
            QCOMPARE(rows_text(final_rows.rows), rows_text(durable));
        }
    }

    // A text with several statements runs them all in order; the result is the last one's.
    void several_statements_data()
    {
        QTest::addColumn<QString>("database_type");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("has_result_set");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QList<QStringList>>("table_after");

        for (const QString &type : ALL_TYPES) {
            const QByteArray tag = type_tag(type).toLatin1();
            QTest::addRow("%s/writes then a query", tag.constData())
                << type << "INSERT INTO {t} VALUES (1); INSERT INTO {t} VALUES (2);\nSELECT count(*) FROM {t}" << true
                << QList<QStringList>{{"2"}} << QList<QStringList>{{"1"}, {"2"}};
            QTest::addRow("%s/query then a write", tag.constData())
                << type << "SELECT 5; INSERT INTO {t} VALUES (3)" << false << QList<QStringList>{}
                << QList<QStringList>{{"3"}};
            QTest::addRow("%s/later statement uses an earlier one", tag.constData())
                << type
                << "CREATE TABLE {t}_more (v INTEGER); INSERT INTO {t}_more VALUES (8); "
                   "INSERT INTO {t} SELECT v FROM {t}_more; DROP TABLE {t}_more; SELECT v FROM (SELECT 9 AS v) AS s"
                << true << QList<QStringList>{{"9"}} << QList<QStringList>{{"8"}};
            QTest::addRow("%s/trailing blanks", tag.constData()) << type << "INSERT INTO {t} VALUES (4);  \n\t" << false
                                                                 << QList<QStringList>{} << QList<QStringList>{{"4"}};
            QTest::addRow("%s/one statement, no semicolon", tag.constData())
                << type << "SELECT id FROM {t}" << true << QList<QStringList>{} << QList<QStringList>{};
        }
        // MariaDB answers a comment after the last semicolon with a result of its own, which must
        // not hide the rows before it.
        const QList<std::pair<const char *, const char *>> trailing_comments = {
            {"trailing line comment", "SELECT 6; -- done"},
            {"trailing block comment", "SELECT 6; /* done; really */\n"},
            {"two trailing comments", "SELECT 6; -- one\n/* two */"},
            {"comment with a quote", "SELECT ';' AS v, 6; -- it's done"},
        };
        for (const QString &type : ALL_TYPES) {
            for (const auto &[tag, script] : trailing_comments) {
                const QList<QStringList> expected = QString::fromLatin1(tag).contains(QLatin1String("quote"))
                    ? QList<QStringList>{{";", "6"}}
                    : QList<QStringList>{{"6"}};
                QTest::addRow("%s/%s", qPrintable(type_tag(type)), tag)
                    << type << QString::fromLatin1(script) << true << expected << QList<QStringList>{};
            }
        }
        QTest::newRow("mysql/trailing hash comment")
            << MYSQL_TYPE << "SELECT 6; # done" << true << QList<QStringList>{{"6"}} << QList<QStringList>{};
        QTest::newRow("mysql/executable comment runs")
            << MYSQL_TYPE << "SELECT 6; /*! SELECT 7 */" << true << QList<QStringList>{{"7"}} << QList<QStringList>{};
        QTest::newRow("mysql/statement after a comment-only one")
            << MYSQL_TYPE << "SELECT 6; /* note */ INSERT INTO {t} VALUES (5)" << false << QList<QStringList>{}
            << QList<QStringList>{{"5"}};
    }

    void several_statements()
    {
        QFETCH(QString, database_type);
        QFETCH(QString, script);
        QFETCH(bool, has_result_set);
        QFETCH(QList<QStringList>, rows);
        QFETCH(QList<QStringList>, table_after);
        OPEN(connection, database_type);
        QString failure;
        const QString table = make_table(*connection, database_type, QStringLiteral("id INTEGER"), failure);
        QVERIFY2(!table.isEmpty(), qPrintable(failure));
        scratch_tables.emplace_back(database_type, table + QStringLiteral("_more"));

        const Outcome outcome = run(*connection, QString(script).replace(QLatin1String("{t}"), table));
        QVERIFY2(!outcome.failed, qPrintable(outcome.error));
        QCOMPARE(outcome.columns.has_value(), has_result_set);
        QCOMPARE(rows_text(outcome.rows), rows_text(rows));
        connection->commit();
        connection->close();

        OPEN(reopened, database_type);
        RUN_OK(content, *reopened, QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(table));
        QCOMPARE(rows_text(content.rows), rows_text(table_after));
    }

    // A failure among several statements stops the run there and is reported; what follows it
    // never runs, and what ran before it in the same text is taken back. Changes of earlier texts
    // stay pending, except on PostgreSQL, where the failure aborts the transaction that holds them
    // and the server refuses everything until the user ends it.
    void several_statements_stop_at_a_failure_data()
    {
        QTest::addColumn<QString>("database_type");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("earlier_change_pending");
        const QList<std::pair<QString, QString>> codes = {
            {SQLITE_TYPE, code_text({{}, SQLITE_ERROR_CODE})},
            {POSTGRES_TYPE, code_text({UNDEFINED_TABLE, 0})},
            {MYSQL_TYPE, code_text({QStringLiteral("42S02"), MYSQL_NO_SUCH_TABLE})},
        };
        for (const auto &[type, code] : codes) {
            QTest::addRow("%s/nothing pending before", qPrintable(type_tag(type))) << type << code << false;
            QTest::addRow("%s/earlier change pending", qPrintable(type_tag(type))) << type << code << true;
        }
    }

    void several_statements_stop_at_a_failure()
    {
        QFETCH(QString, database_type);
        QFETCH(QString, code);
        QFETCH(bool, earlier_change_pending);
        OPEN(connection, database_type);
        QString failure;
        const QString table = make_table(*connection, database_type, QStringLiteral("id INTEGER"), failure);
        QVERIFY2(!table.isEmpty(), qPrintable(failure));
        if (earlier_change_pending) {
            RUN_OK(earlier, *connection, QStringLiteral("INSERT INTO %1 VALUES (0) RETURNING id").arg(table));
        }

        const Outcome outcome = run(*connection,
                                    QStringLiteral("INSERT INTO %1 VALUES (1); INSERT INTO missing_table VALUES (2); "
                                                   "INSERT INTO %1 VALUES (3); SELECT 4")
                                        .arg(table));
        QVERIFY(outcome.failed);
        QCOMPARE(code_text(outcome.code), code);

        const bool aborted = database_type == POSTGRES_TYPE && earlier_change_pending;
        const Outcome seen = run(*connection, QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(table));
        if (aborted) {
            QVERIFY2(seen.failed, "the aborted transaction ran a statement");
            QCOMPARE(seen.code.sqlstate, IN_FAILED_TRANSACTION);
            RUN_OK(rollback, *connection, QStringLiteral("ROLLBACK"));
        } else {
            QVERIFY2(!seen.failed, qPrintable(seen.error));
            QCOMPARE(rows_text(seen.rows),
                     rows_text(earlier_change_pending ? QList<QStringList>{{"0"}} : QList<QStringList>{}));
        }
        connection->commit();
        connection->close();
        OPEN(reopened, database_type);
        RUN_OK(content, *reopened, QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(table));
        QCOMPARE(rows_text(content.rows),
                 rows_text(earlier_change_pending && !aborted ? QList<QStringList>{{"0"}} : QList<QStringList>{}));
    }

    // A failing statement leaves the connection open and usable; on PostgreSQL the failed
    // transaction refuses further statements until the user's ROLLBACK ends it.
    void failure_then_more_statements_data()
    {
        QTest::addColumn<QString>("database_type");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("refused_until_rollback");
        QTest::newRow("sqlite") << SQLITE_TYPE << code_text({{}, SQLITE_CONSTRAINT_PRIMARYKEY_CODE}) << "";
        QTest::newRow("postgres") << POSTGRES_TYPE << code_text({QStringLiteral("23505"), 0}) << IN_FAILED_TRANSACTION;
        QTest::newRow("mysql") << MYSQL_TYPE << code_text({QStringLiteral("23000"), MYSQL_DUPLICATE_ENTRY}) << "";
    }

    void failure_then_more_statements()
    {
        QFETCH(QString, database_type);
        QFETCH(QString, code);
        QFETCH(QString, refused_until_rollback);
        OPEN(connection, database_type);
        QString failure;
        const QString table = make_table(*connection, database_type, QStringLiteral("id INTEGER PRIMARY KEY"), failure);
        QVERIFY2(!table.isEmpty(), qPrintable(failure));

        RUN_OK(first, *connection, QStringLiteral("INSERT INTO %1 VALUES (1)").arg(table));
        const Outcome duplicate = run(*connection, QStringLiteral("INSERT INTO %1 VALUES (1)").arg(table));
        QVERIFY(duplicate.failed);
        QCOMPARE(code_text(duplicate.code), code);

        const Outcome next = run(*connection, QStringLiteral("SELECT id FROM %1").arg(table));
        if (refused_until_rollback.isEmpty()) {
            QVERIFY2(!next.failed, qPrintable(next.error));
            QCOMPARE(rows_text(next.rows), QStringLiteral("[[\"1\"]]"));
        } else {
            QVERIFY(next.failed);
            QCOMPARE(next.code.sqlstate, refused_until_rollback);
        }
        RUN_OK(rollback, *connection, QStringLiteral("ROLLBACK"));
        RUN_OK(emptied, *connection, QStringLiteral("SELECT count(*) FROM %1").arg(table));
        // MySQL's server committed the single INSERT as it ended.
        QCOMPARE(rows_text(emptied.rows),
                 database_type == MYSQL_TYPE ? QStringLiteral("[[\"1\"]]") : QStringLiteral("[[\"0\"]]"));
        RUN_OK(second, *connection, QStringLiteral("INSERT INTO %1 VALUES (2)").arg(table));
        connection->commit();
        connection->close();

        OPEN(reopened, database_type);
        RUN_OK(content, *reopened, QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(table));
        QCOMPARE(rows_text(content.rows),
                 database_type == MYSQL_TYPE ? QStringLiteral("[[\"1\"], [\"2\"]]") : QStringLiteral("[[\"2\"]]"));
    }

    void non_ascii_round_trip_data() { add_type_rows(); }

    void non_ascii_round_trip()
    {
        QFETCH(QString, database_type);
        const QString text = QStringLiteral("Grüße – Ελληνικά – 日本語 – 😀 – \u00A0");
        OPEN(connection, database_type);
        QString failure;
        const QString table = make_table(*connection, database_type, QStringLiteral("t VARCHAR(100)"), failure);
        QVERIFY2(!table.isEmpty(), qPrintable(failure));
        RUN_OK(inserted, *connection, QStringLiteral("INSERT INTO %1 VALUES ('%2')").arg(table, text));
        connection->commit();
        connection->close();

        OPEN(reopened, database_type);
        RUN_OK(selected, *reopened, QStringLiteral("SELECT t AS größe FROM %1").arg(table));
        QCOMPARE(*selected.columns, QStringList{QStringLiteral("größe")});
        QCOMPARE(rows_text(selected.rows), rows_text(QList<QStringList>{{text}}));
    }

    void bytes_column_data()
    {
        QTest::addColumn<QString>("database_type");
        QTest::addColumn<QString>("column_type");
        QTest::addColumn<QString>("literal");
        QTest::newRow("sqlite") << SQLITE_TYPE << "BLOB"
                                << "X'00FFE29C93'";
        QTest::newRow("postgres") << POSTGRES_TYPE << "BYTEA"
                                  << "'\\x00ffe29c93'";
        QTest::newRow("mysql/blob") << MYSQL_TYPE << "BLOB"
                                    << "X'00FFE29C93'";
        QTest::newRow("mysql/varbinary") << MYSQL_TYPE << "VARBINARY(10)"
                                         << "X'00FFE29C93'";
        QTest::newRow("mysql/binary") << MYSQL_TYPE << "BINARY(5)"
                                      << "X'00FFE29C93'";
    }

    void bytes_column()
    {
        QFETCH(QString, database_type);
        QFETCH(QString, column_type);
        QFETCH(QString, literal);
        OPEN(connection, database_type);
        QString failure;
        const QString table = make_table(*connection, database_type, QStringLiteral("b %1").arg(column_type), failure);
        QVERIFY2(!table.isEmpty(), qPrintable(failure));
        RUN_OK(inserted, *connection, QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table, literal));
        RUN_OK(selected, *connection, QStringLiteral("SELECT b FROM %1").arg(table));
        QCOMPARE(rows_text(selected.rows), QStringLiteral("[[\"X'00FFE29C93'\"]]"));
    }

    void sqlite_missing_file_is_created_empty()
    {
        const QString path = QDir(folder->path()).filePath(QStringLiteral("new.db"));
        QVERIFY(!QFile::exists(path));
        open_sqlite(path)->close();
        QVERIFY(QFile::exists(path));
        QCOMPARE(QFileInfo(path).size(), qint64(0));

        // An empty file is an empty database.
        auto connection = open_sqlite(path);
        RUN_OK(created, *connection, QStringLiteral("CREATE TABLE t (x INTEGER)"));
        connection->commit();
        RUN_OK(tables, *connection, QStringLiteral("SELECT name FROM sqlite_master"));
        QCOMPARE(rows_text(tables.rows), QStringLiteral("[[\"t\"]]"));
    }

    void sqlite_file_without_a_database()
    {
        const QString path = QDir(folder->path()).filePath(QStringLiteral("notes.txt"));
        QByteArray content;
        for (int i = 0; i < 40; ++i)
            content += "These are notes, not a database.\n";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        auto connection = open_sqlite(path);
        const Outcome first = run(*connection, QStringLiteral("CREATE TABLE t (x INTEGER)"));
        QVERIFY(first.failed);
        QCOMPARE(first.error, QStringLiteral("file is not a database"));
        connection->close();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }

    void sqlite_empty_name_is_a_private_temporary_database()
    {
        auto connection = open_sqlite(QString());
        RUN_OK(created, *connection, QStringLiteral("CREATE TABLE private_t (x INTEGER)"));
        RUN_OK(inserted, *connection, QStringLiteral("INSERT INTO private_t VALUES (1)"));
        connection->commit();
        RUN_OK(seen, *connection, QStringLiteral("SELECT x FROM private_t"));
        QCOMPARE(rows_text(seen.rows), QStringLiteral("[[\"1\"]]"));

        auto other = open_sqlite(QString());
        const Outcome elsewhere = run(*other, QStringLiteral("SELECT x FROM private_t"));
        QVERIFY(elsewhere.failed);
        QCOMPARE(elsewhere.error, QStringLiteral("no such table: private_t"));
    }

    // The user's own transaction statements, and VACUUM, which SQLite refuses inside one.
    void sqlite_statements_the_user_types_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<QStringList>>("durable_without_commit");
        QTest::newRow("begin and commit") << "BEGIN; INSERT INTO t VALUES (1); COMMIT" << QList<QStringList>{{"1"}};
        QTest::newRow("begin and rollback") << "BEGIN; INSERT INTO t VALUES (1); ROLLBACK" << QList<QStringList>{};
        QTest::newRow("rollback of an implicit transaction")
            << "INSERT INTO t VALUES (1); ROLLBACK" << QList<QStringList>{};
        QTest::newRow("commit of an implicit transaction")
            << "INSERT INTO t VALUES (1); COMMIT" << QList<QStringList>{{"1"}};
        QTest::newRow("vacuum") << "VACUUM" << QList<QStringList>{};
        QTest::newRow("journal mode") << "PRAGMA journal_mode = WAL" << QList<QStringList>{};
    }

    void sqlite_statements_the_user_types()
    {
        QFETCH(QString, script);
        QFETCH(QList<QStringList>, durable_without_commit);
        {
            auto connection = open_sqlite(sqlite_file());
            RUN_OK(created, *connection, QStringLiteral("CREATE TABLE t (x INTEGER)"));
            connection->commit();
            RUN_OK(typed, *connection, script);
            connection->close();
        }
        auto connection = open_sqlite(sqlite_file());
        RUN_OK(content, *connection, QStringLiteral("SELECT x FROM t"));
        QCOMPARE(rows_text(content.rows), rows_text(durable_without_commit));
    }

    // The libpq default would print every notice (a redundant BEGIN, RAISE NOTICE) on the console.
    void postgres_notices_stay_off_the_console()
    {
        OPEN(connection, POSTGRES_TYPE);
        QTemporaryFile capture;
        QVERIFY(capture.open());
        const int saved = dup(STDERR_FILENO);
        QVERIFY(saved >= 0);
        dup2(capture.handle(), STDERR_FILENO);
        const Outcome notice = run(
            *connection,
            QStringLiteral("DO $$ BEGIN RAISE NOTICE 'grellnor notice'; RAISE WARNING 'grellnor warning'; END $$"));
        const Outcome begin = run(*connection, QStringLiteral("BEGIN"));
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        ::close(saved);
        QVERIFY2(!notice.failed, qPrintable(notice.error));
        QVERIFY2(!begin.failed, qPrintable(begin.error));
        QVERIFY(capture.seek(0));
        QCOMPARE(capture.readAll(), QByteArray());
    }

    // VACUUM, CREATE DATABASE and their kind refuse to run in a transaction block. When nothing is
    // pending they run, sent once and durable at once as the server makes them, and the connection
    // goes on as before; inside a text of several statements, or with changes pending, the
    // server's refusal is the answer, and nothing is sent twice.
    void postgres_statements_that_refuse_transaction_blocks_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("pending_first");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("vacuum") << "VACUUM {t}" << false << "";
        QTest::newRow("comment, lower case, semicolon") << "/* tidy */ vacuum {t};  -- done" << false << "";
        QTest::newRow("nested comment before") << "/* a /* b */ c */\nVACUUM ANALYZE {t}" << false << "";
        QTest::newRow("create database") << "CREATE DATABASE {t}_db" << false << "";
        QTest::newRow("index built concurrently")
            << "CREATE UNIQUE INDEX CONCURRENTLY {t}_i ON {t} (id)" << false << "";
        QTest::newRow("after another statement") << "SELECT 'a;b', $$;$$; VACUUM {t}" << false << ACTIVE_TRANSACTION;
        QTest::newRow("with a change pending") << "VACUUM {t}" << true << ACTIVE_TRANSACTION;
    }

    void postgres_statements_that_refuse_transaction_blocks()
    {
        QFETCH(QString, statement);
        QFETCH(bool, pending_first);
        QFETCH(QString, refusal);
        OPEN(connection, POSTGRES_TYPE);
        QString failure;
        const QString table = make_table(*connection, POSTGRES_TYPE, QStringLiteral("id INTEGER"), failure);
        QVERIFY2(!table.isEmpty(), qPrintable(failure));
        if (pending_first) {
            RUN_OK(pending, *connection, QStringLiteral("INSERT INTO %1 VALUES (1) RETURNING id").arg(table));
        }
        const Outcome outcome = run(*connection, QString(statement).replace(QLatin1String("{t}"), table));
        if (statement.contains(QLatin1String("{t}_db")))
            run_admin_statements(POSTGRES_TYPE, {QStringLiteral("DROP DATABASE IF EXISTS %1_db").arg(table)});
        if (refusal.isEmpty()) {
            QVERIFY2(!outcome.failed, qPrintable(outcome.error));
            QVERIFY(!outcome.columns);
        } else {
            QVERIFY(outcome.failed);
            QCOMPARE(outcome.code.sqlstate, refusal);
            if (pending_first) {
                RUN_OK(rollback, *connection, QStringLiteral("ROLLBACK"));
            }
        }

        // Still transactional afterwards: an uncommitted insert is lost with the connection.
        RUN_OK(inserted, *connection, QStringLiteral("INSERT INTO %1 VALUES (2)").arg(table));
        connection->close();
        OPEN(reopened, POSTGRES_TYPE);
        RUN_OK(content, *reopened, QStringLiteral("SELECT count(*) FROM ") + table);
        QCOMPARE(rows_text(content.rows), QStringLiteral("[[\"0\"]]"));
    }

    // A COMMIT typed into a transaction that a failed statement aborted is answered by the server
    // with a rollback; that is a failure, whether the text or the connection commits.
    void postgres_commit_of_an_aborted_transaction_fails_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("COMMIT typed as a statement") << true;
        QTest::newRow("commit of the connection") << false;
    }

    void postgres_commit_of_an_aborted_transaction_fails()
    {
        QFETCH(bool, typed);
        OPEN(connection, POSTGRES_TYPE);
        QString failure;
        const QString table = make_table(*connection, POSTGRES_TYPE, QStringLiteral("id INTEGER"), failure);
        QVERIFY2(!table.isEmpty(), qPrintable(failure));
        RUN_OK(pending, *connection, QStringLiteral("INSERT INTO %1 VALUES (1) RETURNING id").arg(table));
        QVERIFY(run(*connection, QStringLiteral("SELECT 1/0")).failed);

        QString message;
        if (typed) {
            const Outcome commit = run(*connection, QStringLiteral("COMMIT"));
            QVERIFY(commit.failed);
            message = commit.error;
        } else {
            try {
                connection->commit();
                QFAIL("the commit reported success");
            } catch (const DatabaseError &error) {
                message = error.message();
            }
        }
        QVERIFY2(message.contains(QLatin1String("rolled the transaction back")), qPrintable(message));
        // The transaction is over: the next statement runs, and the insert is gone.
        RUN_OK(content, *connection, QStringLiteral("SELECT count(*) FROM ") + table);
        QCOMPARE(rows_text(content.rows), QStringLiteral("[[\"0\"]]"));
        // A ROLLBACK typed into an aborted transaction is what it says.
        RUN_OK(again, *connection, QStringLiteral("INSERT INTO %1 VALUES (2) RETURNING id").arg(table));
        QVERIFY(run(*connection, QStringLiteral("SELECT 1/0")).failed);
        RUN_OK(rollback, *connection, QStringLiteral("ROLLBACK"));
    }

    // A query holds no transaction after its text: another session's new rows show in the next
    // query (MariaDB reads from a snapshot for as long as a transaction lasts), and its ALTER TABLE
    // does not wait for this one. A write keeps its transaction for the commit rule.
    void a_query_holds_no_transaction_data() { add_type_rows(); }

    void a_query_holds_no_transaction()
    {
        QFETCH(QString, database_type);
        OPEN(connection, database_type);
        QString failure;
        const QString table = make_table(*connection, database_type, QStringLiteral("id INTEGER"), failure);
        QVERIFY2(!table.isEmpty(), qPrintable(failure));
        RUN_OK(first_look, *connection, QStringLiteral("SELECT * FROM %1 LIMIT 1000").arg(table));
        QCOMPARE(rows_text(first_look.rows), QStringLiteral("[]"));

        OPEN(other, database_type);
        // A lock that is still held makes the ALTER fail after a while instead of waiting forever.
        const QString lock_wait = database_type == POSTGRES_TYPE ? QStringLiteral("SET lock_timeout = '5s'")
            : database_type == MYSQL_TYPE                        ? QStringLiteral("SET SESSION lock_wait_timeout = 5")
                                                                 : QStringLiteral("SELECT 1");
        const QString elsewhere
            = run_committed(*other,
                            {lock_wait, QStringLiteral("INSERT INTO %1 VALUES (5)").arg(table),
                             QStringLiteral("ALTER TABLE %1 ADD COLUMN note VARCHAR(20)").arg(table)});
        QVERIFY2(elsewhere.isEmpty(), qPrintable(elsewhere));
        RUN_OK(second_look, *connection, QStringLiteral("SELECT * FROM %1 LIMIT 1000").arg(table));
        QCOMPARE(*second_look.columns, (QStringList{"id", "note"}));
        QCOMPARE(rows_text(second_look.rows), rows_text(QList<QStringList>{{"5", "None"}}));
    }

    // A hostile or misconfigured server must not be able to read the user's files through the
    // connection, so the client refuses LOAD DATA LOCAL outright.
    void mysql_refuses_local_files()
    {
        OPEN(connection, MYSQL_TYPE);
        RUN_OK(setting, *connection, QStringLiteral("SELECT @@local_infile"));
        QCOMPARE(rows_text(setting.rows), QStringLiteral("[[\"1\"]]"));
        QString failure;
        const QString table = make_table(*connection, MYSQL_TYPE, QStringLiteral("line VARCHAR(100)"), failure);
        QVERIFY2(!table.isEmpty(), qPrintable(failure));
        const QString path = QDir(folder->path()).filePath(QStringLiteral("secret.txt"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("secret line\n");
        }
        const Outcome load
            = run(*connection, QStringLiteral("LOAD DATA LOCAL INFILE '%1' INTO TABLE %2").arg(path, table));
        QVERIFY(load.failed);
        QVERIFY(!load.error.isEmpty());
        RUN_OK(content, *connection, QStringLiteral("SELECT count(*) FROM %1").arg(table));
        QCOMPARE(rows_text(content.rows), QStringLiteral("[[\"0\"]]"));
    }

    void closed_connection_and_cursor_refuse_politely_data() { add_type_rows(); }

    // Misuse must end in an error, never in a freed handle.
    void closed_connection_and_cursor_refuse_politely()
    {
        QFETCH(QString, database_type);
        OPEN(connection, database_type);
        auto cursor = connection->cursor();
        connection->close();
        QVERIFY_THROWS_EXCEPTION(DatabaseError, cursor->execute(QStringLiteral("SELECT 1")));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, connection->cursor());
        QVERIFY_THROWS_EXCEPTION(DatabaseError, connection->commit());
        connection->close();
    }
};

QTEST_GUILESS_MAIN(DatabaseConnectionTest)
#include "test_database_connection.moc"
