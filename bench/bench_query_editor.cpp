// Loading a script into the query editor (setPlainText) and pasting one into it (the clipboard's
// text through paste, which lays out everything up to the cursor at its end), at 10,000, 50,000
// and 200,000 lines: the program's own editor in its window beside a bare QTextEdit of the same
// font and size, measured interleaved in the same run, since the machine is shared. Each figure is
// the time until the editor answers again; CPU time of this process is shown beside wall time.

#include "ui/brantock_window.h"

#include "benchmark_script.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int RUNS = 5;

double cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

enum class Action {
    Load,
    Paste
};

struct Time
{
    double wall_ms;
    double cpu_ms;
};

// An editor shown and idle, either the window's query editor or a bare one standing where it does.
class EditorUnderTest
{
public:
    explicit EditorUnderTest(bool grellnor)
    {
        window = std::make_unique<BrantockWindow>();
        window->show();
        editor = window->query_edit;
        if (!grellnor) {
            bare = std::make_unique<QTextEdit>();
            bare->setFont(QFont(QStringLiteral("Courier"), 10));
            QCoreApplication::processEvents();
            bare->resize(editor->size());
            window.reset();
            bare->show();
            editor = bare.get();
        }
        QCoreApplication::processEvents();
    }

    __attribute__((noinline)) Time run(Action action, const QString &script)
    {
        if (action == Action::Paste)
            QGuiApplication::clipboard()->setText(script);
        QCoreApplication::processEvents();
        const double cpu_start = cpu_ms();
        QElapsedTimer timer;
        timer.start();
        if (action == Action::Load)
            editor->setPlainText(script);
        else
            editor->paste();
        QCoreApplication::processEvents();
        return {double(timer.nsecsElapsed()) / 1e6, cpu_ms() - cpu_start};
    }

private:
    std::unique_ptr<BrantockWindow> window;
    std::unique_ptr<QTextEdit> bare;
    QTextEdit *editor = nullptr;
};

void measure(Action action, int lines)
{
    const QString script = benchmark_sql_script(lines);
    std::vector<double> wall[2];
    std::vector<double> cpu[2];
    for (int run = 0; run < RUNS; ++run) {
        for (const bool grellnor : {false, true}) {
            EditorUnderTest editor(grellnor);
            const Time time = editor.run(action, script);
            wall[grellnor].push_back(time.wall_ms);
            cpu[grellnor].push_back(time.cpu_ms);
        }
    }
    const double wall_ratio = median(wall[1]) / median(wall[0]);
    const double cpu_ratio = median(cpu[1]) / median(cpu[0]);
    std::printf("  %-5s %7d lines: bare %8.1f ms (CPU %8.1f)   query editor %8.1f ms (CPU %8.1f)   "
                "%.2f x, CPU %.2f x  %s\n",
                action == Action::Load ? "load" : "paste", lines, median(wall[0]), median(cpu[0]), median(wall[1]),
                median(cpu[1]), wall_ratio, cpu_ratio, cpu_ratio <= 1.2 ? "met" : "MISSED");
    std::fflush(stdout);
}

// The offscreen platform says for every window that it cannot do what a window manager would.
void drop_platform_chatter(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(u"This plugin does not support"))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window reads no connections file and asks no keyring for anything.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qInstallMessageHandler(drop_platform_chatter);
    QApplication app(argc, argv);
    // For a profiler: BENCH_EDITOR_ONLY=<bare|grellnor>:<load|paste>:<lines> runs that case once.
    if (const QStringList only = qEnvironmentVariable("BENCH_EDITOR_ONLY").split(u':'); only.size() == 3) {
        EditorUnderTest editor(only[0] == u"grellnor");
        const Time time
            = editor.run(only[1] == u"paste" ? Action::Paste : Action::Load, benchmark_sql_script(only[2].toInt()));
        std::printf("%s: %.1f ms, CPU %.1f ms\n", qPrintable(only.join(u' ')), time.wall_ms, time.cpu_ms);
        return 0;
    }
    std::printf("query editor against a bare QTextEdit of the same font and size, median of %d "
                "(target: at most 1.2 x)\n",
                RUNS);
    for (const Action action : {Action::Load, Action::Paste}) {
        for (const int lines : {10000, 50000, 200000})
            measure(action, lines);
    }
    return 0;
}
