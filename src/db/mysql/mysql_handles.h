#pragma once

#include <mysql.h>

#include <memory>

struct MysqlConnectionCloser
{
    void operator()(MYSQL *connection) const { mysql_close(connection); }
};

struct MysqlResultFreer
{
    void operator()(MYSQL_RES *result) const { mysql_free_result(result); }
};

using MysqlConnectionHandle = std::unique_ptr<MYSQL, MysqlConnectionCloser>;
using MysqlResultHandle = std::unique_ptr<MYSQL_RES, MysqlResultFreer>;

// Shared by a connection and its cursors: closing the connection empties it, so a cursor that
// outlives its connection reports an error instead of touching a freed handle.
using SharedMysqlConnection = std::shared_ptr<MysqlConnectionHandle>;
