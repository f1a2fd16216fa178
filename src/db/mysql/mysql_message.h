#pragma once

#include "db/database_connection.h"

#include <mysql.h>

#include <QString>

// The library's message for the last failure on the connection.
QString mysql_message(MYSQL *handle);
// The last failure on the connection: its message, error number and SQLSTATE.
DatabaseError mysql_failure(MYSQL *handle);
