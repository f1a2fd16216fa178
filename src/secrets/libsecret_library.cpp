#include "secrets/libsecret_library.h"

#include <dlfcn.h>

#include <optional>

namespace {

// The library's ABI name, as its development package links it.
constexpr char LIBSECRET_FILE[] = "libsecret-1.so.0";

template<typename Function>
bool resolve(Function &slot, const char *name)
{
    slot = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    return slot != nullptr;
}

std::optional<LibsecretLibrary> load()
{
    // Global, and looked up in the global scope rather than in the handle, so each name resolves
    // as it would for a linked library: a library preloaded to stand in for some of these
    // functions still does. Never closed: items and the service live as long as their holders.
    if (!dlopen(LIBSECRET_FILE, RTLD_NOW | RTLD_GLOBAL))
        return std::nullopt;
    LibsecretLibrary library{};
    const bool complete = resolve(library.service_get, "secret_service_get")
        && resolve(library.service_get_finish, "secret_service_get_finish")
        && resolve(library.service_search, "secret_service_search")
        && resolve(library.service_search_finish, "secret_service_search_finish")
        && resolve(library.service_unlock, "secret_service_unlock")
        && resolve(library.service_unlock_finish, "secret_service_unlock_finish")
        && resolve(library.collection_for_alias, "secret_collection_for_alias")
        && resolve(library.collection_for_alias_finish, "secret_collection_for_alias_finish")
        && resolve(library.collection_get_locked, "secret_collection_get_locked")
        && resolve(library.item_create, "secret_item_create")
        && resolve(library.item_create_finish, "secret_item_create_finish")
        && resolve(library.item_delete, "secret_item_delete")
        && resolve(library.item_delete_finish, "secret_item_delete_finish")
        && resolve(library.item_get_attributes, "secret_item_get_attributes")
        && resolve(library.item_get_locked, "secret_item_get_locked")
        && resolve(library.item_get_secret, "secret_item_get_secret")
        && resolve(library.item_set_secret, "secret_item_set_secret")
        && resolve(library.item_set_secret_finish, "secret_item_set_secret_finish")
        && resolve(library.value_new, "secret_value_new") && resolve(library.value_get, "secret_value_get")
        && resolve(library.value_unref, "secret_value_unref") && resolve(library.cancellable_new, "g_cancellable_new")
        && resolve(library.cancellable_cancel, "g_cancellable_cancel")
        && resolve(library.cancellable_is_cancelled, "g_cancellable_is_cancelled")
        && resolve(library.object_ref, "g_object_ref") && resolve(library.object_unref, "g_object_unref");
    if (!complete)
        return std::nullopt;
    return library;
}

} // namespace

const LibsecretLibrary *libsecret_library()
{
    static const std::optional<LibsecretLibrary> library = load();
    return library ? &*library : nullptr;
}
