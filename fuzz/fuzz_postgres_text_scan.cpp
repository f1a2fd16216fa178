// The PostgreSQL statement scan on any text: it finds the same statements, with the same first
// tokens, as the plain reference scan in tests/support, with standard_conforming_strings on and
// off (the first byte of the input chooses), and its answers never contradict its statements.

#include "db/postgres/postgres_text_scan.h"
#include "reference_postgres_scan.h"

#include <QByteArray>
#include <QByteArrayList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QByteArray statements_text(const std::vector<QByteArrayList> &statements)
{
    QByteArrayList parts;
    for (const QByteArrayList &tokens : statements)
        parts.append(tokens.join(' '));
    return parts.join(" | ");
}

[[noreturn]] void mismatch(const char *what, const QByteArray &text, const QByteArray &scan,
                           const QByteArray &reference)
{
    std::fprintf(stderr, "MISMATCH: %s\ntext: %s\nscan: %s\nreference: %s\n", what,
                 text.toPercentEncoding().constData(), scan.toPercentEncoding().constData(),
                 reference.toPercentEncoding().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool conforming = (data[0] & 1) == 0;
    const QByteArray text(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));
    const PostgresTextScan scan(text, conforming);
    std::vector<QByteArrayList> reference = reference_postgres_statements(text, conforming);
    const auto count = qsizetype(reference.size());
    reference.resize(std::min(reference.size(), std::size_t(PostgresTextScan::KEPT_STATEMENTS)));
    const QByteArray actual
        = QByteArray::number(scan.statement_count()) + ": " + statements_text(scan.statement_tokens());
    const QByteArray expected = QByteArray::number(count) + ": " + statements_text(reference);
    if (actual != expected)
        mismatch("the statements differ", text, actual, expected);
    const bool one = scan.statement_count() == 1;
    if ((scan.is_one_call() || scan.is_one_do() || scan.runs_only_outside_transaction_block()) && !one)
        mismatch("an answer about one statement for a text of several", text, actual, expected);
    if (scan.is_one_call() && scan.is_one_do())
        mismatch("both one CALL and one DO", text, actual, expected);
    return 0;
}
