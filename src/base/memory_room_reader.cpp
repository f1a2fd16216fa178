#include "base/memory_room_reader.h"

#include "base/retry_on_eintr.h"
#include "base/scoped_descriptor.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char LIMIT_VARIABLE[] = "GRELLNOR_MEMORY_LIMIT_BYTES";

// cgroup v1 writes "no limit" as the largest page-aligned 64-bit number; anything this large is
// no limit on any machine.
constexpr qint64 NO_LIMIT = qint64(1) << 62;

// The kernel's small text files; /proc files report no size, so they are read to the end.
QByteArray read_small_file(const QString &path)
{
    const QByteArray name = path.toLocal8Bit();
    const ScopedDescriptor fd(retry_on_eintr([&] { return ::open(name.constData(), O_RDONLY | O_CLOEXEC); }));
    QByteArray content;
    if (fd.get() < 0)
        return content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = retry_on_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got <= 0)
            break;
        content.append(buffer, got);
        // No file read here is this large; a stranger at the path is not read on and on.
        if (content.size() > qsizetype(4) * 1024 * 1024)
            break;
    }
    return content;
}

std::optional<qint64> read_number(const QString &path)
{
    bool ok = false;
    const qint64 value = read_small_file(path).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The value of "key value" lines (memory.stat, /proc/meminfo with its "key: value kB").
std::optional<qint64> keyed_value(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith(key) || line.size() == key.size() || (line[key.size()] != ' ' && line[key.size()] != ':'))
            continue;
        const QByteArrayList words = line.mid(key.size() + 1).simplified().split(' ');
        bool ok = false;
        const qint64 value = words.value(0).toLongLong(&ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

// mountinfo writes blanks and backslashes in paths as octal escapes.
QByteArray unescaped_path(const QByteArray &field)
{
    QByteArray path;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                path += char(code);
                i += 3;
                continue;
            }
        }
        path += field[i];
    }
    return path;
}

struct CgroupMount
{
    QByteArray root; // the cgroup the mount shows at its mount point
    QByteArray mount_point;
};

// The mounts of the memory controller: cgroup v1 "cgroup" mounts that carry "memory" among their
// options, and every cgroup v2 mount.
void find_mounts(const QByteArray &mountinfo, std::optional<CgroupMount> &v1, std::optional<CgroupMount> &v2)
{
    for (const QByteArray &line : mountinfo.split('\n')) {
        const QByteArrayList fields = line.split(' ');
        const qsizetype separator = fields.indexOf(QByteArray("-"));
        if (separator < 5 || separator + 3 >= fields.size())
            continue;
        const QByteArray &type = fields[separator + 1];
        const CgroupMount mount{unescaped_path(fields[3]), unescaped_path(fields[4])};
        if (type == "cgroup2" && !v2)
            v2 = mount;
        else if (type == "cgroup" && !v1 && fields.value(separator + 3).split(',').contains("memory"))
            v1 = mount;
    }
}

// The folder of the process's cgroup under its mount, or nothing when the mount does not show it.
std::optional<QByteArray> group_folder(const CgroupMount &mount, const QByteArray &group)
{
    if (mount.root == "/")
        return mount.mount_point + (group == "/" ? QByteArray() : group);
    if (group == mount.root)
        return mount.mount_point;
    if (group.startsWith(mount.root + '/'))
        return mount.mount_point + group.mid(mount.root.size());
    return std::nullopt;
}

struct GroupFiles
{
    const char *limit;
    const char *usage;
    const char *inactive_file; // key in memory.stat
};

constexpr GroupFiles V1_FILES{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"};
constexpr GroupFiles V2_FILES{"memory.max", "memory.current", "inactive_file"};

// Every group from the process's own up to the mount's top, whose limits all bound the process.
void add_groups(const QString &root, const CgroupMount &mount, const QByteArray &group, bool version2,
                std::vector<MemoryRoomReader::Group> &groups)
{
    const std::optional<QByteArray> folder = group_folder(mount, group);
    if (!folder)
        return;
    QByteArray path = *folder;
    for (;;) {
        groups.push_back({root + QString::fromLocal8Bit(path) + QLatin1Char('/'), version2});
        if (path.size() <= mount.mount_point.size())
            break;
        path.truncate(path.lastIndexOf('/'));
        if (path.size() < mount.mount_point.size())
            break;
    }
}

// `prefix` is the root folder with its trailing slash; the paths that mountinfo gives are absolute
// and go after the root without it.
std::vector<MemoryRoomReader::Group> find_groups(const QString &prefix)
{
    std::vector<MemoryRoomReader::Group> groups;
    std::optional<CgroupMount> v1;
    std::optional<CgroupMount> v2;
    find_mounts(read_small_file(prefix + QStringLiteral("proc/self/mountinfo")), v1, v2);
    const QString root = prefix.chopped(1);
    // Lines read "id:controllers:path"; the path may itself hold colons.
    for (const QByteArray &line : read_small_file(prefix + QStringLiteral("proc/self/cgroup")).split('\n')) {
        const qsizetype first = line.indexOf(':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const QByteArray group = line.mid(second + 1);
        if (controllers.isEmpty() && line.startsWith("0:") && v2)
            add_groups(root, *v2, group, true, groups);
        else if (controllers.split(',').contains("memory") && v1)
            add_groups(root, *v1, group, false, groups);
    }
    return groups;
}

} // namespace

MemoryRoomReader::MemoryRoomReader(const QString &root)
    : prefix(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')), groups(find_groups(prefix))
{}

MemoryRoom MemoryRoomReader::read() const
{
    MemoryRoom room;
    room.free_bytes = std::numeric_limits<qint64>::max();
    const QByteArray meminfo = read_small_file(prefix + QStringLiteral("proc/meminfo"));
    // Kernels before 3.14 have no MemAvailable; what is free then is at least MemFree.
    const std::optional<qint64> available_kib = keyed_value(meminfo, "MemAvailable");
    if (const std::optional<qint64> kib = available_kib ? available_kib : keyed_value(meminfo, "MemFree"))
        room.free_bytes = *kib * 1024;
    for (const Group &group : groups)
        apply_group(group, room);
    apply_variable(room);
    return room;
}

// Narrows the room by one group's limit, when it has one; the usage of an unlimited group is not
// read at all.
void MemoryRoomReader::apply_group(const Group &group, MemoryRoom &room) const
{
    const GroupFiles &files = group.version2 ? V2_FILES : V1_FILES;
    // v2 writes "max" for no limit, which reads as no number.
    const std::optional<qint64> limit = read_number(group.folder + QLatin1String(files.limit));
    if (!limit || *limit >= NO_LIMIT)
        return;
    const std::optional<qint64> usage = read_number(group.folder + QLatin1String(files.usage));
    if (!usage)
        return;
    const qint64 reclaimable
        = keyed_value(read_small_file(group.folder + QStringLiteral("memory.stat")), files.inactive_file).value_or(0);
    const qint64 used = std::max<qint64>(0, *usage - reclaimable);
    room.free_bytes = std::min(room.free_bytes, std::max<qint64>(0, *limit - used));
    room.limit_bytes = std::min(room.limit_bytes.value_or(*limit), *limit);
}

void MemoryRoomReader::apply_variable(MemoryRoom &room) const
{
    bool ok = false;
    const qint64 limit = qEnvironmentVariable(LIMIT_VARIABLE).toLongLong(&ok);
    if (!ok || limit <= 0)
        return;
    // statm's second number is the resident size in pages.
    const QByteArrayList pages = read_small_file(prefix + QStringLiteral("proc/self/statm")).split(' ');
    const qint64 resident = pages.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
    room.free_bytes = std::min(room.free_bytes, std::max<qint64>(0, limit - resident));
    room.limit_bytes = std::min(room.limit_bytes.value_or(limit), limit);
}
