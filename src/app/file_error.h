#pragma once

#include <QString>

#include <stdexcept>

// A failed file operation, carrying the system's error number and the path the user chose.
// Its text reads like "[Errno 13] Permission denied: '/home/ann/out.csv'".
class FileError : public std::runtime_error
{
public:
    FileError(int error_number, const QString &path);

    int error_number() const { return number; }

private:
    int number;
};
