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
    // whole (see SafeFileWriter); only a regular file (or nothing yet) may stand at the path.
    // Returns the system's description of the failure, or nullopt.
    static std::optional<QString> write(const QString &path, const QByteArray &content);
    // Keeps what stands at the path (an unreadable file, a link, a FIFO) under a name in its own
    // folder that says so and when, and writes the content as a new file at the path, without a
    // moment in which the path holds neither. Returns the other name, and the system's
    // description of a failure, after which the path holds what it held before.
    struct SetAside
    {
        QString new_path;
        std::optional<QString> error;
    };
    static SetAside write_setting_aside(const QString &path, const QByteArray &content);
};
