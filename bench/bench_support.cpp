/*
 * Runs the benchmark's own executable again as a child process and turns the lines it prints into
 * a map of figures, so report and run_scenario must agree on the line format. It also reads
 * process memory and opens a connected window.
 */
#include "bench_support.h"

#include "support/modal_answerer.h"
#include "ui/brantock_window.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>

#include <cstdio>

long proc_status_kib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon keeps a field from matching a longer name; "VmRSS:  2048 kB" yields 2048.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void report(const char *key, double value)
{
    // A key containing a space would make more than three parts, and run_scenario would skip the
    // line.
    std::printf("RESULT %s %.6f\n", key, value);
    std::fflush(stdout);
}

bool run_scenario(const QStringList &arguments, Results &results)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + arguments);
    // Waits without a time limit; on failure results keeps its earlier contents.
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "scenario %s failed\n", qPrintable(arguments.join(u' ')));
        return false;
    }
    results.clear();
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // Other output is ignored, and a repeated key keeps its last value.
        if (parts.size() == 3 && parts[0] == "RESULT")
            results.insert(QString::fromLatin1(parts[1]), parts[2].toDouble());
    }
    return true;
}

std::unique_ptr<BrantockWindow> connected_window(int index, ModalAnswerer &answerer)
{
    auto window = std::make_unique<BrantockWindow>();
    window->show();
    window->connection_combo->setCurrentIndex(index);
    window->connect_btn->click();
    // Checked straight after click(), so connecting must finish within that call.
    if (!window->current_connection) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(answerer.last().text));
        return nullptr;
    }
    answerer.clear();
    return window;
}
