#include "db/mysql/mysql_message.h"

#include "base/utf8_text.h"

QString mysql_message(MYSQL *handle)
{
    return utf8_text(mysql_error(handle));
}
