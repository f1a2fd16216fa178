#pragma once

#include <QByteArray>

// How many statements at the end of a multi-statement text hold nothing but comments. The server
// answers each of them with an empty "OK", so "SELECT 1; -- done" yields two results and the
// rows would be lost behind the comment's. Only MySQL does this; whitespace alone after the last
// semicolon yields no result at all.
int trailing_comment_statements(const QByteArray &text);
