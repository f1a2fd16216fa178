#pragma once

#include "profiles/connection_profile.h"

#include <QList>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Which credential-store entry belongs to which server profile of a list. No Secret Service call
// is made here: the keys are worked out from the list alone, as a restarted program reading the
// same connections file would work them out.
//
// An entry is tied to a profile by its identifying fields (type, name, host, port, database,
// username), not by its position, so reordering or deleting other profiles keeps every entry on
// the right profile. Profiles identical in all six fields ("twins") are told apart by their place
// among themselves and by how many of them the list holds: "twins" = count and, after the first,
// "twin" = place. Every change that moves a twin to another place also changes the count, so the
// entries a list needs never share a key with those of the list before the change: the new ones
// can be written before the connections file and the old ones removed after it, and a restart at
// any moment finds each password under the list it reads. A profile without twins has the entry
// earlier versions wrote (the six attributes alone).
//
// Earlier versions numbered twins without the count ("twin" = place, the first twin the plain
// entry, and before that one shared plain entry): those entries are still read, after the
// program's own.
//
// Attribute values are C strings, cut at a NUL. A value holding a NUL is written as hex of its
// UTF-8 bytes and named in an extra attribute "encoded"; every other value is written as it is,
// so entries of earlier versions still match.
class PasswordEntryKeys
{
public:
    using Attributes = std::map<std::string, std::string>;

    explicit PasswordEntryKeys(const QList<ConnectionProfile> &profiles);

    // The identifying attributes of a server profile.
    static Attributes identity(const ConnectionProfile &profile);

    // The entry this program writes for the server profile at `index`.
    Attributes entry(int index) const;
    // Where its password is looked for, in order: its own entry, then those of earlier versions.
    std::vector<Attributes> read_order(int index) const;

    // How many server profiles of the list share this identity.
    int count(const Attributes &identity) const;
    // The identities of the list's server profiles.
    std::set<Attributes> identities() const;
    // The list positions of the profiles with this identity, in list order.
    std::vector<int> members(const Attributes &identity) const;
    // Every key a restart reading this list may look at for profiles of this identity.
    std::set<Attributes> keys_read(const Attributes &identity) const;
    // The keys this program writes for profiles of this identity.
    std::set<Attributes> entries(const Attributes &identity) const;

private:
    static Attributes key(const Attributes &identity, int twins, int place);
    static Attributes earlier_key(const Attributes &identity, int place);

    std::vector<std::optional<Attributes>> identity_at;
    std::vector<int> place_at;
    std::map<Attributes, std::vector<int>> groups;
};
