// The temporary file of SafeFileWriter: its name, its lock, its owner and mode, and the clean-up
// of those a dead writer left behind.
#include "base/safe_file_writer.h"

#include "base/path_parts.h"
#include "base/retry_on_eintr.h"
#include "base/scoped_descriptor.h"

#include <QRandomGenerator>

#include <cerrno>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int TEMPORARY_NAME_TRIES = 100;
// The temporary file is ".<target name>.<TEMPORARY_TAG><pid>-<random>.tmp". The tag keeps the
// pattern narrow enough that no name a person would give a file is taken for one of ours.
constexpr char TEMPORARY_TAG[] = "grellnor-";
constexpr char TEMPORARY_SUFFIX[] = ".tmp";
// Room left in a file name for the dot, tag, pid, random part and suffix.
constexpr qsizetype TEMPORARY_BASE_MAX = 255 - 40;

bool lowercase_alphanumeric(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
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
        struct stat opened
        {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)
            || opened.st_uid != ::geteuid())
            continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The name must still lead to the file we hold; unlinking under the lock lets a writer
        // that locks after us see that its file is gone (see lock_new_temporary).
        struct stat named
        {};
        if (::fstatat(dir_fd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev
            && named.st_ino == opened.st_ino)
            ::unlinkat(dir_fd, name.constData(), 0);
    }
}

} // namespace

bool SafeFileWriter::is_temporary_name(const QByteArray &name, const QByteArray &target_name)
{
    const QByteArray prefix = '.' + target_name.left(TEMPORARY_BASE_MAX) + '.' + TEMPORARY_TAG;
    if (!name.startsWith(prefix) || !name.endsWith(TEMPORARY_SUFFIX))
        return false;
    const QByteArrayView middle = QByteArrayView(name).sliced(
        prefix.size(), name.size() - prefix.size() - qsizetype(sizeof TEMPORARY_SUFFIX - 1));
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

// False when the file has to be written directly after all: its folder lets us write the file
// but not create one beside it, or the replacement could not keep the file's owner and mode.
bool SafeFileWriter::open_temporary(const struct stat *existing)
{
    const QByteArray folder = folder_of(target);
    const QByteArray base = name_of(target);
    remove_stale_temporaries(folder, base);
    const QByteArray stem
        = folder + "/." + base.left(TEMPORARY_BASE_MAX) + '.' + TEMPORARY_TAG + QByteArray::number(::getpid()) + '-';
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES && fd < 0; ++attempt) {
        const QByteArray candidate
            = stem + QByteArray::number(QRandomGenerator::global()->generate(), 36) + TEMPORARY_SUFFIX;
        // 0666 lets the umask decide the mode of a new file, as it would for a plain open. A mode
        // the caller demands is given at creation already, so the file is never more open.
        const mode_t mode = !existing && options.new_file_mode ? *options.new_file_mode : 0666;
        fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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
    // The umask may only have taken bits away; fchmod sets the demanded mode exactly.
    if (!existing && options.new_file_mode && ::fchmod(fd, *options.new_file_mode) != 0)
        fail(errno);
    replaces_existing = existing != nullptr || options.replace_entry;
    return true;
}

// Marks the new temporary file as in use for as long as it is open. False when another
// program's clean-up took it away in the moment between its creation and the lock.
bool SafeFileWriter::lock_new_temporary()
{
    if (retry_on_eintr([&] { return ::flock(fd, LOCK_EX); }) != 0)
        return true; // a file system without locks: nothing can take the file away as stale either
    struct stat locked
    {};
    return ::fstat(fd, &locked) == 0 && locked.st_nlink > 0;
}

bool SafeFileWriter::keep_owner_and_mode(const struct stat &existing)
{
    struct stat created
    {};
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

void SafeFileWriter::discard_temporary()
{
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
    if (!temporary.isEmpty()) {
        ::unlink(temporary.constData());
        temporary.clear();
    }
}
