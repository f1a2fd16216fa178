#include "base/positional_io.h"

#include "base/retry_on_eintr.h"

#include <unistd.h>

bool write_all_at(int fd, const QByteArray &bytes, off_t offset)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = retry_on_eintr(
            [&] { return ::pwrite(fd, bytes.constData() + done, std::size_t(bytes.size() - done), offset + done); });
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool read_all_at(int fd, QByteArray &bytes, off_t offset)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = retry_on_eintr(
            [&] { return ::pread(fd, bytes.data() + done, std::size_t(bytes.size() - done), offset + done); });
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
