#include "base/system_error_text.h"

#include <system_error>

QString system_error_text(int error_number)
{
    // std::generic_category gives strerror's text without strerror's shared buffer.
    return QString::fromStdString(std::generic_category().message(error_number));
}
