/*
 * Mounts a tmpfs in the constructor, detaches it lazily in the destructor, and in between lets a
 * test turn it read-only or fill it until writes fail with ENOSPC.
 */
#include "tmpfs_mount.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

TmpfsMount::TmpfsMount(const QString &folder, const QByteArray &options) : folder(QFile::encodeName(folder))
{
    mounted = ::mount("tmpfs", this->folder.constData(), "tmpfs", 0, options.constData()) == 0;
}

TmpfsMount::~TmpfsMount()
{
    if (mounted)
        ::umount2(folder.constData(), MNT_DETACH);
}

bool TmpfsMount::private_mount_namespace()
{
    // MS_PRIVATE keeps later mounts from propagating back to the parent namespace, which unshare()
    // alone does not ensure.
    return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool TmpfsMount::make_read_only() const
{
    return ::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool TmpfsMount::fill() const
{
    const QByteArray filler = folder + "/filler";
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray block(512, 'f');
    while (::write(fd, block.constData(), std::size_t(block.size())) > 0) {
    }
    // Saved before close(), which may overwrite errno.
    const int error_number = errno;
    ::close(fd);
    return error_number == ENOSPC;
}
