#pragma once

#include "db/database_connection.h"

// The one function each server back-end module exports, looked up by name after loading it. It
// returns a new open connection owned by the caller, or throws DatabaseError.
using BackendOpenFunction = DatabaseConnection *(*)(const ServerParameters &parameters);

inline constexpr char POSTGRES_MODULE_FILE[] = "libgrellnor_postgres.so";
inline constexpr char POSTGRES_OPEN_FUNCTION[] = "grellnor_open_postgres";
inline constexpr char MYSQL_MODULE_FILE[] = "libgrellnor_mysql.so";
inline constexpr char MYSQL_OPEN_FUNCTION[] = "grellnor_open_mysql";

#define GRELLNOR_BACKEND_EXPORT extern "C" __attribute__((visibility("default")))
