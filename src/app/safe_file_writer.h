#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

#include <sys/stat.h>

// Writes a file so that a failed write never costs the user data: the bytes go to a temporary
// file beside the target, which replaces the target only in commit(), after everything was
// written, flushed and closed. Destroying the writer without commit() removes the temporary file
// and leaves the target as it was.
//
// The target is what a plain open for writing would reach: symbolic links are followed (the link
// stays, its target gets the content), and whatever that open would refuse (a folder, a file the
// user may not write) is refused with the system's error. A target that is not a regular file (a
// device, a FIFO) is written directly, never replaced; so is a file whose folder does not let us
// create the temporary file or whose owner we could not keep.
//
// Every failure throws FileError naming the path as the caller gave it.
class SafeFileWriter
{
public:
    explicit SafeFileWriter(const QString &path);
    ~SafeFileWriter();

    SafeFileWriter(const SafeFileWriter &) = delete;
    SafeFileWriter &operator=(const SafeFileWriter &) = delete;

    void write(const char *data, std::size_t size);
    void commit();

private:
    void open_direct(int extra_flags);
    bool open_temporary(const struct stat *existing);
    bool keep_owner_and_mode(const struct stat &existing);
    void discard_temporary();
    void close_checked();
    [[noreturn]] void fail(int error_number);

    QString user_path;       // as chosen, for messages
    QByteArray target;       // after following symbolic links
    QByteArray temporary;    // empty when the target is written directly
    bool replaces_existing = false;
    bool guard_sigpipe = false;
    int fd = -1;
};
