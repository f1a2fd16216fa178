#include "profiles/connections_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString system_error(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

bool is_array_of_objects(const nlohmann::ordered_json &value)
{
    if (!value.is_array())
        return false;
    for (const auto &element : value)
        if (!element.is_object())
            return false;
    return true;
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() { if (fd >= 0) ::close(fd); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd; }
    // Closes now and reports whether the close (which can still fail on some file systems) went well.
    bool close_checked() { const int result = ::close(fd); fd = -1; return result == 0; }

private:
    int fd;
};

bool write_all(int fd, const QByteArray &content)
{
    const char *data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

std::optional<QString> write_in_place(const QByteArray &path, const QByteArray &content)
{
    FileDescriptor fd(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0 || !write_all(fd.get(), content) || ::fsync(fd.get()) != 0 || !fd.close_checked())
        return system_error(errno);
    return std::nullopt;
}

} // namespace

ConnectionsFile::Loaded ConnectionsFile::load(const QString &path)
{
    Loaded loaded;
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return loaded;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.unreadable = true;
        return loaded;
    }
    const QByteArray content = file.readAll();
    // The file is ASCII with escapes; a strict UTF-8 parse is the same as the locale's decoding
    // on every UTF-8 desktop and rejects bytes that could not have come from us.
    const auto parsed = nlohmann::ordered_json::parse(content.constData(), content.constData() + content.size(),
                                                      nullptr, false);
    if (file.error() != QFileDevice::NoError || parsed.is_discarded() || !is_array_of_objects(parsed)) {
        loaded.unreadable = true;
        return loaded;
    }
    for (const auto &object : parsed)
        loaded.profiles.append(ConnectionProfile(object));
    return loaded;
}

QByteArray ConnectionsFile::serialise(const QList<ConnectionProfile> &profiles)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ConnectionProfile &profile : profiles)
        array.push_back(profile.file_object());
    // Indent 2, ASCII escapes for everything else, members in insertion order: the file's layout.
    // Texts that are not valid UTF-8 cannot come from QString, but replace rather than throw.
    return QByteArray::fromStdString(array.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace));
}

std::optional<QString> ConnectionsFile::write(const QString &path, const QByteArray &content)
{
    // Write through a symbolic link (dot-file managers link this file) instead of replacing it.
    QString target = path;
    if (const QFileInfo info(path); info.isSymLink())
        target = info.symLinkTarget();
    const QByteArray target_bytes = QFile::encodeName(target);
    QByteArray temp_path = QFile::encodeName(QFileInfo(target).absolutePath() + QStringLiteral("/.brantock_connections.XXXXXX"));

    FileDescriptor fd(::mkostemp(temp_path.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        const int open_error = errno;
        // A read-only folder still lets an existing, writable file be replaced in place.
        if (::access(target_bytes.constData(), W_OK) == 0)
            return write_in_place(target_bytes, content);
        return system_error(open_error);
    }
    struct stat existing {};
    if (::stat(target_bytes.constData(), &existing) == 0)
        ::fchmod(fd.get(), existing.st_mode & 07777);
    if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0 || !fd.close_checked()
        || ::rename(temp_path.constData(), target_bytes.constData()) != 0) {
        const int write_error = errno;
        ::unlink(temp_path.constData());
        return system_error(write_error);
    }
    return std::nullopt;
}

ConnectionsFile::SetAside ConnectionsFile::set_aside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString new_path = QStringLiteral("%1.unreadable-%2").arg(path, stamp);
    for (int n = 2; QFileInfo::exists(new_path); ++n)
        new_path = QStringLiteral("%1.unreadable-%2-%3").arg(path, stamp).arg(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(new_path).constData()) != 0)
        return {new_path, system_error(errno)};
    return {new_path, std::nullopt};
}
