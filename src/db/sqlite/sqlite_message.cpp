#include "db/sqlite/sqlite_message.h"

#include "base/utf8_text.h"

QString sqlite_message(sqlite3 *handle)
{
    return utf8_text(sqlite3_errmsg(handle));
}
