// How much memory the program may still take: read from /proc and the memory cgroups the process
// belongs to (fake trees laid out by the test for the layouts the kernel uses), from a real cgroup
// with a known limit around a child process, and from the limit variable.

#include "base/memory_room_reader.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

#include <unistd.h>

using Files = QMap<QString, QByteArray>;
Q_DECLARE_METATYPE(Files)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

constexpr qint64 KIB = 1024;
constexpr qint64 MIB = 1024 * KIB;
constexpr qint64 GIB = 1024 * MIB;

const char CHILD_MODE_VARIABLE[] = "GRELLNOR_MEMORY_ROOM_CHILD";
const char LIMIT_VARIABLE[] = "GRELLNOR_MEMORY_LIMIT_BYTES";
const char V1_UNLIMITED[] = "9223372036854771712\n";

QByteArray meminfo(qint64 available_kib)
{
    return "MemTotal:       24683496 kB\nMemFree:         1000000 kB\nMemAvailable:   "
        + QByteArray::number(available_kib) + " kB\nBuffers:          10000 kB\n";
}

QByteArray number(qint64 value)
{
    return QByteArray::number(value) + '\n';
}

// The hybrid layout of many machines: v1 controllers under /sys/fs/cgroup, v2 on "unified".
const QByteArray HYBRID_MOUNTS = "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
                                 "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
                                 "36 31 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
                                 "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const QByteArray V2_MOUNTS = "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";

void write_files(const QString &root, const Files &files)
{
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QString path = root + file.key();
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(file.value()), file.value().size());
    }
}

// The memory cgroup (v1) folder of this process, or nothing when there is none to use.
QString own_v1_memory_group()
{
    QFile cgroups(QStringLiteral("/proc/self/cgroup"));
    if (!cgroups.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : cgroups.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() >= 3 && parts[1].split(',').contains("memory"))
            return QStringLiteral("/sys/fs/cgroup/memory") + QString::fromLocal8Bit(parts[2]);
    }
    return {};
}

} // namespace

class TestMemoryRoom : public QObject
{
    Q_OBJECT

private slots:
    void reads_the_limits_of_the_layout_data();
    void reads_the_limits_of_the_layout();
    void limit_variable_bounds_the_resident_memory();
    void real_cgroup_limit_is_read();
};

void TestMemoryRoom::reads_the_limits_of_the_layout_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<qint64>("free_bytes");
    QTest::addColumn<std::optional<qint64>>("limit_bytes");

    QTest::newRow("no cgroup limit: MemAvailable")
        << Files{{"/proc/meminfo", meminfo(3 * MIB / KIB)},
                 {"/proc/self/mountinfo", HYBRID_MOUNTS},
                 {"/proc/self/cgroup", "4:memory:/\n0::/\n"},
                 {"/sys/fs/cgroup/memory/memory.limit_in_bytes", V1_UNLIMITED},
                 {"/sys/fs/cgroup/memory/memory.usage_in_bytes", number(5 * GIB)}}
        << 3 * MIB << std::optional<qint64>();

    // usage 100 MiB of which 20 MiB inactive page cache: 80 MiB taken of 512 MiB.
    QTest::newRow("v1 own group, page cache counted free")
        << Files{{"/proc/meminfo", meminfo(20 * GIB / KIB)},
                 {"/proc/self/mountinfo", HYBRID_MOUNTS},
                 {"/proc/self/cgroup", "9:name=systemd:/\n4:memory:/app/one\n0::/\n"},
                 {"/sys/fs/cgroup/memory/app/one/memory.limit_in_bytes", number(512 * MIB)},
                 {"/sys/fs/cgroup/memory/app/one/memory.usage_in_bytes", number(100 * MIB)},
                 {"/sys/fs/cgroup/memory/app/one/memory.stat",
                  "cache 30000\ninactive_file 999\ntotal_inactive_file " + QByteArray::number(20 * MIB) + "\n"},
                 {"/sys/fs/cgroup/memory/app/memory.limit_in_bytes", V1_UNLIMITED},
                 {"/sys/fs/cgroup/memory/app/memory.usage_in_bytes", number(100 * MIB)}}
        << 432 * MIB << std::optional<qint64>(512 * MIB);

    QTest::newRow("v1 parent group tighter than its child")
        << Files{{"/proc/meminfo", meminfo(20 * GIB / KIB)},
                 {"/proc/self/mountinfo", HYBRID_MOUNTS},
                 {"/proc/self/cgroup", "4:memory:/outer/inner\n"},
                 {"/sys/fs/cgroup/memory/outer/inner/memory.limit_in_bytes", number(2 * GIB)},
                 {"/sys/fs/cgroup/memory/outer/inner/memory.usage_in_bytes", number(100 * MIB)},
                 {"/sys/fs/cgroup/memory/outer/memory.limit_in_bytes", number(300 * MIB)},
                 {"/sys/fs/cgroup/memory/outer/memory.usage_in_bytes", number(250 * MIB)}}
        << 50 * MIB << std::optional<qint64>(300 * MIB);

    QTest::newRow("v2 limit on a parent, max on the own group")
        << Files{{"/proc/meminfo", meminfo(20 * GIB / KIB)},
                 {"/proc/self/mountinfo", V2_MOUNTS},
                 {"/proc/self/cgroup", "0::/user.slice/app.scope\n"},
                 {"/sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
                 {"/sys/fs/cgroup/user.slice/app.scope/memory.current", number(50 * MIB)},
                 {"/sys/fs/cgroup/user.slice/memory.max", number(GIB)},
                 {"/sys/fs/cgroup/user.slice/memory.current", number(300 * MIB)},
                 {"/sys/fs/cgroup/user.slice/memory.stat",
                  "anon 1\ninactive_file " + QByteArray::number(100 * MIB) + "\nactive_file 5\n"}}
        << 824 * MIB << std::optional<qint64>(GIB);

    QTest::newRow("machine tighter than the cgroup") << Files{{"/proc/meminfo", meminfo(64 * MIB / KIB)},
                                                              {"/proc/self/mountinfo", V2_MOUNTS},
                                                              {"/proc/self/cgroup", "0::/app\n"},
                                                              {"/sys/fs/cgroup/app/memory.max", number(GIB)},
                                                              {"/sys/fs/cgroup/app/memory.current", number(10 * MIB)}}
                                                     << 64 * MIB << std::optional<qint64>(GIB);

    // Inside a container the mount shows the container's own group at its mount point.
    QTest::newRow("v1 mount of a container's group")
        << Files{{"/proc/meminfo", meminfo(20 * GIB / KIB)},
                 {"/proc/self/mountinfo",
                  "50 40 0:32 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
                 {"/proc/self/cgroup", "4:memory:/docker/abc\n"},
                 {"/sys/fs/cgroup/memory/memory.limit_in_bytes", number(GIB)},
                 {"/sys/fs/cgroup/memory/memory.usage_in_bytes", number(GIB - 10 * MIB)}}
        << 10 * MIB << std::optional<qint64>(GIB);

    QTest::newRow("mount point with a blank")
        << Files{{"/proc/meminfo", meminfo(20 * GIB / KIB)},
                 {"/proc/self/mountinfo", "30 22 0:26 / /sys/fs/my\\040groups rw - cgroup2 cgroup2 rw\n"},
                 {"/proc/self/cgroup", "0::/a\n"},
                 {"/sys/fs/my groups/a/memory.max", number(256 * MIB)},
                 {"/sys/fs/my groups/a/memory.current", number(56 * MIB)}}
        << 200 * MIB << std::optional<qint64>(256 * MIB);

    QTest::newRow("kernel without MemAvailable") << Files{{"/proc/meminfo", "MemTotal: 4000000 kB\nMemFree: 1000 kB\n"}}
                                                 << 1000 * KIB << std::optional<qint64>();

    QTest::newRow("usage above the limit") << Files{{"/proc/meminfo", meminfo(20 * GIB / KIB)},
                                                    {"/proc/self/mountinfo", V2_MOUNTS},
                                                    {"/proc/self/cgroup", "0::/a\n"},
                                                    {"/sys/fs/cgroup/a/memory.max", number(100 * MIB)},
                                                    {"/sys/fs/cgroup/a/memory.current", number(101 * MIB)}}
                                           << qint64(0) << std::optional<qint64>(100 * MIB);
}

void TestMemoryRoom::reads_the_limits_of_the_layout()
{
    QFETCH(Files, files);
    QFETCH(qint64, free_bytes);
    QFETCH(std::optional<qint64>, limit_bytes);
    const QTemporaryDir root;
    QVERIFY(root.isValid());
    write_files(root.path(), files);
    const MemoryRoom room = MemoryRoomReader(root.path()).read();
    QCOMPARE(room.free_bytes, free_bytes);
    QCOMPARE(room.limit_bytes, limit_bytes);
}

void TestMemoryRoom::limit_variable_bounds_the_resident_memory()
{
    const QTemporaryDir root;
    QVERIFY(root.isValid());
    const qint64 page = sysconf(_SC_PAGESIZE);
    write_files(root.path(),
                {{"/proc/meminfo", meminfo(20 * GIB / KIB)},
                 {"/proc/self/statm", "90000 " + QByteArray::number(10 * MIB / page) + " 3000 1 0 500 0\n"}});
    qputenv(LIMIT_VARIABLE, QByteArray::number(64 * MIB));
    const MemoryRoom room = MemoryRoomReader(root.path()).read();
    qputenv(LIMIT_VARIABLE, "not a number");
    const MemoryRoom ignored = MemoryRoomReader(root.path()).read();
    qunsetenv(LIMIT_VARIABLE);
    QCOMPARE(room.free_bytes, 54 * MIB);
    QCOMPARE(room.limit_bytes, std::optional<qint64>(64 * MIB));
    QCOMPARE(ignored.free_bytes, 20 * GIB);
    QCOMPARE(ignored.limit_bytes, std::optional<qint64>());
}

// A child moved into a new memory cgroup with a known limit, inside this process's own group, reads
// that limit from the live system, and at most that much room.
void TestMemoryRoom::real_cgroup_limit_is_read()
{
    const QString parent = own_v1_memory_group();
    if (parent.isEmpty() || !QFileInfo(parent + QStringLiteral("/cgroup.procs")).isWritable())
        QSKIP("needs a cgroup v1 memory controller that this user may change (root)");
    const QString group = parent + QStringLiteral("/grellnor-room-%1").arg(getpid());
    QVERIFY2(QDir().mkdir(group), qPrintable(group));
    const qint64 limit = 300 * MIB;
    {
        QFile limit_file(group + QStringLiteral("/memory.limit_in_bytes"));
        QVERIFY(limit_file.open(QIODevice::WriteOnly));
        QVERIFY(limit_file.write(QByteArray::number(limit)) > 0);
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(CHILD_MODE_VARIABLE), QStringLiteral("1"));
    environment.remove(QString::fromLatin1(LIMIT_VARIABLE));
    child.setProcessEnvironment(environment);
    // The shell joins the group first; the program it becomes is charged to it from its start.
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$1/cgroup.procs\" && exec \"$2\""),
                 QStringLiteral("sh"), group, QCoreApplication::applicationFilePath()});
    const bool finished = child.waitForFinished(60000);
    const QByteArray output = child.readAllStandardOutput();
    QDir().rmdir(group);
    QVERIFY2(finished && child.exitCode() == 0, child.readAllStandardError().constData());
    const QList<QByteArray> words = output.trimmed().split(' ');
    QCOMPARE(words.size(), 2);
    QCOMPARE(words[0].toLongLong(), limit);
    const qint64 free_bytes = words[1].toLongLong();
    QVERIFY2(free_bytes > 0 && free_bytes < limit, output.constData());
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // The child of real_cgroup_limit_is_read: prints what it reads, "limit free".
    if (qEnvironmentVariableIsSet(CHILD_MODE_VARIABLE)) {
        const MemoryRoom room = MemoryRoomReader().read();
        std::printf("%lld %lld\n", static_cast<long long>(room.limit_bytes.value_or(-1)),
                    static_cast<long long>(room.free_bytes));
        return 0;
    }
    TestMemoryRoom test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_memory_room.moc"
