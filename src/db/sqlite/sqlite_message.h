#pragma once

#include "db/database_connection.h"

#include <sqlite3.h>

#include <QString>

// SQLite's message for the last failure on the connection.
QString sqlite_message(sqlite3 *handle);
// The last failure on the connection: its message and extended result code.
DatabaseError sqlite_failure(sqlite3 *handle);
