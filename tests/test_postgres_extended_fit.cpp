// Which texts the PostgreSQL cursor may send as one extended-protocol query: one statement, no
// parameter reference, no backslash in a plain string, nothing naming the portals or the settings
// view, and no COPY, which goes its own way. A wrong yes turns psql's answer into a protocol error
// ("cannot insert multiple commands into a prepared statement", "there is no parameter $1"); a
// wrong no only costs round trips, so every doubtful case must answer no.

#include "db/postgres/postgres_extended_fit.h"

#include <QByteArray>
#include <QTest>

class PostgresExtendedFitTest : public QObject
{
    Q_OBJECT

private slots:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("fits");
        QTest::addColumn<bool>("one_copy");
        const auto row = [](const char *name, const QByteArray &text, bool fits, bool one_copy = false) {
            QTest::newRow(name) << text << fits << one_copy;
        };
        row("one statement", "SELECT 1", true);
        row("one statement and its semicolons", ";; SELECT 1 ;;", true);
        row("comments around one statement", "-- first\n/* a /* nested */ b */ SELECT 1; -- done", true);
        row("a semicolon inside a string", "SELECT 'a;b'", true);
        row("a semicolon inside a quoted name", "SELECT 1 AS \"a;b\"", true);
        row("a semicolon inside a dollar quote", "SELECT $x$a;b$x$", true);
        row("a semicolon inside a nested comment", "SELECT /* a /* ; */ ; */ 1", true);
        row("a semicolon after a line comment's carriage return", "SELECT 1 -- c\r; SELECT 2", false);
        row("two statements", "SELECT 1; SELECT 2", false);
        row("a second statement far behind", "SELECT 1;" + QByteArray(100000, ' ') + "SELECT 2", false);
        row("nothing but comments", "-- nothing\n/* here */", false);
        row("empty", "", false);
        row("a parameter", "SELECT $1", false);
        row("a parameter inside a string is text", "SELECT '$1'", true);
        row("a dollar inside a name is no parameter", "SELECT a$1 FROM t", true);
        row("a backslash in a plain string", "SELECT 'a\\'", false);
        row("a backslash in an escape string", "SELECT E'a\\'b'", true);
        row("a backslash in a lower-case escape string", "SELECT e'a\\'b'", true);
        row("a word ending in e before a string", "SELECT type'a\\'", false);
        row("the portals view", "SELECT * FROM PG_Cursors", false);
        row("the settings view", "UPDATE pg_settings SET setting = 'on' WHERE name = 'x'", false);
        row("the portals view in a second statement", "SELECT 1; SELECT * FROM pg_cursors", false);
        row("one COPY", "copy t FROM STDIN", false, true);
        row("one COPY behind a comment", "/* load */ COPY t TO STDOUT", false, true);
        row("a COPY behind another statement", "SELECT 1; COPY t TO STDOUT", false, false);
    }

    void answers()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, fits);
        QFETCH(bool, one_copy);
        const PostgresExtendedFit fit(text);
        QCOMPARE(fit.fits(), fits);
        QCOMPARE(fit.is_one_copy(), one_copy);
    }
};

QTEST_GUILESS_MAIN(PostgresExtendedFitTest)
#include "test_postgres_extended_fit.moc"
