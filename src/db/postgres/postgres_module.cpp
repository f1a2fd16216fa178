#include "db/backend_module.h"
#include "db/postgres/postgres_connection.h"

GRELLNOR_BACKEND_EXPORT DatabaseConnection *grellnor_open_postgres(const ServerParameters &parameters)
{
    return new PostgresConnection(parameters);
}
