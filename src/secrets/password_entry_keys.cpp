#include "secrets/password_entry_keys.h"

#include <QByteArray>

#include <string_view>

namespace {

using Attributes = PasswordEntryKeys::Attributes;

const char *const IDENTITY_KEYS[] = {"type", "name", "host", "port", "database", "username"};

std::string raw_value(const ConnectionProfile &profile, const char *key)
{
    if (std::string_view(key) == "port") {
        const auto port = profile.integer("port");
        return port ? std::to_string(*port) : std::string();
    }
    const auto &members = profile.members();
    const auto it = members.find(key);
    return it != members.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

Attributes PasswordEntryKeys::identity(const ConnectionProfile &profile)
{
    Attributes attributes;
    std::string encoded;
    for (const char *key : IDENTITY_KEYS) {
        std::string value = raw_value(profile, key);
        if (value.find('\0') != std::string::npos) {
            value = QByteArray::fromStdString(value).toHex().toStdString();
            if (!encoded.empty())
                encoded += ',';
            encoded += key;
        }
        attributes[key] = std::move(value);
    }
    if (!encoded.empty())
        attributes["encoded"] = encoded;
    return attributes;
}

PasswordEntryKeys::PasswordEntryKeys(const QList<ConnectionProfile> &profiles)
{
    identity_at.resize(std::size_t(profiles.size()));
    place_at.resize(std::size_t(profiles.size()), 0);
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        if (!profiles[i].is_server())
            continue;
        Attributes own = identity(profiles[i]);
        std::vector<int> &group = groups[own];
        place_at[std::size_t(i)] = int(group.size());
        group.push_back(int(i));
        identity_at[std::size_t(i)] = std::move(own);
    }
}

Attributes PasswordEntryKeys::key(const Attributes &identity, int twins, int place)
{
    Attributes attributes = identity;
    if (twins > 1)
        attributes["twins"] = std::to_string(twins);
    if (place > 0)
        attributes["twin"] = std::to_string(place);
    return attributes;
}

Attributes PasswordEntryKeys::earlier_key(const Attributes &identity, int place)
{
    return key(identity, 1, place);
}

Attributes PasswordEntryKeys::entry(int index) const
{
    const Attributes &own = *identity_at[std::size_t(index)];
    return key(own, count(own), place_at[std::size_t(index)]);
}

std::vector<Attributes> PasswordEntryKeys::read_order(int index) const
{
    const Attributes &own = *identity_at[std::size_t(index)];
    const int place = place_at[std::size_t(index)];
    std::vector<Attributes> order{entry(index)};
    if (count(own) > 1) {
        order.push_back(earlier_key(own, place));
        // Before twins were numbered they shared the first one's entry.
        if (place > 0)
            order.push_back(earlier_key(own, 0));
    }
    return order;
}

int PasswordEntryKeys::count(const Attributes &identity) const
{
    const auto it = groups.find(identity);
    return it == groups.end() ? 0 : int(it->second.size());
}

std::set<Attributes> PasswordEntryKeys::identities() const
{
    std::set<Attributes> all;
    for (const auto &[identity, group] : groups)
        all.insert(identity);
    return all;
}

std::vector<int> PasswordEntryKeys::members(const Attributes &identity) const
{
    const auto it = groups.find(identity);
    return it == groups.end() ? std::vector<int>() : it->second;
}

std::set<Attributes> PasswordEntryKeys::keys_read(const Attributes &identity) const
{
    std::set<Attributes> keys;
    for (const int index : members(identity))
        for (Attributes &read : read_order(index))
            keys.insert(std::move(read));
    return keys;
}

std::set<Attributes> PasswordEntryKeys::entries(const Attributes &identity) const
{
    std::set<Attributes> keys;
    for (const int index : members(identity))
        keys.insert(entry(index));
    return keys;
}
