#include "base/app_info.h"
#include "app/splash_screen.h"
#include "ui/brantock_window.h"

#include <QApplication>
#include <QSplashScreen>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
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
    return QApplication::exec();
}
