// Loaded with LD_PRELOAD in front of libsecret and libc by tests that drive the program in a child
// process: the N-th call of one chosen function is refused, ends the process before it is made,
// or stops the process before it is made (for another process to act in between).
//
//   GRELLNOR_FAULT_FUNCTION  secret_item_create_sync, secret_item_set_secret_sync,
//                            secret_item_delete_sync (the item calls, in either form), rename,
//                            ftruncate, pwrite or dlopen
//   GRELLNOR_FAULT_AT        which call, counting from 1
//   GRELLNOR_FAULT_ACTION    "kill" (SIGKILL), "stop" (SIGSTOP, then the call goes on) or
//                            "refuse" (the call fails: a GError, or EIO)
//   GRELLNOR_FAULT_PATH      for the file calls and dlopen: only calls on paths containing this
//                            text count (ftruncate and pwrite count every call); a refused dlopen
//                            stands for a library that is not installed
#include <gio/gio.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

int calls = 0;

// 0: make the call; 1: refuse it.
int fault_point(const char *function, const char *path)
{
    const char *chosen = getenv("GRELLNOR_FAULT_FUNCTION");
    if (!chosen || strcmp(chosen, function) != 0)
        return 0;
    const char *only = getenv("GRELLNOR_FAULT_PATH");
    if (path && only && !strstr(path, only))
        return 0;
    const char *at = getenv("GRELLNOR_FAULT_AT");
    if (++calls != (at ? atoi(at) : 1))
        return 0;
    const char *action = getenv("GRELLNOR_FAULT_ACTION");
    fprintf(stderr, "fault injection: %s call %d: %s\n", function, calls, action ? action : "kill");
    if (action && strcmp(action, "refuse") == 0)
        return 1;
    if (action && strcmp(action, "stop") == 0) {
        raise(SIGSTOP);
        return 0;
    }
    raise(SIGKILL);
    return 0;
}

void *next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

// The program makes the item calls in their asynchronous form; the fault names keep the
// synchronous names the tests know them by. A refused call completes at once with an error
// that only the matching finish function below recognises and hands back.
int refused_tag;

void complete_refused(void *source, GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data)
{
    GTask *task = g_task_new(source, cancellable, callback, data);
    g_task_set_source_tag(task, &refused_tag);
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Refused by the fault injection");
    g_object_unref(task);
}

bool is_refused(GAsyncResult *result)
{
    return G_IS_TASK(result) && g_task_get_source_tag(G_TASK(result)) == &refused_tag;
}

} // namespace

extern "C" {

void secret_item_create(void *collection, const void *schema, GHashTable *attributes, const gchar *label, void *value,
                        int flags, GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data)
{
    if (fault_point("secret_item_create_sync", NULL)) {
        complete_refused(NULL, cancellable, callback, data);
        return;
    }
    using Real = void (*)(void *, const void *, GHashTable *, const gchar *, void *, int, GCancellable *,
                          GAsyncReadyCallback, gpointer);
    reinterpret_cast<Real>(next("secret_item_create"))(collection, schema, attributes, label, value, flags, cancellable,
                                                       callback, data);
}

void *secret_item_create_finish(GAsyncResult *result, GError **error)
{
    if (is_refused(result))
        return g_task_propagate_pointer(G_TASK(result), error);
    using Real = void *(*)(GAsyncResult *, GError **);
    return reinterpret_cast<Real>(next("secret_item_create_finish"))(result, error);
}

void secret_item_set_secret(void *self, void *value, GCancellable *cancellable, GAsyncReadyCallback callback,
                            gpointer data)
{
    if (fault_point("secret_item_set_secret_sync", NULL)) {
        complete_refused(self, cancellable, callback, data);
        return;
    }
    using Real = void (*)(void *, void *, GCancellable *, GAsyncReadyCallback, gpointer);
    reinterpret_cast<Real>(next("secret_item_set_secret"))(self, value, cancellable, callback, data);
}

gboolean secret_item_set_secret_finish(void *self, GAsyncResult *result, GError **error)
{
    if (is_refused(result))
        return g_task_propagate_boolean(G_TASK(result), error);
    using Real = gboolean (*)(void *, GAsyncResult *, GError **);
    return reinterpret_cast<Real>(next("secret_item_set_secret_finish"))(self, result, error);
}

void secret_item_delete(void *self, GCancellable *cancellable, GAsyncReadyCallback callback, gpointer data)
{
    if (fault_point("secret_item_delete_sync", NULL)) {
        complete_refused(self, cancellable, callback, data);
        return;
    }
    using Real = void (*)(void *, GCancellable *, GAsyncReadyCallback, gpointer);
    reinterpret_cast<Real>(next("secret_item_delete"))(self, cancellable, callback, data);
}

gboolean secret_item_delete_finish(void *self, GAsyncResult *result, GError **error)
{
    if (is_refused(result))
        return g_task_propagate_boolean(G_TASK(result), error);
    using Real = gboolean (*)(void *, GAsyncResult *, GError **);
    return reinterpret_cast<Real>(next("secret_item_delete_finish"))(self, result, error);
}

int rename(const char *from, const char *to) noexcept
{
    if (fault_point("rename", to)) {
        errno = EIO;
        return -1;
    }
    const auto real = reinterpret_cast<int (*)(const char *, const char *)>(next("rename"));
    return real(from, to);
}

int ftruncate(int fd, off_t length) noexcept
{
    if (fault_point("ftruncate", NULL)) {
        errno = EIO;
        return -1;
    }
    const auto real = reinterpret_cast<int (*)(int, off_t)>(next("ftruncate"));
    return real(fd, length);
}

// pwrite and pwrite64 are one call on 64-bit systems, reached under either name.
ssize_t pwrite64(int fd, const void *data, size_t size, off_t offset)
{
    if (fault_point("pwrite", NULL)) {
        errno = EIO;
        return -1;
    }
    const auto real = reinterpret_cast<ssize_t (*)(int, const void *, size_t, off_t)>(next("pwrite64"));
    return real(fd, data, size, offset);
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset)
{
    return pwrite64(fd, data, size, offset);
}

void *dlopen(const char *file, int mode) noexcept
{
    if (file && fault_point("dlopen", file))
        return NULL;
    const auto real = reinterpret_cast<void *(*)(const char *, int)>(next("dlopen"));
    return real(file, mode);
}

} // extern "C"
