#include "session/open_profile.h"

#include "db/backends/database_backends.h"
#include "db/database_type.h"

namespace {

// The box must say which field is missing.
QString required_text(const ConnectionProfile &profile, const char *key)
{
    if (!profile.has_text(key))
        throw DatabaseError(QStringLiteral("The connection profile has no text field \"%1\".").arg(QLatin1String(key)));
    return profile.text(key);
}

int required_port(const ConnectionProfile &profile)
{
    const std::optional<long long> port = profile.integer("port");
    if (!port || *port < 1 || *port > 65535)
        throw DatabaseError(QStringLiteral("The connection profile's field \"port\" must be a whole number "
                                           "from 1 to 65535."));
    return static_cast<int>(*port);
}

ServerParameters server_parameters(const ConnectionProfile &profile)
{
    ServerParameters parameters;
    parameters.host = required_text(profile, "host");
    parameters.port = required_port(profile);
    parameters.database = required_text(profile, "database");
    parameters.user = required_text(profile, "username");
    parameters.password = profile.password();
    // The client libraries take the password as a C string and would send it cut short.
    if (parameters.password.contains(QChar(u'\0')))
        throw DatabaseError(QStringLiteral("The password of this profile contains a NUL character, which the client "
                                           "libraries cannot send, so Grellnor does not log in with it. Enter the "
                                           "password again in Edit."));
    return parameters;
}

} // namespace

std::unique_ptr<DatabaseConnection> open_profile(const ConnectionProfile &profile)
{
    const QString type = profile.type();
    if (type == SQLITE_TYPE)
        return open_sqlite(required_text(profile, "file"));
    if (type == MYSQL_TYPE)
        return open_mysql(server_parameters(profile));
    if (type == POSTGRES_TYPE)
        return open_postgres(server_parameters(profile));
    throw DatabaseError(unknown_type_message(profile));
}

std::optional<QString> missing_backend_message(const QString &database_type)
{
    if (database_type == MYSQL_TYPE && !MYSQL_AVAILABLE)
        return mysql_missing_message();
    if (database_type == POSTGRES_TYPE && !POSTGRES_AVAILABLE)
        return postgres_missing_message();
    return std::nullopt;
}

QString unknown_type_message(const ConnectionProfile &profile)
{
    if (!profile.has_text("type"))
        return QStringLiteral("The connection profile has no text field \"type\".");
    return QStringLiteral("Unknown database type \"%1\": expected SQLite, MySQL or PostgreSQL.").arg(profile.type());
}
