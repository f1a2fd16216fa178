#include "profiles/connections_file.h"

#include "app/file_error.h"
#include "app/safe_file_writer.h"
#include "profiles/connections_json.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    if (file.error() != QFileDevice::NoError) {
        loaded.unreadable = true;
        return loaded;
    }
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
        SafeFileWriter file(path);
        file.write(content.constData(), static_cast<std::size_t>(content.size()));
        file.commit();
    } catch (const FileError &error) {
        // The box names the file already; it wants only the system's description.
        return system_error(error.error_number());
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
