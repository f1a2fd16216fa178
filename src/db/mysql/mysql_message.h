#pragma once

#include <mysql.h>

#include <QString>

// The library's message for the last failure on the connection.
QString mysql_message(MYSQL *handle);
