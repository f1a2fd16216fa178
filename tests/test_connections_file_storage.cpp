// The connections file against what a real file system can put at its path or do to a save: a
// FIFO, a device, a link to nothing, a full disk under an unwritable home, a crash or a kill in
// the middle. Cases that need a second process run this executable again in a child mode.

#include "modal_answerer.h"
#include "test_home.h"
#include "tmpfs_mount.h"

#include "base/file_error.h"
#include "base/safe_file_writer.h"
#include "profiles/connections_file.h"
#include "ui/brantock_window.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr uid_t NOBODY = 65534;
constexpr char CHILD_FLAG[] = "--child";

ConnectionProfile sqlite_profile(const QString &name)
{
    nlohmann::ordered_json object;
    object["type"] = "SQLite";
    object["name"] = name.toStdString();
    object["file"] = "/data/" + name.toStdString() + ".db";
    return ConnectionProfile(object);
}

QByteArray list_of(int count, const QString &name = QStringLiteral("Profile"))
{
    QList<ConnectionProfile> profiles;
    for (int i = 0; i < count; ++i)
        profiles.append(sqlite_profile(name + QString::number(i)));
    return ConnectionsFile::serialise(profiles);
}

QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_bytes(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QStringList hidden_entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// What stands in a home folder under the connections file's name, its kept names and the writer's
// temporary names; Qt's own caches there do not matter.
QStringList connections_entries(const QString &folder)
{
    return QDir(folder).entryList(
        {QStringLiteral(".brantock_connections.json*"), QStringLiteral("..brantock_connections.json*")},
        QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList temporaries_in(const QString &folder)
{
    QStringList found;
    for (const QString &name : hidden_entries(folder))
        if (SafeFileWriter::is_temporary_name(QFile::encodeName(name), ".brantock_connections.json"))
            found << name;
    return found;
}

// Runs this test executable in one of its child modes.
QProcess *start_child(QObject *parent, const QStringList &arguments)
{
    auto *child = new QProcess(parent);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(), QStringList{CHILD_FLAG} + arguments);
    return child;
}

// --- child modes -----------------------------------------------------------------------------

// Writes the connections file as the unprivileged user "nobody", for whom folder permissions count.
int child_write_as_nobody(const QString &path, int profiles)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
        return 3;
    const std::optional<QString> error = ConnectionsFile::write(path, list_of(profiles, QStringLiteral("New")));
    std::fputs(error ? qPrintable(*error) : "saved", stdout);
    return 0;
}

// Saves a large list; the parent kills it in the middle.
int child_save_large(const QString &path, int megabytes)
{
    QByteArray content(qsizetype(megabytes) * 1024 * 1024, ' ');
    content[0] = '[';
    content[content.size() - 1] = ']';
    return ConnectionsFile::write(path, content) ? 1 : 0;
}

// The real window saves a new profile over an unreadable file and is killed the moment the
// "Connections File Kept" box opens, before anyone could answer it.
class KillOnBox : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched)) {
                std::printf("box: %s\n", qPrintable(box->windowTitle()));
                std::fflush(stdout);
                ::kill(::getpid(), SIGKILL);
            }
        }
        return false;
    }
};

int child_crash_at_box(int argc, char **argv)
{
    QApplication app(argc, argv);
    BrantockWindow window;
    KillOnBox killer;
    app.installEventFilter(&killer);
    window.connections.append(sqlite_profile(QStringLiteral("Made just now")));
    window.save_connections();
    std::puts("no box");
    return 0;
}

// Writes the list as root; a parent may stop it at its rename through the fault injection.
int child_write(const QString &path, int profiles)
{
    const std::optional<QString> error = ConnectionsFile::write(path, list_of(profiles, QStringLiteral("New")));
    std::fputs(error ? qPrintable(*error) : "saved", stdout);
    return 0;
}

// The real window as the unprivileged user "nobody": says how many profiles it loaded, saves one
// more, and tells every box it showed.
int child_window_as_nobody(int argc, char **argv)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
        return 3;
    QApplication app(argc, argv);
    ModalAnswerer answerer;
    BrantockWindow window;
    std::printf("loaded %d\n", int(window.connections.size()));
    window.connections.append(sqlite_profile(QStringLiteral("Saved by nobody")));
    window.save_connections();
    for (const ModalRecord &box : answerer.seen())
        std::printf("%s|%s\n", qPrintable(box.title), qPrintable(box.text));
    return 0;
}

QProcessEnvironment fault_environment(const QString &function, int at, const QString &action)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"),
                       QCoreApplication::applicationDirPath() + QStringLiteral("/libgrellnor_fault_injection.so"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    environment.insert(QStringLiteral("GRELLNOR_FAULT_FUNCTION"), function);
    environment.insert(QStringLiteral("GRELLNOR_FAULT_AT"), QString::number(at));
    environment.insert(QStringLiteral("GRELLNOR_FAULT_ACTION"), action);
    environment.insert(QStringLiteral("GRELLNOR_FAULT_PATH"), QStringLiteral(".brantock_connections.json"));
    return environment;
}

// A folder only root may create files in, holding a connections file that "nobody" owns.
struct NobodysFileInRootsFolder
{
    NobodysFileInRootsFolder(const QByteArray &content, mode_t mode)
    {
        ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
        path = QDir(folder.path()).filePath(QStringLiteral(".brantock_connections.json"));
        write_bytes(path, content);
        // Only made as root; a file left ours would let every case built on it pass for the wrong reason.
        if (::chown(QFile::encodeName(path).constData(), NOBODY, NOBODY) != 0)
            qFatal("could not give %s to nobody", qPrintable(path));
        ::chmod(QFile::encodeName(path).constData(), mode);
    }
    QTemporaryDir folder;
    QString path;
};

int run_child(int argc, char **argv)
{
    const QByteArray mode = argv[2];
    if (mode == "write" && argc == 5)
        return child_write(QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]).toInt());
    if (mode == "window-as-nobody")
        return child_window_as_nobody(argc, argv);
    if (mode == "write-as-nobody" && argc == 5)
        return child_write_as_nobody(QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]).toInt());
    if (mode == "save-large" && argc == 5)
        return child_save_large(QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]).toInt());
    if (mode == "crash-at-box")
        return child_crash_at_box(argc, argv);
    return 2;
}

} // namespace

class TestConnectionsFileStorage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void only_a_regular_file_is_read_data();
    void only_a_regular_file_is_read();
    void large_file_still_loads();
    void dangling_link_is_a_file_not_yet_created();
    void save_never_goes_into_a_device_data();
    void save_never_goes_into_a_device();
    void export_still_writes_to_a_device_data();
    void export_still_writes_to_a_device();
    void rewrite_in_place_keeps_old_file_when_it_cannot_fit_data();
    void rewrite_in_place_keeps_old_file_when_it_cannot_fit();
    void new_file_is_on_disk_before_the_kept_box();
    void unreadable_link_and_fifo_are_set_aside_not_written_through_data();
    void unreadable_link_and_fifo_are_set_aside_not_written_through();
    void killed_save_leaves_nothing_after_the_next_save();
    void file_hidden_from_its_owner_comes_back_readable_data();
    void file_hidden_from_its_owner_comes_back_readable();
    void rewrite_in_place_cut_off_leaves_a_readable_file_data();
    void rewrite_in_place_cut_off_leaves_a_readable_file();
    void broken_file_in_a_locked_folder_does_not_block_saves();
    void new_file_is_private_whatever_the_umask_data();
    void new_file_is_private_whatever_the_umask();
    void live_temporary_file_survives_another_save_data();
    void live_temporary_file_survives_another_save();

private:
    // Mounting needs root; done in a mount namespace of this process's own, so nothing mounted
    // is seen outside it or left behind if the test dies.
    bool private_mounts = false;
};

void TestConnectionsFileStorage::initTestCase()
{
    private_mounts = TmpfsMount::private_mount_namespace();
}

enum class Odd {
    Fifo,
    LinkToZero,
    LinkToNull,
    Folder,
    Socket,
    Oversized,
    LinkLoop
};
Q_DECLARE_METATYPE(Odd)

void TestConnectionsFileStorage::only_a_regular_file_is_read_data()
{
    QTest::addColumn<Odd>("odd");
    QTest::newRow("FIFO nobody writes") << Odd::Fifo;
    QTest::newRow("link to /dev/zero") << Odd::LinkToZero;
    QTest::newRow("link to /dev/null") << Odd::LinkToNull;
    QTest::newRow("folder") << Odd::Folder;
    QTest::newRow("socket") << Odd::Socket;
    QTest::newRow("sparse file above the size bound") << Odd::Oversized;
    QTest::newRow("link loop") << Odd::LinkLoop;
}

void TestConnectionsFileStorage::only_a_regular_file_is_read()
{
    QFETCH(Odd, odd);
    TestHome home;
    const QString path = home.connections_file();
    const QByteArray encoded = QFile::encodeName(path);
    int socket_fd = -1;
    const auto close_socket = qScopeGuard([&socket_fd] {
        if (socket_fd >= 0)
            ::close(socket_fd);
    });
    switch (odd) {
    case Odd::Fifo:
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
        break;
    case Odd::LinkToZero:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        break;
    case Odd::LinkToNull:
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
        break;
    case Odd::Folder:
        QVERIFY(QDir().mkdir(path));
        break;
    case Odd::Socket: {
        socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(std::size_t(encoded.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, encoded.constData(), std::size_t(encoded.size()));
        QCOMPARE(::bind(socket_fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        break;
    }
    case Odd::Oversized: {
        // Takes no disk space: only its length is above the bound.
        QVERIFY(write_bytes(path, "[]"));
        QCOMPARE(::truncate(encoded.constData(), off_t(256) * 1024 * 1024 + 1), 0);
        break;
    }
    case Odd::LinkLoop:
        QVERIFY(QFile::link(path, path));
        break;
    }
    struct stat before
    {};
    QCOMPARE(::lstat(encoded.constData(), &before), 0);

    const ConnectionsFile::Loaded loaded = ConnectionsFile::load(path);
    QVERIFY(loaded.unreadable);
    QVERIFY(loaded.profiles.isEmpty());

    // The real window starts on it with an empty list and no box, and leaves it alone.
    ModalAnswerer answerer;
    BrantockWindow window;
    QVERIFY(window.connections.isEmpty());
    QCOMPARE(answerer.count(), 0);
    struct stat after
    {};
    QCOMPARE(::lstat(encoded.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
}

void TestConnectionsFileStorage::large_file_still_loads()
{
    // A list of some 200,000 profiles is about 60 MB; the bound must let far more than that in.
    TestHome home;
    QByteArray content(60 * 1024 * 1024, ' ');
    const QByteArray list = list_of(3);
    content.replace(0, list.size(), list);
    QVERIFY(write_bytes(home.connections_file(), content));
    const ConnectionsFile::Loaded loaded = ConnectionsFile::load(home.connections_file());
    QVERIFY(!loaded.unreadable);
    QCOMPARE(loaded.profiles.size(), 3);
}

void TestConnectionsFileStorage::dangling_link_is_a_file_not_yet_created()
{
    TestHome home;
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("dotfiles")));
    const QString real = QDir(home.path()).filePath(QStringLiteral("dotfiles/connections.json"));
    QVERIFY(QFile::link(QStringLiteral("dotfiles/connections.json"), home.connections_file()));

    const ConnectionsFile::Loaded loaded = ConnectionsFile::load(home.connections_file());
    QVERIFY(!loaded.unreadable);
    QVERIFY(loaded.profiles.isEmpty());

    ModalAnswerer answerer;
    BrantockWindow window;
    window.connections.append(sqlite_profile(QStringLiteral("First")));
    window.save_connections();
    QCOMPARE(answerer.count(), 0);
    QVERIFY(QFileInfo(home.connections_file()).isSymLink());
    QCOMPARE(QFileInfo(home.connections_file()).symLinkTarget(), real);
    QCOMPARE(read_bytes(real), ConnectionsFile::serialise(window.connections));
    QCOMPARE(connections_entries(home.path()), QStringList{".brantock_connections.json"});

    // A link into a folder that does not exist is no file either; the save then says why it fails.
    QVERIFY(QFile::remove(home.connections_file()));
    QVERIFY(QFile::link(QStringLiteral("missing/connections.json"), home.connections_file()));
    BrantockWindow second;
    QVERIFY(second.connections.isEmpty());
    second.connections.append(sqlite_profile(QStringLiteral("Second")));
    second.save_connections();
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QStringLiteral("Failed to save connections:\nNo such file or directory"));
    QVERIFY(QFileInfo(home.connections_file()).isSymLink());
}

void TestConnectionsFileStorage::save_never_goes_into_a_device_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("link to /dev/null") << QStringLiteral("/dev/null");
    QTest::newRow("link to /dev/zero") << QStringLiteral("/dev/zero");
    QTest::newRow("FIFO with a reader") << QString();
}

void TestConnectionsFileStorage::save_never_goes_into_a_device()
{
    QFETCH(QString, device);
    TestHome home;
    home.write_connections(list_of(1));
    ModalAnswerer answerer;
    BrantockWindow window;
    QCOMPARE(window.connections.size(), 1);

    // After start-up something else takes the file's place.
    const QString path = home.connections_file();
    const QByteArray encoded = QFile::encodeName(path);
    QVERIFY(QFile::remove(path));
    int reader = -1;
    const auto close_reader = qScopeGuard([&reader] {
        if (reader >= 0)
            ::close(reader);
    });
    if (device.isEmpty()) {
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
        reader = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    } else {
        QVERIFY(QFile::link(device, path));
    }

    window.connections.append(sqlite_profile(QStringLiteral("Kept in memory only")));
    window.save_connections();

    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, QStringLiteral("Error"));
    QCOMPARE(answerer.last().icon, QMessageBox::Warning);
    QCOMPARE(answerer.last().text, QStringLiteral("Failed to save connections:\nNot a regular file"));
    QCOMPARE(window.connections.size(), 2);
    if (reader >= 0) {
        char byte = 0;
        QVERIFY(::read(reader, &byte, 1) <= 0); // nothing was sent
    } else {
        QCOMPARE(QFileInfo(path).symLinkTarget(), device);
    }
    QCOMPARE(connections_entries(home.path()), QStringList{".brantock_connections.json"});
}

void TestConnectionsFileStorage::export_still_writes_to_a_device_data()
{
    QTest::addColumn<QString>("device"); // empty: a FIFO with a reader
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null");
    QTest::newRow("FIFO with a reader") << QString();
}

void TestConnectionsFileStorage::export_still_writes_to_a_device()
{
    // The same writer, asked plainly, as the CSV export asks it: the user's choice of target
    // stands, the bytes go into it, and it stays what it was, with nothing left beside it.
    QFETCH(QString, device);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    int reader = -1;
    const auto close_reader = qScopeGuard([&reader] {
        if (reader >= 0)
            ::close(reader);
    });
    QString path = device;
    if (device.isEmpty()) {
        path = folder.filePath(QStringLiteral("export.csv"));
        const QByteArray encoded = QFile::encodeName(path);
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
        reader = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    }
    struct stat before
    {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    const auto temporaries_beside = [&path] {
        QStringList found;
        const QByteArray target = QFile::encodeName(QFileInfo(path).fileName());
        for (const QString &name :
             QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden))
            if (SafeFileWriter::is_temporary_name(QFile::encodeName(name), target))
                found << name;
        return found;
    };

    try {
        SafeFileWriter file(path);
        file.write("id\r\n", 4);
        file.commit();
    } catch (const FileError &error) {
        QFAIL(error.what());
    }

    struct stat after
    {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    QCOMPARE(temporaries_beside(), QStringList());
    if (reader >= 0) {
        char bytes[16] = {};
        QCOMPARE(::read(reader, bytes, sizeof bytes), ssize_t(4));
        QCOMPARE(QByteArray(bytes, 4), QByteArray("id\r\n"));
    }
}

void TestConnectionsFileStorage::rewrite_in_place_keeps_old_file_when_it_cannot_fit_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("new_profiles");
    QTest::newRow("full file system, longer list") << true << 60;
    QTest::newRow("room to spare, longer list") << false << 60;
    QTest::newRow("room to spare, shorter list") << false << 1;
}

void TestConnectionsFileStorage::rewrite_in_place_keeps_old_file_when_it_cannot_fit()
{
    QFETCH(bool, full);
    QFETCH(int, new_profiles);
    if (!private_mounts)
        QSKIP("needs root to mount a small tmpfs in a private mount namespace and to act as another user");
    // A home the user may not create files in, holding a connections file the user may write:
    // the save can only rewrite the file where it is.
    QTemporaryDir outer;
    QVERIFY(::chmod(QFile::encodeName(outer.path()).constData(), 0755) == 0);
    const QString home = QDir(outer.path()).filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkdir(home));
    TmpfsMount mount(home, "size=64k,mode=0755");
    QVERIFY(mount.ok());
    const QString path = QDir(home).filePath(QStringLiteral(".brantock_connections.json"));
    const QByteArray old_content = list_of(8, QStringLiteral("Old"));
    QVERIFY(write_bytes(path, old_content));
    QCOMPARE(::chown(QFile::encodeName(path).constData(), NOBODY, NOBODY), 0);
    struct stat before
    {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    if (full)
        QVERIFY(mount.fill());

    QProcess *child = start_child(this, {"write-as-nobody", path, QString::number(new_profiles)});
    QVERIFY(child->waitForFinished(60000));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 0);
    const QByteArray outcome = child->readAllStandardOutput();

    struct stat after
    {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_uid, NOBODY);
    if (full) {
        QCOMPARE(outcome, QByteArray("No space left on device"));
        QCOMPARE(read_bytes(path), old_content);
    } else {
        QCOMPARE(outcome, QByteArray("saved"));
        QCOMPARE(read_bytes(path), list_of(new_profiles, QStringLiteral("New")));
    }
    const QStringList expected_entries
        = full ? QStringList{".brantock_connections.json", "filler"} : QStringList{".brantock_connections.json"};
    QCOMPARE(hidden_entries(home), expected_entries);
}

void TestConnectionsFileStorage::new_file_is_on_disk_before_the_kept_box()
{
    TestHome home;
    const QByteArray broken(R"([{"type": "SQLite", "name": "Precious", "file": "/data/x.db"},)");
    home.write_connections(broken);

    QProcess *child = start_child(this, {"crash-at-box"});
    QVERIFY(child->waitForFinished(60000));
    const QByteArray said = child->readAllStandardOutput();
    QCOMPARE(said, QByteArray("box: Connections File Kept\n"));
    QCOMPARE(child->exitStatus(), QProcess::CrashExit);

    const ConnectionsFile::Loaded loaded = ConnectionsFile::load(home.connections_file());
    QVERIFY(!loaded.unreadable);
    QCOMPARE(loaded.profiles, QList<ConnectionProfile>{sqlite_profile(QStringLiteral("Made just now"))});
    const QStringList aside
        = QDir(home.path())
              .entryList({QStringLiteral(".brantock_connections.json.unreadable-*")}, QDir::Files | QDir::Hidden);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(read_bytes(QDir(home.path()).filePath(aside.first())), broken);
    QCOMPARE(temporaries_in(home.path()), QStringList());
}

void TestConnectionsFileStorage::unreadable_link_and_fifo_are_set_aside_not_written_through_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("link to an unreadable file") << false;
    QTest::newRow("FIFO") << true;
}

void TestConnectionsFileStorage::unreadable_link_and_fifo_are_set_aside_not_written_through()
{
    QFETCH(bool, fifo);
    TestHome home;
    const QString path = home.connections_file();
    const QString real = QDir(home.path()).filePath(QStringLiteral("broken.json"));
    if (fifo) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QVERIFY(write_bytes(real, "[{"));
        QVERIFY(QFile::link(real, path));
    }
    ModalAnswerer answerer;
    BrantockWindow window;
    window.connections.append(sqlite_profile(QStringLiteral("New")));
    window.save_connections();

    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, QStringLiteral("Connections File Kept"));
    QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    QCOMPARE(read_bytes(path), ConnectionsFile::serialise(window.connections));
    const QStringList aside = QDir(home.path())
                                  .entryList({QStringLiteral(".brantock_connections.json.unreadable-*")},
                                             QDir::AllEntries | QDir::Hidden | QDir::System);
    QCOMPARE(aside.size(), 1);
    const QFileInfo kept(QDir(home.path()).filePath(aside.first()));
    if (fifo) {
        struct stat info
        {};
        QCOMPARE(::lstat(QFile::encodeName(kept.filePath()).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
    } else {
        QCOMPARE(kept.symLinkTarget(), real);
        QCOMPARE(read_bytes(real), QByteArray("[{"));
    }
}

void TestConnectionsFileStorage::killed_save_leaves_nothing_after_the_next_save()
{
    TestHome home;
    const QString path = home.connections_file();
    home.write_connections(list_of(2));
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    QVERIFY(watch >= 0);
    const auto close_watch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(home.path()).constData(), IN_CREATE) >= 0);

    // Kill a 50 MB save the moment its temporary file appears; a save that finished first is
    // tried again.
    QStringList left;
    for (int attempt = 0; attempt < 5 && left.isEmpty(); ++attempt) {
        QProcess *child = start_child(this, {"save-large", path, "50"});
        QVERIFY(child->waitForStarted());
        bool killed = false;
        while (!killed && child->state() == QProcess::Running) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            alignas(inotify_event) char events[4096];
            const ssize_t length = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                if (event->len > 0 && SafeFileWriter::is_temporary_name(event->name, ".brantock_connections.json")) {
                    ::kill(pid_t(child->processId()), SIGKILL);
                    killed = true;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        QVERIFY(child->waitForFinished(60000));
        left = temporaries_in(home.path());
        delete child;
    }
    QCOMPARE(left.size(), 1);
    QCOMPARE(home.read_connections(), list_of(2)); // the kill never touches the file itself

    // A temporary file a live writer holds, and files that merely look alike, are not ours to take.
    const QString live = QDir(home.path()).filePath(QStringLiteral("..brantock_connections.json.grellnor-1-live.tmp"));
    QVERIFY(write_bytes(live, "in use"));
    const int held = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    const auto release = qScopeGuard([held] { ::close(held); });
    QCOMPARE(::flock(held, LOCK_EX), 0);
    const QStringList look_alikes{"..brantock_connections.json.backup.tmp", "..brantock_connections.json.grellnor-.tmp",
                                  ".brantock_connections.json.grellnor-1-abc.tmp", "..other.json.grellnor-1-abc.tmp"};
    for (const QString &name : look_alikes)
        QVERIFY(write_bytes(QDir(home.path()).filePath(name), "mine"));

    ModalAnswerer answerer;
    BrantockWindow window;
    QCOMPARE(window.connections.size(), 2);
    window.connections.append(sqlite_profile(QStringLiteral("After the kill")));
    window.save_connections();
    QCOMPARE(answerer.count(), 0);
    QCOMPARE(home.read_connections(), ConnectionsFile::serialise(window.connections));
    QCOMPARE(temporaries_in(home.path()), QStringList{QFileInfo(live).fileName()});
    for (const QString &name : look_alikes)
        QVERIFY2(QFileInfo::exists(QDir(home.path()).filePath(name)), qPrintable(name));
}

void TestConnectionsFileStorage::file_hidden_from_its_owner_comes_back_readable_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("write only (0200)") << 0200;
    QTest::newRow("no access at all (0000)") << 0000;
    QTest::newRow("write only, group may read (0240)") << 0240;
}

void TestConnectionsFileStorage::file_hidden_from_its_owner_comes_back_readable()
{
    QFETCH(int, mode);
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    QTemporaryDir home;
    QCOMPARE(::chown(QFile::encodeName(home.path()).constData(), NOBODY, NOBODY), 0);
    QCOMPARE(::chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
    const QString path = QDir(home.path()).filePath(QStringLiteral(".brantock_connections.json"));
    QVERIFY(write_bytes(path, list_of(2)));
    QCOMPARE(::chown(QFile::encodeName(path).constData(), NOBODY, NOBODY), 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    const auto start = [&] {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {CHILD_FLAG, "window-as-nobody"});
        child.waitForFinished(60000);
        return child.readAllStandardOutput();
    };
    const QByteArray first = start();
    QVERIFY2(first.startsWith("loaded 0\nConnections File Kept|"), first.constData());
    struct stat info
    {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0600, mode_t(0600));
    QCOMPARE(info.st_uid, NOBODY);
    // The next start reads what the first one saved, and sets nothing aside.
    const QByteArray second = start();
    QCOMPARE(second, QByteArray("loaded 1\n"));
}

void TestConnectionsFileStorage::rewrite_in_place_cut_off_leaves_a_readable_file_data()
{
    QTest::addColumn<int>("old_profiles");
    QTest::addColumn<int>("new_profiles");
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("new_list_in_place"); // what the next start reads: the new list or the old
    QTest::newRow("shorter list, killed before the cut") << 40 << 1 << "ftruncate" << 1 << true;
    QTest::newRow("shorter list, killed before the write") << 40 << 1 << "pwrite" << 1 << false;
    QTest::newRow("longer list, killed before the padding") << 1 << 40 << "pwrite" << 1 << false;
    QTest::newRow("longer list, killed after the padding") << 1 << 40 << "pwrite" << 2 << false;
}

void TestConnectionsFileStorage::rewrite_in_place_cut_off_leaves_a_readable_file()
{
    QFETCH(int, old_profiles);
    QFETCH(int, new_profiles);
    QFETCH(QString, function);
    QFETCH(int, at);
    QFETCH(bool, new_list_in_place);
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    // The save can only rewrite the file where it is: "nobody" may write it but not its folder.
    NobodysFileInRootsFolder home(list_of(old_profiles, QStringLiteral("Old")), 0644);
    QProcess child;
    child.setProcessEnvironment(fault_environment(function, at, QStringLiteral("kill")));
    child.start(QCoreApplication::applicationFilePath(),
                {CHILD_FLAG, "write-as-nobody", home.path, QString::number(new_profiles)});
    QVERIFY(child.waitForFinished(60000));
    const bool killed = child.exitStatus() == QProcess::CrashExit;

    const ConnectionsFile::Loaded loaded = ConnectionsFile::load(home.path);
    QVERIFY2(!loaded.unreadable, read_bytes(home.path).right(200).constData());
    const QByteArray expected = new_list_in_place || !killed ? list_of(new_profiles, QStringLiteral("New"))
                                                             : list_of(old_profiles, QStringLiteral("Old"));
    QCOMPARE(ConnectionsFile::serialise(loaded.profiles), expected);
    QVERIFY(killed || new_list_in_place);
}

void TestConnectionsFileStorage::broken_file_in_a_locked_folder_does_not_block_saves()
{
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    // What a shorter list written over a longer one leaves when the cut never comes: the new
    // list, then the old one's tail.
    const QByteArray shorter = list_of(3, QStringLiteral("New"));
    const QByteArray broken = shorter + list_of(5, QStringLiteral("Old")).mid(shorter.size());
    NobodysFileInRootsFolder home(broken, 0644);
    const auto start = [&] {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.folder.path());
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {CHILD_FLAG, "window-as-nobody"});
        child.waitForFinished(60000);
        return QString::fromUtf8(child.readAllStandardOutput());
    };
    const QString first = start();
    QVERIFY2(first.startsWith(QStringLiteral("loaded 0\nConnections File Kept|")), qPrintable(first));
    const QString kept = first.section(QLatin1Char('\n'), -2, -2).section(QLatin1Char('\n'), -1);
    QVERIFY2(QFileInfo(kept).isFile(), qPrintable(kept));
    QCOMPARE(read_bytes(kept), broken);
    QFile::remove(kept);
    // The save went through, and the next start reads it.
    QCOMPARE(start(), QStringLiteral("loaded 1\n"));
}

void TestConnectionsFileStorage::live_temporary_file_survives_another_save_data()
{
    QTest::addColumn<bool>("file_exists");
    QTest::newRow("replacing a file") << true;
    QTest::newRow("first save") << false;
}

void TestConnectionsFileStorage::live_temporary_file_survives_another_save()
{
    QFETCH(bool, file_exists);
    TestHome home;
    if (file_exists)
        home.write_connections(list_of(1));
    // One instance stops just before it renames its temporary file into place...
    QProcess child;
    child.setProcessEnvironment(fault_environment(QStringLiteral("rename"), 1, QStringLiteral("stop")));
    child.start(QCoreApplication::applicationFilePath(), {CHILD_FLAG, "write", home.connections_file(), "3"});
    QVERIFY(child.waitForStarted());
    const QString state = QStringLiteral("/proc/%1/stat").arg(child.processId());
    QDeadlineTimer deadline(60000);
    while (!read_bytes(state).contains(") T ") && !deadline.hasExpired())
        QTest::qWait(20);
    QVERIFY(read_bytes(state).contains(") T "));
    QCOMPARE(temporaries_in(home.path()).size(), 1);

    // ...while another one saves, clearing away temporary files that nobody holds.
    QCOMPARE(ConnectionsFile::write(home.connections_file(), list_of(2)), std::nullopt);
    ::kill(pid_t(child.processId()), SIGCONT);
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.readAllStandardOutput(), QByteArray("saved"));
    QCOMPARE(home.read_connections(), list_of(3, QStringLiteral("New")));
    QCOMPARE(temporaries_in(home.path()), QStringList());
}

void TestConnectionsFileStorage::new_file_is_private_whatever_the_umask_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("existing_mode"); // -1: no file yet
    QTest::addColumn<int>("expected_mode");
    QTest::newRow("new file, umask 022") << 022 << -1 << 0600;
    QTest::newRow("new file, umask 000") << 000 << -1 << 0600;
    QTest::newRow("new file, umask 077") << 077 << -1 << 0600;
    QTest::newRow("new file, umask 002") << 002 << -1 << 0600;
    QTest::newRow("existing 0644 stays 0644") << 022 << 0644 << 0644;
    QTest::newRow("existing 0640 stays 0640 under umask 000") << 000 << 0640 << 0640;
    QTest::newRow("existing 0600 stays 0600") << 002 << 0600 << 0600;
}

void TestConnectionsFileStorage::new_file_is_private_whatever_the_umask()
{
    QFETCH(int, umask);
    QFETCH(int, existing_mode);
    QFETCH(int, expected_mode);
    QTemporaryDir home;
    const QString path = QDir(home.path()).filePath(QStringLiteral(".brantock_connections.json"));
    if (existing_mode >= 0) {
        QVERIFY(write_bytes(path, list_of(1)));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existing_mode)), 0);
    }
    const mode_t old_umask = ::umask(mode_t(umask));
    const auto restore = qScopeGuard([&] { ::umask(old_umask); });
    QCOMPARE(ConnectionsFile::write(path, list_of(2)), std::nullopt);
    struct stat info
    {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), expected_mode);
    QCOMPARE(read_bytes(path), list_of(2));
}

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], CHILD_FLAG) == 0)
        return run_child(argc, argv);
    QApplication app(argc, argv);
    TestConnectionsFileStorage test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_connections_file_storage.moc"
