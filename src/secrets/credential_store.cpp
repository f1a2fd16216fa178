#include "secrets/credential_store.h"

#include "base/utf8_text.h"

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QByteArray>

#include <string_view>

namespace {

const SecretSchema *password_schema()
{
    // The name and the first six attributes are those earlier versions wrote; libsecret checks
    // every attribute it is given against this list.
    static const SecretSchema schema = {
        "org.vostrane.Grellnor.Password",
        SECRET_SCHEMA_NONE,
        {
            {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"port", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"database", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"twin", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"encoded", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct HashTableDeleter { void operator()(GHashTable *table) const { g_hash_table_unref(table); } };
struct ErrorDeleter { void operator()(GError *error) const { g_error_free(error); } };
struct ObjectDeleter { void operator()(gpointer object) const { g_object_unref(object); } };
struct ItemListDeleter { void operator()(GList *items) const { g_list_free_full(items, g_object_unref); } };
struct ValueDeleter { void operator()(SecretValue *value) const { secret_value_unref(value); } };
using HashTable = std::unique_ptr<GHashTable, HashTableDeleter>;
using Error = std::unique_ptr<GError, ErrorDeleter>;
using ItemList = std::unique_ptr<GList, ItemListDeleter>;
using Value = std::unique_ptr<SecretValue, ValueDeleter>;
using Attributes = CredentialStore::Attributes;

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

Attributes identity(const ConnectionProfile &profile)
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

Attributes entry_attributes(const ConnectionProfile &profile, int ordinal)
{
    Attributes attributes = identity(profile);
    if (ordinal > 0)
        attributes["twin"] = std::to_string(ordinal);
    return attributes;
}

// The place of the profile at `index` among the profiles identical to it that come before it.
int twin_ordinal(const QList<ConnectionProfile> &profiles, int index)
{
    const Attributes own = identity(profiles[index]);
    int ordinal = 0;
    for (int i = 0; i < index; ++i)
        ordinal += profiles[i].is_server() && identity(profiles[i]) == own ? 1 : 0;
    return ordinal;
}

int later_twins(const QList<ConnectionProfile> &profiles, int index)
{
    const Attributes own = identity(profiles[index]);
    int count = 0;
    for (qsizetype i = index + 1; i < profiles.size(); ++i)
        count += profiles[i].is_server() && identity(profiles[i]) == own ? 1 : 0;
    return count;
}

HashTable hash_table(const Attributes &attributes)
{
    HashTable table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (const auto &[key, value] : attributes)
        g_hash_table_insert(table.get(), g_strdup(key.c_str()), g_strdup(value.c_str()));
    return table;
}

// The service adds its own attributes ("xdg:schema"); ours never hold a colon.
bool exactly(SecretItem *item, const Attributes &wanted)
{
    const HashTable attributes(secret_item_get_attributes(item));
    std::size_t matched = 0;
    GHashTableIter it;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&it, attributes.get());
    while (g_hash_table_iter_next(&it, &key, &value)) {
        const std::string_view name(static_cast<const char *>(key));
        if (name.find(':') != std::string_view::npos)
            continue;
        const auto found = wanted.find(std::string(name));
        if (found == wanted.end() || found->second != static_cast<const char *>(value))
            return false;
        ++matched;
    }
    return matched == wanted.size();
}

QString label_for(const ConnectionProfile &profile, int ordinal)
{
    QString label = QStringLiteral("Grellnor password for %1 (%2 %3@%4:%5/%6)")
                        .arg(profile.name(), profile.type(), profile.text("username"), profile.text("host"),
                             QString::fromStdString(raw_value(profile, "port")), profile.text("database"));
    if (ordinal > 0)
        label += QStringLiteral(" #%1").arg(ordinal + 1);
    return label;
}

QString error_text(const GError *error)
{
    return utf8_text(error->message);
}

} // namespace

void CredentialStore::ServiceDeleter::operator()(SecretService *service) const
{
    g_object_unref(service);
}

CredentialStore::CredentialStore() = default;
CredentialStore::~CredentialStore() = default;

void CredentialStore::fail(const QString &message)
{
    if (!failure)
        failure = message;
}

bool CredentialStore::take_unreported_failure()
{
    if (!failure || failure_reported)
        return false;
    failure_reported = true;
    return true;
}

SecretService *CredentialStore::service()
{
    if (!available())
        return nullptr;
    if (!secret_service) {
        GError *raw_error = nullptr;
        SecretService *opened = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error);
        const Error error(raw_error);
        if (error || !opened) {
            if (opened)
                g_object_unref(opened);
            fail(error ? error_text(error.get()) : QStringLiteral("The Secret Service did not answer."));
            return nullptr;
        }
        secret_service.reset(opened);
    }
    return secret_service.get();
}

namespace {

// The items carrying exactly `attributes`, unlocked (the service may ask the user) and with
// their secrets loaded; nullopt after a failure, reported through `error`.
std::optional<ItemList> find_items(SecretService *service, const Attributes &attributes, Error &error)
{
    GError *raw_error = nullptr;
    const HashTable query = hash_table(attributes);
    ItemList found(secret_service_search_sync(
        service, password_schema(), query.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &raw_error));
    error.reset(raw_error);
    if (error)
        return std::nullopt;
    GList *exact = nullptr;
    for (GList *node = found.get(); node; node = node->next)
        if (exactly(static_cast<SecretItem *>(node->data), attributes))
            exact = g_list_prepend(exact, g_object_ref(node->data));
    return ItemList(g_list_reverse(exact));
}

} // namespace

std::optional<QString> CredentialStore::read(const Attributes &attributes)
{
    SecretService *const secrets = service();
    if (!secrets)
        return std::nullopt;
    Error error;
    const std::optional<ItemList> items = find_items(secrets, attributes, error);
    if (!items) {
        fail(error_text(error.get()));
        return std::nullopt;
    }
    for (GList *node = items->get(); node; node = node->next) {
        const Value value(secret_item_get_secret(static_cast<SecretItem *>(node->data)));
        if (!value)
            continue;
        gsize length = 0;
        const gchar *bytes = secret_value_get(value.get(), &length);
        return utf8_text(bytes, static_cast<qsizetype>(length));
    }
    return std::nullopt;
}

void CredentialStore::write(const Attributes &attributes, const QString &label, const QString &password)
{
    SecretService *const secrets = service();
    if (!secrets)
        return;
    Error error;
    const std::optional<ItemList> items = find_items(secrets, attributes, error);
    if (!items) {
        fail(error_text(error.get()));
        return;
    }
    const QByteArray bytes = password.toUtf8();
    const Value value(secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
    GError *raw_error = nullptr;
    if (GList *first = items->get()) {
        // Replace the secret in place; copies of the same entry (never written by this program)
        // are one entry, so they go.
        secret_item_set_secret_sync(static_cast<SecretItem *>(first->data), value.get(), nullptr, &raw_error);
        for (GList *node = first->next; node && !raw_error; node = node->next)
            secret_item_delete_sync(static_cast<SecretItem *>(node->data), nullptr, &raw_error);
    } else {
        // Created, not "stored": the service's replace-on-store matches items carrying at least
        // the given attributes and could overwrite a later twin's entry.
        const std::unique_ptr<SecretCollection, ObjectDeleter> collection(secret_collection_for_alias_sync(
            secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
        if (!raw_error && !collection) {
            fail(QStringLiteral("The Secret Service has no default keyring."));
            return;
        }
        if (!raw_error && secret_collection_get_locked(collection.get())) {
            GList unlock_list = {collection.get(), nullptr, nullptr};
            secret_service_unlock_sync(secrets, &unlock_list, nullptr, nullptr, &raw_error);
        }
        if (!raw_error) {
            const HashTable table = hash_table(attributes);
            const std::unique_ptr<SecretItem, ObjectDeleter> item(
                secret_item_create_sync(collection.get(), password_schema(), table.get(), label.toUtf8().constData(),
                                        value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &raw_error));
        }
    }
    if (const Error failed(raw_error); failed)
        fail(error_text(failed.get()));
}

void CredentialStore::erase(const Attributes &attributes)
{
    SecretService *const secrets = service();
    if (!secrets)
        return;
    Error error;
    const std::optional<ItemList> items = find_items(secrets, attributes, error);
    if (!items) {
        fail(error_text(error.get()));
        return;
    }
    for (GList *node = items->get(); node; node = node->next) {
        GError *raw_error = nullptr;
        secret_item_delete_sync(static_cast<SecretItem *>(node->data), nullptr, &raw_error);
        if (const Error failed(raw_error); failed) {
            fail(error_text(failed.get()));
            return;
        }
    }
}

std::optional<QString> CredentialStore::effective_password(const ConnectionProfile &profile, int ordinal)
{
    std::optional<QString> password = read(entry_attributes(profile, ordinal));
    if (!password && ordinal > 0)
        password = read(entry_attributes(profile, 0));
    return password;
}

void CredentialStore::renumber(const ConnectionProfile &profile, int first_ordinal,
                               const std::vector<std::optional<QString>> &wanted)
{
    for (std::size_t i = 0; i < wanted.size() && available(); ++i) {
        const int ordinal = first_ordinal + static_cast<int>(i);
        if (wanted[i])
            write(entry_attributes(profile, ordinal), label_for(profile, ordinal), *wanted[i]);
        else
            erase(entry_attributes(profile, ordinal));
    }
}

std::optional<QString> CredentialStore::lookup(const QList<ConnectionProfile> &profiles, int index)
{
    if (!profiles[index].is_server() || !available())
        return std::nullopt;
    return effective_password(profiles[index], twin_ordinal(profiles, index));
}

void CredentialStore::store(const QList<ConnectionProfile> &profiles, int index)
{
    const ConnectionProfile &profile = profiles[index];
    if (!profile.is_server() || !profile.has_password() || !available())
        return;
    const int ordinal = twin_ordinal(profiles, index);
    write(entry_attributes(profile, ordinal), label_for(profile, ordinal), profile.password());
}

void CredentialStore::insert(const QList<ConnectionProfile> &profiles, int index)
{
    const ConnectionProfile &profile = profiles[index];
    if (!profile.is_server() || !available())
        return;
    // Before the insertion the later twins held the places from `ordinal` on; each moves up one.
    // Every password is read before anything is written, so no order of writes loses one.
    const int ordinal = twin_ordinal(profiles, index);
    const int later = later_twins(profiles, index);
    std::vector<std::optional<QString>> wanted;
    wanted.push_back(profile.has_password() ? std::optional<QString>(profile.password()) : std::nullopt);
    for (int i = 0; i < later; ++i)
        wanted.push_back(effective_password(profile, ordinal + i));
    renumber(profile, ordinal, wanted);
}

void CredentialStore::remove(const QList<ConnectionProfile> &profiles, int index)
{
    const ConnectionProfile &profile = profiles[index];
    if (!profile.is_server() || !available())
        return;
    const int ordinal = twin_ordinal(profiles, index);
    const int later = later_twins(profiles, index);
    std::vector<std::optional<QString>> wanted;
    for (int i = 1; i <= later; ++i)
        wanted.push_back(effective_password(profile, ordinal + i));
    wanted.push_back(std::nullopt);
    renumber(profile, ordinal, wanted);
}

void CredentialStore::replace(const QList<ConnectionProfile> &before, const QList<ConnectionProfile> &after,
                              int index)
{
    const ConnectionProfile &old_profile = before[index];
    const ConnectionProfile &new_profile = after[index];
    if (old_profile.is_server() && new_profile.is_server() && identity(old_profile) == identity(new_profile)) {
        // Same entry, same place among the twins (the profiles before it did not change).
        store(after, index);
        return;
    }
    remove(before, index);
    insert(after, index);
}
