#pragma once

#include <QString>

#include <exception>

// The text a failure carries: a database failure's own message (the client library's words),
// otherwise the exception's description, so a box after a lead-in always names the cause.
QString failure_message(const std::exception &error);
