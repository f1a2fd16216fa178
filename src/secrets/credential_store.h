#pragma once

#include "profiles/connection_profile.h"
#include "secrets/password_entry_keys.h"
#include "secrets/secret_service_wait.h"

#include <QList>
#include <QString>

#include <memory>
#include <set>

struct _SecretService; // NOLINT(bugprone-reserved-identifier): libsecret's own name for the type

// Server passwords in the desktop's Secret Service, through libsecret's synchronous calls (the GUI
// thread blocks on every database call too, so nothing is gained by going asynchronous here).
// Which entry belongs to which profile is PasswordEntryKeys' business.
//
// The keyring follows the connections file on disk: before the file is written, every entry the
// new list needs is written (prepare); only once the file holds the new list are the entries that
// the old one needed removed (finish). Each entry is created before the one it replaces goes, so
// a process that ends between any two calls leaves every password findable for the list on disk,
// at worst beside a leftover copy.
//
// Only entries that the list on disk reads, or that this run wrote, are ever changed or removed;
// nothing is swept, so entries of profiles this list does not hold (another home folder, a backup
// of the file, a file that could not be read and was set aside) are left alone, even where a new
// profile shares their key. Work on SQLite profiles makes no call to the service at all.
//
// A password that could not be read (the keyring stayed locked: its unlock was cancelled or nobody
// could be asked) is unknown, never empty: it counts as a failure of the service, and no entry
// whose password is unknown is written, moved or removed.
//
// Each user action waits for the service at most SecretServiceWait::LIMIT_MS in all, besides the
// time the user spends in the service's own unlock prompt; a service that does not answer by then
// has failed.
//
// The first failure of the service (no D-Bus session, no provider, a locked or refusing keyring,
// one that does not answer) marks it unavailable for the rest of the run: from then on nothing is
// asked of it, and the caller keeps passwords in memory only.
class CredentialStore
{
public:
    using Attributes = PasswordEntryKeys::Attributes;

    enum class Presence {
        Found,
        Missing,
        Unknown
    };
    struct Stored
    {
        Presence presence = Presence::Unknown;
        QString password;
    };

    CredentialStore();
    ~CredentialStore();
    CredentialStore(const CredentialStore &) = delete;
    CredentialStore &operator=(const CredentialStore &) = delete;

    // The stored password of the server profile at `index`: Unknown when the store failed.
    Stored lookup(const QList<ConnectionProfile> &profiles, int index);
    // Before `wanted` replaces `on_disk` in the connections file: writes the entries `wanted`
    // needs that differ, and marks the passwords it handed over as stored. Every password of a
    // group of twins whose number changes must be known (see BrantockWindow::settle_passwords).
    void prepare(const QList<ConnectionProfile> &on_disk, QList<ConnectionProfile> &wanted);
    // The connections file now holds `saved`, which prepare() was given last: the entries that
    // only the list before needed go, unless some password could not be copied.
    void finish(const QList<ConnectionProfile> &saved);

    // A user action (Connect, New, Edit, Delete) begins: its wait for the service starts afresh.
    void begin_action();

    bool available() const { return !failure_text; }
    // Why the store is unavailable, in the service's own words.
    QString failure_message() const { return failure_text ? *failure_text : QString(); }
    // True exactly once after the store became unavailable, so the user is told once per run.
    bool take_unreported_failure();

private:
    struct ServiceDeleter
    {
        void operator()(_SecretService *service) const;
    };
    class Calls;
    enum class Found {
        None,
        Same,
        Other,
        Unreadable
    };

    _SecretService *service();
    Stored read(const Attributes &attributes);
    Found compare(const Attributes &attributes, const QString &password);
    bool write(const Attributes &attributes, const QString &label, const QString &password);
    bool erase(const Attributes &attributes);
    // Writes the entry of the profile at `index` of `keys`' list; false when it could not.
    bool hand_over(const PasswordEntryKeys &keys, const std::set<Attributes> &ours, QList<ConnectionProfile> &wanted,
                   int index);
    // prepare()'s steps for one identity: twins that keep their keys, twins that move to new ones,
    // and the keys the move leaves behind (removed by finish() once the file no longer needs them).
    void store_changed_passwords(const PasswordEntryKeys &after, const std::set<Attributes> &ours,
                                 QList<ConnectionProfile> &wanted, const Attributes &identity);
    bool move_twins(const PasswordEntryKeys &after, const std::set<Attributes> &ours, QList<ConnectionProfile> &wanted,
                    const Attributes &identity);
    std::set<Attributes> keys_left_behind(const PasswordEntryKeys &after, const std::set<Attributes> &ours,
                                          const Attributes &identity) const;
    void fail(const QString &message);

    SecretServiceWait wait;
    std::unique_ptr<_SecretService, ServiceDeleter> secret_service;
    std::optional<QString> failure_text;
    bool failure_reported = false;
    // Every key this run wrote: ours to overwrite or remove although no saved list reads it yet.
    std::set<Attributes> written;
    // Keys found holding another profile's password (one elsewhere shares the key): never
    // written or removed in this run.
    std::set<Attributes> foreign;
    // What finish() removes once the file holds the list prepare() was given.
    std::set<Attributes> obsolete;
    QList<ConnectionProfile> prepared;
};
