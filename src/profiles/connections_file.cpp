#include "profiles/connections_file.h"

#include "base/file_error.h"
#include "base/positional_io.h"
#include "base/read_regular_file.h"
#include "base/safe_file_writer.h"
#include "base/scoped_descriptor.h"
#include "base/system_error_text.h"
#include "profiles/connections_json.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above any real list (158,876 profiles take 50 MB), far below what would exhaust memory.
constexpr qsizetype SIZE_LIMIT = qsizetype(256) * 1024 * 1024;

void write_file(const QString &path, const QByteArray &content, bool replace_entry)
{
    SafeFileWriter::Options options;
    // A profile saved into a device or a FIFO would be gone without a word.
    options.regular_file_only = true;
    options.final_size = std::size_t(content.size());
    // White space may follow a JSON text: a rewrite in place stays readable while it pads.
    options.filler = ' ';
    options.replace_entry = replace_entry;
    // The file names the user's servers, accounts and databases: no one else need read it.
    options.new_file_mode = S_IRUSR | S_IWUSR;
    SafeFileWriter file(path, options);
    file.write(content.constData(), std::size_t(content.size()));
    file.commit();
}

// Keeps a copy of the unreadable file's bytes where a second name for it cannot be made beside it
// (a home folder the user may not write): in the system's folder for temporary files that
// survive a restart. Returns the copy's path, or nothing when the bytes cannot be had or kept.
std::optional<QString> keep_copy_elsewhere(const QString &path, const QString &stamp)
{
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const RegularFileContent file = read_regular_file(path, SIZE_LIMIT);
    if (file.state != RegularFileContent::State::Read)
        return std::nullopt;
    const QString folder = ::access("/var/tmp", W_OK | X_OK) == 0 ? QStringLiteral("/var/tmp") : QDir::tempPath();
    const QString base
        = QStringLiteral("%1/%2-%3.unreadable-%4").arg(folder, QFileInfo(path).fileName()).arg(::getuid()).arg(stamp);
    for (int n = 1; n < 100; ++n) {
        const QString candidate = n == 1 ? base : QStringLiteral("%1-%2").arg(base).arg(n);
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        const ScopedDescriptor copy(fd);
        if (write_all_at(copy.get(), file.bytes, 0) && ::fsync(copy.get()) == 0)
            return candidate;
        ::unlink(QFile::encodeName(candidate).constData());
        return std::nullopt;
    }
    return std::nullopt;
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

} // namespace

ConnectionsFile::Loaded ConnectionsFile::load(const QString &path)
{
    Loaded loaded;
    const RegularFileContent file = read_regular_file(path, SIZE_LIMIT);
    if (file.state == RegularFileContent::State::Missing)
        return loaded;
    if (file.state == RegularFileContent::State::Refused) {
        loaded.unreadable = true;
        return loaded;
    }
    const QByteArray &content = file.bytes;
    // The file is ASCII with escapes; a strict UTF-8 parse is the same as the locale's decoding
    // on every UTF-8 desktop and rejects bytes that could not have come from us.
    std::optional<nlohmann::ordered_json> parsed = ConnectionsJson::read(content);
    if (!parsed || !is_array_of_objects(*parsed)) {
        loaded.unreadable = true;
        return loaded;
    }
    loaded.profiles.reserve(static_cast<qsizetype>(parsed->size()));
    for (auto &object : *parsed)
        loaded.profiles.append(ConnectionProfile(std::move(object)));
    return loaded;
}

QByteArray ConnectionsFile::serialise(const QList<ConnectionProfile> &profiles)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ConnectionProfile &profile : profiles)
        array.push_back(profile.file_object());
    return ConnectionsJson::write(array);
}

std::optional<QString> ConnectionsFile::write(const QString &path, const QByteArray &content)
{
    try {
        write_file(path, content, false);
    } catch (const FileError &error) {
        // The box names the file already; it wants only the system's description.
        return error.description();
    }
    return std::nullopt;
}

ConnectionsFile::SetAside ConnectionsFile::write_setting_aside(const QString &path, const QByteArray &content)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString new_path = QStringLiteral("%1.unreadable-%2").arg(path, stamp);
    for (int n = 2; QFileInfo::exists(new_path) || QFileInfo(new_path).isSymLink(); ++n)
        new_path = QStringLiteral("%1.unreadable-%2-%3").arg(path, stamp).arg(n);
    const QByteArray from = QFile::encodeName(path);
    const QByteArray aside = QFile::encodeName(new_path);

    // A second name for what stands there (a file, a link, a FIFO) keeps it while the new file
    // takes the first name in one rename: there is never a moment without a connections file.
    if (::link(from.constData(), aside.constData()) == 0) {
        try {
            write_file(path, content, true);
        } catch (const FileError &error) {
            ::unlink(aside.constData());
            return {new_path, error.description()};
        }
        return {new_path, std::nullopt};
    }
    if (errno == EACCES) {
        // The folder takes no new name, but the file may still be rewritten where it is. Were
        // that refused too, every later save would fail on this one file: its bytes are kept
        // elsewhere first, and only then is it overwritten.
        const int refused = errno;
        const std::optional<QString> copy = keep_copy_elsewhere(path, stamp);
        if (!copy)
            return {new_path, system_error_text(refused)};
        try {
            write_file(path, content, false);
        } catch (const FileError &error) {
            return {*copy, error.description()};
        }
        return {*copy, std::nullopt};
    }
    if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
        return {new_path, system_error_text(errno)};

    // No second name can be made (a folder stands there, or the file system has no hard links):
    // rename it aside and write at once, putting it back if the write fails. The gap without a
    // file is then as short as the write, and no question to the user stands in it.
    if (::rename(from.constData(), aside.constData()) != 0)
        return {new_path, system_error_text(errno)};
    try {
        write_file(path, content, true);
    } catch (const FileError &error) {
        ::rename(aside.constData(), from.constData());
        return {new_path, error.description()};
    }
    return {new_path, std::nullopt};
}
