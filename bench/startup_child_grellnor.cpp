// The Grellnor child of bench_startup: the program's own start-up, linked exactly as the program
// is, with the splash built, shown and given its three messages, only without its pauses.

#include "startup_child.h"

#include "app/splash_screen.h"
#include "base/app_info.h"
#include "ui/brantock_window.h"

#include <QApplication>
#include <QSplashScreen>

#include <chrono>

int main(int argc, char *argv[])
{
    using startup_child::now_us;
    const long long entered = now_us();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(APP_NAME);
    QCoreApplication::setOrganizationName(ORG_NAME);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vostrane.Grellnor"));
    const long long app_made = now_us();

    std::unique_ptr<QSplashScreen> splash = create_splash();
    const long long splash_made = now_us();
    if (splash)
        run_splash_phase(*splash, std::chrono::milliseconds(0));
    const long long splash_done = now_us();

    BrantockWindow window;
    const long long window_made = now_us();
    window.show();
    if (splash)
        finish_splash(*splash, window);
    splash.reset();
    if (qEnvironmentVariableIsSet("GRELLNOR_BENCH_PHASES"))
        std::fprintf(stderr,
                     "main entered %lld, app %.1f ms, splash built %.1f ms, splash shown %.1f ms, window %.1f ms, "
                     "shown %.1f ms\n",
                     entered, (app_made - entered) / 1000.0, (splash_made - app_made) / 1000.0,
                     (splash_done - splash_made) / 1000.0, (window_made - splash_done) / 1000.0,
                     (now_us() - window_made) / 1000.0);
    return startup_child::report(window);
}
