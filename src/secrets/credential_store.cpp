#include "secrets/credential_store.h"

#include "base/utf8_text.h"

#include "secrets/libsecret_library.h"

#include <QByteArray>

#include <string>
#include <string_view>

namespace {

// Every call below is made with a service already open, so the library is loaded by then.
const LibsecretLibrary &libsecret()
{
    return *libsecret_library();
}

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
            {"twins", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"encoded", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct HashTableDeleter { void operator()(GHashTable *table) const { g_hash_table_unref(table); } };
struct ErrorDeleter { void operator()(GError *error) const { g_error_free(error); } };
struct ObjectDeleter { void operator()(gpointer object) const { libsecret().object_unref(object); } };
struct ItemListDeleter { void operator()(GList *items) const { g_list_free_full(items, libsecret().object_unref); } };
struct ValueDeleter { void operator()(SecretValue *value) const { libsecret().value_unref(value); } };
using HashTable = std::unique_ptr<GHashTable, HashTableDeleter>;
using Error = std::unique_ptr<GError, ErrorDeleter>;
using ItemList = std::unique_ptr<GList, ItemListDeleter>;
using Value = std::unique_ptr<SecretValue, ValueDeleter>;
using Attributes = CredentialStore::Attributes;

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
    const HashTable attributes(libsecret().item_get_attributes(item));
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

QString label_for(const ConnectionProfile &profile, const Attributes &key)
{
    const auto port = profile.integer("port");
    QString label = QStringLiteral("Grellnor password for %1 (%2 %3@%4:%5/%6)")
                        .arg(profile.name(), profile.type(), profile.text("username"), profile.text("host"),
                             port ? QString::number(*port) : QString(), profile.text("database"));
    if (const auto twin = key.find("twin"); twin != key.end())
        label += QStringLiteral(" #%1").arg(std::stoi(twin->second) + 1);
    return label;
}

// Whether the item's secret could not be had: a locked item is what libsecret returns, without an
// error, when the unlock prompt was cancelled or nobody could be asked.
bool unreadable(SecretItem *item)
{
    if (libsecret().item_get_locked(item))
        return true;
    const Value value(libsecret().item_get_secret(item));
    return !value;
}

QString secret_text(SecretItem *item)
{
    const Value value(libsecret().item_get_secret(item));
    gsize length = 0;
    const gchar *bytes = libsecret().value_get(value.get(), &length);
    return utf8_text(bytes, static_cast<qsizetype>(length));
}

// The identity a key belongs to: the key without its place among twins.
Attributes identity_of(Attributes key)
{
    key.erase("twins");
    key.erase("twin");
    return key;
}

const QString LOCKED_MESSAGE = QStringLiteral(
    "The keyring holding the password is locked: it was not unlocked when asked, or nobody could be asked.");

QString error_text(const GError *error)
{
    return utf8_text(error->message);
}

} // namespace

void CredentialStore::ServiceDeleter::operator()(SecretService *service) const
{
    libsecret().object_unref(service);
}

CredentialStore::CredentialStore() = default;
CredentialStore::~CredentialStore() = default;

void CredentialStore::fail(const QString &message)
{
    if (!failure_text)
        failure_text = message;
}

bool CredentialStore::take_unreported_failure()
{
    if (!failure_text || failure_reported)
        return false;
    failure_reported = true;
    return true;
}

SecretService *CredentialStore::service()
{
    if (!available())
        return nullptr;
    if (!secret_service) {
        if (!libsecret_library()) {
            fail(QStringLiteral("The Secret Service client library (libsecret) is not installed.\n"
                                "Install it with: sudo apt install libsecret-1-0"));
            return nullptr;
        }
        GError *raw_error = nullptr;
        SecretService *opened = libsecret().service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error);
        const Error error(raw_error);
        if (error || !opened) {
            if (opened)
                libsecret().object_unref(opened);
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
    ItemList found(libsecret().service_search_sync(
        service, password_schema(), query.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &raw_error));
    error.reset(raw_error);
    if (error)
        return std::nullopt;
    GList *exact = nullptr;
    for (GList *node = found.get(); node; node = node->next)
        if (exactly(static_cast<SecretItem *>(node->data), attributes))
            exact = g_list_prepend(exact, libsecret().object_ref(node->data));
    return ItemList(g_list_reverse(exact));
}

// The items of an entry about to be written or erased, each of them readable: an entry whose
// password could not be read is never touched. nullopt after a failure, described in `failure`.
std::optional<ItemList> readable_items(SecretService *service, const Attributes &attributes, QString &failure)
{
    Error error;
    std::optional<ItemList> items = find_items(service, attributes, error);
    if (!items) {
        failure = error_text(error.get());
        return std::nullopt;
    }
    for (GList *node = items->get(); node; node = node->next) {
        if (unreadable(static_cast<SecretItem *>(node->data))) {
            failure = LOCKED_MESSAGE;
            return std::nullopt;
        }
    }
    return items;
}

} // namespace

CredentialStore::Stored CredentialStore::read(const Attributes &attributes)
{
    SecretService *const secrets = service();
    if (!secrets)
        return {};
    Error error;
    const std::optional<ItemList> items = find_items(secrets, attributes, error);
    if (!items) {
        fail(error_text(error.get()));
        return {};
    }
    GList *const first = items->get();
    if (!first)
        return {Presence::Missing, {}};
    auto *const item = static_cast<SecretItem *>(first->data);
    if (unreadable(item)) {
        fail(LOCKED_MESSAGE);
        return {};
    }
    return {Presence::Found, secret_text(item)};
}

CredentialStore::Found CredentialStore::compare(const Attributes &attributes, const QString &password)
{
    const Stored stored = read(attributes);
    if (stored.presence == Presence::Unknown)
        return Found::Unreadable;
    if (stored.presence == Presence::Missing)
        return Found::None;
    return stored.password == password ? Found::Same : Found::Other;
}

bool CredentialStore::write(const Attributes &attributes, const QString &label, const QString &password)
{
    SecretService *const secrets = service();
    if (!secrets)
        return false;
    QString failure;
    const std::optional<ItemList> items = readable_items(secrets, attributes, failure);
    if (!items) {
        fail(failure);
        return false;
    }
    const QByteArray bytes = password.toUtf8();
    const Value value(libsecret().value_new(bytes.constData(), bytes.size(), "text/plain"));
    GError *raw_error = nullptr;
    if (GList *first = items->get()) {
        // Replace the secret in place; copies of the same entry (never written by this program)
        // are one entry, so they go once it holds the password.
        libsecret().item_set_secret_sync(static_cast<SecretItem *>(first->data), value.get(), nullptr, &raw_error);
        for (GList *node = first->next; node && !raw_error; node = node->next)
            libsecret().item_delete_sync(static_cast<SecretItem *>(node->data), nullptr, &raw_error);
    } else {
        // Created, not "stored": the service's replace-on-store matches items carrying at least
        // the given attributes and could overwrite a twin's entry.
        const std::unique_ptr<SecretCollection, ObjectDeleter> collection(libsecret().collection_for_alias_sync(
            secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
        if (!raw_error && !collection) {
            fail(QStringLiteral("The Secret Service has no default keyring."));
            return false;
        }
        if (!raw_error && libsecret().collection_get_locked(collection.get())) {
            GList unlock_list = {collection.get(), nullptr, nullptr};
            libsecret().service_unlock_sync(secrets, &unlock_list, nullptr, nullptr, &raw_error);
            if (!raw_error && libsecret().collection_get_locked(collection.get())) {
                fail(LOCKED_MESSAGE);
                return false;
            }
        }
        if (!raw_error) {
            const HashTable table = hash_table(attributes);
            const std::unique_ptr<SecretItem, ObjectDeleter> item(
                libsecret().item_create_sync(collection.get(), password_schema(), table.get(), label.toUtf8().constData(),
                                        value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &raw_error));
        }
    }
    if (const Error failed(raw_error); failed) {
        fail(error_text(failed.get()));
        return false;
    }
    return true;
}

bool CredentialStore::erase(const Attributes &attributes)
{
    SecretService *const secrets = service();
    if (!secrets)
        return false;
    QString failure;
    const std::optional<ItemList> items = readable_items(secrets, attributes, failure);
    if (!items) {
        fail(failure);
        return false;
    }
    for (GList *node = items->get(); node; node = node->next) {
        auto *const item = static_cast<SecretItem *>(node->data);
        GError *raw_error = nullptr;
        libsecret().item_delete_sync(item, nullptr, &raw_error);
        if (const Error failed(raw_error); failed) {
            fail(error_text(failed.get()));
            return false;
        }
    }
    return true;
}

CredentialStore::Stored CredentialStore::lookup(const QList<ConnectionProfile> &profiles, int index)
{
    if (!profiles[index].is_server() || !available())
        return {};
    const PasswordEntryKeys keys(profiles);
    for (const Attributes &key : keys.read_order(index)) {
        const Stored stored = read(key);
        if (stored.presence != Presence::Missing)
            return stored;
    }
    return {Presence::Missing, {}};
}

bool CredentialStore::hand_over(const PasswordEntryKeys &keys, const std::set<Attributes> &ours,
                                QList<ConnectionProfile> &wanted, int index)
{
    ConnectionProfile &profile = wanted[index];
    const Attributes key = keys.entry(index);
    if (foreign.contains(key))
        return false;
    if (!ours.contains(key) && !written.contains(key)) {
        // An entry nobody on this list owns belongs to a profile elsewhere (a file set aside,
        // another home folder, a backup) that shares the key: it is taken over only when it
        // already holds this very password, never overwritten.
        switch (compare(key, profile.password())) {
        case Found::None:
            break;
        case Found::Same:
            profile.password_stored();
            return true;
        case Found::Other:
            foreign.insert(key);
            return false;
        case Found::Unreadable:
            return false;
        }
    }
    if (!write(key, label_for(profile, key), profile.password()))
        return false;
    written.insert(key);
    profile.password_stored();
    return true;
}

void CredentialStore::prepare(const QList<ConnectionProfile> &on_disk, QList<ConnectionProfile> &wanted)
{
    obsolete.clear();
    prepared = wanted;
    if (!available())
        return;
    const PasswordEntryKeys before(on_disk);
    const PasswordEntryKeys after(wanted);
    std::set<Attributes> identities = before.identities();
    identities.merge(after.identities());

    bool every_password_copied = true;
    std::set<Attributes> drop;
    for (const Attributes &identity : identities) {
        const std::set<Attributes> ours = before.keys_read(identity);
        if (before.count(identity) == after.count(identity)) {
            // Every twin keeps its key: only passwords that changed are written, in place.
            for (const int index : after.members(identity))
                if (wanted[index].has_password() && wanted[index].password_awaits_store())
                    hand_over(after, ours, wanted, index);
            continue;
        }
        // The number of twins changed, so each one moves to a key of the new number. The old
        // keys stay until the file no longer needs them, and not at all if a password could
        // not be copied (unknown, refused, or held by someone else's entry).
        for (const int index : after.members(identity)) {
            if (!available())
                return;
            if (!wanted[index].has_password() || !hand_over(after, ours, wanted, index))
                every_password_copied = false;
        }
        const std::set<Attributes> needed = after.entries(identity);
        for (const Attributes &key : ours)
            if (!needed.contains(key) && !foreign.contains(key))
                drop.insert(key);
        for (const Attributes &key : written)
            if (!needed.contains(key) && identity_of(key) == identity)
                drop.insert(key);
    }
    if (every_password_copied && available())
        obsolete = std::move(drop);
}

void CredentialStore::finish(const QList<ConnectionProfile> &saved)
{
    if (!(saved == prepared))
        obsolete.clear();
    for (const Attributes &key : obsolete) {
        if (!available() || !erase(key))
            break;
        written.erase(key);
    }
    obsolete.clear();
    prepared.clear();
}
