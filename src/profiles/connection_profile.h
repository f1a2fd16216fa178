#pragma once

#include "db/database_type.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// One saved connection: an ordered set of named fields. The fields are kept as the JSON members they
// were read as (or built by the dialog), in their order, so members a hand-edited file adds survive
// every save untouched. The server password is a member like the others in memory, but it is never
// written to the connections file.
class ConnectionProfile
{
public:
    ConnectionProfile() = default;
    explicit ConnectionProfile(nlohmann::ordered_json object);

    bool empty() const { return fields.empty(); }
    bool has(const std::string &key) const { return fields.contains(key); }
    bool has_text(const std::string &key) const;

    // The text of a member, or an empty text when the member is missing or not a text.
    QString text(const std::string &key) const;
    // The value of a member that holds an integer (JSON numbers without a fraction).
    std::optional<long long> integer(const std::string &key) const;

    void set_text(const std::string &key, const QString &value);
    void set_integer(const std::string &key, long long value);
    void remove(const std::string &key);

    QString type() const { return text("type"); }
    QString name() const { return text("name"); }
    // "MySQL" and "PostgreSQL" profiles carry host, port, database, username and password.
    bool is_server() const;

    // Whether the password is known: read from the file, entered in the dialog, or fetched from
    // the credential store. A server profile without it has a stored password that could not be
    // read (a locked keyring), or one not fetched yet; it must never be stored as empty.
    bool has_password() const { return has("password"); }
    // Kept as its bytes, which need not be UTF-8 (see password_bytes.h).
    QString password() const;
    // A password entered in the dialog or set by hand: the next save hands it to the store.
    void set_password(const QString &password)
    {
        set_password_member(password);
        password_unsaved = true;
    }
    // A password as the credential store holds it (or its absence there, as an empty one).
    void set_stored_password(const QString &password)
    {
        set_password_member(password);
        password_unsaved = false;
    }
    // The password came from the dialog or from a password member of the connections file, and
    // the credential store does not hold it yet.
    bool password_awaits_store() const { return password_unsaved; }
    void password_stored() { password_unsaved = false; }

    // The members as they are written to the connections file: every field but the password.
    nlohmann::ordered_json file_object() const;
    const nlohmann::ordered_json &members() const { return fields; }

    // Two records are equal when their fields are; where a password came from is not part of it.
    bool operator==(const ConnectionProfile &other) const { return fields == other.fields; }

private:
    void set_password_member(const QString &password);

    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    bool password_unsaved = false;
};
