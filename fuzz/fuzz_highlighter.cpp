// The query editor's highlighter on any line: it colours every UTF-16 unit exactly as the plain
// reference of the four highlighting steps (tests/support) does, never with an overlapping or
// foreign format and never carrying a state from one line to the next.

#include "editor/sql_highlighter.h"
#include "reference_highlighter.h"

#include "base/utf8_text.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void mismatch(const char *what, const QString &line, qsizetype at)
{
    std::fprintf(stderr, "MISMATCH: %s at unit %lld of a line of %lld units:\n", what, static_cast<long long>(at),
                 static_cast<long long>(line.size()));
    for (const QChar unit : line)
        std::fprintf(stderr, "%04x ", unit.unicode());
    std::fputc('\n', stderr);
    std::abort();
}

std::vector<HighlightKind> highlighted_kinds(const QTextBlock &block, const SQLHighlighter &highlighter)
{
    const QString text = block.text();
    std::vector<HighlightKind> kinds(std::size_t(text.size()), HighlightKind::None);
    std::vector<bool> painted(kinds.size(), false);
    for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
        HighlightKind kind = HighlightKind::None;
        if (range.format == highlighter.keyword_format)
            kind = HighlightKind::Keyword;
        else if (range.format == highlighter.string_format)
            kind = HighlightKind::String;
        else if (range.format == highlighter.comment_format)
            kind = HighlightKind::Comment;
        else
            mismatch("a format that is none of the highlighter's three", text, range.start);
        if (range.start < 0 || range.length < 0 || range.start + range.length > text.size())
            mismatch("a format range outside the line", text, range.start);
        for (int i = range.start; i < range.start + range.length; ++i) {
            if (painted[std::size_t(i)])
                mismatch("overlapping format ranges", text, i);
            painted[std::size_t(i)] = true;
            kinds[std::size_t(i)] = kind;
        }
    }
    return kinds;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_highlighter";
    static char *argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Any bytes as the editor could hold them: decoded UTF-8, and every line of it checked.
    const QString text = utf8_text(reinterpret_cast<const char *>(data), qsizetype(size));
    QTextDocument document;
    document.setPlainText(text);
    // A highlighter given a document colours it from the event loop; this harness has none.
    SQLHighlighter highlighter(&document);
    highlighter.rehighlight();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        const std::vector<HighlightKind> expected = reference_highlight(line);
        const std::vector<HighlightKind> actual = highlighted_kinds(block, highlighter);
        for (std::size_t i = 0; i < expected.size() || i < actual.size(); ++i)
            if (i >= expected.size() || i >= actual.size() || expected[i] != actual[i])
                mismatch("colour differs from the reference", line, qsizetype(i));
        if (block.userState() != -1)
            mismatch("a block state was set", line, 0);
    }
    return 0;
}
