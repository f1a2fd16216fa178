#include "app/main_event_loop.h"

#include <QApplication>
#include <QWidget>

int run_main_event_loop(const QWidget &main_window)
{
    if (!main_window.isVisible())
        return 0;
    return QApplication::exec();
}
