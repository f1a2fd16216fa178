// The floor child of bench_startup: the bare QMainWindow of startup_child_bare with the program's
// splash in front of it, built, shown, given its three messages (no pauses) and finished over the
// window as the program does. Links Qt Widgets and the splash alone, so the difference to the
// Grellnor child is the main window's own cost.

#include "startup_child.h"

#include "app/splash_screen.h"

#include <QApplication>
#include <QMainWindow>
#include <QSplashScreen>

#include <chrono>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    std::unique_ptr<QSplashScreen> splash = create_splash();
    if (splash)
        run_splash_phase(*splash, std::chrono::milliseconds(0));
    QMainWindow window;
    window.setGeometry(100, 100, 1200, 800);
    window.show();
    if (splash)
        finish_splash(*splash, window);
    splash.reset();
    return startup_child::report(window);
}
