// The rewrite in place of SafeFileWriter, for a file that cannot be replaced by renaming: the old
// bytes are kept until the new ones are sure to fit, and put back when they do not get in.
#include "base/safe_file_writer.h"

#include "base/positional_io.h"
#include "base/retry_on_eintr.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

// Every state the file passes through on disk is the old content or the new one, each perhaps
// followed by filler, except while the single pwrite() of the new bytes runs.
void SafeFileWriter::commit_in_place()
{
    const off_t new_size = off_t(written);
    if (new_size > old_size) {
        // The old content followed by filler up to the new length: still the old content, and
        // the space is now the file's own, so the overwrite below cannot run out of it.
        if (!write_all_at(fd, QByteArray(qsizetype(new_size - old_size), *options.filler), old_size))
            fail(errno == 0 ? ENOSPC : errno);
        if (::fsync(fd) != 0)
            fail(errno);
    } else {
        pending.append(QByteArray(qsizetype(old_size - new_size), *options.filler));
    }
    if (!write_all_at(fd, pending, 0))
        fail(errno == 0 ? EIO : errno);
    in_place_pending = false;
    if (::fsync(fd) != 0)
        fail(errno);
    // The filler after a shorter content goes last; a kill before the cut leaves it harmlessly.
    if (new_size < old_size && (::ftruncate(fd, new_size) != 0 || ::fsync(fd) != 0))
        fail(errno);
}

// Rewrites the file where it is without giving up a byte of it before the new content is sure to
// fit: the old bytes that will be overwritten are kept in memory, the space for the new content is
// reserved on the open file, and only then is anything written. On a file system that cannot
// reserve space, a longer content could stop half-way on a full disk, so it is refused there.
void SafeFileWriter::open_in_place_keeping(const struct stat &existing)
{
    // Not blocking: something swapped in since the check must not freeze the window on open.
    fd = ::open(target.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        fd = ::open(target.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0)
            old_bytes_known = false;
    } else if (fd >= 0) {
        old_bytes_known = true;
    }
    if (fd < 0)
        fail(errno);
    struct stat opened
    {};
    if (::fstat(fd, &opened) != 0)
        fail(errno);
    if (!S_ISREG(opened.st_mode) || opened.st_ino != existing.st_ino || opened.st_dev != existing.st_dev)
        fail(EAGAIN); // replaced between the check and the open: try again rather than guess
    old_size = opened.st_size;
    const std::size_t final_size = *options.final_size;
    if (old_bytes_known) {
        old_bytes.resize(qsizetype(std::min<std::size_t>(std::size_t(old_size), final_size)));
        if (!read_all_at(fd, old_bytes, 0))
            fail(EIO);
    }
    if (final_size > 0) {
        const int result = retry_on_eintr([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(final_size)); });
        // Without reservations a shorter content still fits: it only overwrites blocks the
        // file already has.
        const bool fits_in_own_blocks
            = errno == EOPNOTSUPP && off_t(final_size) <= old_size && off_t(opened.st_blocks) * 512 >= old_size;
        if (result != 0 && !fits_in_own_blocks)
            fail(errno);
    }
    in_place_pending = true;
}

// Puts the old bytes back after a failed or abandoned rewrite in place. They fit: they were
// there before, and the reserved space beyond them is given back by the cut.
void SafeFileWriter::restore_in_place()
{
    if (!in_place_pending || fd < 0)
        return;
    in_place_pending = false;
    if (old_bytes_known && written > 0)
        write_all_at(fd, old_bytes, 0);
    if (::ftruncate(fd, old_size) == 0)
        ::fsync(fd);
}
