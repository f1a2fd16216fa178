#pragma once

// What both start-up children share: the clock the parent reads too, the resident memory, and
// waiting for a window's first frame. Header-only and Qt Widgets only, so the bare child links
// nothing that the bare QMainWindow would not.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace startup_child {

// Wall-clock time, comparable across processes: the parent stamps the start, the child the end.
inline long long now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

inline long resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Handles events until the window is exposed; its first frame is painted while the expose event
// is handled, so on return the user sees the window.
inline bool wait_until_exposed(QWidget &window)
{
    QElapsedTimer waited;
    waited.start();
    while (!(window.windowHandle() && window.windowHandle()->isExposed())) {
        if (waited.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// The one line the parent reads: when the window was on screen, and the memory then.
inline int report(QWidget &window)
{
    if (!wait_until_exposed(window))
        return 1;
    std::printf("%lld %ld\n", now_us(), resident_kib());
    // Where the memory went, mapping by mapping, for whoever looks into the figure.
    const QString smaps_copy = qEnvironmentVariable("GRELLNOR_BENCH_SMAPS");
    if (!smaps_copy.isEmpty()) {
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        QFile copy(smaps_copy);
        if (smaps.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly))
            copy.write(smaps.readAll());
    }
    return 0;
}

} // namespace startup_child
