#include "secrets/secret_service_wait.h"

#include "secrets/libsecret_library.h"

#include <gio/gio.h>

#include <QElapsedTimer>

#include <algorithm>
#include <memory>

namespace {

struct ContextDeleter
{
    void operator()(GMainContext *context) const { g_main_context_unref(context); }
};
struct SourceDeleter
{
    void operator()(GSource *source) const
    {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
struct CancellableDeleter
{
    void operator()(GCancellable *cancellable) const { libsecret_library()->object_unref(cancellable); }
};

void keep_result(GObject *, GAsyncResult *result, gpointer slot)
{
    *static_cast<GAsyncResult **>(slot) = static_cast<GAsyncResult *>(libsecret_library()->object_ref(result));
}

gboolean cancel(gpointer cancellable)
{
    libsecret_library()->cancellable_cancel(static_cast<GCancellable *>(cancellable));
    return G_SOURCE_REMOVE;
}

// The call's own context is the thread's default while it runs, so every callback of the call (the
// D-Bus replies, a prompt's completion) is dispatched here and nowhere else; the window's event
// loop does not run meanwhile, as with the synchronous calls.
class PrivateContext
{
public:
    PrivateContext() : context(g_main_context_new()) { g_main_context_push_thread_default(context.get()); }
    ~PrivateContext() { g_main_context_pop_thread_default(context.get()); }
    PrivateContext(const PrivateContext &) = delete;
    PrivateContext &operator=(const PrivateContext &) = delete;

    GMainContext *get() const { return context.get(); }

private:
    std::unique_ptr<GMainContext, ContextDeleter> context;
};

} // namespace

GAsyncResult *SecretServiceWait::run(const Begin &begin, Patience patience)
{
    const LibsecretLibrary &library = *libsecret_library();
    QElapsedTimer clock;
    clock.start();
    const PrivateContext context;
    const std::unique_ptr<GCancellable, CancellableDeleter> cancellable(library.cancellable_new());
    std::unique_ptr<GSource, SourceDeleter> deadline;
    if (patience == Patience::Bounded) {
        const qint64 left = std::max<qint64>(LIMIT_MS - waited_ms, 0);
        deadline.reset(g_timeout_source_new(static_cast<guint>(left)));
        g_source_set_callback(deadline.get(), cancel, cancellable.get(), nullptr);
        g_source_attach(deadline.get(), context.get());
    }
    GAsyncResult *result = nullptr;
    begin(cancellable.get(), keep_result, &result);
    // A cancelled call still completes, with G_IO_ERROR_CANCELLED.
    while (!result)
        g_main_context_iteration(context.get(), TRUE);
    // The time a user spent answering a prompt is not the service's.
    if (patience == Patience::Bounded)
        waited_ms += clock.elapsed();
    cut_off = library.cancellable_is_cancelled(cancellable.get());
    return result;
}
