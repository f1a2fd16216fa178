#include "db/database_connection.h"

#include <utility>

DatabaseError::DatabaseError(const QString &message) : std::runtime_error(message.toStdString()), text(message) {}

DatabaseError::DatabaseError(const QString &message, DatabaseErrorCode code)
    : std::runtime_error(message.toStdString()), text(message), library_code(std::move(code))
{}

DatabaseError::~DatabaseError() = default;

StatementCursor::~StatementCursor() = default;

DatabaseConnection::~DatabaseConnection() = default;
