#include "app/safe_file_writer.h"

#include "app/file_error.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// The kernel's own limit, so a loop of links fails here the way open() would fail on it.
constexpr int MAX_SYMLINK_HOPS = 40;
constexpr int TEMPORARY_NAME_TRIES = 100;
// Room left in a file name for the temporary file's dot, random part and suffix.
constexpr qsizetype TEMPORARY_BASE_MAX = 255 - 24;

QByteArray folder_of(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray name_of(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// The link's content, or a null array with errno set.
QByteArray read_link(const QByteArray &link)
{
    QByteArray content(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(link.constData(), content.data(), std::size_t(content.size()));
        if (length < 0)
            return {};
        if (length < content.size()) {
            content.truncate(length);
            return content;
        }
        content.resize(content.size() * 2);
    }
}

// A reader that went away turns write() into SIGPIPE, which would end the program; with the
// signal held back the write fails with EPIPE like any other error.
ssize_t write_without_sigpipe(int fd, const char *data, std::size_t size)
{
    sigset_t pipe_only;
    sigset_t previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    const ssize_t written = ::write(fd, data, size);
    const int error_number = errno;
    if (written < 0 && error_number == EPIPE && !sigismember(&previous, SIGPIPE)) {
        // The signal is now pending on this thread; take it before unblocking.
        const timespec no_wait{};
        sigtimedwait(&pipe_only, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error_number;
    return written;
}

} // namespace

SafeFileWriter::SafeFileWriter(const QString &path) : user_path(path), target(QFile::encodeName(path))
{
    if (target.isEmpty())
        fail(ENOENT);
    struct stat existing {};
    bool exists = false;
    for (int hops = 0;; ++hops) {
        if (::lstat(target.constData(), &existing) != 0) {
            if (errno != ENOENT)
                fail(errno);
            break;
        }
        if (!S_ISLNK(existing.st_mode)) {
            exists = true;
            break;
        }
        if (hops == MAX_SYMLINK_HOPS)
            fail(ELOOP);
        const QByteArray link = read_link(target);
        if (link.isNull())
            fail(errno);
        target = link.startsWith('/') ? link : folder_of(target) + '/' + link;
    }

    if (exists && S_ISDIR(existing.st_mode))
        fail(EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        // Devices and FIFOs are written in place and never renamed over. Opening without blocking
        // makes a FIFO nobody reads fail at once (ENXIO) instead of freezing the window.
        guard_sigpipe = true;
        open_direct(O_NONBLOCK);
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            fail(errno);
        return;
    }
    // The replacement is made in the folder, so the file's own permission must be checked here,
    // exactly as open() would check it.
    if (exists && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        fail(errno);
    if (!open_temporary(exists ? &existing : nullptr))
        open_direct(0);
}

SafeFileWriter::~SafeFileWriter()
{
    discard_temporary();
}

void SafeFileWriter::write(const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = guard_sigpipe ? write_without_sigpipe(fd, data, size) : ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        data += written;
        size -= std::size_t(written);
    }
}

void SafeFileWriter::commit()
{
    // Old content is only given up once the new content is known to be on the disk.
    if (replaces_existing && ::fsync(fd) != 0)
        fail(errno);
    close_checked();
    if (!temporary.isEmpty()) {
        if (::rename(temporary.constData(), target.constData()) != 0)
            fail(errno);
        temporary.clear();
    }
}

void SafeFileWriter::open_direct(int extra_flags)
{
    fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, 0666);
    if (fd < 0)
        fail(errno);
}

// False when the file has to be written directly after all: its folder lets us write the file
// but not create one beside it, or the replacement could not keep the file's owner and mode.
bool SafeFileWriter::open_temporary(const struct stat *existing)
{
    const QByteArray folder = folder_of(target);
    const QByteArray base = name_of(target).left(TEMPORARY_BASE_MAX);
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES && fd < 0; ++attempt) {
        const QByteArray candidate = folder + "/." + base + '.'
            + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        // 0666 lets the umask decide the mode of a new file, as it would for a plain open.
        fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            temporary = candidate;
        else if (errno != EEXIST) {
            if (existing && (errno == EACCES || errno == EPERM))
                return false;
            fail(errno);
        }
    }
    if (fd < 0)
        fail(EEXIST);
    if (existing && !keep_owner_and_mode(*existing)) {
        discard_temporary();
        return false;
    }
    replaces_existing = existing != nullptr;
    return true;
}

bool SafeFileWriter::keep_owner_and_mode(const struct stat &existing)
{
    struct stat created {};
    if (::fstat(fd, &created) != 0)
        return false;
    // Owner before mode: changing the owner clears set-user-ID and set-group-ID bits.
    if ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid)
        && ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return false;
    return ::fchmod(fd, existing.st_mode & 07777) == 0;
}

void SafeFileWriter::discard_temporary()
{
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
    if (!temporary.isEmpty()) {
        ::unlink(temporary.constData());
        temporary.clear();
    }
}

void SafeFileWriter::close_checked()
{
    // Linux releases the descriptor even when close() fails, so it is never closed twice.
    if (::close(std::exchange(fd, -1)) != 0 && errno != EINTR)
        fail(errno);
}

void SafeFileWriter::fail(int error_number)
{
    discard_temporary();
    throw FileError(error_number, user_path);
}
