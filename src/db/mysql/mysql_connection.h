#pragma once

#include "db/database_connection.h"
#include "db/mysql/mysql_handles.h"

#include <QString>

#include <memory>

// A connection to a MySQL or MariaDB server through MariaDB Connector/C. Lives in the loadable
// MySQL module.
class MysqlConnection : public DatabaseConnection
{
public:
    // Connects; throws DatabaseError with the client library's message.
    explicit MysqlConnection(const ServerParameters &parameters);

    QString database_type() const override;
    std::unique_ptr<StatementCursor> cursor() override;
    void commit() override;
    void close() override;

private:
    SharedMysqlConnection connection;
};
