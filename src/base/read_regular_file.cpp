#include "base/read_regular_file.h"

#include "base/retry_on_eintr.h"
#include "base/scoped_descriptor.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype FIRST_CHUNK = qsizetype(64) * 1024;

RegularFileContent refused()
{
    return {RegularFileContent::State::Refused, {}};
}

} // namespace

RegularFileContent read_regular_file(const QString &path, qsizetype size_limit)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info
    {};
    // stat follows links: a link to nothing reports ENOENT like no file at all.
    if (::stat(encoded.constData(), &info) != 0)
        return errno == ENOENT ? RegularFileContent{} : refused();
    if (!S_ISREG(info.st_mode) || info.st_size > size_limit)
        return refused();

    // Not blocking: should a FIFO be swapped in after the check, opening it still returns at once.
    const ScopedDescriptor file(::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return errno == ENOENT ? RegularFileContent{} : refused();
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > size_limit)
        return refused();

    // One byte beyond the size read so far tells whether the file ended or grew.
    RegularFileContent content{RegularFileContent::State::Read, {}};
    QByteArray &bytes = content.bytes;
    bytes.resize(std::min<qsizetype>(qsizetype(info.st_size), size_limit) + 1);
    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > size_limit)
                return refused();
            bytes.resize(std::min(size_limit + 1, std::max(used * 2, FIRST_CHUNK)));
        }
        const ssize_t count
            = retry_on_eintr([&] { return ::read(file.get(), bytes.data() + used, std::size_t(bytes.size() - used)); });
        if (count < 0)
            return refused();
        if (count == 0)
            break;
        used += count;
    }
    if (used > size_limit)
        return refused();
    bytes.truncate(used);
    return content;
}
