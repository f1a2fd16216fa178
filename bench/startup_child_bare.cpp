// The baseline child of bench_startup: a bare QMainWindow, in a program that links Qt Widgets only.

#include "startup_child.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setGeometry(100, 100, 1200, 800);
    window.show();
    return startup_child::report(window);
}
