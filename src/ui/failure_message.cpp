#include "ui/failure_message.h"

#include "base/message_excerpt.h"
#include "db/database_connection.h"

QString failure_message(const std::exception &error)
{
    // A box shows what a person can read, and at once, whatever length the failure's text has.
    if (const auto *database_error = dynamic_cast<const DatabaseError *>(&error))
        return readable_excerpt(database_error->message());
    // DatabaseError keeps its text as UTF-8 in what() too, should the type not be recognised.
    return readable_excerpt(library_message(error.what()));
}
