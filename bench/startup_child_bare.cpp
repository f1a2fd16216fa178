// The baseline child of bench_startup: a bare QMainWindow, in a program that links Qt Widgets only.

#include "startup_child.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    const long long entered = startup_child::now_us();
    QApplication app(argc, argv);
    const long long app_made = startup_child::now_us();
    QMainWindow window;
    window.setGeometry(100, 100, 1200, 800);
    window.show();
    const int status = startup_child::report(window);
    if (qEnvironmentVariableIsSet("GRELLNOR_BENCH_PHASES"))
        std::fprintf(stderr, "bare: main entered %lld, app %.1f ms, shown %.1f ms\n", entered,
                     (app_made - entered) / 1000.0, (startup_child::now_us() - app_made) / 1000.0);
    return status;
}
