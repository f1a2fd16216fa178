#pragma once

#include <QString>

#include <exception>

// The text a failure carries: a database failure's own message (the client library's words),
// otherwise the exception's description (a FileError's names the number, the error and the path),
// so a box after a lead-in always names the cause. The layers beneath throw; every box of the
// window and the dialog turns what it caught into text here, cut to what a box can show
// (readable_excerpt).
QString failure_message(const std::exception &error);
