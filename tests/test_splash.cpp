// The start-up splash: which picture it shows, where its texts land, its messages, and its one
// failure line.

#include "app/splash_screen.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QSignalSpy>
#include <QSplashScreen>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

bool is_white(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200;
}

// Rows (and the leftmost column) that hold text in white, within [first, last].
struct Ink
{
    int top = -1;
    int bottom = -1;
    int left = -1;
    bool any() const { return top >= 0; }
};

Ink ink_between(const QImage &image, int first, int last)
{
    Ink ink;
    for (int y = std::max(first, 0); y <= std::min(last, image.height() - 1); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (is_white(image.pixel(x, y))) {
                if (ink.top < 0)
                    ink.top = y;
                ink.bottom = y;
                if (ink.left < 0 || x < ink.left)
                    ink.left = x;
            }
    return ink;
}

void write_image(const QString &path, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(path, "PNG"));
}

// Captures what create_splash writes to the process's standard output.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        file.open();
        std::fflush(stdout);
        saved = ::dup(STDOUT_FILENO);
        ::dup2(file.handle(), STDOUT_FILENO);
    }
    QByteArray finish()
    {
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        file.seek(0);
        return file.readAll();
    }

private:
    QTemporaryFile file;
    int saved = -1;
};

// Reference pictures of the splash at a ratio of 1, one per case of picture_at_screen_pixel_ratio,
// rendered once and looked at (`test_splash --render-references DIR` writes them anew, for a change
// of the picture that is meant). A picture may differ from its reference in a few pixels' edges
// where a font renders a little differently; not in its layout, colours or texts.
const char *const REFERENCE_FOLDER = "data/splash";

// Pixels whose colour differs by more than a glyph's antialiasing would make it differ.
qsizetype pixels_unlike(const QImage &picture, const QImage &reference)
{
    constexpr int CHANNEL_TOLERANCE = 48;
    const QImage a = picture.convertToFormat(QImage::Format_RGB32);
    const QImage b = reference.convertToFormat(QImage::Format_RGB32);
    qsizetype unlike = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > CHANNEL_TOLERANCE || std::abs(qGreen(p) - qGreen(q)) > CHANNEL_TOLERANCE
                || std::abs(qBlue(p) - qBlue(q)) > CHANNEL_TOLERANCE)
                ++unlike;
        }
    }
    return unlike;
}

// Writes the splash.png of a case into `dir`: an image of `size` in dark blue, a file that is no
// image when `size` is empty, nothing when `size` is (0, 0).
void write_case_file(const QTemporaryDir &dir, QSize size)
{
    const QString path = dir.filePath(QStringLiteral("splash.png"));
    if (size == QSize(0, 0))
        return;
    if (size.isValid()) {
        write_image(path, size, QColor(0, 0, 160));
        return;
    }
    QFile junk(path);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a picture");
}

} // namespace

class TestSplash : public QObject
{
    Q_OBJECT

private slots:
    void generated_picture();
    void external_picture_data();
    void external_picture();
    void failure_prints_one_line_and_gives_no_splash();
    void picture_at_screen_pixel_ratio_data();
    void picture_at_screen_pixel_ratio();
    void phase_shows_three_messages_with_pauses();
};

void TestSplash::generated_picture()
{
    QTemporaryDir empty;
    StdoutCapture capture;
    const std::unique_ptr<QSplashScreen> splash = create_splash(empty.path());
    QCOMPARE(capture.finish(), QByteArray());
    QVERIFY(splash);
    QVERIFY(splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const QImage image = splash->pixmap().toImage();
    QCOMPARE(image.size(), QSize(800, 600));
    QCOMPARE(image.pixelColor(3, 3), QColor(20, 20, 20));

    const Ink title = ink_between(image, 0, 200);
    QVERIFY(title.any());
    QVERIFY2(title.top >= 40 && title.bottom <= 100,
             qPrintable(QStringLiteral("%1-%2").arg(title.top).arg(title.bottom)));
    // The skull: seven lines from baseline 250 to 400, starting at x = 250 (the first glyph of
    // each line is a blank, so ink starts a little to the right).
    const Ink skull = ink_between(image, 201, 500);
    QVERIFY(skull.any());
    QVERIFY2(skull.top >= 235 && skull.top <= 255 && skull.bottom <= 405 && skull.bottom >= 395,
             qPrintable(QStringLiteral("%1-%2").arg(skull.top).arg(skull.bottom)));
    QVERIFY2(skull.left >= 250 && skull.left < 400, qPrintable(QString::number(skull.left)));
    const Ink footer = ink_between(image, 501, 599);
    QVERIFY(footer.any());
    QVERIFY2(footer.top >= 550, qPrintable(QString::number(footer.top)));
}

void TestSplash::external_picture_data()
{
    QTest::addColumn<QSize>("file_size"); // an empty size writes a file that is no image
    QTest::addColumn<QSize>("shown_size");
    QTest::addColumn<int>("footer_top");
    QTest::addColumn<QColor>("background");
    QTest::newRow("exact 800x600 unscaled") << QSize(800, 600) << QSize(800, 600) << 500 << QColor(0, 0, 160);
    QTest::newRow("1000x600 scaled to 800x480") << QSize(1000, 600) << QSize(800, 480) << 380 << QColor(0, 0, 160);
    QTest::newRow("400x300 enlarged") << QSize(400, 300) << QSize(800, 600) << 500 << QColor(0, 0, 160);
    QTest::newRow("not an image") << QSize() << QSize(800, 600) << 500 << QColor(20, 20, 20);
}

void TestSplash::external_picture()
{
    QFETCH(QSize, file_size);
    QFETCH(QSize, shown_size);
    QFETCH(int, footer_top);
    QFETCH(QColor, background);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("splash.png"));
    if (file_size.isValid()) {
        write_image(path, file_size, QColor(0, 0, 160));
    } else {
        QFile junk(path);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("this is not a picture");
    }

    const std::unique_ptr<QSplashScreen> splash = create_splash(dir.path());
    QVERIFY(splash);
    const QImage image = splash->pixmap().toImage();
    QCOMPARE(image.size(), shown_size);
    QCOMPARE(image.pixelColor(3, 3), background);

    const Ink title = ink_between(image, 0, footer_top - 1);
    QVERIFY2(title.top >= 40 && title.bottom <= 100,
             qPrintable(QStringLiteral("%1-%2").arg(title.top).arg(title.bottom)));
    const Ink footer = ink_between(image, footer_top - 20, image.height() - 1);
    QVERIFY(footer.any());
    QVERIFY2(footer.top >= footer_top && footer.bottom <= footer_top + 50,
             qPrintable(QStringLiteral("%1-%2").arg(footer.top).arg(footer.bottom)));
    // No skull art in this branch, not even on the fallback picture.
    QVERIFY(!ink_between(image, 101, footer_top - 21).any());
}

void TestSplash::failure_prints_one_line_and_gives_no_splash()
{
    // Without a GUI application no picture can be painted; the program must say so in one line
    // and go on without a splash. Run in a child process, since this one has its application.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--splash-without-gui")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    const QByteArray output = child.readAllStandardOutput();
    QVERIFY2(output.startsWith("Splash error: ") && output.endsWith('\n') && output.count('\n') == 1,
             output.constData());
}

// The cases of picture_at_screen_pixel_ratio, with the name of each one's reference picture.
struct PictureCase
{
    const char *name;
    const char *reference;
    QSize file_size; // (0, 0): no file; empty: a file that is no image
    QSize logical_size;
};

const PictureCase PICTURE_CASES[] = {
    {"generated", "generated.png", QSize(0, 0), QSize(800, 600)},
    {"exact 800x600", "exact_800x600.png", QSize(800, 600), QSize(800, 600)},
    {"1000x600 scaled", "scaled_1000x600.png", QSize(1000, 600), QSize(800, 480)},
    {"400x300 enlarged", "enlarged_400x300.png", QSize(400, 300), QSize(800, 600)},
    {"not an image", "not_an_image.png", QSize(), QSize(800, 600)},
};

void TestSplash::picture_at_screen_pixel_ratio_data()
{
    QTest::addColumn<QSize>("file_size");
    QTest::addColumn<QSize>("logical_size");
    QTest::addColumn<QString>("reference");
    for (const PictureCase &each : PICTURE_CASES)
        QTest::newRow(each.name) << each.file_size << each.logical_size << QString::fromLatin1(each.reference);
}

void TestSplash::picture_at_screen_pixel_ratio()
{
    QFETCH(QSize, file_size);
    QFETCH(QSize, logical_size);
    QFETCH(QString, reference);
    QTemporaryDir dir;
    write_case_file(dir, file_size);

    // At a ratio of 1: the reference picture, but for a few pixels at the edges of glyphs.
    const QPixmap single = splash_picture(dir.path(), 1.0);
    QCOMPARE(single.devicePixelRatio(), 1.0);
    const QString reference_path
        = QFINDTESTDATA(QStringLiteral("%1/%2").arg(QLatin1String(REFERENCE_FOLDER), reference));
    QVERIFY2(!reference_path.isEmpty(), qPrintable(QStringLiteral("no reference picture ") + reference));
    const QImage expected(reference_path);
    QVERIFY2(!expected.isNull(), qPrintable(reference_path));
    const QImage plain = single.toImage();
    QCOMPARE(plain.size(), expected.size());
    const qsizetype unlike = pixels_unlike(plain, expected);
    // 120 pixels of 800x600: a quarter of the ink of the smallest text ("Vostrane", about 400).
    const qsizetype allowed = qsizetype(plain.width()) * plain.height() / 4000;
    QVERIFY2(unlike <= allowed,
             qPrintable(
                 QStringLiteral("%1 pixels differ from %2 (%3 allowed)").arg(unlike).arg(reference_path).arg(allowed)));

    // At 2: twice the pixels each way, the same logical size, and the names drawn at that
    // resolution: where they lie scales with the picture, and they are not the 1x picture enlarged.
    const QPixmap doubled = splash_picture(dir.path(), 2.0);
    QCOMPARE(doubled.devicePixelRatio(), 2.0);
    QCOMPARE(doubled.size(), logical_size * 2);
    QCOMPARE(doubled.deviceIndependentSize().toSize(), logical_size);
    const QImage sharp = doubled.toImage();
    const Ink title_1x = ink_between(plain, 0, 120);
    const Ink title_2x = ink_between(sharp, 0, 240);
    QVERIFY(title_1x.any() && title_2x.any());
    QVERIFY2(title_2x.top >= 80 && title_2x.bottom <= 201 && std::abs(title_2x.top - 2 * title_1x.top) <= 4,
             qPrintable(QStringLiteral("%1-%2 against %3-%4")
                            .arg(title_2x.top)
                            .arg(title_2x.bottom)
                            .arg(title_1x.top)
                            .arg(title_1x.bottom)));
    const QImage enlarged = plain.scaled(plain.size() * 2).convertToFormat(sharp.format());
    QVERIFY(sharp != enlarged);

    // The splash made by create_splash carries the application's ratio (1 here, offscreen).
    const std::unique_ptr<QSplashScreen> splash = create_splash(dir.path());
    QVERIFY(splash);
    QCOMPARE(splash->pixmap().devicePixelRatio(), qApp->devicePixelRatio());
}

void TestSplash::phase_shows_three_messages_with_pauses()
{
    QTemporaryDir empty;
    const std::unique_ptr<QSplashScreen> splash = create_splash(empty.path());
    QVERIFY(splash);
    QSignalSpy messages(splash.get(), &QSplashScreen::messageChanged);
    QElapsedTimer timer;
    timer.start();
    run_splash_phase(*splash);
    QVERIFY(timer.elapsed() >= 900);
    QVERIFY(splash->isVisible());
    QCOMPARE(messages.count(), 3);
    const QString lead(7, u'\n');
    QCOMPARE(messages[0][0].toString(), lead + QStringLiteral("Starting..."));
    QCOMPARE(messages[1][0].toString(), lead + QStringLiteral("Loading modules..."));
    QCOMPARE(messages[2][0].toString(), lead + QStringLiteral("Initializing database..."));
    QCOMPARE(splash->message(), lead + QStringLiteral("Initializing database..."));
}

// Writes the reference pictures into `folder` (tests/data/splash of the source tree, to be looked
// at before they are committed).
int render_references(const QString &folder)
{
    for (const PictureCase &each : PICTURE_CASES) {
        QTemporaryDir dir;
        write_case_file(dir, each.file_size);
        const QString path = QDir(folder).filePath(QString::fromLatin1(each.reference));
        if (!splash_picture(dir.path(), 1.0).toImage().save(path, "PNG")) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--splash-without-gui") == 0) {
        QCoreApplication app(argc, argv);
        QTemporaryDir empty;
        return create_splash(empty.path()) ? 1 : 0;
    }
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--render-references") == 0)
        return render_references(QString::fromLocal8Bit(argv[2]));
    TestSplash test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_splash.moc"
