#pragma once

#include <QString>

#include <stdexcept>

// A failed file operation, carrying the system's error number and the path the user chose.
// Its text reads like "[Errno 13] Permission denied: '/home/ann/out.csv'".
class FileError : public std::runtime_error
{
public:
    FileError(int error_number, const QString &path);
    // For a refusal the system has no description of its own for: the number is the nearest
    // system error, the description says what is wrong.
    FileError(int error_number, const QString &description, const QString &path);

    int error_number() const { return number; }
    // The description alone, without number and path: what a box that names the file already shows.
    const QString &description() const { return text; }

private:
    int number;
    QString text;
};
