#pragma once

#include <QByteArray>
#include <QString>

// A small tmpfs mounted on a folder for one test and detached again after it: a real file system
// that can be filled or made read-only. Mounting needs root; tests call private_mount_namespace()
// first so that nothing they mount is seen outside the test or left behind if it dies.
class TmpfsMount
{
public:
    TmpfsMount(const QString &folder, const QByteArray &options);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    // Moves this process into a mount namespace of its own; false when it may not (not root).
    static bool private_mount_namespace();

    bool ok() const { return mounted; }
    bool make_read_only() const;
    // Fills the file system to the last byte with a file named "filler"; false if it could not.
    bool fill() const;

private:
    QByteArray folder;
    bool mounted = false;
};
