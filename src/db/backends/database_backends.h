#pragma once

#include "db/database_connection.h"

#include <QString>

#include <memory>

// Whether the back-end module of a type (and so its client library) can be loaded: a boolean,
// settled before main runs and never changed. It is found out by a probe process started during
// static initialisation, so the program itself maps a client library (and the TLS and Kerberos
// libraries behind it) only once a connection of that type is opened; the first read waits for
// the probe's answer, which by then has long arrived.
class BackendAvailability
{
public:
    explicit constexpr BackendAvailability(int module) : module(module) {}
    operator bool() const;

private:
    int module;
};

extern const BackendAvailability MYSQL_AVAILABLE;
extern const BackendAvailability POSTGRES_AVAILABLE;

// Texts for the boxes shown when a back-end is missing: they name the client library and the
// Debian package that brings it.
QString mysql_missing_message();
QString postgres_missing_message();

// Each throws DatabaseError with the client library's message when the open fails.
std::unique_ptr<DatabaseConnection> open_sqlite(const QString &file_name);
std::unique_ptr<DatabaseConnection> open_mysql(const ServerParameters &parameters);
std::unique_ptr<DatabaseConnection> open_postgres(const ServerParameters &parameters);
