#pragma once

#include "db/database_connection.h"
#include "profiles/connection_profile.h"

#include <QString>

#include <memory>
#include <optional>

// Opening the database a saved profile describes: the one road from a profile to a connection,
// taken by the window's Connect, the dialog's test and the tests.

// Throws DatabaseError with the client library's message, or one naming what the profile lacks
// (a hand-edited file may leave out what its type needs). A server profile's password must
// already be settled; one without a password logs in with none.
std::unique_ptr<DatabaseConnection> open_profile(const ConnectionProfile &profile);

// The text for a server type whose back-end module did not load, or nothing.
std::optional<QString> missing_backend_message(const QString &database_type);

// Why a profile names no database type the program knows.
QString unknown_type_message(const ConnectionProfile &profile);
