#include "ui/failure_message.h"

#include "db/database_connection.h"

QString failure_message(const std::exception &error)
{
    if (const auto *database_error = dynamic_cast<const DatabaseError *>(&error))
        return database_error->message();
    // DatabaseError keeps its text as UTF-8 in what() too, should the type not be recognised.
    return QString::fromUtf8(error.what());
}
