#pragma once

#include <sqlite3.h>

#include <QString>

// SQLite's message for the last failure on the connection.
QString sqlite_message(sqlite3 *handle);
