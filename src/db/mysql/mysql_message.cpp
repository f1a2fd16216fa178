#include "db/mysql/mysql_message.h"

#include "base/message_excerpt.h"

QString mysql_message(MYSQL *handle)
{
    return library_message(mysql_error(handle));
}
