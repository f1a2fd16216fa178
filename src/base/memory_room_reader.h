#pragma once

#include "base/memory_room.h"

#include <QByteArray>
#include <QString>

#include <vector>

// Reads the MemoryRoom of this process from the kernel. Where the process's memory cgroups are is
// found once, when the reader is made (from /proc/self/mountinfo and /proc/self/cgroup); each
// read() then reads only what changes: MemAvailable and the limits and usage of those groups, a
// few small files.
class MemoryRoomReader
{
public:
    // `root` stands for "/" and lets tests lay out their own /proc and /sys trees.
    explicit MemoryRoomReader(const QString &root = QStringLiteral("/"));

    MemoryRoom read() const;

    // One cgroup on the way from the process's own group up to its hierarchy's top.
    struct Group
    {
        QString folder; // with a trailing slash
        bool version2 = false;
    };

private:
    void apply_group(const Group &group, MemoryRoom &room) const;
    void apply_variable(MemoryRoom &room) const;

    QString prefix;
    std::vector<Group> groups;
};
