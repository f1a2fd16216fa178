#pragma once

#include <QByteArray>

// Guards a database that lies in a folder users share (sticky and writable by all, like /tmp).
// Anyone may create files there under names of their choosing, and SQLite trusts whatever it finds
// beside a database: a hot journal is rolled back into the database on the first read, whoever
// owns it, and a WAL or shared-memory file is read as the database's own. A link under the
// database's name would make SQLite open, or create, a file wherever its owner points it.
//
// So, in such a folder, the database file and its -journal, -wal and -shm files must belong to
// the user or to root, and a link there is followed only as the kernel's protected-links rule
// follows one (see shared_folder_rule.h); otherwise check() throws DatabaseError with a text that
// names the file and says why. Elsewhere nothing is checked and nothing changes.
//
// The check runs before SQLite opens the file and again before every action on the connection,
// since SQLite looks for a hot journal afresh whenever it starts reading after an idle spell; what
// a neighbour plants in the moment between the check and SQLite's own look is beyond it.
class SqliteSharedFolderGuard
{
public:
    // `path` is the name the profile gives, encoded for the system; SQLite's special names (empty,
    // ":memory:") are left alone, and so are URIs, whose file the connection guards once SQLite
    // has named it.
    explicit SqliteSharedFolderGuard(const QByteArray &path);

    // Whether the database lies in a shared folder at all.
    bool active() const { return !database.isEmpty(); }
    // Whether SQLite should refuse to follow a link at the database's name: there was none when
    // checked, so one found at the open was planted since.
    bool refuse_links() const { return active() && !name_was_link; }
    void check() const;

private:
    // The file SQLite works on (a permitted link resolved); empty when not guarded.
    QByteArray database;
    bool name_was_link = false;
};
