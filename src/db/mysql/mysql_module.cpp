/*
 * Creates a MysqlConnection on the heap and returns it as a DatabaseConnection that the caller
 * owns.
 */
#include "db/backend_module.h"
#include "db/mysql/mysql_connection.h"

GRELLNOR_BACKEND_EXPORT DatabaseConnection *grellnor_open_mysql(const ServerParameters &parameters)
{
    return new MysqlConnection(parameters);
}
