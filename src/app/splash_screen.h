#pragma once

#include "base/app_info.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>

class QPixmap;
class QSplashScreen;
class QWidget;

// Builds the start-up splash from splash.png in `directory` (the program's folder unless a test
// says otherwise), or a generated picture when there is no such file. On any failure it prints one
// "Splash error:" line on standard output and yields no splash.
std::unique_ptr<QSplashScreen> create_splash(const QString &directory = program_directory());

// The splash's picture, 800 by 600 logical pixels made at `device_pixel_ratio` (create_splash takes
// the screens' highest ratio). Throws when it cannot be painted.
QPixmap splash_picture(const QString &directory, qreal device_pixel_ratio);

// Shows the splash and its three progress messages, 0.3 seconds after each. The start-up
// benchmark alone passes another pause, to measure the work around the pauses.
void run_splash_phase(QSplashScreen &splash, std::chrono::milliseconds pause = std::chrono::milliseconds(300));

// Closes the splash over `window` once the window is on screen (QSplashScreen::finish).
void finish_splash(QSplashScreen &splash, QWidget &window);
