#include "base/safe_file_writer.h"

#include "base/file_error.h"
#include "base/scoped_descriptor.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The kernel's own limit, so a loop of links fails here the way open() would fail on it.
constexpr int MAX_SYMLINK_HOPS = 40;
constexpr int TEMPORARY_NAME_TRIES = 100;
// The temporary file is ".<target name>.<TEMPORARY_TAG><pid>-<random>.tmp". The tag keeps the
// pattern narrow enough that no name a person would give a file is taken for one of ours.
constexpr char TEMPORARY_TAG[] = "grellnor-";
constexpr char TEMPORARY_SUFFIX[] = ".tmp";
// Room left in a file name for the dot, tag, pid, random part and suffix.
constexpr qsizetype TEMPORARY_BASE_MAX = 255 - 40;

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

bool lowercase_alphanumeric(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

bool write_all_at(int fd, const QByteArray &bytes, off_t offset)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, std::size_t(bytes.size() - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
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
        const ssize_t n = ::pread(fd, bytes.data() + done, std::size_t(bytes.size() - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Removes the temporary files of this target that their writer left behind: ours by name, ours by
// owner, and held by nobody. A live writer holds a lock on its file (on any machine sharing the
// folder), so a lock we can take means the writer is gone. Anything in doubt stays.
void remove_stale_temporaries(const QByteArray &folder, const QByteArray &target_name)
{
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder.constData()), &::closedir);
    if (!dir)
        return;
    const int dir_fd = ::dirfd(dir.get());
    while (const dirent *entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (!SafeFileWriter::is_temporary_name(name, target_name))
            continue;
        const ScopedDescriptor file(
            ::openat(dir_fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)
            || opened.st_uid != ::geteuid())
            continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The name must still lead to the file we hold; unlinking under the lock lets a writer
        // that locks after us see that its file is gone (see lock_new_temporary).
        struct stat named {};
        if (::fstatat(dir_fd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev
            && named.st_ino == opened.st_ino)
            ::unlinkat(dir_fd, name.constData(), 0);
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

SafeFileWriter::SafeFileWriter(const QString &path) : SafeFileWriter(path, Options{})
{
}

SafeFileWriter::SafeFileWriter(const QString &path, const Options &options)
    : user_path(path), options(options), target(QFile::encodeName(path))
{
    if (target.isEmpty())
        fail(ENOENT);
    const std::optional<struct stat> existing = follow_links();

    if (existing && S_ISDIR(existing->st_mode))
        fail(EISDIR);
    if (options.replace_entry) {
        if (!open_temporary(existing && S_ISREG(existing->st_mode) ? &*existing : nullptr))
            fail(EACCES);
        return;
    }
    if (existing && !S_ISREG(existing->st_mode)) {
        if (options.regular_file_only)
            fail(EINVAL, QStringLiteral("Not a regular file"));
        open_device();
        return;
    }
    // The replacement is made in the folder, so the file's own permission must be checked here,
    // exactly as open() would check it.
    if (existing && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        fail(errno);
    if (open_temporary(existing ? &*existing : nullptr))
        return;
    if (options.final_size)
        open_in_place_keeping(*existing);
    else
        open_direct(O_TRUNC);
}

SafeFileWriter::~SafeFileWriter()
{
    restore_in_place();
    discard_temporary();
}

void SafeFileWriter::write(const char *data, std::size_t size)
{
    if (in_place_pending && written + size > *options.final_size)
        fail(EFBIG); // more than was reserved and kept: a caller's mistake, caught before any harm
    if (in_place_pending && options.filler) {
        pending.append(data, qsizetype(size));
        written += size;
        return;
    }
    while (size > 0) {
        const ssize_t count = guard_sigpipe ? write_without_sigpipe(fd, data, size) : ::write(fd, data, size);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        data += count;
        size -= std::size_t(count);
        written += std::size_t(count);
    }
}

void SafeFileWriter::commit()
{
    if (in_place_pending && options.filler) {
        commit_in_place();
    } else if (in_place_pending) {
        // Cut to length only now: until here the file still ends as it did.
        if (::ftruncate(fd, off_t(written)) != 0)
            fail(errno);
        in_place_pending = false;
        if (::fsync(fd) != 0)
            fail(errno);
    }
    // Old content is only given up once the new content is known to be on the disk.
    if (replaces_existing && ::fsync(fd) != 0)
        fail(errno);
    if (!temporary.isEmpty()) {
        // Still open, so still locked: another writer's clean-up takes a temporary file nobody
        // holds for a dead writer's, and must not find this one unheld before it has its name.
        if (::rename(temporary.constData(), target.constData()) != 0)
            fail(errno);
        temporary.clear();
    }
    close_checked();
}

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

bool SafeFileWriter::is_temporary_name(const QByteArray &name, const QByteArray &target_name)
{
    const QByteArray prefix = '.' + target_name.left(TEMPORARY_BASE_MAX) + '.' + TEMPORARY_TAG;
    if (!name.startsWith(prefix) || !name.endsWith(TEMPORARY_SUFFIX))
        return false;
    const QByteArrayView middle =
        QByteArrayView(name).sliced(prefix.size(), name.size() - prefix.size() - qsizetype(sizeof TEMPORARY_SUFFIX - 1));
    const qsizetype dash = middle.indexOf('-');
    if (dash < 0)
        return false;
    const QByteArrayView pid = middle.first(dash);
    const QByteArrayView random = middle.sliced(dash + 1);
    for (const char c : pid)
        if (c < '0' || c > '9')
            return false;
    return !pid.isEmpty() && lowercase_alphanumeric(random);
}

// The target's final place and what stands there now, if anything.
std::optional<struct stat> SafeFileWriter::follow_links()
{
    struct stat existing {};
    for (int hops = 0;; ++hops) {
        if (::lstat(target.constData(), &existing) != 0) {
            if (errno != ENOENT)
                fail(errno);
            return std::nullopt;
        }
        if (!S_ISLNK(existing.st_mode) || options.replace_entry)
            return existing;
        if (hops == MAX_SYMLINK_HOPS)
            fail(ELOOP);
        const QByteArray link = read_link(target);
        if (link.isNull())
            fail(errno);
        target = link.startsWith('/') ? link : folder_of(target) + '/' + link;
    }
}

void SafeFileWriter::open_device()
{
    // Devices and FIFOs are written in place and never renamed over. Opening without blocking
    // makes a FIFO nobody reads fail at once (ENXIO) instead of freezing the window.
    guard_sigpipe = true;
    open_direct(O_NONBLOCK | O_TRUNC);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        fail(errno);
}

void SafeFileWriter::open_direct(int extra_flags)
{
    fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, 0666);
    if (fd < 0)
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
    struct stat opened {};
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
        int result;
        do
            result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(final_size));
        while (result != 0 && errno == EINTR);
        // Without reservations a shorter content still fits: it only overwrites blocks the
        // file already has.
        const bool fits_in_own_blocks = errno == EOPNOTSUPP && off_t(final_size) <= old_size
            && off_t(opened.st_blocks) * 512 >= old_size;
        if (result != 0 && !fits_in_own_blocks)
            fail(errno);
    }
    in_place_pending = true;
}

// False when the file has to be written directly after all: its folder lets us write the file
// but not create one beside it, or the replacement could not keep the file's owner and mode.
bool SafeFileWriter::open_temporary(const struct stat *existing)
{
    const QByteArray folder = folder_of(target);
    const QByteArray base = name_of(target);
    remove_stale_temporaries(folder, base);
    const QByteArray stem = folder + "/." + base.left(TEMPORARY_BASE_MAX) + '.' + TEMPORARY_TAG
        + QByteArray::number(::getpid()) + '-';
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES && fd < 0; ++attempt) {
        const QByteArray candidate = stem + QByteArray::number(QRandomGenerator::global()->generate(), 36)
            + TEMPORARY_SUFFIX;
        // 0666 lets the umask decide the mode of a new file, as it would for a plain open.
        fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary = candidate;
            if (!lock_new_temporary())
                discard_temporary();
        } else if (errno != EEXIST) {
            if (existing && !options.replace_entry && (errno == EACCES || errno == EPERM))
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
    replaces_existing = existing != nullptr || options.replace_entry;
    return true;
}

// Marks the new temporary file as in use for as long as it is open. False when another
// program's clean-up took it away in the moment between its creation and the lock.
bool SafeFileWriter::lock_new_temporary()
{
    int result;
    do
        result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return true; // a file system without locks: nothing can take the file away as stale either
    struct stat locked {};
    return ::fstat(fd, &locked) == 0 && locked.st_nlink > 0;
}

bool SafeFileWriter::keep_owner_and_mode(const struct stat &existing)
{
    struct stat created {};
    if (::fstat(fd, &created) != 0)
        return false;
    // Owner before mode: changing the owner clears set-user-ID and set-group-ID bits.
    if ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid)
        && ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return options.replace_entry; // a new file of our own in its place is what was asked for
    // The owner may always read and write what we wrote: a file kept at a mode that hid it from
    // its owner (0200) would be unreadable again at the next start.
    return ::fchmod(fd, (existing.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0 || options.replace_entry;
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
    fail(error_number, QString());
}

void SafeFileWriter::fail(int error_number, const QString &description)
{
    restore_in_place();
    discard_temporary();
    if (description.isEmpty())
        throw FileError(error_number, user_path);
    throw FileError(error_number, description, user_path);
}
