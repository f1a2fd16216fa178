// The editor's text reaches the database character for character: what the user sees in a
// string literal is what the database stores, on all three database types, whether the text was
// set, typed or pasted.

#include "db/database_type.h"
#include "support/grid_text.h"
#include "support/scratch_database.h"
#include "support/window_under_test.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextEdit>

namespace {

const QString PROFILE = QStringLiteral("editor text");

// The database's own hex of a value's UTF-8 bytes, so nothing of the program's cell text stands
// between the stored value and the check.
QString utf8_hex_of(const QString &database_type, const QString &expression)
{
    if (database_type == POSTGRES_TYPE)
        return QStringLiteral("SELECT upper(encode(convert_to(%1, 'UTF8'), 'hex'))").arg(expression);
    return QStringLiteral("SELECT hex(%1)").arg(expression);
}

QString text_column_type(const QString &database_type)
{
    // The scratch databases on MariaDB take the server's default character set, which is not Unicode.
    return database_type == MYSQL_TYPE ? QStringLiteral("VARCHAR(40) CHARACTER SET utf8mb4")
                                       : QStringLiteral("VARCHAR(40)");
}

QString success(const QString &text)
{
    return QStringLiteral("information | Success | ") + text;
}

} // namespace

class TestWindowEditorText : public QObject
{
    Q_OBJECT

private slots:
    void literal_kept_data();
    void literal_kept();
    void typed_line_breaks_data();
    void typed_line_breaks();
};

void TestWindowEditorText::literal_kept_data()
{
    QTest::addColumn<QString>("database_type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("utf8_hex");
    for (const QString &type : {SQLITE_TYPE, POSTGRES_TYPE, MYSQL_TYPE}) {
        QTest::addRow("%s: no-break space", qPrintable(type))
            << type << QStringLiteral("price:\u00A0100") << QStringLiteral("70726963653AC2A0313030");
        QTest::addRow("%s: line separator", qPrintable(type))
            << type << QStringLiteral("a\u2028b") << QStringLiteral("61E280A862");
        QTest::addRow("%s: paragraph separator typed into the text", qPrintable(type))
            << type << QStringLiteral("a\u2029b") << QStringLiteral("610A62");
        QTest::addRow("%s: line end inside the literal", qPrintable(type))
            << type << QStringLiteral("a\nb") << QStringLiteral("610A62");
        QTest::addRow("%s: no-break space at the end of the literal", qPrintable(type))
            << type << QStringLiteral("x\u00A0") << QStringLiteral("78C2A0");
    }
}

// A no-break space and a line separator inside a literal are stored as they stand; a line end in
// the editor (a new block of its document, whatever made it) arrives as a line feed.
void TestWindowEditorText::literal_kept()
{
    QFETCH(QString, database_type);
    QFETCH(QString, value);
    QFETCH(QString, utf8_hex);
    const ScratchDatabase db(database_type);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    const QString seeded = db.run({QStringLiteral("CREATE TABLE t (v %1)").arg(text_column_type(database_type))});
    QVERIFY2(seeded.isEmpty(), qPrintable(seeded));
    WindowUnderTest harness({db.profile(PROFILE)});
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    // Blanks of the editor around the text are still trimmed: here a no-break space each side.
    harness.execute(QStringLiteral("\u00A0INSERT INTO t VALUES ('%1')\u00A0").arg(value));
    QCOMPARE(harness.take_boxes(), QStringList{success(QStringLiteral("Query executed successfully"))});
    QString failure;
    const std::vector<ResultRow> stored
        = db.rows(utf8_hex_of(database_type, QStringLiteral("v")) + " FROM t", &failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(as_lists(stored), (QList<QStringList>{{utf8_hex}}));
}

void TestWindowEditorText::typed_line_breaks_data()
{
    QTest::addColumn<QString>("database_type");
    for (const QString &type : {SQLITE_TYPE, POSTGRES_TYPE, MYSQL_TYPE})
        QTest::addRow("%s", qPrintable(type)) << type;
}

// Every line break the user makes is a line end the database reads as white space: Return,
// Shift+Return (which QTextEdit makes a line separator of), keypad Enter with Shift, and a line
// break inside pasted rich text (which would arrive as a line separator too).
void TestWindowEditorText::typed_line_breaks()
{
    QFETCH(QString, database_type);
    const ScratchDatabase db(database_type);
    QVERIFY2(db.failure().isEmpty(), qPrintable(db.failure()));
    WindowUnderTest harness({db.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    harness.click(QStringLiteral("connect_btn"));
    QCOMPARE(harness.take_boxes(), QStringList());
    QTextEdit *editor = window.query_edit;
    editor->clear();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("SELECT 1"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(editor, QStringLiteral("AS a,"));
    QTest::keyClick(editor, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    QTest::keyClicks(editor, QStringLiteral("2"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, QStringLiteral("AS b,"));
    auto *pasted = new QMimeData;
    pasted->setHtml(QStringLiteral("3<br>AS c"));
    pasted->setText(QStringLiteral("3\nAS c"));
    QApplication::clipboard()->setMimeData(pasted);
    editor->paste();
    QCOMPARE(editor->document()->toRawText(), QStringLiteral("SELECT 1\u2029AS a,\u20292\u2029AS b,3\u2029AS c"));
    harness.click(QStringLiteral("execute_btn"));
    QCOMPARE(harness.take_boxes(), QStringList{success(QStringLiteral("Query returned 1 rows"))});
    QCOMPARE(grid_rows(window.results_table), (QList<QStringList>{{"1", "2", "3"}}));
}

QTEST_MAIN(TestWindowEditorText)
#include "test_window_editor_text.moc"
