// The connections file read from any bytes: reading never crashes, and whatever reads as a list
// is written in the file's layout and reads back as the same list, written again byte for byte.

#include "profiles/connections_file.h"

#include "scratch_file.h"

#include <QByteArray>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void mismatch(const char *what, const QByteArray &first, const QByteArray &second)
{
    std::fprintf(stderr, "MISMATCH: %s\n--- first\n%s\n--- second\n%s\n", what, first.constData(), second.constData());
    std::abort();
}

bool put(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString &path = scratch_file(QStringLiteral(".brantock_connections.json"));
    if (!put(path, data, size))
        std::abort();
    const ConnectionsFile::Loaded first = ConnectionsFile::load(path);
    if (first.unreadable)
        return 0;

    const QByteArray written = ConnectionsFile::serialise(first.profiles);
    for (const char c : written)
        if (static_cast<unsigned char>(c) > 0x7E || (static_cast<unsigned char>(c) < 0x20 && c != '\n'))
            mismatch("the file holds a byte outside printable ASCII", written, QByteArray());
    if (const auto error = ConnectionsFile::write(path, written))
        mismatch("writing failed", error->toUtf8(), QByteArray());
    const ConnectionsFile::Loaded second = ConnectionsFile::load(path);
    if (second.unreadable)
        mismatch("what was written does not read back", written, QByteArray());
    if (second.profiles.size() != first.profiles.size())
        mismatch("a different number of profiles read back", written, ConnectionsFile::serialise(second.profiles));
    const QByteArray rewritten = ConnectionsFile::serialise(second.profiles);
    if (rewritten != written)
        mismatch("written again differently", written, rewritten);
    return 0;
}
