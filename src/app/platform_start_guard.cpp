#include "app/platform_start_guard.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

PlatformStartGuard::PlatformStartGuard()
{
    previous = qInstallMessageHandler(&PlatformStartGuard::handle);
}

PlatformStartGuard::~PlatformStartGuard()
{
    qInstallMessageHandler(previous);
}

void PlatformStartGuard::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        if (previous)
            previous(type, context, message);
        return;
    }
    const QByteArray reason = message.toLocal8Bit();
    std::fprintf(stderr,
                 "%s\n\nGrellnor needs a graphical session: a Wayland compositor (WAYLAND_DISPLAY) or an "
                 "X server (DISPLAY).\nWithout one, start it under a virtual X server: xvfb-run -a grellnor\n",
                 reason.constData());
    std::fflush(stderr);
    // Nothing has been opened yet: no file, no connection, no window.
    std::_Exit(EXIT_FAILURE);
}
