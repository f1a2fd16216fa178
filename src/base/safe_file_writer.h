#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

// Writes a file so that a failed write never costs the user data: the bytes go to a temporary
// file beside the target, which replaces the target only in commit(), after everything was
// written, flushed and closed. Destroying the writer without commit() removes the temporary file
// and leaves the target as it was.
//
// The target is what a plain open for writing would reach: symbolic links are followed (the link
// stays, its target gets the content; a link to nothing yet creates its target), and whatever that
// open would refuse (a folder, a file the user may not write) is refused with the system's error.
// In a folder that users share (sticky and writable by all, /tmp) the kernel's rules hold whatever
// its settings: a link or a file another user placed there is neither followed nor written
// (see shared_folder_rule.h).
// A target that is not a regular file (a device, a FIFO) is written directly, never replaced,
// unless the options refuse it. A file whose folder does not let us create the temporary file, or
// whose owner we could not keep, is rewritten in place (see Options::final_size).
//
// The temporary file is locked while it is written. A temporary file of the same target that
// nobody holds any more was left by a writer that died (a crash, a kill) and is removed before a
// new one is made, so an interrupted write does not leave its bytes behind for long.
//
// Every failure throws FileError naming the path as the caller gave it.
class SafeFileWriter
{
public:
    struct Options
    {
        // Refuse a device, a FIFO or a socket at the path (after links): for files whose bytes
        // must be there to be read back. An export aimed at a device is the user's choice.
        bool regular_file_only = false;
        // How many bytes will be written in all, when known before the first write. A file that
        // must be rewritten in place then keeps its old bytes until the new ones are known to fit:
        // the space is reserved first and the file is cut to length last; a failure, or the
        // writer's end without commit(), puts the old bytes back. Without it, rewriting in place
        // empties the file first, as a plain open for writing would.
        std::optional<std::size_t> final_size;
        // A byte that may follow the content without changing what it means (white space after
        // a JSON text). With it and final_size, a rewrite in place is readable at every moment
        // but the one write call that puts the new bytes over the old: a shorter content is
        // written padded to the old length and cut only afterwards, a longer one first extends
        // the file with the filler and then overwrites it in a single call.
        std::optional<char> filler;
        // Replace whatever stands at the path itself (a symbolic link, a FIFO, a file) by a new
        // regular file instead of writing through it; only by renaming, never in place.
        bool replace_entry = false;
        // The mode of a file the writer creates where no regular file stood, set exactly,
        // whatever the umask (for files that must be private from their first byte). An existing
        // file keeps its own mode.
        std::optional<mode_t> new_file_mode;
    };

    explicit SafeFileWriter(const QString &path);
    SafeFileWriter(const QString &path, const Options &options);
    ~SafeFileWriter();

    SafeFileWriter(const SafeFileWriter &) = delete;
    SafeFileWriter &operator=(const SafeFileWriter &) = delete;

    void write(const char *data, std::size_t size);
    void commit();

    // Whether a file name is one this writer gives its temporary files for a target of this name.
    static bool is_temporary_name(const QByteArray &name, const QByteArray &target_name);

private:
    std::optional<struct stat> follow_links();
    QByteArray resolve_folder(const QByteArray &folder, int &hops);
    void open_device();
    void open_direct(int extra_flags);
    void open_in_place_keeping(const struct stat &existing);
    bool open_temporary(const struct stat *existing);
    bool lock_new_temporary();
    bool keep_owner_and_mode(const struct stat &existing);
    void restore_in_place();
    void commit_in_place();
    void discard_temporary();
    void close_checked();
    [[noreturn]] void fail(int error_number);
    [[noreturn]] void fail(int error_number, const QString &description);

    QString user_path; // as chosen, for messages
    Options options;
    QByteArray target; // after following symbolic links
    QByteArray temporary; // empty when the target is written directly
    bool replaces_existing = false;
    bool guard_sigpipe = false;
    int fd = -1;

    // Rewriting in place with a known size: what to put back if the new content does not get in.
    bool in_place_pending = false;
    bool old_bytes_known = false;
    QByteArray old_bytes;
    off_t old_size = 0;
    std::size_t written = 0;
    // The new content of a padded rewrite in place, put over the old one in commit().
    QByteArray pending;
};
