#include "base/file_error.h"

#include "base/system_error_text.h"

#include <string>

namespace {

std::string describe(int error_number, const QString &description, const QString &path)
{
    return "[Errno " + std::to_string(error_number) + "] " + description.toStdString() + ": '" + path.toStdString()
        + "'";
}

} // namespace

FileError::FileError(int error_number, const QString &path)
    : FileError(error_number, system_error_text(error_number), path)
{}

FileError::FileError(int error_number, const QString &description, const QString &path)
    : std::runtime_error(describe(error_number, description, path)), number(error_number), text(description)
{}
