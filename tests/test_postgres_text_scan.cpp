// The PostgreSQL statement scan: where a text's statements begin and end as the server (and psql,
// for BEGIN ATOMIC bodies) sees them, and the answers the cursor takes from it: whether the text is
// one statement that must run outside a transaction block, one CALL or DO, or begins with a
// rollback.

#include "db/postgres/postgres_text_scan.h"
#include "support/reference_postgres_scan.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

// The statements' first tokens as one line, "VACUUM | SELECT ' ;", for readable failures.
QByteArray statements_text(const std::vector<QByteArrayList> &statements)
{
    QByteArrayList parts;
    for (const QByteArrayList &tokens : statements)
        parts.append(tokens.join(' '));
    return parts.join(" | ");
}

// A text of pieces that open and close every construct the scan knows, in random order, so
// that quotes, comments and dollar tags meet and overlap in every way.
QByteArray random_text(QRandomGenerator &random)
{
    static const QByteArrayList pieces
        = {"SELECT",   " ",      "\n",     "\r",       "\t",        "\v",   ";",       "'",   "''",     "\"",    "\"\"",
           "E'",       "e'",     "B'",     "X'",       "U&'",       "U&\"", "\\",      "\\'", "$$",     "$a$",   "$b$",
           "$1",       "a$",     "--",     "-- c\n",   "/*",        "*/",   "/**/",    "(",   ")",      "BEGIN", "END",
           "CASE",     "ATOMIC", "CREATE", "FUNCTION", "PROCEDURE", "OR",   "REPLACE", "f()", "VACUUM", "x",     "1",
           "\xc3\xa9", "*",      "/",      "-",        "&",         "U",    "E"};
    QByteArray text;
    const int count = int(random.bounded(1, 40));
    for (int i = 0; i < count; ++i)
        text += pieces[random.bounded(pieces.size())];
    return text;
}

} // namespace

class PostgresTextScanTest : public QObject
{
    Q_OBJECT

private slots:
    void statement_boundaries_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("standard_conforming_strings");
        QTest::addColumn<QByteArray>("statements");
        const auto row = [](const char *name, const char *text, const char *statements, bool conforming = true) {
            QTest::newRow(name) << QByteArray(text) << conforming << QByteArray(statements);
        };
        row("empty", "", "");
        row("blanks and semicolons", " \n\t;;\r\f;", "");
        row("comments alone", "-- a\n/* b */", "");
        row("one", "SELECT 1", "SELECT 1");
        row("two", "SELECT 1; vacuum", "SELECT 1 | VACUUM");
        row("empty statements between", ";;SELECT 1;;;SELECT 2;", "SELECT 1 | SELECT 2");
        row("semicolon in a string", "SELECT ';'; VACUUM", "SELECT ' | VACUUM");
        row("doubled quote", "SELECT 'it''s;'; VACUUM", "SELECT ' | VACUUM");
        row("backslash in a standard string", "SELECT 'a\\';'; VACUUM", "SELECT ' | '");
        row("backslash with conforming strings off", "SELECT 'a\\';'; VACUUM", "SELECT ' | VACUUM", false);
        row("escape string", "SELECT E'a\\';'; VACUUM", "SELECT ' | VACUUM");
        row("escape string in lower case", "SELECT e'\\\\'; VACUUM", "SELECT ' | VACUUM");
        row("a word ending in e is no prefix", "SELECT xe'\\';'; VACUUM", "SELECT XE ' | '");
        row("bit string ends at every quote", "SELECT B'1\\';'; VACUUM", "SELECT ' | '", false);
        row("unicode string takes no backslash", "SELECT U&'\\';'; VACUUM", "SELECT ' | '");
        row("unicode name", "SELECT U&\"a;\"; VACUUM", "SELECT \" | VACUUM");
        row("escape string continued on the next line", "SELECT E'a'\n'\\';'; VACUUM", "SELECT ' | VACUUM");
        row("continued after a line comment", "SELECT E'a' -- c\n  '\\';'; VACUUM", "SELECT ' | VACUUM");
        row("no continuation without a line end", "SELECT E'a' '\\';'; VACUUM", "SELECT ' ' | '");
        row("a block comment stops the continuation", "SELECT E'a' /* c */\n'\\';'; VACUUM", "SELECT ' ' | '");
        row("quoted name", "SELECT \"a;\"\"b\"; VACUUM", "SELECT \" | VACUUM");
        row("dollar quote", "DO $$BEGIN; END$$; VACUUM", "DO $ | VACUUM");
        row("tagged dollar quote holds other tags", "DO $body$ $$;$$ $a$; $body$; VACUUM", "DO $ | VACUUM");
        row("dollar tags differ", "DO $a$ ; $b$ ; $a$", "DO $");
        row("unterminated dollar quote", "DO $a$ ; VACUUM", "DO $");
        row("dollar inside a name is no quote", "SELECT a$$b; VACUUM", "SELECT A$$B | VACUUM");
        row("parameter is no tag", "SELECT $1; SELECT $2", "SELECT $ 1 | SELECT $ 2");
        row("tag with digits", "SELECT $a1$;$a1$; VACUUM", "SELECT $ | VACUUM");
        row("nested block comment", "/* a /* b */ ; */ VACUUM", "VACUUM");
        row("unterminated block comment", "SELECT 1; /* ; VACUUM", "SELECT 1");
        row("line comment", "SELECT 1 -- ; VACUUM\n", "SELECT 1");
        row("line comment ends at a carriage return", "SELECT 1 -- c\r; VACUUM", "SELECT 1 | VACUUM");
        row("comment inside an operator", "SELECT 1 +-- c\n; VACUUM", "SELECT 1 + | VACUUM");
        row("vertical tab is a character", "SELECT 1;\v", "SELECT 1 | \v");
        row("leading comments", "/* nightly */ -- tidy\n  VACUUM", "VACUUM");
        row("begin atomic body",
            "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END; VACUUM",
            "CREATE FUNCTION F ( ) RETURNS INT LANGUAGE SQL BEGIN ATOMIC SELECT 1 ; SELECT 2 ; END | VACUUM");
        row("case inside a begin atomic body",
            "create or replace procedure p() begin atomic select case when true then 1 end; end; vacuum",
            "CREATE OR REPLACE PROCEDURE P ( ) BEGIN ATOMIC SELECT CASE WHEN TRUE THEN 1 END ; END | VACUUM");
        row("begin in parentheses", "CREATE FUNCTION f(begin int) RETURNS int RETURN 1; VACUUM",
            "CREATE FUNCTION F ( BEGIN INT ) RETURNS INT RETURN 1 | VACUUM");
        row("begin outside a routine", "BEGIN; VACUUM; END", "BEGIN | VACUUM | END");
        row("unfinished begin atomic body", "CREATE PROCEDURE p() BEGIN ATOMIC SELECT 1; VACUUM",
            "CREATE PROCEDURE P ( ) BEGIN ATOMIC SELECT 1 ; VACUUM");
        row("semicolon in parentheses", "SELECT (1; 2); VACUUM", "SELECT ( 1 ; 2 ) | VACUUM");
        row("multi-byte name", "SELECT \xc3\xa9$$; VACUUM", "SELECT \xc3\xa9$$ | VACUUM");
    }

    void statement_boundaries()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, standard_conforming_strings);
        QFETCH(QByteArray, statements);
        const PostgresTextScan scan(text, standard_conforming_strings);
        QCOMPARE(statements_text(scan.statement_tokens()), statements);
        QCOMPARE(scan.statement_count(), statements.isEmpty() ? 0 : statements.count(" | ") + 1);
    }

    // A long statement keeps only its first tokens; a rule looking for words far into it sees none.
    void long_statement_keeps_its_first_tokens()
    {
        QByteArray text = "INSERT INTO t VALUES (1)";
        for (int i = 0; i < 1000; ++i)
            text += ", (1)";
        const PostgresTextScan scan(text + "; VACUUM");
        QCOMPARE(scan.statement_tokens().size(), std::size_t(2));
        QCOMPARE(scan.statement_tokens().front().size(), 32);
        QCOMPARE(scan.statement_tokens().back(), QByteArrayList{"VACUUM"});
    }

    // A script keeps only its first statements' tokens, and counts all of them.
    void long_script_keeps_its_first_statements()
    {
        QByteArray text = "VACUUM";
        for (int i = 0; i < 1000; ++i)
            text += "; INSERT INTO t VALUES (1)";
        const PostgresTextScan scan(text);
        QCOMPARE(scan.statement_count(), 1001);
        QCOMPARE(qsizetype(scan.statement_tokens().size()), PostgresTextScan::KEPT_STATEMENTS);
        QCOMPARE(scan.statement_tokens().front(), QByteArrayList{"VACUUM"});
        QVERIFY(!scan.runs_only_outside_transaction_block());
    }

    // Each PreventInTransactionBlock call of PostgreSQL 15 and the conditions it is made under,
    // with the near misses that run in a block.
    void runs_only_outside_transaction_block_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("outside");
        const auto row = [](const char *text, bool outside) { QTest::newRow(text) << QByteArray(text) << outside; };
        row("VACUUM", true);
        row("vacuum full analyze t", true);
        row("VACUUM (VERBOSE, ANALYZE) t;", true);
        row("-- tidy up\n/* nightly */ VACUUM;", true);
        row("CLUSTER", true);
        row("CLUSTER VERBOSE t USING t_i", true);
        row("REINDEX TABLE t", true);
        row("REINDEX (CONCURRENTLY) INDEX i", true);
        row("REINDEX SYSTEM d", true);
        row("reindex database d", true);
        row("CREATE DATABASE d", true);
        row("create database \"D b\" TEMPLATE template0", true);
        row("DROP DATABASE IF EXISTS d WITH (FORCE)", true);
        row("CREATE TABLESPACE ts LOCATION '/srv/ts'", true);
        row("DROP TABLESPACE IF EXISTS ts", true);
        row("ALTER DATABASE d SET TABLESPACE ts", true);
        row("ALTER DATABASE \"d\" WITH TABLESPACE = ts", true);
        row("ALTER DATABASE d TABLESPACE ts", true);
        row("ALTER SYSTEM SET work_mem = '8MB'", true);
        row("alter system reset all", true);
        row("CREATE INDEX CONCURRENTLY i ON t (a)", true);
        row("CREATE UNIQUE INDEX CONCURRENTLY ON t (a)", true);
        row("DROP INDEX CONCURRENTLY IF EXISTS i", true);
        row("ALTER TABLE p DETACH PARTITION c CONCURRENTLY", true);
        row("alter table if exists only s.p detach partition s.\"c\" concurrently;", true);
        row("CREATE SUBSCRIPTION s CONNECTION 'dbname=d' PUBLICATION p", true);
        row("DROP SUBSCRIPTION IF EXISTS s", true);
        row("ALTER SUBSCRIPTION s REFRESH PUBLICATION WITH (copy_data = false)", true);
        row("ALTER SUBSCRIPTION s SET PUBLICATION p", true);
        row("ALTER SUBSCRIPTION s ADD PUBLICATION q", true);
        row("ALTER SUBSCRIPTION s DROP PUBLICATION q", true);
        row("COMMIT PREPARED 'x'", true);
        row("ROLLBACK PREPARED 'x'", true);
        row("DISCARD ALL", true);
        row("ALTER TYPE mood ADD VALUE 'calm'", true);
        row("ALTER TYPE s.mood ADD VALUE IF NOT EXISTS 'calm' BEFORE 'sad'", true);

        row("ANALYZE", false);
        row("ANALYZE VERBOSE t", false);
        row("CREATE INDEX i ON t (a)", false);
        row("CREATE INDEX concurrently_i ON t (a)", false);
        row("CREATE TABLE vacuum_log (a int)", false);
        row("DROP INDEX i", false);
        row("DROP TABLE database", false);
        row("ALTER DATABASE d RENAME TO e", false);
        row("ALTER DATABASE d SET work_mem = '8MB'", false);
        row("ALTER DATABASE d SET default_tablespace = ts", false);
        row("ALTER TABLESPACE ts RENAME TO u", false);
        row("ALTER TABLE p DETACH PARTITION c", false);
        row("ALTER TABLE p DETACH PARTITION c FINALIZE", false);
        row("ALTER TABLE p DETACH PARTITION \"concurrently\"", false);
        row("ALTER TABLE p ATTACH PARTITION c FOR VALUES IN (1)", false);
        row("ALTER SUBSCRIPTION s DISABLE", false);
        row("ALTER SUBSCRIPTION s OWNER TO u", false);
        row("COMMIT", false);
        row("PREPARE TRANSACTION 'x'", false);
        row("DISCARD PLANS", false);
        row("DISCARD TEMP", false);
        row("ALTER TYPE mood RENAME VALUE 'sad' TO 'blue'", false);
        row("ALTER TYPE pair ADD ATTRIBUTE c int", false);
        row("VACUUM; VACUUM", false);
        row("VACUUM; SELECT 1", false);
        row("SELECT 1 -- \n; VACUUM", false);
        row("SELECT 'VACUUM'", false);
        row("-- VACUUM\nSELECT 1", false);
        row("/* VACUUM */ SELECT 1", false);
        row("SELECT $$;VACUUM$$", false);
    }

    void runs_only_outside_transaction_block()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, outside);
        QCOMPARE(PostgresTextScan(text).runs_only_outside_transaction_block(), outside);
    }

    void call_do_and_rollback_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("call");
        QTest::addColumn<bool>("do_block");
        QTest::addColumn<bool>("rollback");
        QTest::newRow("call") << QByteArray("CALL p()") << true << false << false;
        QTest::newRow("call with comment and semicolon")
            << QByteArray("/* c */ call p(1); -- x") << true << false << false;
        QTest::newRow("two calls") << QByteArray("CALL p(); CALL q()") << false << false << false;
        QTest::newRow("call in a string") << QByteArray("SELECT 'CALL p()'") << false << false << false;
        QTest::newRow("do") << QByteArray("DO $$BEGIN COMMIT; END$$") << false << true << false;
        QTest::newRow("do with language")
            << QByteArray("do language plpgsql $x$ begin end $x$;") << false << true << false;
        QTest::newRow("do then select") << QByteArray("DO 'BEGIN END'; SELECT 1") << false << false << false;
        QTest::newRow("rollback") << QByteArray("ROLLBACK") << false << false << true;
        QTest::newRow("abort") << QByteArray("abort") << false << false << true;
        QTest::newRow("rollback to savepoint, then more")
            << QByteArray("ROLLBACK TO SAVEPOINT s; SELECT 1") << false << false << true;
        QTest::newRow("comment before rollback") << QByteArray("-- undo\nROLLBACK") << false << false << true;
        QTest::newRow("rollback second") << QByteArray("SELECT 1; ROLLBACK") << false << false << false;
        QTest::newRow("commit") << QByteArray("COMMIT") << false << false << false;
        QTest::newRow("nothing") << QByteArray("-- nothing") << false << false << false;
    }

    void call_do_and_rollback()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, call);
        QFETCH(bool, do_block);
        QFETCH(bool, rollback);
        const PostgresTextScan scan(text);
        QCOMPARE(scan.is_one_call(), call);
        QCOMPARE(scan.is_one_do(), do_block);
        QCOMPARE(scan.starts_with_rollback(), rollback);
    }

    // The scan and the plain reference (the fuzzer's oracle) agree on texts where every
    // construct meets every other; a fixed seed makes a failure repeatable.
    void agrees_with_the_reference_on_random_texts()
    {
        QRandomGenerator random(20270102);
        for (int i = 0; i < 20000; ++i) {
            const QByteArray text = random_text(random);
            const bool conforming = random.bounded(4) != 0;
            std::vector<QByteArrayList> reference = reference_postgres_statements(text, conforming);
            const qsizetype count = qsizetype(reference.size());
            reference.resize(std::min(reference.size(), std::size_t(PostgresTextScan::KEPT_STATEMENTS)));
            const PostgresTextScan scan(text, conforming);
            const auto expected = QByteArray::number(count) + ": " + statements_text(reference);
            const auto actual
                = QByteArray::number(scan.statement_count()) + ": " + statements_text(scan.statement_tokens());
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("text %1 (conforming %2): scan %3, reference %4")
                                     .arg(QString::fromLatin1(text.toPercentEncoding()))
                                     .arg(conforming)
                                     .arg(QString::fromLatin1(actual.toPercentEncoding()),
                                          QString::fromLatin1(expected.toPercentEncoding()))));
        }
    }
};

QTEST_GUILESS_MAIN(PostgresTextScanTest)
#include "test_postgres_text_scan.moc"
