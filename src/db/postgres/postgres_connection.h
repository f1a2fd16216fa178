#pragma once

#include "db/database_connection.h"
#include "db/postgres/postgres_handles.h"

#include <QString>

#include <memory>

// A connection to a PostgreSQL server through libpq. Lives in the loadable PostgreSQL module.
class PostgresConnection : public DatabaseConnection
{
public:
    // Connects; throws DatabaseError with libpq's message.
    explicit PostgresConnection(const ServerParameters &parameters);

    QString database_type() const override;
    std::unique_ptr<StatementCursor> cursor() override;
    void commit() override;
    void close() override;

private:
    SharedPostgresConnection connection;
};
