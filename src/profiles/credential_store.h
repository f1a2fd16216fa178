#pragma once

#include "profiles/connection_profile.h"

#include <QList>
#include <QString>

#include <optional>

// Server passwords in the desktop's Secret Service, through libsecret's synchronous calls (the GUI
// thread blocks on every database call too, so nothing is gained by going asynchronous here).
//
// An entry is tied to a profile by its identifying fields (type, name, host, port, database,
// username), not by its position, so reordering or deleting other profiles keeps every entry on
// the right profile. Profiles identical in all six fields share one entry.
//
// The first failure of the service (no D-Bus session, no provider, a locked or refusing keyring)
// marks it unavailable for the rest of the run: from then on nothing is asked of it, and the
// caller keeps passwords in memory only.
class CredentialStore
{
public:
    // The stored password of a server profile; nullopt when there is none or the store failed.
    std::optional<QString> lookup(const ConnectionProfile &profile);
    // Stores the settled passwords of `profiles` and, when `remove_stale` is set, removes the
    // entries of profiles that no longer exist. Profiles whose password was never settled keep
    // their entry as it is.
    void sync(const QList<ConnectionProfile> &profiles, bool remove_stale);

    bool available() const { return !failure.has_value(); }
    // Why the store is unavailable, in the service's own words.
    QString failure_message() const { return failure.value_or(QString()); }
    // True exactly once after the store became unavailable, so the user is told once per run.
    bool take_unreported_failure();

private:
    void fail(const QString &message);

    std::optional<QString> failure;
    bool failure_reported = false;
};
