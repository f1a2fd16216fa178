#include "base/safe_file_writer.h"

#include "base/file_error.h"
#include "base/path_parts.h"
#include "base/retry_on_eintr.h"
#include "base/shared_folder_rule.h"
#include "base/write_without_sigpipe.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <cerrno>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The kernel's own limit, so a loop of links fails here the way open() would fail on it.
constexpr int MAX_SYMLINK_HOPS = 40;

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

QString link_refusal()
{
    return QStringLiteral("Not followed: a link that another user placed in a shared folder");
}

} // namespace

SafeFileWriter::SafeFileWriter(const QString &path) : SafeFileWriter(path, Options{}) {}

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
        const ssize_t count = retry_on_eintr(
            [&] { return guard_sigpipe ? write_without_sigpipe(fd, data, size) : ::write(fd, data, size); });
        if (count < 0)
            fail(errno);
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

// The target's final place and what stands there now, if anything. Every link on the way, in the
// folders and at the end, is followed here and checked against the shared-folder rule.
std::optional<struct stat> SafeFileWriter::follow_links()
{
    struct stat existing
    {};
    for (int hops = 0;;) {
        const QByteArray folder = resolve_folder(folder_of(target), hops);
        target = (folder == "/" ? QByteArray() : folder) + '/' + name_of(target);
        if (::lstat(target.constData(), &existing) != 0) {
            if (errno != ENOENT)
                fail(errno);
            return std::nullopt;
        }
        if (options.replace_entry || S_ISDIR(existing.st_mode))
            return existing;
        if (!S_ISLNK(existing.st_mode)) {
            if (!may_write_existing(folder, existing))
                fail(EACCES, QStringLiteral("Not written: a file that another user placed in a shared folder"));
            return existing;
        }
        if (!may_follow_link(folder, existing))
            fail(EACCES, link_refusal());
        if (++hops > MAX_SYMLINK_HOPS)
            fail(ELOOP);
        const QByteArray link = read_link(target);
        if (link.isNull())
            fail(errno);
        target = link.startsWith('/') ? link : folder + '/' + link;
    }
}

// The folder as an absolute path without links, each link resolved as the kernel would resolve
// it and checked as the kernel checks links in shared folders. A part that does not exist is kept
// as it stands: the open that follows fails on it with the system's own error.
QByteArray SafeFileWriter::resolve_folder(const QByteArray &folder, int &hops)
{
    QByteArray resolved = folder.startsWith('/') ? QByteArray() : QFile::encodeName(QDir::currentPath());
    if (resolved == "/")
        resolved.clear();
    const QList<QByteArray> parts = folder.split('/');
    std::deque<QByteArray> pending(parts.begin(), parts.end());
    while (!pending.empty()) {
        const QByteArray part = pending.front();
        pending.pop_front();
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            resolved.truncate(qMax<qsizetype>(0, resolved.lastIndexOf('/')));
            continue;
        }
        const QByteArray candidate = resolved + '/' + part;
        struct stat entry
        {};
        if (::lstat(candidate.constData(), &entry) != 0 || !S_ISLNK(entry.st_mode)) {
            resolved = candidate;
            continue;
        }
        if (!may_follow_link(resolved.isEmpty() ? QByteArrayLiteral("/") : resolved, entry))
            fail(EACCES, link_refusal());
        if (++hops > MAX_SYMLINK_HOPS)
            fail(ELOOP);
        const QByteArray link = read_link(candidate);
        if (link.isNull())
            fail(errno);
        if (link.startsWith('/'))
            resolved.clear();
        const QList<QByteArray> link_parts = link.split('/');
        pending.insert(pending.begin(), link_parts.begin(), link_parts.end());
    }
    return resolved.isEmpty() ? QByteArrayLiteral("/") : resolved;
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
    fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, options.new_file_mode.value_or(0666));
    if (fd < 0)
        fail(errno);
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
