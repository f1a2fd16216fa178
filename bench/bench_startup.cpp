// Time from process start to the main window on screen, and resident memory then, with no
// profile and with connections files of 1,000 and 100,000 profiles; beside the same figures for a
// bare QMainWindow measured in the same run. Each side is its own program (startup_child_bare
// links Qt Widgets only, startup_child_grellnor links what the program links and starts up as it
// does), so each loads the libraries it would load for a user. A third child, the bare window
// behind the program's own splash, is the floor: the difference to it is the main window's own.
// The splash's fixed 0.9 s of pauses is left out; building it, showing it and its messages are not.
// A fourth child, the replica, builds the main window's own widget tree, texts, fonts and style
// sheets from plain Qt widgets behind the same splash: between the floor and the replica lies
// what Qt needs for that window, between the replica and Grellnor what the program adds to it.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

long long now_us()
{
    timespec ts{};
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
        json += i % 2
            ? QStringLiteral(R"({"type": "SQLite", "name": "Profile %1", "file": "/data/db%1.sqlite"})").arg(i).toUtf8()
            : QStringLiteral(R"({"type": "PostgreSQL", "name": "Server %1", "host": "db%1.internal", "port": 5432, )"
                             R"("database": "d%1", "username": "u%1"})")
                  .arg(i)
                  .toUtf8();
    }
    file.write(json + "\n]");
}

struct Sample
{
    double ms;
    double mib;
};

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

// One connections file and the start-ups measured over it.
struct Case
{
    int profiles;
    QTemporaryDir home;
    QList<Sample> samples;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir empty_home;
    std::vector<std::unique_ptr<Case>> cases;
    for (const int profiles : {0, 1000, 100000}) {
        cases.push_back(std::make_unique<Case>());
        cases.back()->profiles = profiles;
        if (profiles > 0)
            write_profiles(cases.back()->home.path(), profiles);
    }
    const int runs = 9;
    QList<Sample> splash, bare, replica;
    // Interleaved, so that a busy moment of the shared machine falls on every side alike.
    for (int i = 0; i < runs; ++i) {
        bare << measure(QStringLiteral("startup_child_bare"), empty_home.path());
        splash << measure(QStringLiteral("startup_child_splash"), empty_home.path());
        replica << measure(QStringLiteral("startup_child_replica"), empty_home.path());
        for (const auto &one : cases)
            one->samples << measure(QStringLiteral("startup_child_grellnor"), one->home.path());
    }
    const Sample s = median(splash), b = median(bare), r = median(replica);
    bool failed = s.ms < 0 || b.ms < 0 || r.ms < 0;
    for (const auto &one : cases)
        failed = failed || median(one->samples).ms < 0;
    if (failed) {
        std::printf("start-up: a child failed to show its window\n");
        return 1;
    }
    std::printf("start-up to main window shown, the splash's pauses left out (median of %d, platform %s)\n", runs,
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "xcb" : qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("  bare QMainWindow:                   %7.1f ms  %6.1f MiB\n", b.ms, b.mib);
    std::printf("  floor: the same behind the splash:  %7.1f ms  %6.1f MiB\n", s.ms, s.mib);
    std::printf("  replica: the window in plain Qt:    %7.1f ms  %6.1f MiB  (%.2f x of the floor)\n", r.ms, r.mib,
                r.ms / s.ms);
    double at_thousand = 0;
    for (const auto &one : cases) {
        const Sample g = median(one->samples);
        const QString label = QStringLiteral("Grellnor, %L1 profiles:").arg(one->profiles);
        std::printf("  %-34s %7.1f ms  %6.1f MiB  (%.2f x, %.2f x of the floor; target 1.2 x up to 1,000;"
                    " %.2f x of the replica)\n",
                    qPrintable(label), g.ms, g.mib, g.ms / s.ms, g.mib / s.mib, g.ms / r.ms);
        if (one->profiles == 1000)
            at_thousand = g.ms;
        if (one->profiles > 1000)
            std::printf("  %-34s %7.2f us a profile beyond 1,000 (target at most 2 us)\n", "",
                        (g.ms - at_thousand) * 1000.0 / (one->profiles - 1000));
    }
    return 0;
}
