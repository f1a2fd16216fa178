#include "db/sqlite/sqlite_shared_folder_guard.h"

#include "base/path_parts.h"
#include "base/shared_folder_rule.h"
#include "base/utf8_text.h"
#include "db/database_connection.h"

#include <QString>

#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one path.
constexpr int MAX_LINK_HOPS = 40;

// The files SQLite reads as part of a database, beside it under its name.
constexpr std::array<const char *, 3> COMPANION_SUFFIXES = {"-journal", "-wal", "-shm"};

std::optional<struct stat> entry_at(const QByteArray &path)
{
    struct stat entry
    {};
    // A path that cannot be looked at is left to SQLite, which meets the same fault and says so.
    if (::lstat(path.constData(), &entry) != 0)
        return std::nullopt;
    return entry;
}

bool trusted_owner(uid_t owner)
{
    return owner == ::geteuid() || owner == 0;
}

QString account_text(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd *found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_name && *found->pw_name)
        return QStringLiteral("\"%1\", user id %2").arg(utf8_text(found->pw_name)).arg(uid);
    return QStringLiteral("user id %1").arg(uid);
}

[[noreturn]] void refuse_link(const QByteArray &path, uid_t owner)
{
    throw DatabaseError(
        QStringLiteral("\"%1\" is a link that another account (%2) placed in a folder where every user may "
                       "create files. Following it could open or create a database wherever that account "
                       "chose, so Grellnor does not follow it. Remove the link (its owner or an administrator "
                       "can), or keep the database in a folder of your own.")
            .arg(utf8_text(path), account_text(owner)));
}

[[noreturn]] void refuse_database(const QByteArray &path, uid_t owner)
{
    throw DatabaseError(
        QStringLiteral("The database file \"%1\" belongs to another account (%2) and lies in a folder where "
                       "every user may create files, so its owner can change or replace it, and the files "
                       "beside it, at any moment. Grellnor does not open it. Copy it to a folder of your own "
                       "to work on it.")
            .arg(utf8_text(path), account_text(owner)));
}

[[noreturn]] void refuse_companion(const QByteArray &path, uid_t owner)
{
    throw DatabaseError(
        QStringLiteral("The file \"%1\" beside the database belongs to another account (%2) and lies in a "
                       "folder where every user may create files. SQLite would take it for part of the database "
                       "(its journal, write-ahead log or shared index) and could write what it holds into the "
                       "database, so Grellnor does not open the database while it is there; the database is "
                       "left as it was. Remove the file (its "
                       "owner or an administrator can), or keep the database in a folder of your own.")
            .arg(utf8_text(path), account_text(owner)));
}

QByteArray link_target(const QByteArray &link)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), target.data(), static_cast<std::size_t>(target.size()));
    if (length < 0 || length >= target.size())
        return {};
    target.truncate(length);
    return target.startsWith('/') ? target : folder_of(link) + '/' + target;
}

bool is_special_name(const QByteArray &path)
{
    // URIs are SQLite's to read ("file:" names, which this build of SQLite takes as URIs).
    return path.isEmpty() || path == ":memory:" || path.startsWith("file:");
}

} // namespace

SqliteSharedFolderGuard::SqliteSharedFolderGuard(const QByteArray &path)
{
    if (is_special_name(path))
        return;
    QByteArray current = path;
    for (int hops = 0; is_shared_folder(folder_of(current)); ++hops) {
        const std::optional<struct stat> entry = entry_at(current);
        if (!entry || !S_ISLNK(entry->st_mode)) {
            database = current;
            return;
        }
        if (!may_follow_link(folder_of(current), *entry))
            refuse_link(current, entry->st_uid);
        name_was_link = true;
        const QByteArray target = link_target(current);
        // SQLite reports a link it cannot resolve in its own words.
        if (target.isEmpty() || hops >= MAX_LINK_HOPS)
            return;
        current = target;
    }
}

void SqliteSharedFolderGuard::check() const
{
    if (!active())
        return;
    std::vector<QByteArray> files{database};
    for (const char *suffix : COMPANION_SUFFIXES)
        files.push_back(database + suffix);
    for (const QByteArray &file : files) {
        const std::optional<struct stat> entry = entry_at(file);
        if (!entry)
            continue;
        if (S_ISLNK(entry->st_mode)) {
            if (!may_follow_link(folder_of(file), *entry))
                refuse_link(file, entry->st_uid);
        } else if (!trusted_owner(entry->st_uid)) {
            if (file == database)
                refuse_database(file, entry->st_uid);
            refuse_companion(file, entry->st_uid);
        }
    }
}
