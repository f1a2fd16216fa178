#include "db/mysql/mysql_message.h"

#include "base/message_excerpt.h"

QString mysql_message(MYSQL *handle)
{
    return library_message(mysql_error(handle));
}

DatabaseError mysql_failure(MYSQL *handle)
{
    return DatabaseError(mysql_message(handle),
                         {QString::fromLatin1(mysql_sqlstate(handle)), static_cast<int>(mysql_errno(handle))});
}
