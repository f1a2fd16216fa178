// What a box shows of a failure's text, and how much of a library's message is decoded at all:
// short texts whole, long ones cut after a whole character with a visible mark.

#include "base/message_excerpt.h"

#include <QByteArray>
#include <QString>
#include <QTest>

namespace {

const QString MARK = QStringLiteral("\u2026");

QString repeated(const QString &piece, qsizetype times)
{
    QString text;
    for (qsizetype i = 0; i < times; ++i)
        text += piece;
    return text;
}

} // namespace

class TestMessageExcerpt : public QObject
{
    Q_OBJECT

private slots:
    void readable_excerpt_cuts_on_whole_characters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        const QString lines = repeated(QStringLiteral("line\n"), 100);
        QTest::newRow("short text whole")
            << QStringLiteral("relation \"t\" does not exist") << QStringLiteral("relation \"t\" does not exist");
        QTest::newRow("exactly the limit, whole")
            << repeated(QStringLiteral("a"), READABLE_CHARACTERS) << repeated(QStringLiteral("a"), READABLE_CHARACTERS);
        QTest::newRow("one more, cut") << repeated(QStringLiteral("a"), READABLE_CHARACTERS + 1)
                                       << repeated(QStringLiteral("a"), READABLE_CHARACTERS) + MARK;
        // 1999 letters, then a character beyond the BMP whose two halves straddle the limit.
        QTest::newRow("surrogate pair across the limit")
            << repeated(QStringLiteral("a"), READABLE_CHARACTERS - 1) + repeated(QStringLiteral("\U0001F480"), 5)
            << repeated(QStringLiteral("a"), READABLE_CHARACTERS - 1) + MARK;
        QTest::newRow("letter with accents across the limit")
            << repeated(QStringLiteral("a"), READABLE_CHARACTERS - 2) + QStringLiteral("e\u0301\u0302\u0303z")
            << repeated(QStringLiteral("a"), READABLE_CHARACTERS - 2) + MARK;
        QTest::newRow("CR LF across the limit") << repeated(QStringLiteral("a"), READABLE_CHARACTERS - 1)
                + QStringLiteral("\r\nmore") << repeated(QStringLiteral("a"), READABLE_CHARACTERS - 1) + MARK;
        QTest::newRow("forty lines whole") << repeated(QStringLiteral("line\n"), 39) + QStringLiteral("last")
                                           << repeated(QStringLiteral("line\n"), 39) + QStringLiteral("last");
        QTest::newRow("many short lines, cut after forty") << lines << lines.left(5 * 40 - 1) + MARK;
        QTest::newRow("one endless accent sequence")
            << QStringLiteral("e") + repeated(QStringLiteral("\u0301"), 3 * READABLE_CHARACTERS)
            << QStringLiteral("e") + repeated(QStringLiteral("\u0301"), READABLE_CHARACTERS - 1) + MARK;
        QTest::newRow("empty") << QString() << QString();
    }

    void readable_excerpt_cuts_on_whole_characters()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(readable_excerpt(text), expected);
    }

    void library_message_decodes_a_bounded_prefix_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");

        QTest::newRow("short, UTF-8") << QByteArray("caf\xC3\xA9") << QStringLiteral("caf\u00e9");
        QTest::newRow("leading U+FEFF kept") << QByteArray("\xEF\xBB\xBFx") << QStringLiteral("\uFEFFx");
        QTest::newRow("exactly the limit") << QByteArray(MESSAGE_BYTES_KEPT, 'a') << QString(MESSAGE_BYTES_KEPT, u'a');
        QTest::newRow("beyond the limit, cut and marked")
            << QByteArray(10 * MESSAGE_BYTES_KEPT, 'a') << QString(MESSAGE_BYTES_KEPT, u'a') + MARK;
        // Two-byte letters from an odd start: the limit falls inside one, which is left out whole.
        QTest::newRow("cut inside a two-byte letter")
            << QByteArray("a") + QByteArray("\xC3\xA9").repeated(MESSAGE_BYTES_KEPT)
            << QStringLiteral("a") + repeated(QStringLiteral("\u00e9"), (MESSAGE_BYTES_KEPT - 1) / 2) + MARK;
        QTest::newRow("cut inside a four-byte character")
            << QByteArray("ab") + QByteArray("\xF0\x9F\x92\x80").repeated(MESSAGE_BYTES_KEPT)
            << QStringLiteral("ab") + repeated(QStringLiteral("\U0001F480"), (MESSAGE_BYTES_KEPT - 2) / 4) + MARK;
    }

    void library_message_decodes_a_bounded_prefix()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(library_message(bytes.constData()), expected);
    }
};

QTEST_GUILESS_MAIN(TestMessageExcerpt)
#include "test_message_excerpt.moc"
