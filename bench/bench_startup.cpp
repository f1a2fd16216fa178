// Time from process start to the main window on screen, and resident memory then, with a
// connections file of 1,000 profiles; beside the same figures for a bare QMainWindow measured in
// the same run. The splash's fixed 0.9 s of pauses is left out; building the splash is not.

#include "app/splash_screen.h"
#include "ui/brantock_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QSplashScreen>
#include <QTemporaryDir>
#include <QTest>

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

long resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

int run_child(int argc, char *argv[], bool grellnor)
{
    const long long entered = now_us();
    QApplication app(argc, argv);
    std::unique_ptr<QMainWindow> window;
    if (grellnor) {
        const long long app_made = now_us();
        QCoreApplication::setApplicationName(APP_NAME);
        QCoreApplication::setOrganizationName(ORG_NAME);
        std::unique_ptr<QSplashScreen> splash = create_splash();
        const long long splash_made = now_us();
        window = std::make_unique<BrantockWindow>();
        const long long window_made = now_us();
        window->show();
        if (splash)
            splash->finish(window.get());
        if (qEnvironmentVariableIsSet("GRELLNOR_BENCH_PHASES"))
            std::fprintf(stderr, "main entered %lld, app %.1f ms, splash %.1f ms, window %.1f ms\n", entered,
                         (app_made - entered) / 1000.0, (splash_made - app_made) / 1000.0,
                         (window_made - splash_made) / 1000.0);
    } else {
        window = std::make_unique<QMainWindow>();
        window->setGeometry(100, 100, 1200, 800);
        window->show();
    }
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 1;
    std::printf("%lld %ld\n", now_us(), resident_kib());
    return 0;
}

void write_profiles(const QString &home, int count)
{
    QFile file(QDir(home).filePath(QStringLiteral(".brantock_connections.json")));
    file.open(QIODevice::WriteOnly);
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

Sample measure(const QString &mode, const QString &home)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    child.setProcessEnvironment(environment);
    const long long started = now_us();
    child.start(QCoreApplication::applicationFilePath(), {mode});
    child.waitForFinished(60000);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 2)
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
    if (argc == 2 && qstrcmp(argv[1], "--child-grellnor") == 0)
        return run_child(argc, argv, true);
    if (argc == 2 && qstrcmp(argv[1], "--child-bare") == 0)
        return run_child(argc, argv, false);

    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    write_profiles(home.path(), 1000);
    const int runs = 7;
    QList<Sample> grellnor, bare;
    for (int i = 0; i < runs; ++i) {
        bare << measure(QStringLiteral("--child-bare"), home.path());
        grellnor << measure(QStringLiteral("--child-grellnor"), home.path());
    }
    const Sample g = median(grellnor), b = median(bare);
    std::printf("start-up to main window shown (median of %d, platform %s)\n", runs,
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "xcb" : qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("  bare QMainWindow:            %7.1f ms  %6.1f MiB\n", b.ms, b.mib);
    std::printf("  Grellnor, 1,000 profiles:    %7.1f ms  %6.1f MiB   (targets: 150 ms, 70 MiB)\n", g.ms, g.mib);
    return 0;
}
