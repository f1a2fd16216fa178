#include "base/shared_folder_rule.h"

#include <unistd.h>

namespace {

// Sticky and writable by others: a folder where entries of several users stand side by side.
// The kernel's link rule counts only folders writable by all; its FIFO and file rule at its
// strictest also those writable by the group, and so does this.
bool is_shared(const QByteArray &folder, bool group_counts, uid_t &owner)
{
    struct stat info
    {};
    if (::stat(folder.isEmpty() ? "." : folder.constData(), &info) != 0)
        return false; // the open that follows meets the same fault and reports it
    owner = info.st_uid;
    const mode_t writable = group_counts ? (S_IWOTH | S_IWGRP) : S_IWOTH;
    return S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) && (info.st_mode & writable);
}

bool belongs_to_user_or_folder_owner(uid_t entry_owner, uid_t folder_owner)
{
    return entry_owner == ::geteuid() || entry_owner == folder_owner;
}

} // namespace

bool may_follow_link(const QByteArray &folder, const struct stat &link)
{
    uid_t owner = 0;
    return !is_shared(folder, false, owner) || belongs_to_user_or_folder_owner(link.st_uid, owner);
}

bool may_write_existing(const QByteArray &folder, const struct stat &entry)
{
    uid_t owner = 0;
    return !is_shared(folder, true, owner) || belongs_to_user_or_folder_owner(entry.st_uid, owner);
}

bool is_shared_folder(const QByteArray &folder)
{
    uid_t owner = 0;
    return is_shared(folder, false, owner);
}
