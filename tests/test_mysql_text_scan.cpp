// The MariaDB statement scan: the statements the server will split a text into and what each
// answers with (one result, an empty status for a statement of comments, a CALL's result sets and
// its closing status), and the three flags the cursor reads: a possible compound body, a locking
// read, and a way past a savepoint.

#include "db/mysql/mysql_text_scan.h"
#include "support/reference_mysql_scan.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QRandomGenerator>
#include <QTest>

namespace {

// One letter per statement: S a statement, # comments alone, C a CALL.
QByteArray kinds_text(const std::vector<MysqlStatementKind> &kinds)
{
    QByteArray letters;
    for (const MysqlStatementKind kind : kinds)
        letters += kind == MysqlStatementKind::Code ? 'S' : kind == MysqlStatementKind::Call ? 'C' : '#';
    return letters;
}

// The whole answer as one line, "S#C compound locking savepoints", for readable failures.
QByteArray scan_text(const MysqlTextScan &scan)
{
    QByteArray text = kinds_text(scan.kinds);
    if (scan.may_hold_compound)
        text += " compound";
    if (scan.locking_read)
        text += " locking";
    if (scan.may_pass_savepoints)
        text += " savepoints";
    return text;
}

QByteArray random_text(QRandomGenerator &random)
{
    static const QByteArrayList pieces
        = {"SELECT",   " ",       "\n",   "\t",     "\v",      ";",         "'",     "''",        "\"",
           "\"\"",     "`",       "``",   "\\",     "\\'",     "#",         "# c\n", "--",        "-- ",
           "--\t",     "--\x01",  "\x7f", "/*",     "*/",      "/*!",       "/*M!",  "/*!50001 ", "=",
           "@",        "(",       ")",    "CREATE", "DEFINER", "PROCEDURE", "BEGIN", "NOT",       "ATOMIC",
           "END",      "IF",      "CALL", "FOR",    "UPDATE",  "SHARE",     "LOCK",  "IN",        "MODE",
           "ROLLBACK", "RELEASE", "p()",  "x",      "1",       "\xc3\xa9",  "for",   "lock"};
    QByteArray text;
    const int count = int(random.bounded(1, 40));
    for (int i = 0; i < count; ++i)
        text += pieces[random.bounded(pieces.size())];
    return text;
}

} // namespace

class MysqlTextScanTest : public QObject
{
    Q_OBJECT

private slots:
    void scan_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("backslash_escapes");
        const auto row = [](const char *name, const char *text, const char *answer, bool escapes = true) {
            QTest::newRow(name) << QByteArray(text) << QByteArray(answer) << escapes;
        };
        row("empty", "", "");
        row("blanks and semicolons", " \n;\t;", "");
        row("one", "SELECT 1", "S");
        row("trailing semicolon and blanks", "SELECT 1;  \n", "S");
        row("two", "SELECT 1; SELECT 2", "SS");
        row("comment after the last statement", "SELECT 1; -- done", "S#");
        row("hash comment after", "SELECT 1;# done", "S#");
        row("comment before a statement is part of it", "-- first\nSELECT 1", "S");
        row("comments alone", "/* a */ # b", "#");
        row("dashes without a blank are code", "SELECT 1;--x", "SS");
        row("dashes at the very end", "SELECT 1;--", "S#");
        row("dashes before a tab", "SELECT 1;--\tx", "S#");
        row("dashes before a control character", "SELECT 1;--\x01x", "S#");
        row("dashes before delete", "SELECT 1;--\x7f", "S#");
        row("dashes before a letter beyond ASCII", "SELECT 1;--\xc3\xa9", "SS");
        row("semicolon in a string", "SELECT ';'; SELECT 2", "SS");
        row("backslash hides a quote", "SELECT 'a\\';'; SELECT 2", "SS");
        row("no backslash escapes", "SELECT 'a\\';'; SELECT 2", "SS", false);
        row("no backslash escapes, rollback seen", "SELECT 'a\\'; ROLLBACK; SELECT '", "SSS savepoints", false);
        row("backslash escapes hide the rollback", "SELECT 'a\\'; ROLLBACK; SELECT '", "S", true);
        row("no backslash escapes in a double-quoted string", "SELECT \"a\\\"; SELECT 1 FOR UPDATE; \"", "SSS locking",
            false);
        row("doubled quote", "SELECT 'it''s;'", "S");
        row("double-quoted string", "SELECT \"a\\\";\"", "S");
        row("backquoted name takes no backslash", "SELECT `a\\`; SELECT 2", "SS");
        row("doubled backquote", "SELECT `a``;b`", "S");
        row("block comment does not nest", "/* a /* b */ SELECT 1; */", "SS");
        row("unterminated comment", "SELECT 1; /* ; SELECT 2", "S#");
        row("executable comment is code", "/*!40101 SET @x = 1 */;", "S");
        row("versioned executable comment", "/*M!100100 SELECT 1 */", "S");
        row("call", "CALL p()", "C savepoints");
        row("call among others", "SELECT 1; call p(); SELECT 2", "SCS savepoints");
        row("call in a string", "SELECT 'CALL p()'", "S");
        row("begin not atomic", "BEGIN NOT ATOMIC SELECT 1; SELECT 2; END", "SSS compound");
        row("create procedure", "CREATE PROCEDURE p() BEGIN SELECT 1; END", "SS compound");
        row("create with a definer", "CREATE DEFINER=`root`@`localhost` PROCEDURE p() BEGIN SELECT 1; END",
            "SS compound");
        row("create or replace function",
            "CREATE OR REPLACE DEFINER = 'a'@'%' FUNCTION f() RETURNS INT BEGIN RETURN 1; END", "SS compound");
        row("create trigger", "CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN SET @a = 1; END", "SS compound");
        row("if block", "IF 1 THEN SELECT 1; END IF", "SS compound");
        row("for loop", "FOR i IN 1..3 DO SELECT i; END FOR", "SS compound");
        row("create table is no compound", "CREATE TABLE procedure_log (a INT)", "S");
        row("procedure word after a bracket", "CREATE TABLE t (procedure INT)", "S");
        row("delimiter is a word for the server", "DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//", "SS");
        row("for update", "SELECT * FROM t FOR UPDATE", "S locking");
        row("for share in lower case", "select * from t for share", "S locking");
        row("lock in share mode", "SELECT * FROM t LOCK IN SHARE MODE", "S locking");
        row("comment between the words", "SELECT * FROM t FOR /* x */ UPDATE", "S locking");
        row("string between the words", "SELECT * FROM t FOR 'x' UPDATE", "S");
        row("for update in a string", "SELECT 'FOR UPDATE'", "S");
        row("for update in a comment", "SELECT 1 -- FOR UPDATE", "S");
        row("for update across statements", "SELECT 1 FOR; UPDATE t SET a = 1", "SS");
        row("rollback", "ROLLBACK", "S savepoints");
        row("release savepoint", "RELEASE SAVEPOINT s", "S savepoints");
        row("rollback in a backquoted name", "SELECT `rollback`", "S");
    }

    void scan()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, answer);
        QFETCH(bool, backslash_escapes);
        QCOMPARE(scan_text(scan_mysql_text(text, backslash_escapes)), answer);
    }

    // The scan and the plain reference (the fuzzer's oracle) agree on texts where every
    // construct meets every other; a fixed seed makes a failure repeatable.
    void agrees_with_the_reference_on_random_texts()
    {
        QRandomGenerator random(20270102);
        for (int i = 0; i < 20000; ++i) {
            const QByteArray text = random_text(random);
            const bool escapes = random.bounded(4) != 0;
            const QByteArray expected = scan_text(reference_mysql_scan(text, escapes));
            const QByteArray actual = scan_text(scan_mysql_text(text, escapes));
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("text %1: scan %2, reference %3")
                                     .arg(QString::fromLatin1(text.toPercentEncoding()), QString::fromLatin1(actual),
                                          QString::fromLatin1(expected))));
        }
    }
};

QTEST_GUILESS_MAIN(MysqlTextScanTest)
#include "test_mysql_text_scan.moc"
