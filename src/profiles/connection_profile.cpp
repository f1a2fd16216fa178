#include "profiles/connection_profile.h"

#include "base/password_bytes.h"
#include "base/utf8_text.h"

#include <climits>
#include <cmath>
#include <utility>

ConnectionProfile::ConnectionProfile(nlohmann::ordered_json object)
    : fields(object.is_object() ? std::move(object) : nlohmann::ordered_json::object()),
      password_unsaved(fields.contains("password"))
{}

bool ConnectionProfile::has_text(const std::string &key) const
{
    const auto it = fields.find(key);
    return it != fields.end() && it->is_string();
}

QString ConnectionProfile::text(const std::string &key) const
{
    const auto it = fields.find(key);
    if (it == fields.end() || !it->is_string())
        return {};
    return utf8_text(it->get_ref<const std::string &>());
}

std::optional<long long> ConnectionProfile::integer(const std::string &key) const
{
    const auto it = fields.find(key);
    if (it == fields.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<unsigned long long>() <= static_cast<unsigned long long>(LLONG_MAX)
            ? std::optional<long long>(static_cast<long long>(it->get<unsigned long long>()))
            : std::nullopt;
    if (it->is_number_integer())
        return it->get<long long>();
    if (it->is_number_float()) {
        // "3306.0" in a hand-edited file is still a whole number. The range test comes first:
        // converting a double outside long long's range is undefined.
        const double value = it->get<double>();
        if (std::isfinite(value) && std::abs(value) < 9.0e18 && value == std::trunc(value))
            return static_cast<long long>(value);
    }
    return std::nullopt;
}

void ConnectionProfile::set_text(const std::string &key, const QString &value)
{
    fields[key] = value.toStdString();
}

QString ConnectionProfile::password() const
{
    if (!has_text("password"))
        return {};
    const std::string &bytes = fields.at("password").get_ref<const std::string &>();
    return password_from_bytes(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void ConnectionProfile::set_password_member(const QString &password)
{
    // Bytes that are not UTF-8 stay in memory only: the password is never written to the file.
    fields["password"] = password_to_bytes(password).toStdString();
}

void ConnectionProfile::set_integer(const std::string &key, long long value)
{
    fields[key] = value;
}

void ConnectionProfile::remove(const std::string &key)
{
    fields.erase(key);
}

bool ConnectionProfile::is_server() const
{
    const QString kind = type();
    return kind == MYSQL_TYPE || kind == POSTGRES_TYPE;
}

nlohmann::ordered_json ConnectionProfile::file_object() const
{
    nlohmann::ordered_json object = fields;
    object.erase("password");
    return object;
}
