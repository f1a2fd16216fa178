#pragma once

// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

// The libsecret functions the credential store calls, mapped on first use rather than linked:
// libsecret brings GIO, GObject and five more libraries, about 1.3 MiB, which a start-up or a run
// that never needs a server password would map for nothing.
struct LibsecretLibrary
{
    decltype(&secret_service_get_sync) service_get_sync;
    decltype(&secret_service_search_sync) service_search_sync;
    decltype(&secret_service_unlock_sync) service_unlock_sync;
    decltype(&secret_collection_for_alias_sync) collection_for_alias_sync;
    decltype(&secret_collection_get_locked) collection_get_locked;
    decltype(&secret_item_create_sync) item_create_sync;
    decltype(&secret_item_delete_sync) item_delete_sync;
    decltype(&secret_item_get_attributes) item_get_attributes;
    decltype(&secret_item_get_locked) item_get_locked;
    decltype(&secret_item_get_secret) item_get_secret;
    decltype(&secret_item_set_secret_sync) item_set_secret_sync;
    decltype(&secret_value_new) value_new;
    decltype(&secret_value_get) value_get;
    decltype(&secret_value_unref) value_unref;
    decltype(&g_object_ref) object_ref;
    decltype(&g_object_unref) object_unref;
};

// The library, loaded once; null when libsecret or one of these functions is missing.
const LibsecretLibrary *libsecret_library();
