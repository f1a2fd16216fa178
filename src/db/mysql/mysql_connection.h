#pragma once

#include "db/database_connection.h"
#include "db/mysql/mysql_handles.h"
#include "db/mysql/mysql_session_state.h"

#include <QString>

#include <memory>

// A new session with the server, set up as every session of the program is (TLS when offered,
// bounded connect, route watch); throws DatabaseError with the library's message.
MysqlConnectionHandle open_mysql_session(const ServerParameters &parameters);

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
    bool lost() const override;

private:
    SharedMysqlConnection connection;
    SharedMysqlSessionState session;
    // Kept for the second session that stops a statement whose result is not read to its end.
    std::shared_ptr<const ServerParameters> parameters;
};
