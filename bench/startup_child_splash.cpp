// The floor child of bench_startup: the bare QMainWindow of startup_child_bare with the program's
// splash in front of it, built, shown, given its three messages (no pauses) and finished over the
// window as the program does. Links Qt Widgets and the splash alone, so the difference to the
// Grellnor child is the main window's own cost.

#include "behind_splash.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return startup_child::show_behind_splash([](QMainWindow &window) { window.setGeometry(100, 100, 1200, 800); });
}
