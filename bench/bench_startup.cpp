// Time from process start to the main window on screen, and resident memory then, with a
// connections file of 1,000 profiles; beside the same figures for a bare QMainWindow measured in
// the same run. Each side is its own program (startup_child_bare links Qt Widgets only,
// startup_child_grellnor links what the program links and starts up as it does), so each loads
// the libraries it would load for a user. A third child, the bare window behind the program's own
// splash, shows how much of the difference the splash alone takes. The splash's fixed 0.9 s of
// pauses is left out; building it, showing it and its messages are not.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

long long now_us()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

void write_profiles(const QString &home, int count)
{
    QFile file(QDir(home).filePath(QStringLiteral(".brantock_connections.json")));
    if (!file.open(QIODevice::WriteOnly))
        return;
    QByteArray json = "[";
    for (int i = 0; i < count; ++i) {
        json += i ? ",\n" : "\n";
        json += i % 2 ? QStringLiteral(R"({"type": "SQLite", "name": "Profile %1", "file": "/data/db%1.sqlite"})").arg(i).toUtf8()
                      : QStringLiteral(R"({"type": "PostgreSQL", "name": "Server %1", "host": "db%1.internal", "port": 5432, )"
                                       R"("database": "d%1", "username": "u%1"})").arg(i).toUtf8();
    }
    file.write(json + "\n]");
}

struct Sample { double ms; double mib; };

Sample measure(const QString &child_name, const QString &home)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long started = now_us();
    child.start(QDir(QCoreApplication::applicationDirPath()).filePath(child_name), {});
    child.waitForFinished(60000);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || fields.size() != 2)
        return {-1, -1};
    return {(fields[0].toLongLong() - started) / 1000.0, fields[1].toLong() / 1024.0};
}

Sample median(QList<Sample> samples)
{
    auto middle = [&](auto key) {
        std::sort(samples.begin(), samples.end(), [&](const Sample &a, const Sample &b) { return key(a) < key(b); });
        return key(samples[samples.size() / 2]);
    };
    return {middle([](const Sample &s) { return s.ms; }), middle([](const Sample &s) { return s.mib; })};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    write_profiles(home.path(), 1000);
    const int runs = 9;
    QList<Sample> grellnor, splash, bare;
    for (int i = 0; i < runs; ++i) {
        bare << measure(QStringLiteral("startup_child_bare"), home.path());
        splash << measure(QStringLiteral("startup_child_splash"), home.path());
        grellnor << measure(QStringLiteral("startup_child_grellnor"), home.path());
    }
    const Sample g = median(grellnor), s = median(splash), b = median(bare);
    if (g.ms < 0 || s.ms < 0 || b.ms < 0) {
        std::printf("start-up: a child failed to show its window\n");
        return 1;
    }
    std::printf("start-up to main window shown (median of %d, platform %s)\n", runs,
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "xcb" : qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("  bare QMainWindow:            %7.1f ms  %6.1f MiB\n", b.ms, b.mib);
    std::printf("  the same with the splash:    %7.1f ms  %6.1f MiB  (%.2f x, %.2f x of the bare window)\n", s.ms,
                s.mib, s.ms / b.ms, s.mib / b.mib);
    std::printf("  Grellnor, 1,000 profiles:    %7.1f ms  %6.1f MiB\n", g.ms, g.mib);
    std::printf("  ratio:                       %7.2f x   %6.2f x     (targets: 1.5 x, 1.3 x)\n", g.ms / b.ms,
                g.mib / b.mib);
    std::printf("  the main window alone:       %7.1f ms  %6.1f MiB  (Grellnor minus the splash floor)\n",
                g.ms - s.ms, g.mib - s.mib);
    return 0;
}
