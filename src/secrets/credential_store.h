#pragma once

#include "profiles/connection_profile.h"

#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _SecretService;

// Server passwords in the desktop's Secret Service, through libsecret's synchronous calls (the GUI
// thread blocks on every database call too, so nothing is gained by going asynchronous here).
//
// An entry is tied to a profile by its identifying fields (type, name, host, port, database,
// username), not by its position, so reordering or deleting other profiles keeps every entry on
// the right profile. Profiles identical in all six fields ("twins") are told apart by their order
// among themselves: the first has the entry the earlier versions wrote (the six attributes alone),
// the n-th later one carries an extra attribute "twin" = n. Removing or inserting a twin moves the
// entries of the twins behind it by one place. Entries are matched on their exact set of
// attributes, since a Secret Service search also returns items carrying more attributes than asked.
// A later twin without an entry of its own reads the first twin's: earlier versions kept one
// shared entry for all of them.
//
// Attribute values are C strings, cut at a NUL. A value holding a NUL is written as hex of its
// UTF-8 bytes and named in an extra attribute "encoded"; every other value is written as it is,
// so entries of earlier versions still match.
//
// Only the command that creates, edits or deletes a server profile touches its entry (and those
// of its twins); nothing is ever swept, so entries of profiles this list does not hold (another
// home folder, a backup of the file, a file that could not be read) are left alone. Work on SQLite
// profiles makes no call to the service at all.
//
// The first failure of the service (no D-Bus session, no provider, a locked or refusing keyring)
// marks it unavailable for the rest of the run: from then on nothing is asked of it, and the
// caller keeps passwords in memory only.
class CredentialStore
{
public:
    CredentialStore();
    ~CredentialStore();
    CredentialStore(const CredentialStore &) = delete;
    CredentialStore &operator=(const CredentialStore &) = delete;

    // The stored password of the server profile at `index`; nullopt when there is none or the
    // store failed.
    std::optional<QString> lookup(const QList<ConnectionProfile> &profiles, int index);
    // Stores the password of the server profile at `index` under its place among its twins.
    void store(const QList<ConnectionProfile> &profiles, int index);
    // The profile at `index` has just been inserted there: the entries of its later twins move
    // up one place and its own password is stored.
    void insert(const QList<ConnectionProfile> &profiles, int index);
    // The profile at `index` is about to be removed: its entry goes and the entries of its later
    // twins move down one place.
    void remove(const QList<ConnectionProfile> &profiles, int index);
    // `after` is `before` with the profile at `index` replaced (an edit): the password stays with
    // the profile, moves when what identifies the entry changed, goes when it is no server
    // profile any more.
    void replace(const QList<ConnectionProfile> &before, const QList<ConnectionProfile> &after, int index);

    bool available() const { return !failure.has_value(); }
    // Why the store is unavailable, in the service's own words.
    QString failure_message() const { return failure.value_or(QString()); }
    // True exactly once after the store became unavailable, so the user is told once per run.
    bool take_unreported_failure();

    using Attributes = std::map<std::string, std::string>;

private:
    struct ServiceDeleter { void operator()(_SecretService *service) const; };

    _SecretService *service();
    std::optional<QString> read(const Attributes &attributes);
    void write(const Attributes &attributes, const QString &label, const QString &password);
    void erase(const Attributes &attributes);
    // Gives the twins of `profile` from `first_ordinal` on the passwords in `wanted`, in order
    // (nullopt: no entry).
    void renumber(const ConnectionProfile &profile, int first_ordinal,
                  const std::vector<std::optional<QString>> &wanted);
    std::optional<QString> effective_password(const ConnectionProfile &profile, int ordinal);
    void fail(const QString &message);

    std::unique_ptr<_SecretService, ServiceDeleter> secret_service;
    std::optional<QString> failure;
    bool failure_reported = false;
};
