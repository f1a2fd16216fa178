#pragma once

#include "db/database_connection.h"

#include <QString>

#include <memory>

// True when the back-end module of that type (and so its client library) loaded at start-up.
// Settled during static initialisation, before main runs, and never changed.
extern const bool MYSQL_AVAILABLE;
extern const bool POSTGRES_AVAILABLE;

// Texts for the boxes shown when a back-end is missing: they name the client library and the
// Debian package that brings it.
QString mysql_missing_message();
QString postgres_missing_message();

// Each throws DatabaseError with the client library's message when the open fails.
std::unique_ptr<DatabaseConnection> open_sqlite(const QString &file_name);
std::unique_ptr<DatabaseConnection> open_mysql(const ServerParameters &parameters);
std::unique_ptr<DatabaseConnection> open_postgres(const ServerParameters &parameters);
