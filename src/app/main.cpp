#include "app/main_event_loop.h"
#include "app/platform_start_guard.h"
#include "app/splash_screen.h"
#include "base/app_info.h"
#include "ui/brantock_window.h"

#include <QApplication>
#include <QSplashScreen>

#include <optional>

int main(int argc, char *argv[])
{
    // Only around the application object: a fatal message later is a fault and keeps its abort.
    std::optional<PlatformStartGuard> no_display_guard(std::in_place);
    QApplication app(argc, argv);
    no_display_guard.reset();
    QCoreApplication::setApplicationName(APP_NAME);
    QCoreApplication::setOrganizationName(ORG_NAME);
    // Wayland compositors match a window to its menu entry and icon by this name, not by WM_CLASS.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vostrane.Grellnor"));

    std::unique_ptr<QSplashScreen> splash = create_splash();
    if (splash)
        run_splash_phase(*splash);

    BrantockWindow window;
    window.show();
    if (splash)
        finish_splash(*splash, window);
    // Closed for good now: its picture and window memory go back rather than sit out the run.
    splash.reset();
    return run_main_event_loop(window);
}
