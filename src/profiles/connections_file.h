#pragma once

#include "profiles/connection_profile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Reading and writing the connections file: a JSON array of profile objects, two-space layout,
// ASCII only (everything else escaped), members in their own order, never a password.
class ConnectionsFile
{
public:
    struct Loaded
    {
        QList<ConnectionProfile> profiles;
        // The file exists but could not be read or is not an array of objects. Its content must
        // not be overwritten silently: the next save sets it aside first.
        bool unreadable = false;
    };

    static Loaded load(const QString &path);
    static QByteArray serialise(const QList<ConnectionProfile> &profiles);

    // Replaces the file's content so that a failed or interrupted write leaves the old content
    // whole (see SafeFileWriter). Returns the system's description of the failure, or nullopt.
    static std::optional<QString> write(const QString &path, const QByteArray &content);
    // Renames an unreadable file aside in its own folder under a name that says so and when;
    // returns the new path, or the system's description of the failure.
    struct SetAside { QString new_path; std::optional<QString> error; };
    static SetAside set_aside(const QString &path);
};
