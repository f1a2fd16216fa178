// Loads a large SQL script into the query editor with no highlighter, with a highlighter that
// colours nothing (the floor of Qt's own per-block machinery), with SQLHighlighter, with a
// highlighter that replays SQLHighlighter's formats without looking at the text (what Qt itself
// costs for exactly these colours) and with the literal reference highlighter, then times
// re-highlighting one long line after a keystroke. Every figure is printed beside its baseline
// from the same run, since the machine is shared.

#include "editor/sql_highlighter.h"
#include "support/null_highlighter.h"
#include "support/reference_highlighter.h"

#include "benchmark_script.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int SCRIPT_LINES = 50000;
constexpr int LOAD_RUNS = 5;
// For profiling under valgrind: BENCH_HL_LINES=<n> loads an n-line script, BENCH_HL_ONLY=<mode>
// (none, null, fast, replay or reference) loads it once in that mode alone and skips the keystrokes.
constexpr int LONG_LINE_CHARS = 10000;
constexpr int KEYSTROKES = 200;

enum class Highlighting {
    None,
    Null,
    Fast,
    Replay,
    Reference
};

const char *name_of(Highlighting highlighting)
{
    switch (highlighting) {
    case Highlighting::None:
        return "no highlighter";
    case Highlighting::Null:
        return "highlighter colouring nothing";
    case Highlighting::Fast:
        return "SQLHighlighter";
    case Highlighting::Replay:
        return "its formats replayed";
    case Highlighting::Reference:
        return "reference (83 searches)";
    }
    return "";
}

std::optional<Highlighting> highlighting_named(const QString &name)
{
    if (name == u"none")
        return Highlighting::None;
    if (name == u"null")
        return Highlighting::Null;
    if (name == u"fast")
        return Highlighting::Fast;
    if (name == u"replay")
        return Highlighting::Replay;
    if (name == u"reference")
        return Highlighting::Reference;
    return std::nullopt;
}

int script_lines()
{
    bool ok = false;
    const int lines = qEnvironmentVariableIntValue("BENCH_HL_LINES", &ok);
    return ok && lines > 0 ? lines : SCRIPT_LINES;
}

// One long line of statements without a comment, so every keystroke re-highlights all of it.
QString long_line()
{
    QRandomGenerator random(99);
    QString line;
    while (line.size() < LONG_LINE_CHARS)
        line += benchmark_sql_line(random).remove(QStringLiteral("--")) + u' ';
    line.truncate(LONG_LINE_CHARS);
    return line;
}

// SQLHighlighter's format ranges of every block of the script, in block order.
using ScriptFormats = std::vector<QList<QTextLayout::FormatRange>>;

ScriptFormats &recorded_formats()
{
    static ScriptFormats formats;
    return formats;
}

void record_formats(const QString &script)
{
    QTextDocument document;
    document.setPlainText(script);
    SQLHighlighter highlighter(&document);
    highlighter.rehighlight();
    ScriptFormats &formats = recorded_formats();
    formats.clear();
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next())
        formats.push_back(block.layout()->formats());
}

// Gives each block, in the order Qt highlights them on a load, the formats SQLHighlighter gave
// it, with the same setFormat calls and no look at the text: the least that any highlighter
// showing these colours through QSyntaxHighlighter costs.
class ReplayHighlighter : public QSyntaxHighlighter
{
public:
    explicit ReplayHighlighter(QTextDocument *parent) : QSyntaxHighlighter(parent) {}

    // Called right before the load: Qt has highlighted the empty document once already.
    void restart() { next_block = 0; }

protected:
    void highlightBlock(const QString &) override
    {
        const ScriptFormats &formats = recorded_formats();
        if (next_block >= formats.size())
            return;
        for (const QTextLayout::FormatRange &range : formats[next_block])
            setFormat(range.start, range.length, range.format);
        ++next_block;
    }

private:
    std::size_t next_block = 0;
};

std::unique_ptr<QSyntaxHighlighter> attach(Highlighting highlighting, QTextDocument *document)
{
    switch (highlighting) {
    case Highlighting::None:
        return nullptr;
    case Highlighting::Null:
        return std::make_unique<NullHighlighter>(document);
    case Highlighting::Fast:
        return std::make_unique<SQLHighlighter>(document);
    case Highlighting::Replay:
        return std::make_unique<ReplayHighlighter>(document);
    case Highlighting::Reference:
        return std::make_unique<ReferenceHighlighter>(document);
    }
    return nullptr;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct LoadTime
{
    double wall_ms;
    double cpu_ms;
};

// setPlainText into a fresh editor, including any highlighting Qt defers to the event loop. The
// process's CPU time is taken as well: other engineers' builds share the cores, which stretches
// wall time far more than the work done here.
LoadTime load_once(Highlighting highlighting, const QString &script)
{
    QTextEdit editor;
    const auto highlighter = attach(highlighting, editor.document());
    QCoreApplication::processEvents();
    if (auto *replay = dynamic_cast<ReplayHighlighter *>(highlighter.get()))
        replay->restart();
    const double cpu_start = cpu_ms();
    QElapsedTimer timer;
    timer.start();
    editor.setPlainText(script);
    QCoreApplication::processEvents();
    return {double(timer.nsecsElapsed()) / 1e6, cpu_ms() - cpu_start};
}

// Median milliseconds for one keystroke in the middle of a 10,000-character line.
double keystroke_ms(Highlighting highlighting)
{
    const QString line = long_line();

    QTextEdit editor;
    const auto highlighter = attach(highlighting, editor.document());
    QCoreApplication::processEvents();
    editor.setPlainText(line);
    QCoreApplication::processEvents();

    std::vector<double> times;
    for (int i = 0; i < KEYSTROKES; ++i) {
        QTextCursor cursor(editor.document());
        cursor.setPosition(LONG_LINE_CHARS / 2 + i);
        QElapsedTimer timer;
        timer.start();
        cursor.insertText(i % 2 ? QStringLiteral("'") : QStringLiteral("x"));
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

// Median milliseconds for rehighlightBlock alone on the same long line, in a document without a
// layout of its own: the highlighting work of a keystroke, without the editing and re-layout that
// the text edit does for every keystroke anyway.
double rehighlight_block_ms(Highlighting highlighting)
{
    const QString line = long_line();

    QTextDocument document;
    const auto highlighter = attach(highlighting, &document);
    QCoreApplication::processEvents();
    document.setPlainText(line);
    std::vector<double> times;
    for (int i = 0; i < KEYSTROKES; ++i) {
        QElapsedTimer timer;
        timer.start();
        highlighter->rehighlightBlock(document.firstBlock());
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const int line_count = script_lines();
    const QString script = benchmark_sql_script(line_count);
    std::printf("script: %d lines, %lld characters (%.2f MB as UTF-8)\n", line_count,
                static_cast<long long>(script.size()), double(script.toUtf8().size()) / 1e6);

    record_formats(script);

    if (const QString only = qEnvironmentVariable("BENCH_HL_ONLY"); !only.isEmpty()) {
        const std::optional<Highlighting> mode = highlighting_named(only);
        if (!mode) {
            std::fprintf(stderr, "BENCH_HL_ONLY must be none, null, fast, replay or reference\n");
            return 2;
        }
        const LoadTime time = load_once(*mode, script);
        std::printf("%s: %.1f ms wall, %.1f ms CPU\n", name_of(*mode), time.wall_ms, time.cpu_ms);
        return 0;
    }

    const Highlighting kinds[]
        = {Highlighting::None, Highlighting::Null, Highlighting::Fast, Highlighting::Replay, Highlighting::Reference};
    constexpr int KINDS = 5;
    std::vector<double> wall[KINDS];
    std::vector<double> cpu[KINDS];
    for (int run = 0; run < LOAD_RUNS; ++run) {
        for (int k = 0; k < KINDS; ++k) {
            const LoadTime time = load_once(kinds[k], script);
            wall[k].push_back(time.wall_ms);
            cpu[k].push_back(time.cpu_ms);
        }
    }
    std::printf("\nsetPlainText into QTextEdit, median of %d runs (wall / CPU time of this process):\n", LOAD_RUNS);
    for (int k = 0; k < KINDS; ++k) {
        std::printf("  %-30s %8.1f ms %5.2fx   %8.1f ms %5.2fx\n", name_of(kinds[k]), median(wall[k]),
                    median(wall[k]) / median(wall[0]), median(cpu[k]), median(cpu[k]) / median(cpu[0]));
    }
    // Against the floor: the highlighter that colours nothing.
    const auto over_floor = [](const std::vector<double> &times, const std::vector<double> &floor) {
        return median(times) / median(floor);
    };
    const double wall_ratio = over_floor(wall[2], wall[1]);
    const double cpu_ratio = over_floor(cpu[2], cpu[1]);
    std::printf("  against the floor (colouring nothing): SQLHighlighter wall %.2fx, CPU %.2fx; "
                "its formats replayed wall %.2fx, CPU %.2fx\n",
                wall_ratio, cpu_ratio, over_floor(wall[3], wall[1]), over_floor(cpu[3], cpu[1]));
    std::printf("  against the replay (Qt's own cost of these colours): SQLHighlighter wall %.2fx, CPU %.2fx\n",
                over_floor(wall[2], wall[3]), over_floor(cpu[2], cpu[3]));
    std::printf("  SQLHighlighter target: at most 1.10x of the floor -> wall %.2fx %s, CPU %.2fx %s\n", wall_ratio,
                wall_ratio <= 1.1 ? "met" : "MISSED", cpu_ratio, cpu_ratio <= 1.1 ? "met" : "MISSED");

    std::printf("\none keystroke in a %d-character line, median of %d:\n", LONG_LINE_CHARS, KEYSTROKES);
    const double plain_key = keystroke_ms(Highlighting::None);
    const double fast_key = keystroke_ms(Highlighting::Fast);
    const double reference_key = keystroke_ms(Highlighting::Reference);
    const double fast_block = rehighlight_block_ms(Highlighting::Fast);
    const double reference_block = rehighlight_block_ms(Highlighting::Reference);
    std::printf("  whole keystroke (insertText), %-24s %8.3f ms\n", name_of(Highlighting::None), plain_key);
    std::printf("  whole keystroke (insertText), %-24s %8.3f ms\n", name_of(Highlighting::Fast), fast_key);
    std::printf("  whole keystroke (insertText), %-24s %8.3f ms\n", name_of(Highlighting::Reference), reference_key);
    std::printf("  re-highlight (rehighlightBlock), %-21s %8.3f ms\n", name_of(Highlighting::Fast), fast_block);
    std::printf("  re-highlight (rehighlightBlock), %-21s %8.3f ms\n", name_of(Highlighting::Reference),
                reference_block);
    std::printf("  SQLHighlighter target: re-highlight at most 1.000 ms -> %s; whole keystroke %s\n",
                fast_block <= 1.0 ? "met" : "MISSED", fast_key <= 1.0 ? "also under 1 ms" : "over 1 ms");
    return 0;
}
