/*
 * Throws here, outside the template, so open_handle.h needs no DatabaseError definition.
 */
#include "db/open_handle.h"

#include "db/database_connection.h"

void throw_connection_closed()
{
    throw DatabaseError(QStringLiteral("The connection is closed."));
}
