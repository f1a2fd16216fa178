#include "base/file_error.h"

#include <string>
#include <system_error>

namespace {

QString system_description(int error_number)
{
    // std::generic_category gives strerror's text without strerror's shared buffer.
    return QString::fromStdString(std::generic_category().message(error_number));
}

std::string describe(int error_number, const QString &description, const QString &path)
{
    return "[Errno " + std::to_string(error_number) + "] " + description.toStdString() + ": '"
        + path.toStdString() + "'";
}

} // namespace

FileError::FileError(int error_number, const QString &path)
    : FileError(error_number, system_description(error_number), path)
{
}

FileError::FileError(int error_number, const QString &description, const QString &path)
    : std::runtime_error(describe(error_number, description, path)), number(error_number), text(description)
{
}
