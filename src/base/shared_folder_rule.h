#pragma once

#include <QByteArray>

#include <sys/stat.h>

// The kernel's rules for folders that many users share (/tmp, /var/tmp: sticky and writable by
// all), applied whatever fs.protected_symlinks, fs.protected_fifos and fs.protected_regular say.
// There anyone can place a link or a file under the name another user is about to write, and
// so make that user's program overwrite one of the user's own files, or feed a FIFO.
//
// A link there is followed only when it belongs to the user or to the folder's owner; an entry
// that is not a link (a FIFO, a device, a regular file) is written only when it belongs to the
// user or to the folder's owner. `folder` is the folder that holds the entry.
bool may_follow_link(const QByteArray &folder, const struct stat &link);
bool may_write_existing(const QByteArray &folder, const struct stat &entry);

// Whether `folder` is one that users share: sticky and writable by all, as the link rule counts.
bool is_shared_folder(const QByteArray &folder);
