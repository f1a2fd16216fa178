// The MariaDB statement scan on any text: the same statements of the same kinds, and the same
// compound, locking-read and savepoint answers, as the plain reference scan in tests/support,
// with backslash escapes on and off (the first byte of the input chooses).

#include "db/mysql/mysql_text_scan.h"
#include "reference_mysql_scan.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QByteArray scan_text(const MysqlTextScan &scan)
{
    QByteArray text;
    for (const MysqlStatementKind kind : scan.kinds)
        text += kind == MysqlStatementKind::Code ? 'S' : kind == MysqlStatementKind::Call ? 'C' : '#';
    text += scan.may_hold_compound ? " compound" : "";
    text += scan.locking_read ? " locking" : "";
    text += scan.may_pass_savepoints ? " savepoints" : "";
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses whether backslashes escape (the session's NO_BACKSLASH_ESCAPES).
    const bool escapes = (data[0] & 1) == 0;
    const QByteArray text(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));
    const QByteArray actual = scan_text(scan_mysql_text(text, escapes));
    const QByteArray expected = scan_text(reference_mysql_scan(text, escapes));
    if (actual != expected) {
        std::fprintf(stderr, "MISMATCH\ntext: %s\nscan: %s\nreference: %s\n", text.toPercentEncoding().constData(),
                     actual.constData(), expected.constData());
        std::abort();
    }
    return 0;
}
