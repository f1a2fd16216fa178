#include "db/database_connection.h"

DatabaseError::DatabaseError(const QString &message)
    : std::runtime_error(message.toStdString()), text(message)
{
}

DatabaseError::~DatabaseError() = default;

StatementCursor::~StatementCursor() = default;

DatabaseConnection::~DatabaseConnection() = default;
