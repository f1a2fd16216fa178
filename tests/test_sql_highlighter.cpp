#include "editor/sql_highlighter.h"
#include "support/reference_highlighter.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFormat>
#include <QTextLayout>
#include <QVariant>

#include <memory>
#include <vector>

namespace {

// One letter per UTF-16 unit: '.' no format, 'K' keyword, 'S' string, 'C' comment.
char kind_letter(HighlightKind kind)
{
    switch (kind) {
    case HighlightKind::Keyword:
        return 'K';
    case HighlightKind::String:
        return 'S';
    case HighlightKind::Comment:
        return 'C';
    case HighlightKind::None:
        break;
    }
    return '.';
}

QString mask_of(const std::vector<HighlightKind> &kinds)
{
    QString mask;
    mask.reserve(qsizetype(kinds.size()));
    for (HighlightKind kind : kinds)
        mask.append(QLatin1Char(kind_letter(kind)));
    return mask;
}

// A line as printable ASCII, everything else as \uXXXX, so a failing case can be read and pasted.
QString escaped(const QString &text)
{
    QString out;
    for (QChar unit : text) {
        if (unit == u'\\')
            out += QStringLiteral("\\\\");
        else if (unit.unicode() >= 0x20 && unit.unicode() < 0x7f)
            out += unit;
        else
            out += QStringLiteral("\\u%1").arg(unit.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

// Builds a text piece by piece together with the colour each piece must take.
class Expect
{
public:
    Expect &plain(QStringView piece) { return add(piece, '.'); }
    Expect &keyword(QStringView piece) { return add(piece, 'K'); }
    Expect &string(QStringView piece) { return add(piece, 'S'); }
    Expect &comment(QStringView piece) { return add(piece, 'C'); }

    QString text;
    QString mask;

private:
    Expect &add(QStringView piece, char letter)
    {
        text += piece;
        mask += QString(piece.size(), QLatin1Char(letter));
        return *this;
    }
};

// Reads back what the highlighter left in a block's layout, one letter per unit, or describes the
// first range whose format is not exactly one of the highlighter's three.
QString highlighted_mask(const QTextBlock &block, const SQLHighlighter &highlighter, QString *error)
{
    const qsizetype length = block.text().size();
    QString mask(length, QLatin1Char('.'));
    for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
        char letter = 0;
        if (range.format == highlighter.keyword_format)
            letter = 'K';
        else if (range.format == highlighter.string_format)
            letter = 'S';
        else if (range.format == highlighter.comment_format)
            letter = 'C';
        if (letter == 0 || range.start < 0 || range.length < 0 || range.start + range.length > length) {
            *error = QStringLiteral("unexpected format range start %1 length %2").arg(range.start).arg(range.length);
            return mask;
        }
        for (int i = range.start; i < range.start + range.length; ++i) {
            if (mask[i] != u'.') {
                *error = QStringLiteral("overlapping format ranges at %1").arg(i);
                return mask;
            }
            mask[i] = QLatin1Char(letter);
        }
    }
    return mask;
}

// Empty when the two masks agree, otherwise a description of the first differing unit.
QString difference(const QString &text, const QString &expected, const QString &actual)
{
    if (expected == actual)
        return {};
    qsizetype at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    return QStringLiteral("line \"%1\"\n  at unit %2: expected %3, got %4\n  expected %5\n  got      %6")
        .arg(escaped(text))
        .arg(at)
        .arg(at < expected.size() ? expected[at] : QChar(u'-'))
        .arg(at < actual.size() ? actual[at] : QChar(u'-'))
        .arg(expected, actual);
}

// Compares every block of a highlighted document with the reference and returns the problems
// found, at most a handful so a broken build does not flood the log.
QStringList check_against_reference(const QTextDocument &document, const SQLHighlighter &highlighter)
{
    QStringList problems;
    for (QTextBlock block = document.begin(); block.isValid() && problems.size() < 10; block = block.next()) {
        QString error;
        const QString actual = highlighted_mask(block, highlighter, &error);
        const QString expected = mask_of(reference_highlight(block.text()));
        if (!error.isEmpty())
            problems << QStringLiteral("line \"%1\": %2").arg(escaped(block.text()), error);
        else if (const QString diff = difference(block.text(), expected, actual); !diff.isEmpty())
            problems << diff;
        else if (block.userState() != -1)
            problems
                << QStringLiteral("line \"%1\": block state %2 set").arg(escaped(block.text())).arg(block.userState());
    }
    return problems;
}

// The same character could be spelt several ways under the case rule; pick one at random.
QString random_spelling(const QString &keyword, QRandomGenerator &random)
{
    QString out;
    for (QChar letter : keyword) {
        const quint32 roll = random.bounded(10);
        if (roll == 0 && letter == u'I')
            out += random.bounded(2) ? QChar(0x0130) : QChar(0x0131);
        else if (roll == 0 && letter == u'K')
            out += QChar(0x212A);
        else if (roll == 0 && letter == u'S')
            out += QChar(0x017F);
        else
            out += roll < 5 ? letter.toLower() : letter;
    }
    return out;
}

QString random_line(QRandomGenerator &random)
{
    static const QStringList pieces = {
        // Near misses and ordinary words.
        u"INTEGER"_qs,
        u"DESCRIBED"_qs,
        u"KEY_ID"_qs,
        u"INTO"_qs,
        u"VALUES"_qs,
        u"SELECTS"_qs,
        u"users"_qs,
        u"t1"_qs,
        u"x"_qs,
        u"AUTO"_qs,
        u"INCREMENT"_qs,
        // Quotes, hyphens and the rest of SQL's punctuation.
        u"'"_qs,
        u"'"_qs,
        u"\""_qs,
        u"\""_qs,
        u"''"_qs,
        u"\"\""_qs,
        u"-"_qs,
        u"-"_qs,
        u"--"_qs,
        u"_"_qs,
        u" "_qs,
        u" "_qs,
        u" "_qs,
        u"("_qs,
        u")"_qs,
        u","_qs,
        u";"_qs,
        u"*"_qs,
        u"="_qs,
        u"/*"_qs,
        u"*/"_qs,
        u"#"_qs,
        u"\t"_qs,
        u"."_qs,
        // Digits and numbers of other kinds: superscripts, fractions, Roman numerals, circled.
        u"0"_qs,
        u"42"_qs,
        u"\u00b2"_qs,
        u"\u00b3"_qs,
        u"\u00bd"_qs,
        u"\u216b"_qs,
        u"\u2170"_qs,
        u"\u2460"_qs,
        u"\u2082"_qs,
        // Letters of other scripts, titlecase and modifier letters.
        u"\u00e9"_qs,
        u"\u0436"_qs,
        u"\u0416"_qs,
        u"\u03b1"_qs,
        u"\u4e2d\u6587"_qs,
        u"\u0627"_qs,
        u"\u00df"_qs,
        u"\u01c5"_qs,
        u"\u02b0"_qs,
        // Combining marks and connector punctuation other than the underscore.
        u"\u0301"_qs,
        u"\u0308"_qs,
        u"\u0307"_qs,
        u"\u203f"_qs,
        u"\u2040"_qs,
        u"\ufe4f"_qs,
        u"\uff3f"_qs,
        // Outside the BMP: emoji, and a letter and numbers that are word characters.
        u"\U0001F600"_qs,
        u"\U0001F480"_qs,
        u"\U0001D400"_qs,
        u"\U00010140"_qs,
        u"\U0001D7D8"_qs,
        // The four case-folding characters on their own, the soft line break, lookalikes that
        // must not match, typographic quotes.
        u"\u0130"_qs,
        u"\u0131"_qs,
        u"\u212a"_qs,
        u"\u017f"_qs,
        u"\u2028"_qs,
        u"\u0399"_qs,
        u"\uff33"_qs,
        u"\u0421"_qs,
        u"\u201c"_qs,
        u"\u201d"_qs,
        u"\u2018"_qs,
        u"\u2019"_qs,
    };
    const QStringList &keywords = reference_keywords();
    QString line;
    const int count = int(random.bounded(1, 24));
    for (int i = 0; i < count; ++i) {
        if (random.bounded(5) < 2)
            line += random_spelling(keywords[random.bounded(keywords.size())], random);
        else
            line += pieces[random.bounded(pieces.size())];
    }
    return line;
}

QStringList random_lines(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << random_line(random);
    return lines;
}

int pixels_of_colour(const QImage &image, QColor colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                ++count;
        }
    }
    return count;
}

QSet<int> property_keys(const QTextFormat &format)
{
    const QMap<int, QVariant> properties = format.properties();
    return QSet<int>(properties.keyBegin(), properties.keyEnd());
}

// The text of each block: what the highlighter was handed, U+2028 included.
QStringList block_texts(const QTextDocument &document)
{
    QStringList texts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        texts << block.text();
    return texts;
}

// The query editor as the main window builds it: a QTextEdit whose document carries the
// highlighter. A highlighter that has just been given a document re-highlights it from the event
// loop and ignores edits until then; that is let pass here, so what the tests do afterwards goes
// through the path of text typed or pasted into a live editor.
struct HighlightedEditor
{
    HighlightedEditor() { QCoreApplication::processEvents(); }

    QTextDocument &document() { return *editor.document(); }

    QTextEdit editor;
    const SQLHighlighter highlighter{editor.document()};
};

} // namespace

class TestSqlHighlighter : public QObject
{
    Q_OBJECT

private slots:
    void formats_are_exact();
    void keyword_table_in_order();
    void attaches_to_its_document();
    void edge_cases_data();
    void edge_cases();
    void random_lines_match_reference();
    void formats_for_gives_the_layouts_ranges();
    void editing_rehighlights_like_reference();
    void empty_editor_and_placeholder_get_no_colour();
    void text_and_undo_history_untouched();
};

void TestSqlHighlighter::formats_are_exact()
{
    const SQLHighlighter highlighter;
    const QSet<int> colour_only = {QTextFormat::ForegroundBrush};
    const QSet<int> colour_and_weight = {QTextFormat::ForegroundBrush, QTextFormat::FontWeight};

    QCOMPARE(highlighter.keyword_format.foreground(), QBrush(QColor(0x56, 0x9c, 0xd6)));
    QCOMPARE(highlighter.keyword_format.fontWeight(), int(QFont::Bold));
    QCOMPARE(property_keys(highlighter.keyword_format), colour_and_weight);

    QCOMPARE(highlighter.string_format.foreground(), QBrush(QColor(0xce, 0x91, 0x78)));
    QCOMPARE(property_keys(highlighter.string_format), colour_only);

    QCOMPARE(highlighter.comment_format.foreground(), QBrush(QColor(0x6a, 0x99, 0x55)));
    QCOMPARE(property_keys(highlighter.comment_format), colour_only);
}

void TestSqlHighlighter::keyword_table_in_order()
{
    const SQLHighlighter highlighter;
    QCOMPARE(highlighter.keywords.size(), 80);
    QCOMPARE(highlighter.keywords, reference_keywords());
    QCOMPARE(QSet<QString>(highlighter.keywords.begin(), highlighter.keywords.end()).size(), 80);
}

void TestSqlHighlighter::attaches_to_its_document()
{
    const SQLHighlighter detached;
    QCOMPARE(detached.document(), nullptr);

    auto *document = new QTextDocument;
    QPointer<SQLHighlighter> highlighter = new SQLHighlighter(document);
    QCOMPARE(highlighter->document(), document);
    QCOMPARE(highlighter->parent(), document);
    delete document;
    QVERIFY(highlighter.isNull());
}

void TestSqlHighlighter::edge_cases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mask");
    auto row = [](const char *name, const Expect &expect) { QTest::newRow(name) << expect.text << expect.mask; };

    row("empty", Expect());
    row("any case",
        Expect().keyword(u"select").plain(u" ").keyword(u"Select").plain(u" ").keyword(u"SELECT").plain(u" ").keyword(
            u"sElEcT"));
    row("whole line is a keyword", Expect().keyword(u"FROM"));
    row("keyword in brackets", Expect().plain(u"(").keyword(u"SELECT").plain(u")"));
    row("underscore joins words", Expect().plain(u"KEY_ID"));
    row("hyphen separates words", Expect().keyword(u"KEY").plain(u"-ID"));
    row("auto_increment",
        Expect()
            .plain(u"id ")
            .keyword(u"INT")
            .plain(u" ")
            .keyword(u"AUTO_INCREMENT")
            .plain(u" AUTO_INCREMENT_X AUTO-INCREMENT"));
    // Around the longest keyword, where a word no longer fits the scanner's first packing, and a
    // non-ASCII letter late in a long word.
    row("words around fourteen letters",
        Expect()
            .plain(u"AUTO_INCREMEN AUTO_INCREMENTS SELECTSELECTSELECT ")
            .keyword(u"auto_\u0131ncrement")
            .plain(u" ")
            .keyword(u"TRANSACTION")
            .plain(u" TRANSACTIONSS\u0131"));
    row("int before bracket", Expect().keyword(u"INT").plain(u"(11)"));
    row("int inside integer", Expect().plain(u"INTEGER INT4 4INT"));
    row("desc and describe",
        Expect()
            .keyword(u"DESCRIBE")
            .plain(u" t ")
            .keyword(u"ORDER")
            .plain(u" ")
            .keyword(u"BY")
            .plain(u" a ")
            .keyword(u"DESC"));
    row("not keywords", Expect().plain(u"INTO VALUES SET UNION WITH SELECTS"));
    row("followed by cyrillic", Expect().plain(u"SELECT\u0436 x"));
    row("followed by greek", Expect().plain(u"FROM\u03b1"));
    row("followed by accented latin", Expect().plain(u"FROM\u00e9"));
    row("followed by han", Expect().plain(u"SELECT\u4e2d"));
    row("preceded by cyrillic", Expect().plain(u"\u0436SELECT"));
    row("followed by digit", Expect().plain(u"SELECT1 "));
    row("followed by superscript digit", Expect().plain(u"SELECT\u00b2"));
    row("followed by fraction", Expect().plain(u"SELECT\u00bd"));
    row("followed by roman numeral", Expect().plain(u"SELECT\u216b"));
    row("followed by supplementary letter", Expect().plain(u"SELECT\U0001D400"));
    row("followed by supplementary number", Expect().plain(u"SELECT\U00010140"));
    row("preceded by supplementary letter", Expect().plain(u"\U0001D400SELECT"));
    row("followed by combining mark", Expect().keyword(u"SELECT").plain(u"\u0301 x"));
    row("preceded by combining mark", Expect().plain(u"\u0308").keyword(u"FROM"));
    row("connector punctuation",
        Expect().keyword(u"SELECT").plain(u"\u203f").keyword(u"FROM").plain(u"\ufe4f").keyword(u"WHERE"));
    row("emoji adjacent", Expect().plain(u"\U0001F600").keyword(u"SELECT").plain(u"\U0001F480"));
    row("emoji before matches",
        Expect()
            .plain(u"\U0001F600 ")
            .keyword(u"SELECT")
            .plain(u" ")
            .string(u"'\U0001F480'")
            .plain(u" ")
            .keyword(u"FROM")
            .plain(u" t ")
            .comment(u"-- x"));
    row("keyword in single quotes", Expect().plain(u"x = ").string(u"'a SELECT b'").plain(u" ").keyword(u"AND"));
    row("double-quoted identifier",
        Expect().keyword(u"SELECT").plain(u" ").string(u"\"FROM\"").plain(u" ").keyword(u"FROM").plain(u" t"));
    row("hyphens inside string", Expect().keyword(u"SELECT").plain(u" ").string(u"'a").comment(u"--b' FROM"));
    row("only hyphens inside string", Expect().string(u"'").comment(u"--'"));
    row("after the comment", Expect().keyword(u"SELECT").plain(u" 1 ").comment(u"-- SELECT 'x' \"y\""));
    row("comment at start", Expect().comment(u"--SELECT"));
    row("three hyphens", Expect().plain(u"a - b ").comment(u"---c"));
    row("unclosed single quote", Expect().keyword(u"SELECT").plain(u" 'abc ").keyword(u"FROM"));
    row("unclosed double quote", Expect().plain(u"\"abc ").comment(u"-- x"));
    row("three quotes", Expect().string(u"'a'").plain(u" ").keyword(u"FROM").plain(u" 'b"));
    row("apostrophe in a word", Expect().plain(u"it").string(u"'s FROM '").plain(u"x' ").keyword(u"AND"));
    row("doubled single quote", Expect().string(u"'it''s'").plain(u" ").keyword(u"OR"));
    row("doubled double quote", Expect().string(u"\"a\"\"b\""));
    row("empty strings", Expect().string(u"''").plain(u" ").string(u"\"\""));
    row("quote kinds interleaved", Expect().string(u"'a\"b' \"").plain(u"c\" ").keyword(u"FROM"));
    row("block comment is not a comment", Expect().plain(u"/* ").keyword(u"SELECT").plain(u" */"));
    row("number sign is not a comment", Expect().plain(u"# ").keyword(u"SELECT"));
    row("typographic quotes",
        Expect().plain(u"\u201c").keyword(u"SELECT").plain(u"\u201d \u2018").keyword(u"FROM").plain(u"\u2019"));
    row("string across lines",
        Expect().keyword(u"SELECT").plain(u" 'abc\n").keyword(u"FROM").string(u"' x '").plain(u"y'"));
    row("comment ends with its line", Expect().comment(u"-- x\n").keyword(u"SELECT"));
    row("string across soft line break",
        Expect().keyword(u"SELECT").plain(u" ").string(u"'a\u2028b'").plain(u" ").comment(u"-- c\u2028FROM"));
    row("soft line break separates words", Expect().keyword(u"SELECT").plain(u"\u2028").keyword(u"FROM"));
    row("dotted capital I", Expect().keyword(u"\u0130N").plain(u" ").keyword(u"L\u0130MIT"));
    row("dotless small i", Expect().keyword(u"\u0131s").plain(u" ").keyword(u"jo\u0131n").plain(u" ").keyword(u"JOIN"));
    row("kelvin sign", Expect().keyword(u"\u212aEY").plain(u" ").keyword(u"chec\u212a"));
    row("long s", Expect().keyword(u"\u017felect").plain(u" ").keyword(u"DE\u017fC"));
    row("greek capital iota", Expect().plain(u"\u0399N \u0399S"));
    row("fullwidth letters", Expect().plain(u"\uff33\uff25\uff2c\uff25\uff23\uff34"));
    row("cyrillic lookalike", Expect().plain(u"SELE\u0421T"));
    row("I with combining dot", Expect().plain(u"I\u0307N"));
    row("sharp s and ligature", Expect().plain(u"U\u00dfE \ufb01LE"));
    row("lone high surrogate", Expect().keyword(u"SELECT").plain(QStringView(u"\xd835 x")));
}

void TestSqlHighlighter::edge_cases()
{
    QFETCH(QString, text);
    QFETCH(QString, mask);

    HighlightedEditor editor;
    QTextDocument &document = editor.document();
    const SQLHighlighter &highlighter = editor.highlighter;
    document.setPlainText(text);
    QCOMPARE(block_texts(document), text.split(u'\n'));

    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString expected = mask.mid(block.position(), block.length() - 1);
        const QString reference = mask_of(reference_highlight(block.text()));
        QString error;
        const QString actual = highlighted_mask(block, highlighter, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString reference_diff = difference(block.text(), expected, reference);
        QVERIFY2(reference_diff.isEmpty(), qPrintable(u"reference: "_qs + reference_diff));
        const QString diff = difference(block.text(), expected, actual);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }
}

void TestSqlHighlighter::random_lines_match_reference()
{
    const QStringList lines = random_lines(20000, 20240611);
    HighlightedEditor editor;
    QTextDocument &document = editor.document();
    const SQLHighlighter &highlighter = editor.highlighter;
    document.setPlainText(lines.join(u'\n'));
    QCOMPARE(block_texts(document), lines);

    const QStringList problems = check_against_reference(document, highlighter);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

// The ranges that formats_for gives a text are exactly the ones Qt's own pass leaves in a block's
// layout: same starts, lengths and formats, in the same order.
void TestSqlHighlighter::formats_for_gives_the_layouts_ranges()
{
    const QStringList lines = random_lines(5000, 31337);
    HighlightedEditor editor;
    QTextDocument &document = editor.document();
    const SQLHighlighter &highlighter = editor.highlighter;
    document.setPlainText(lines.join(u'\n'));
    int compared = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QList<QTextLayout::FormatRange> layout = block.layout()->formats();
        const QList<QTextLayout::FormatRange> direct = highlighter.formats_for(block.text());
        QVERIFY2(direct == layout,
                 qPrintable(QStringLiteral("line \"%1\": %2 ranges, the layout has %3")
                                .arg(escaped(block.text()))
                                .arg(direct.size())
                                .arg(layout.size())));
        compared += layout.isEmpty() ? 0 : 1;
    }
    QVERIFY(compared > 1000);
}

// Typing changes one block at a time (and splits or joins blocks); Qt re-highlights only what
// changed, so every edit must leave the touched blocks exactly as the reference colours them.
void TestSqlHighlighter::editing_rehighlights_like_reference()
{
    QRandomGenerator random(77);
    HighlightedEditor editor;
    QTextDocument &document = editor.document();
    const SQLHighlighter &highlighter = editor.highlighter;
    document.setPlainText(random_lines(40, 4242).join(u'\n'));

    for (int edit = 0; edit < 3000; ++edit) {
        QTextCursor cursor(&document);
        cursor.setPosition(int(random.bounded(document.characterCount())));
        const quint32 kind = random.bounded(10);
        if (kind < 5) {
            cursor.insertText(random_line(random).left(int(random.bounded(1, 4))));
        } else if (kind < 8) {
            cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, int(random.bounded(1, 4)));
            cursor.removeSelectedText();
        } else if (kind < 9) {
            cursor.insertText(QStringLiteral("\n"));
        } else {
            cursor.insertText(random.bounded(2) ? QStringLiteral("'") : QStringLiteral("--"));
        }

        const QTextBlock here = cursor.block();
        for (QTextBlock block : {here.previous(), here, here.next()}) {
            if (!block.isValid())
                continue;
            QString error;
            const QString actual = highlighted_mask(block, highlighter, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            const QString diff = difference(block.text(), mask_of(reference_highlight(block.text())), actual);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("after edit %1: ").arg(edit) + diff));
        }
    }
    const QStringList problems = check_against_reference(document, highlighter);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

void TestSqlHighlighter::empty_editor_and_placeholder_get_no_colour()
{
    const QString sql = QStringLiteral("SELECT name FROM users WHERE id = 'x' -- note");
    QTextEdit editor;
    editor.setPlaceholderText(sql);
    editor.setFont(QFont(QStringLiteral("Courier"), 20));
    const SQLHighlighter highlighter(editor.document());
    editor.resize(900, 140);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));

    QCOMPARE(editor.document()->blockCount(), 1);
    QVERIFY(editor.document()->firstBlock().layout()->formats().isEmpty());
    const QColor keyword_colour = highlighter.keyword_format.foreground().color();
    QCOMPARE(pixels_of_colour(editor.viewport()->grab().toImage(), keyword_colour), 0);

    // The same words typed in do show the keyword colour, so the check above can see it.
    editor.setPlainText(sql);
    QVERIFY(pixels_of_colour(editor.viewport()->grab().toImage(), keyword_colour) > 0);
}

void TestSqlHighlighter::text_and_undo_history_untouched()
{
    const QString typed = QStringLiteral("SELECT 'a' FROM t -- done");
    QTextEdit plain_editor;
    QTextEdit highlighted_editor;
    const SQLHighlighter highlighter(highlighted_editor.document());
    QTest::keyClicks(&plain_editor, typed);
    QTest::keyClicks(&highlighted_editor, typed);

    QCOMPARE(highlighted_editor.toPlainText(), typed);
    QCOMPARE(highlighted_editor.document()->availableUndoSteps(), plain_editor.document()->availableUndoSteps());
    QVERIFY(!highlighted_editor.document()->firstBlock().layout()->formats().isEmpty());

    highlighted_editor.undo();
    plain_editor.undo();
    QCOMPARE(highlighted_editor.toPlainText(), plain_editor.toPlainText());
}

QTEST_MAIN(TestSqlHighlighter)
#include "test_sql_highlighter.moc"
