#pragma once

#include <QByteArray>

// The folder and the last name of an encoded path, as the system splits it: "name" lies in ".",
// "/name" in "/".
QByteArray folder_of(const QByteArray &path);
QByteArray name_of(const QByteArray &path);
