#include "app/file_error.h"

#include <string>
#include <system_error>

namespace {

std::string describe(int error_number, const QString &path)
{
    // std::generic_category gives strerror's text without strerror's shared buffer.
    return "[Errno " + std::to_string(error_number) + "] "
        + std::generic_category().message(error_number) + ": '" + path.toStdString() + "'";
}

} // namespace

FileError::FileError(int error_number, const QString &path)
    : std::runtime_error(describe(error_number, path)), number(error_number)
{
}
