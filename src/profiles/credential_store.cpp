#include "profiles/credential_store.h"

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QSet>

#include <memory>

namespace {

const SecretSchema *password_schema()
{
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
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct HashTableDeleter { void operator()(GHashTable *table) const { g_hash_table_unref(table); } };
struct ErrorDeleter { void operator()(GError *error) const { g_error_free(error); } };
struct ServiceDeleter { void operator()(SecretService *service) const { g_object_unref(service); } };
struct ItemListDeleter { void operator()(GList *items) const { g_list_free_full(items, g_object_unref); } };
using HashTable = std::unique_ptr<GHashTable, HashTableDeleter>;
using Error = std::unique_ptr<GError, ErrorDeleter>;

const char *const IDENTITY_KEYS[] = {"type", "name", "host", "port", "database", "username"};

QString identity_value(const ConnectionProfile &profile, const char *key)
{
    if (std::string_view(key) == "port") {
        const auto port = profile.integer("port");
        return port ? QString::number(*port) : QString();
    }
    return profile.text(key);
}

HashTable identity_attributes(const ConnectionProfile &profile)
{
    HashTable table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (const char *key : IDENTITY_KEYS)
        g_hash_table_insert(table.get(), g_strdup(key), g_strdup(identity_value(profile, key).toUtf8().constData()));
    return table;
}

// One text per identity, to compare stored entries with the current profiles.
QString identity_key(const ConnectionProfile &profile)
{
    QStringList parts;
    for (const char *key : IDENTITY_KEYS)
        parts << identity_value(profile, key);
    return parts.join(QChar(0));
}

QString identity_key(GHashTable *attributes)
{
    QStringList parts;
    for (const char *key : IDENTITY_KEYS)
        parts << QString::fromUtf8(static_cast<const char *>(g_hash_table_lookup(attributes, key)));
    return parts.join(QChar(0));
}

QString label_for(const ConnectionProfile &profile)
{
    return QStringLiteral("Grellnor password for %1 (%2 %3@%4:%5/%6)")
        .arg(profile.name(), profile.type(), profile.text("username"), profile.text("host"),
             identity_value(profile, "port"), profile.text("database"));
}

} // namespace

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

std::optional<QString> CredentialStore::lookup(const ConnectionProfile &profile)
{
    if (!available() || !profile.is_server())
        return std::nullopt;
    GError *raw_error = nullptr;
    const HashTable attributes = identity_attributes(profile);
    gchar *secret = secret_password_lookupv_sync(password_schema(), attributes.get(), nullptr, &raw_error);
    const Error error(raw_error);
    if (error) {
        fail(QString::fromUtf8(error->message));
        return std::nullopt;
    }
    if (!secret)
        return std::nullopt;
    QString password = QString::fromUtf8(secret);
    secret_password_free(secret);
    return password;
}

void CredentialStore::sync(const QList<ConnectionProfile> &profiles, bool remove_stale)
{
    QSet<QString> current;
    for (const ConnectionProfile &profile : profiles) {
        if (!profile.is_server())
            continue;
        current.insert(identity_key(profile));
        if (!available() || !profile.has_password())
            continue;
        GError *raw_error = nullptr;
        const HashTable attributes = identity_attributes(profile);
        const QByteArray password = profile.password().toUtf8();
        secret_password_storev_sync(password_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                    label_for(profile).toUtf8().constData(), password.constData(),
                                    nullptr, &raw_error);
        if (const Error error(raw_error); error)
            fail(QString::fromUtf8(error->message));
    }
    if (!remove_stale || !available())
        return;

    GError *raw_error = nullptr;
    const std::unique_ptr<SecretService, ServiceDeleter> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error));
    if (const Error error(raw_error); error || !service) {
        fail(error ? QString::fromUtf8(error->message) : QStringLiteral("Secret Service not available"));
        return;
    }
    const HashTable any(g_hash_table_new(g_str_hash, g_str_equal));
    const std::unique_ptr<GList, ItemListDeleter> items(
        secret_service_search_sync(service.get(), password_schema(), any.get(),
                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                   nullptr, &raw_error));
    if (const Error error(raw_error); error) {
        fail(QString::fromUtf8(error->message));
        return;
    }
    for (GList *node = items.get(); node; node = node->next) {
        auto *item = static_cast<SecretItem *>(node->data);
        const HashTable attributes(secret_item_get_attributes(item));
        if (current.contains(identity_key(attributes.get())))
            continue;
        secret_item_delete_sync(item, nullptr, &raw_error);
        if (const Error error(raw_error); error) {
            fail(QString::fromUtf8(error->message));
            return;
        }
    }
}
