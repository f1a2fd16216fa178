#pragma once

#include <QByteArray>
#include <QString>

// What stands at a path, read as a regular file.
struct RegularFileContent
{
    enum class State {
        Missing, // nothing there, or a symbolic link to nothing: a file not yet created
        Refused, // there, but not a regular file, too large, or not readable
        Read,
    };
    State state = State::Missing;
    QByteArray bytes;
};

// Reads a regular file whole, following symbolic links, without ever blocking or running out of
// memory on what else may stand at a path: a FIFO, a device or a socket is refused before it is
// opened, and so is a file larger than size_limit; a file that grows past the limit while being
// read is refused once it has.
RegularFileContent read_regular_file(const QString &path, qsizetype size_limit);
