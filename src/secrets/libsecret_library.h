#pragma once

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

// The libsecret functions the credential store calls, mapped on first use rather than linked:
// libsecret brings GIO, GObject and five more libraries, about 1.3 MiB, which a start-up or a run
// that never needs a server password would map for nothing. The asynchronous forms are used, each
// run to its end in a private main context, so that one wait bounds every call of an action (see
// SecretServiceWait).
struct LibsecretLibrary
{
    decltype(&secret_service_get) service_get;
    decltype(&secret_service_get_finish) service_get_finish;
    decltype(&secret_service_search) service_search;
    decltype(&secret_service_search_finish) service_search_finish;
    decltype(&secret_service_unlock) service_unlock;
    decltype(&secret_service_unlock_finish) service_unlock_finish;
    decltype(&secret_collection_for_alias) collection_for_alias;
    decltype(&secret_collection_for_alias_finish) collection_for_alias_finish;
    decltype(&secret_collection_get_locked) collection_get_locked;
    decltype(&secret_item_create) item_create;
    decltype(&secret_item_create_finish) item_create_finish;
    decltype(&secret_item_delete) item_delete;
    decltype(&secret_item_delete_finish) item_delete_finish;
    decltype(&secret_item_get_attributes) item_get_attributes;
    decltype(&secret_item_get_locked) item_get_locked;
    decltype(&secret_item_get_secret) item_get_secret;
    decltype(&secret_item_set_secret) item_set_secret;
    decltype(&secret_item_set_secret_finish) item_set_secret_finish;
    decltype(&secret_value_new) value_new;
    decltype(&secret_value_get) value_get;
    decltype(&secret_value_unref) value_unref;
    // GIO's, which libsecret brings along.
    decltype(&g_cancellable_new) cancellable_new;
    decltype(&g_cancellable_cancel) cancellable_cancel;
    decltype(&g_cancellable_is_cancelled) cancellable_is_cancelled;
    decltype(&g_object_ref) object_ref;
    decltype(&g_object_unref) object_unref;
};

// The library, loaded once; null when libsecret or one of these functions is missing.
const LibsecretLibrary *libsecret_library();
