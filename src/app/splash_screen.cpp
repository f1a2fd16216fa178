#include "app/splash_screen.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSplashScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {

const QSize SPLASH_SIZE(800, 600);
const QColor BACKGROUND(20, 20, 20);
const QString SKULL[] = {
    QStringLiteral("        ___________      "), QStringLiteral("       /           \\    "),
    QStringLiteral("      |  O       O  |   "),  QStringLiteral("      |      ^      |   "),
    QStringLiteral("      |   \\_____/   |   "), QStringLiteral("       \\_         _/    "),
    QStringLiteral("         |_______|      "),
};

// Every picture is made with `dpr` device pixels per logical pixel, so on a scaled screen the
// names are painted at the screen's own resolution instead of being enlarged from a small picture.
// All sizes and positions in the drawing are logical; at a ratio of 1 they are plain pixels.
QPixmap blank_picture(qreal dpr)
{
    QPixmap picture(SPLASH_SIZE * dpr);
    picture.setDevicePixelRatio(dpr);
    picture.fill(BACKGROUND);
    return picture;
}

QSize logical_size(const QPixmap &picture)
{
    return picture.deviceIndependentSize().toSize();
}

// Qt counts the bottom edge as part of a rectangle, so a band from 40 to 100 is 61 pixels tall.
QRect band(const QPixmap &picture, int top, int bottom)
{
    QRect rect(QPoint(0, 0), logical_size(picture));
    rect.setTop(top);
    rect.setBottom(bottom);
    return rect;
}

// QPainter::begin fails quietly (for instance on a picture scaled down to nothing); a splash with
// half its text missing is a failure, not a picture.
void begin_painting(QPainter &painter, QPixmap &picture)
{
    if (!painter.begin(&picture))
        throw std::runtime_error("cannot paint on a splash picture of " + std::to_string(picture.width()) + "x"
                                 + std::to_string(picture.height()));
}

void draw_title(QPainter &painter, const QPixmap &picture)
{
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Courier"), 38, QFont::Bold));
    painter.drawText(band(picture, 40, 100), Qt::AlignCenter | Qt::AlignVCenter, APP_NAME);
}

void draw_organisation(QPainter &painter, const QRect &footer)
{
    painter.setFont(QFont(QStringLiteral("Courier"), 14, QFont::Bold));
    painter.drawText(footer, Qt::AlignCenter | Qt::AlignVCenter, ORG_NAME);
}

QPixmap picture_from_file(const QString &path, qreal dpr)
{
    // Read through QImage rather than QPixmap(path): QPixmap's loader keeps every file it reads in
    // the global pixmap cache, so the text painted next would force a copy of the whole picture,
    // and the cached original (1.9 MB) would stay in memory for the rest of the run.
    QPixmap picture = QPixmap::fromImage(QImage(path));
    if (picture.isNull())
        picture = blank_picture(dpr);
    // The image fills the picture's device pixels; an image made for 800 by 600 is enlarged on a
    // scaled screen like any other, and the names painted over it stay sharp.
    const QSize device_size = SPLASH_SIZE * dpr;
    if (picture.size() != device_size)
        picture = picture.scaled(device_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture.setDevicePixelRatio(dpr);
    QPainter painter;
    begin_painting(painter, picture);
    draw_title(painter, picture);
    const int height = logical_size(picture).height();
    draw_organisation(painter, band(picture, height - 100, height - 50));
    painter.end();
    return picture;
}

QPixmap generated_picture(qreal dpr)
{
    QPixmap picture = blank_picture(dpr);
    QPainter painter;
    begin_painting(painter, picture);
    draw_title(painter, picture);
    painter.setFont(QFont(QStringLiteral("Courier"), 14, QFont::Normal));
    int baseline = 250;
    for (const QString &line : SKULL) {
        painter.drawText(QPoint(250, baseline), line);
        baseline += 25;
    }
    const int height = logical_size(picture).height();
    draw_organisation(painter, band(picture, height - 50, height));
    painter.end();
    return picture;
}

void report_failure(const char *message)
{
    std::fprintf(stdout, "Splash error: %s\n", message);
    std::fflush(stdout);
}

} // namespace

QPixmap splash_picture(const QString &directory, qreal device_pixel_ratio)
{
    const QString path = QDir(directory).filePath(QStringLiteral("splash.png"));
    return QFileInfo::exists(path) ? picture_from_file(path, device_pixel_ratio)
                                   : generated_picture(device_pixel_ratio);
}

std::unique_ptr<QSplashScreen> create_splash(const QString &directory)
{
    try {
        // Qt aborts the process on a picture made without a GUI application; report it instead.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            throw std::runtime_error("no GUI application to show a splash screen in");
        // The highest ratio of all screens: sharp wherever the splash lands, and Qt scales it
        // down cleanly on a screen with a lower one.
        const QPixmap picture = splash_picture(directory, qGuiApp->devicePixelRatio());
        return std::make_unique<QSplashScreen>(picture, Qt::WindowStaysOnTopHint);
    } catch (const std::exception &failure) {
        report_failure(failure.what());
    } catch (...) {
        report_failure("unknown failure");
    }
    return nullptr;
}

void run_splash_phase(QSplashScreen &splash, std::chrono::milliseconds pause)
{
    splash.show();
    QCoreApplication::processEvents();
    const QString messages[] = {
        QStringLiteral("Starting..."),
        QStringLiteral("Loading modules..."),
        QStringLiteral("Initializing database..."),
    };
    for (const QString &message : messages) {
        splash.showMessage(QStringLiteral("\n\n\n\n\n\n\n") + message, Qt::AlignBottom | Qt::AlignCenter, Qt::white);
        QCoreApplication::processEvents();
        QThread::msleep(static_cast<unsigned long>(pause.count()));
    }
}

void finish_splash(QSplashScreen &splash, QWidget &window)
{
    // QSplashScreen::finish polls for the window to appear and sleeps 10 ms between polls; waiting
    // here for the window's expose event instead lets the splash close the moment the window is on
    // screen. The guard keeps finish's own bound of one second.
    const auto exposed = [&window] { return window.windowHandle() && window.windowHandle()->isExposed(); };
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(1000);
    while (window.isVisible() && !exposed() && guard.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    splash.finish(&window);
}
