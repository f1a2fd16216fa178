#include "db/sqlite/sqlite_message.h"

#include "base/message_excerpt.h"

QString sqlite_message(sqlite3 *handle)
{
    return library_message(sqlite3_errmsg(handle));
}

DatabaseError sqlite_failure(sqlite3 *handle)
{
    return DatabaseError(sqlite_message(handle), {QString(), sqlite3_extended_errcode(handle)});
}
