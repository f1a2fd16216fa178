// Big values in the window's grids, through the real handlers and real databases: a cell of a few
// megabytes is measured and painted by the part of it that can be seen, while the cell, copying,
// the export and the Table Browser keep its whole text; ordinary cells look and size exactly as in
// a stock QTableWidget; in-place editing never cuts a long cell short.

#include "support/modal_answerer.h"
#include "support/scratch_database.h"
#include "support/window_under_test.h"
#include "ui/grid_cell_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString PROFILE = QStringLiteral("big values");

QString sql_literal(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

QString repeated(const QString &piece, qsizetype times)
{
    return piece.repeated(times);
}

// An SQL expression of each database type for `times` copies of a short ASCII piece (no single
// quote, no backslash), as text or, for `bytes`, as a byte string.
QString repeat_expression(const QString &type, const QString &piece, qsizetype times, bool bytes)
{
    const QString count = QString::number(times);
    if (type == SQLITE_TYPE) {
        // hex(zeroblob(n)) is 2n zeros, each pair of which becomes one piece.
        const QString text = QStringLiteral("replace(hex(zeroblob(%1)), '00', %2)").arg(count, sql_literal(piece));
        return bytes ? QStringLiteral("CAST(%1 AS BLOB)").arg(text) : text;
    }
    if (type == POSTGRES_TYPE) {
        const QString text = QStringLiteral("repeat(%1, %2)").arg(sql_literal(piece), count);
        return bytes ? QStringLiteral("convert_to(%1, 'UTF8')").arg(text) : text;
    }
    const QString text = QStringLiteral("REPEAT(%1, %2)").arg(sql_literal(piece), count);
    return bytes ? QStringLiteral("CAST(%1 AS BINARY)").arg(text) : text;
}

QString hex_cell_text(const QByteArray &bytes)
{
    return QStringLiteral("X'") + QString::fromLatin1(bytes.toHex().toUpper()) + u'\'';
}

QByteArray csv_field(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (!utf8.contains(',') && !utf8.contains('"') && !utf8.contains('\n') && !utf8.contains('\r'))
        return utf8;
    QByteArray doubled = utf8;
    doubled.replace('"', "\"\"");
    return '"' + doubled + '"';
}

QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A stock QTableWidget beside the Results grid, under the same style sheet and of the same size,
// holding one column of these texts and sized as the window sizes its grids.
std::unique_ptr<QTableWidget> stock_grid_beside(QTableWidget *grid, const QString &header, const QStringList &texts)
{
    auto stock = std::make_unique<QTableWidget>(int(texts.size()), 1, grid->parentWidget());
    stock->setGeometry(grid->geometry());
    stock->setHorizontalHeaderLabels({header});
    for (int row = 0; row < texts.size(); ++row)
        stock->setItem(row, 0, new QTableWidgetItem(texts[row]));
    stock->resizeColumnsToContents();
    stock->show();
    return stock;
}

// QTableView hides the size hints that QAbstractItemView makes public.
const QAbstractItemView *as_view(const QTableWidget *grid)
{
    return grid;
}

QImage painted(QTableWidget *grid)
{
    // Scroll bars come and go in posted layout events.
    QCoreApplication::processEvents();
    return grid->viewport()->grab().toImage();
}

} // namespace

class TestWindowBigValues : public QObject
{
    Q_OBJECT

private slots:
    void shown_text_is_bounded_data();
    void shown_text_is_bounded();
    void ordinary_cells_look_as_with_qt_data();
    void ordinary_cells_look_as_with_qt();
    void big_cells_keep_their_whole_text_data();
    void big_cells_keep_their_whole_text();
    void editing_never_cuts_a_cell_data();
    void editing_never_cuts_a_cell();
};

void TestWindowBigValues::shown_text_is_bounded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const qsizetype limit = GridCellDelegate::SHOWN_CHARACTERS;
    const qsizetype lines = GridCellDelegate::SHOWN_LINES;
    const QString ellipsis(QChar(0x2026));
    const QString at_limit = repeated(QStringLiteral("a"), limit);
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("short") << QStringLiteral("Ann") << QStringLiteral("Ann");
    QTest::newRow("exactly the character bound") << at_limit << at_limit;
    QTest::newRow("one character more") << at_limit + u'b' << at_limit + ellipsis;
    QTest::newRow("megabytes on one line")
        << repeated(QStringLiteral("ab, "), 1000000) << repeated(QStringLiteral("ab, "), limit / 4) + ellipsis;
    const QString skull = QString(QChar(0xD83D)) + QChar(0xDC80); // U+1F480, a surrogate pair
    const QString a_short_of_limit = repeated(QStringLiteral("a"), limit - 1);
    QTest::newRow("surrogate pair across the bound") << a_short_of_limit + skull + u'z' << a_short_of_limit + ellipsis;
    const QString a_two_short = repeated(QStringLiteral("a"), limit - 2);
    QTest::newRow("surrogate pair within the bound") << a_two_short + skull + u'z' << a_two_short + skull + ellipsis;
    const QString bound_lines = repeated(QStringLiteral("l\n"), lines - 1) + u'l';
    QTest::newRow("exactly the line bound") << bound_lines << bound_lines;
    QTest::newRow("one line more") << bound_lines + QStringLiteral("\nm") << bound_lines + ellipsis;
    QTest::newRow("line separators count as lines")
        << repeated(QStringLiteral("s") + QChar(QChar::LineSeparator), lines + 5)
        << repeated(QStringLiteral("s") + QChar(QChar::LineSeparator), lines - 1) + u's' + ellipsis;
}

void TestWindowBigValues::shown_text_is_bounded()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(GridCellDelegate::shown_text(text), shown);
}

void TestWindowBigValues::ordinary_cells_look_as_with_qt_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("short") << QStringLiteral("Ann");
    QTest::newRow("blanks kept") << QStringLiteral("  two  blanks ");
    QTest::newRow("line breaks") << QStringLiteral("first line\nsecond, longer line\nthird");
    QTest::newRow("non-ASCII") << QStringLiteral("Grüße, 東京, ") + QChar(0xD83D) + QChar(0xDC80)
            + QStringLiteral(" مرحبا");
    QTest::newRow("3000 characters of words") << repeated(QStringLiteral("lorem ipsum "), 250);
    QTest::newRow("3000 characters on 300 lines") << repeated(QStringLiteral("row text\n "), 300);
    QTest::newRow("hex of 1500 bytes") << hex_cell_text(QByteArray(1500, '\x5A'));
}

void TestWindowBigValues::ordinary_cells_look_as_with_qt()
{
    QFETCH(QString, text);
    const ScratchDatabase database(SQLITE_TYPE);
    QVERIFY2(database.failure().isEmpty(), qPrintable(database.failure()));
    const QString seeded
        = database.run({QStringLiteral("CREATE TABLE t (v TEXT)"),
                        QStringLiteral("INSERT INTO t VALUES (%1), ('short')").arg(sql_literal(text))});
    QVERIFY2(seeded.isEmpty(), qPrintable(seeded));
    WindowUnderTest harness({database.profile(PROFILE)});
    harness.click(QStringLiteral("connect_btn"));
    harness.execute(QStringLiteral("SELECT v FROM t"));
    QCOMPARE(harness.take_boxes(), QStringList{QStringLiteral("information | Success | Query returned 2 rows")});
    QTableWidget *grid = harness.window().results_table;
    QCOMPARE(grid->item(0, 0)->text(), text);

    const std::unique_ptr<QTableWidget> stock
        = stock_grid_beside(grid, QStringLiteral("v"), {text, QStringLiteral("short")});
    QCOMPARE(grid->columnWidth(0), stock->columnWidth(0));
    QCOMPARE(as_view(grid)->sizeHintForColumn(0), as_view(stock.get())->sizeHintForColumn(0));
    QCOMPARE(as_view(grid)->sizeHintForRow(0), as_view(stock.get())->sizeHintForRow(0));
    QCOMPARE(painted(grid), painted(stock.get()));
}

void TestWindowBigValues::big_cells_keep_their_whole_text_data()
{
    QTest::addColumn<QString>("database_type");
    QTest::addColumn<QString>("piece");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("bytes");

    for (const QString &type : {SQLITE_TYPE, POSTGRES_TYPE, MYSQL_TYPE}) {
        // Commas and double quotes make the export quote the field and double every quote.
        QTest::addRow("%s: 3 MB of text on one line", qPrintable(type))
            << type << QStringLiteral("ab, \"c\" ") << 375000 << false;
        QTest::addRow("%s: 2 MB of short lines", qPrintable(type))
            << type << QStringLiteral("line\n") << 400000 << false;
        QTest::addRow("%s: 1 MB byte string", qPrintable(type)) << type << QStringLiteral("AB") << 500000 << true;
    }
}

void TestWindowBigValues::big_cells_keep_their_whole_text()
{
    QFETCH(QString, database_type);
    QFETCH(QString, piece);
    QFETCH(int, times);
    QFETCH(bool, bytes);
    const ScratchDatabase database(database_type);
    QVERIFY2(database.failure().isEmpty(), qPrintable(database.failure()));
    const QString column_type = bytes
        ? (database_type == POSTGRES_TYPE ? QStringLiteral("BYTEA") : QStringLiteral("LONGBLOB"))
        : (database_type == MYSQL_TYPE ? QStringLiteral("LONGTEXT") : QStringLiteral("TEXT"));
    const QString seeded = database.run(
        {QStringLiteral("CREATE TABLE big (id INTEGER, v %1)").arg(column_type),
         QStringLiteral("INSERT INTO big VALUES (1, %1)").arg(repeat_expression(database_type, piece, times, bytes)),
         QStringLiteral("INSERT INTO big VALUES (2, 'short')")});
    QVERIFY2(seeded.isEmpty(), qPrintable(seeded));
    const QString whole = bytes ? hex_cell_text(piece.toLatin1().repeated(times)) : repeated(piece, times);

    WindowUnderTest harness({database.profile(PROFILE)});
    BrantockWindow &window = harness.window();
    harness.click(QStringLiteral("connect_btn"));
    harness.execute(QStringLiteral("SELECT id, v FROM big ORDER BY id"));
    QCOMPARE(harness.take_boxes(), QStringList{QStringLiteral("information | Success | Query returned 2 rows")});
    QTableWidget *grid = window.results_table;
    QCOMPARE(grid->item(0, 1)->text(), whole);

    // Measured and painted as the part that can be seen.
    const QString shown = GridCellDelegate::shown_text(whole);
    QVERIFY(shown.size() <= GridCellDelegate::SHOWN_CHARACTERS + 1);
    QVERIFY(shown.endsWith(QChar(0x2026)));
    // The second row's cell is 'short', as bytes where the column holds byte strings.
    const std::unique_ptr<QTableWidget> stock
        = stock_grid_beside(grid, QStringLiteral("v"), {shown, grid->item(1, 1)->text()});
    QCOMPARE(grid->columnWidth(1), stock->columnWidth(0));
    grid->resizeColumnsToContents();
    QCOMPARE(grid->columnWidth(1), stock->columnWidth(0));
    grid->setColumnHidden(0, true);
    QCOMPARE(painted(grid), painted(stock.get()));
    grid->setColumnHidden(0, false);

    // Copying the cell copies all of it.
    grid->setFocus();
    grid->setCurrentCell(0, 1);
    QApplication::clipboard()->clear();
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), whole);

    // The export writes it byte for byte.
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("big.csv"));
    harness.answerer().choose_file(path);
    window.export_to_csv();
    QCOMPARE(harness.take_boxes(),
             (QStringList{QStringLiteral("no icon | Export to CSV | "),
                          QStringLiteral("information | Success | Exported 2 rows to:\n") + path}));
    const QByteArray expected
        = "id,v\r\n1," + csv_field(whole) + "\r\n2," + csv_field(grid->item(1, 1)->text()) + "\r\n";
    const QByteArray written = read_bytes(path);
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);

    // The Table Browser shows the same whole text.
    QVERIFY(harness.double_click_table(QStringLiteral("big")));
    QCOMPARE(harness.take_boxes(), QStringList());
    QTableWidget *browser = window.browser_table;
    QCOMPARE(browser->rowCount(), 2);
    const int row = browser->item(0, 0)->text() == QStringLiteral("1") ? 0 : 1;
    QCOMPARE(browser->item(row, 1)->text(), whole);
    QCOMPARE(browser->columnWidth(1), stock->columnWidth(0));
}

void TestWindowBigValues::editing_never_cuts_a_cell_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("editable");

    QTest::newRow("short") << 3 << true;
    // Beyond a line edit's own default limit of 32767 characters.
    QTest::newRow("40,000 characters") << 40000 << true;
    QTest::newRow("at the edit bound") << int(GridCellDelegate::EDITABLE_CHARACTERS) << true;
    QTest::newRow("beyond the edit bound") << int(GridCellDelegate::EDITABLE_CHARACTERS) + 1 << false;
}

void TestWindowBigValues::editing_never_cuts_a_cell()
{
    QFETCH(int, length);
    QFETCH(bool, editable);
    const ScratchDatabase database(SQLITE_TYPE);
    QVERIFY2(database.failure().isEmpty(), qPrintable(database.failure()));
    const QString digits = repeat_expression(SQLITE_TYPE, QStringLiteral("0123456789"), length / 10 + 1, false);
    const QString seeded
        = database.run({QStringLiteral("CREATE TABLE t (v TEXT)"),
                        QStringLiteral("INSERT INTO t VALUES (substr(%1, 1, %2))").arg(digits).arg(length)});
    QVERIFY2(seeded.isEmpty(), qPrintable(seeded));
    const QString whole = repeated(QStringLiteral("0123456789"), length / 10 + 1).first(length);

    WindowUnderTest harness({database.profile(PROFILE)});
    harness.click(QStringLiteral("connect_btn"));
    harness.execute(QStringLiteral("SELECT v FROM t"));
    QCOMPARE(harness.take_boxes(), QStringList{QStringLiteral("information | Success | Query returned 1 rows")});
    QTableWidget *grid = harness.window().results_table;
    grid->setFocus();
    grid->setCurrentCell(0, 0);

    QTest::keyClick(grid, Qt::Key_F2);
    auto *editor = grid->viewport()->findChild<QLineEdit *>();
    if (!editable) {
        QVERIFY(!editor);
        QCOMPARE(harness.take_boxes(),
                 QStringList{QStringLiteral("information | Cell Not Editable | This cell holds %1 characters, too many "
                                            "to edit in place (at most %2).\nIts whole text stays in the grid.")
                                 .arg(length)
                                 .arg(GridCellDelegate::EDITABLE_CHARACTERS)});
        QCOMPARE(grid->item(0, 0)->text(), whole);
        return;
    }
    QVERIFY(editor);
    QCOMPARE(editor->text(), whole);
    // Leaving the editor unchanged keeps the whole text; a key typed at its end is added to it.
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!grid->viewport()->findChild<QLineEdit *>());
    QCOMPARE(grid->item(0, 0)->text(), whole);
    QTest::keyClick(grid, Qt::Key_F2);
    editor = grid->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    editor->end(false);
    QTest::keyClicks(editor, QStringLiteral("!"));
    QTest::keyClick(editor, Qt::Key_Return);
    // At the bound the editor takes no further character.
    const QString typed = length < GridCellDelegate::EDITABLE_CHARACTERS ? whole + u'!' : whole;
    QTRY_VERIFY(!grid->viewport()->findChild<QLineEdit *>());
    QCOMPARE(grid->item(0, 0)->text(), typed);
    QCOMPARE(harness.take_boxes(), QStringList());
}

QTEST_MAIN(TestWindowBigValues)
#include "test_window_big_values.moc"
