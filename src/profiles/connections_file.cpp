#include "profiles/connections_file.h"

#include "base/file_error.h"
#include "base/read_regular_file.h"
#include "base/safe_file_writer.h"
#include "profiles/connections_json.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

// Far above any real list (158,876 profiles take 50 MB), far below what would exhaust memory.
constexpr qsizetype SIZE_LIMIT = qsizetype(256) * 1024 * 1024;

QString system_error(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

void write_file(const QString &path, const QByteArray &content, bool replace_entry)
{
    SafeFileWriter::Options options;
    // A profile saved into a device or a FIFO would be gone without a word.
    options.regular_file_only = true;
    options.final_size = std::size_t(content.size());
    options.replace_entry = replace_entry;
    SafeFileWriter file(path, options);
    file.write(content.constData(), std::size_t(content.size()));
    file.commit();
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
    if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
        return {new_path, system_error(errno)};

    // No second name can be made (a folder stands there, or the file system has no hard links):
    // rename it aside and write at once, putting it back if the write fails. The gap without a
    // file is then as short as the write, and no question to the user stands in it.
    if (::rename(from.constData(), aside.constData()) != 0)
        return {new_path, system_error(errno)};
    try {
        write_file(path, content, true);
    } catch (const FileError &error) {
        ::rename(aside.constData(), from.constData());
        return {new_path, error.description()};
    }
    return {new_path, std::nullopt};
}
