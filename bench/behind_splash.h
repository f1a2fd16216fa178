#pragma once

// The start-up that the floor and the replica children share: the program's splash, built, shown
// and given its three messages without their pauses, then a main window that `build` fills, shown
// and with the splash finished over it, as the program does.

#include "startup_child.h"

#include "app/splash_screen.h"

#include <QMainWindow>
#include <QSplashScreen>

#include <chrono>
#include <memory>

namespace startup_child {

template<typename Build>
int show_behind_splash(Build build)
{
    std::unique_ptr<QSplashScreen> splash = create_splash();
    if (splash)
        run_splash_phase(*splash, std::chrono::milliseconds(0));
    QMainWindow window;
    build(window);
    window.show();
    if (splash)
        finish_splash(*splash, window);
    splash.reset();
    return report(window);
}

} // namespace startup_child
