#pragma once

#include <QString>
#include <QtGlobal>

// Held while the Qt application object is made. Qt ends the process with abort(), and so with a
// core dump, when no platform plugin can start (above all when there is no display at all); while
// the guard lives, that ends the program with the reason, a hint and exit status 1 instead. Every
// other message goes on to the handler that was in place before.
class PlatformStartGuard
{
public:
    PlatformStartGuard();
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static inline QtMessageHandler previous = nullptr;
};
