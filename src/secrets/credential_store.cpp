#include "secrets/credential_store.h"

#include "base/password_bytes.h"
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
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct HashTableDeleter
{
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
struct ErrorDeleter
{
    void operator()(GError *error) const { g_error_free(error); }
};
struct ObjectDeleter
{
    void operator()(gpointer object) const { libsecret().object_unref(object); }
};
struct ItemListDeleter
{
    void operator()(GList *items) const { g_list_free_full(items, libsecret().object_unref); }
};
struct ValueDeleter
{
    void operator()(SecretValue *value) const { libsecret().value_unref(value); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableDeleter>;
using Error = std::unique_ptr<GError, ErrorDeleter>;
using ItemList = std::unique_ptr<GList, ItemListDeleter>;
using Value = std::unique_ptr<SecretValue, ValueDeleter>;
using Result = std::unique_ptr<GAsyncResult, ObjectDeleter>;
using Collection = std::unique_ptr<SecretCollection, ObjectDeleter>;
using Item = std::unique_ptr<SecretItem, ObjectDeleter>;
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
    // Another program may have stored bytes that are not UTF-8; they reach the server as they are.
    return password_from_bytes(bytes, static_cast<qsizetype>(length));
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

const QString TIMEOUT_MESSAGE
    = QStringLiteral("The Secret Service did not answer within %1 seconds.").arg(SecretServiceWait::LIMIT_MS / 1000);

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

void CredentialStore::begin_action()
{
    wait.begin_action();
}

// One action's calls to the service, each bounded by the action's wait; the first failure goes to
// the store, as every failure of the service does.
class CredentialStore::Calls
{
public:
    explicit Calls(CredentialStore &store) : store(store) {}

    std::optional<Result> call(const SecretServiceWait::Begin &begin,
                               SecretServiceWait::Patience patience = SecretServiceWait::Patience::Bounded);
    // True when there is no error; otherwise the store fails with its message.
    bool check(GError *raw_error);
    // The items carrying exactly `attributes`, unlocked (the service may ask the user) and with
    // their secrets loaded; nullopt after a failure.
    std::optional<ItemList> find_items(SecretService *secrets, const Attributes &attributes);
    // The items of an entry about to be written or erased, each of them readable: an entry whose
    // password could not be read is never touched.
    std::optional<ItemList> readable_items(SecretService *secrets, const Attributes &attributes);
    bool set_secret(SecretItem *item, SecretValue *value);
    bool delete_item(SecretItem *item);
    bool create_item(SecretCollection *collection, const Attributes &attributes, const QString &label,
                     SecretValue *value);
    // The default keyring, unlocked (the service may ask the user).
    std::optional<Collection> unlocked_default_collection(SecretService *secrets);

private:
    CredentialStore &store;
};

std::optional<Result> CredentialStore::Calls::call(const SecretServiceWait::Begin &begin,
                                                   SecretServiceWait::Patience patience)
{
    Result result(store.wait.run(begin, patience));
    if (store.wait.timed_out()) {
        store.fail(TIMEOUT_MESSAGE);
        return std::nullopt;
    }
    return result;
}

bool CredentialStore::Calls::check(GError *raw_error)
{
    const Error error(raw_error);
    if (!error)
        return true;
    store.fail(error_text(error.get()));
    return false;
}

SecretService *CredentialStore::service()
{
    if (!available())
        return nullptr;
    if (secret_service)
        return secret_service.get();
    if (!libsecret_library()) {
        fail(QStringLiteral("The Secret Service client library (libsecret) is not installed.\n"
                            "Install it with: sudo apt install libsecret-1-0"));
        return nullptr;
    }
    Calls calls(*this);
    const std::optional<Result> result
        = calls.call([](GCancellable *cancellable, GAsyncReadyCallback done, gpointer data) {
              libsecret().service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, done, data);
          });
    if (!result)
        return nullptr;
    GError *raw_error = nullptr;
    SecretService *opened = libsecret().service_get_finish(result->get(), &raw_error);
    const bool succeeded = calls.check(raw_error);
    if (succeeded && !opened)
        fail(QStringLiteral("The Secret Service did not answer."));
    if (!succeeded || !opened) {
        if (opened)
            libsecret().object_unref(opened);
        return nullptr;
    }
    secret_service.reset(opened);
    return secret_service.get();
}

std::optional<ItemList> CredentialStore::Calls::find_items(SecretService *secrets, const Attributes &attributes)
{
    const HashTable query = hash_table(attributes);
    const std::optional<Result> result = call(
        [&](GCancellable *cancellable, GAsyncReadyCallback done, gpointer data) {
            libsecret().service_search(
                secrets, password_schema(), query.get(),
                static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                cancellable, done, data);
        },
        SecretServiceWait::Patience::UserMayBeAsked);
    if (!result)
        return std::nullopt;
    GError *raw_error = nullptr;
    ItemList found(libsecret().service_search_finish(secrets, result->get(), &raw_error));
    if (!check(raw_error))
        return std::nullopt;
    GList *exact = nullptr;
    for (GList *node = found.get(); node; node = node->next)
        if (exactly(static_cast<SecretItem *>(node->data), attributes))
            exact = g_list_prepend(exact, libsecret().object_ref(node->data));
    return ItemList(g_list_reverse(exact));
}

std::optional<ItemList> CredentialStore::Calls::readable_items(SecretService *secrets, const Attributes &attributes)
{
    std::optional<ItemList> items = find_items(secrets, attributes);
    if (!items)
        return std::nullopt;
    for (GList *node = items->get(); node; node = node->next) {
        if (unreadable(static_cast<SecretItem *>(node->data))) {
            store.fail(LOCKED_MESSAGE);
            return std::nullopt;
        }
    }
    return items;
}

CredentialStore::Stored CredentialStore::read(const Attributes &attributes)
{
    SecretService *const secrets = service();
    if (!secrets)
        return {};
    const std::optional<ItemList> items = Calls(*this).find_items(secrets, attributes);
    if (!items)
        return {};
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
    Calls calls(*this);
    const std::optional<ItemList> items = calls.readable_items(secrets, attributes);
    if (!items)
        return false;
    const QByteArray bytes = password_to_bytes(password);
    const Value value(libsecret().value_new(bytes.constData(), bytes.size(), "text/plain"));
    if (GList *first = items->get()) {
        // Replace the secret in place; copies of the same entry (never written by this program)
        // are one entry, so they go once it holds the password.
        if (!calls.set_secret(static_cast<SecretItem *>(first->data), value.get()))
            return false;
        for (GList *node = first->next; node; node = node->next)
            if (!calls.delete_item(static_cast<SecretItem *>(node->data)))
                return false;
        return true;
    }
    // Created, not "stored": the service's replace-on-store matches items carrying at least the
    // given attributes and could overwrite a twin's entry.
    const std::optional<Collection> collection = calls.unlocked_default_collection(secrets);
    return collection && calls.create_item(collection->get(), attributes, label, value.get());
}

bool CredentialStore::Calls::set_secret(SecretItem *item, SecretValue *value)
{
    const std::optional<Result> result = call([&](GCancellable *cancellable, GAsyncReadyCallback done, gpointer data) {
        libsecret().item_set_secret(item, value, cancellable, done, data);
    });
    if (!result)
        return false;
    GError *raw_error = nullptr;
    libsecret().item_set_secret_finish(item, result->get(), &raw_error);
    return check(raw_error);
}

bool CredentialStore::Calls::delete_item(SecretItem *item)
{
    const std::optional<Result> result = call([&](GCancellable *cancellable, GAsyncReadyCallback done, gpointer data) {
        libsecret().item_delete(item, cancellable, done, data);
    });
    if (!result)
        return false;
    GError *raw_error = nullptr;
    libsecret().item_delete_finish(item, result->get(), &raw_error);
    return check(raw_error);
}

bool CredentialStore::Calls::create_item(SecretCollection *collection, const Attributes &attributes,
                                         const QString &label, SecretValue *value)
{
    const HashTable table = hash_table(attributes);
    const QByteArray label_bytes = label.toUtf8();
    const std::optional<Result> result = call([&](GCancellable *cancellable, GAsyncReadyCallback done, gpointer data) {
        libsecret().item_create(collection, password_schema(), table.get(), label_bytes.constData(), value,
                                SECRET_ITEM_CREATE_NONE, cancellable, done, data);
    });
    if (!result)
        return false;
    GError *raw_error = nullptr;
    const Item item(libsecret().item_create_finish(result->get(), &raw_error));
    return check(raw_error);
}

std::optional<Collection> CredentialStore::Calls::unlocked_default_collection(SecretService *secrets)
{
    const std::optional<Result> found = call([&](GCancellable *cancellable, GAsyncReadyCallback done, gpointer data) {
        libsecret().collection_for_alias(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, done,
                                         data);
    });
    if (!found)
        return std::nullopt;
    GError *raw_error = nullptr;
    Collection collection(libsecret().collection_for_alias_finish(found->get(), &raw_error));
    if (!check(raw_error))
        return std::nullopt;
    if (!collection) {
        store.fail(QStringLiteral("The Secret Service has no default keyring."));
        return std::nullopt;
    }
    if (!libsecret().collection_get_locked(collection.get()))
        return collection;
    GList unlock_list = {collection.get(), nullptr, nullptr};
    const auto unlock = [&](GCancellable *cancellable, GAsyncReadyCallback done, gpointer data) {
        libsecret().service_unlock(secrets, &unlock_list, cancellable, done, data);
    };
    const std::optional<Result> unlocked = call(unlock, SecretServiceWait::Patience::UserMayBeAsked);
    if (!unlocked)
        return std::nullopt;
    GList *unlocked_objects = nullptr;
    libsecret().service_unlock_finish(secrets, unlocked->get(), &unlocked_objects, &raw_error);
    const ItemList unlocked_list(unlocked_objects);
    if (!check(raw_error))
        return std::nullopt;
    if (libsecret().collection_get_locked(collection.get())) {
        store.fail(LOCKED_MESSAGE);
        return std::nullopt;
    }
    return collection;
}

bool CredentialStore::erase(const Attributes &attributes)
{
    SecretService *const secrets = service();
    if (!secrets)
        return false;
    Calls calls(*this);
    const std::optional<ItemList> items = calls.readable_items(secrets, attributes);
    if (!items)
        return false;
    for (GList *node = items->get(); node; node = node->next)
        if (!calls.delete_item(static_cast<SecretItem *>(node->data)))
            return false;
    return true;
}

CredentialStore::Stored CredentialStore::lookup(const QList<ConnectionProfile> &profiles, int index)
{
    if (!profiles[index].is_server() || !available())
        return {};
    const PasswordEntryKeys keys(profiles);
    for (const Attributes &key : keys.read_order(index)) {
        Stored stored = read(key);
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
            store_changed_passwords(after, ours, wanted, identity);
            continue;
        }
        // The number of twins changed, so each one moves to a key of the new number. The old
        // keys stay until the file no longer needs them, and not at all if a password could
        // not be copied (unknown, refused, or held by someone else's entry).
        if (!move_twins(after, ours, wanted, identity))
            every_password_copied = false;
        if (!available())
            return;
        drop.merge(keys_left_behind(after, ours, identity));
    }
    if (every_password_copied && available())
        obsolete = std::move(drop);
}

void CredentialStore::store_changed_passwords(const PasswordEntryKeys &after, const std::set<Attributes> &ours,
                                              QList<ConnectionProfile> &wanted, const Attributes &identity)
{
    // Every twin keeps its key: only passwords that changed are written, in place.
    for (const int index : after.members(identity))
        if (wanted[index].has_password() && wanted[index].password_awaits_store())
            hand_over(after, ours, wanted, index);
}

bool CredentialStore::move_twins(const PasswordEntryKeys &after, const std::set<Attributes> &ours,
                                 QList<ConnectionProfile> &wanted, const Attributes &identity)
{
    bool every_password_copied = true;
    for (const int index : after.members(identity)) {
        if (!available())
            return false;
        if (!wanted[index].has_password() || !hand_over(after, ours, wanted, index))
            every_password_copied = false;
    }
    return every_password_copied;
}

std::set<CredentialStore::Attributes> CredentialStore::keys_left_behind(const PasswordEntryKeys &after,
                                                                        const std::set<Attributes> &ours,
                                                                        const Attributes &identity) const
{
    const std::set<Attributes> needed = after.entries(identity);
    std::set<Attributes> left;
    for (const Attributes &key : ours)
        if (!needed.contains(key) && !foreign.contains(key))
            left.insert(key);
    for (const Attributes &key : written)
        if (!needed.contains(key) && identity_of(key) == identity)
            left.insert(key);
    return left;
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
