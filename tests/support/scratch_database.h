#pragma once

#include "db/database_connection.h"
#include "profiles/connection_profile.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class TestHome;

// One empty database of a test case's own: a new SQLite file in a temporary folder, or a new
// database on the PostgreSQL or MariaDB test server (scripts/services.sh), dropped again when the
// object goes. Seeding and checking go through connections of their own, never the window's.
class ScratchDatabase
{
public:
    explicit ScratchDatabase(const QString &database_type);
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase &) = delete;
    ScratchDatabase &operator=(const ScratchDatabase &) = delete;

    // Empty when the database is ready, otherwise why it is not.
    const QString &failure() const { return setup_failure; }
    const QString &type() const { return database_type; }

    // A saved profile for this database; server profiles carry the password.
    ConnectionProfile profile(const QString &name) const;
    // A profile whose open is refused: a wrong password, or an SQLite file in a missing folder.
    ConnectionProfile refused_profile(const QString &name) const;
    // What the database layer says when that refused profile is opened directly.
    QString refused_message() const;

    std::unique_ptr<DatabaseConnection> open() const;
    // Runs each statement on a connection of its own and commits; empty on success, otherwise
    // the failing statement and its message.
    QString run(const QStringList &statements) const;
    // The rows of a statement read through a connection of its own; a failure lands in `failure`.
    std::vector<ResultRow> rows(const QString &statement, QString *failure = nullptr) const;
    // The message a connection of its own gets for a statement that fails (empty if it succeeds).
    QString error_of(const QString &statement) const;

    // The table list's statement for this type, and the type's quoted identifier.
    QString catalogue_statement() const;
    QString quoted(const QString &name) const;

    const QString &sqlite_file() const { return file; }

private:
    QString admin(const QString &statement) const;

    QString database_type;
    QString setup_failure;
    QTemporaryDir folder;
    QString file;
    ServerParameters server;
    bool created = false;
};

// Seeds the connections file of `home` with these profiles, passwords included, so the window
// that is built next lists them without asking the credential store.
void write_profiles(const TestHome &home, const QList<ConnectionProfile> &profiles);

QList<QStringList> as_lists(const std::vector<ResultRow> &rows);
