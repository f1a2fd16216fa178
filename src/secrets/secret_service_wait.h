#pragma once

#include <QtGlobal>

#include <functional>

// GIO's types, declared as GIO declares them, so that the users of the credential store do not see
// its headers.
struct _GAsyncResult; // NOLINT(bugprone-reserved-identifier): GIO's own name for the type
struct _GCancellable; // NOLINT(bugprone-reserved-identifier): GIO's own name for the type
struct _GObject; // NOLINT(bugprone-reserved-identifier): GObject's own name for the type

// How long one user action (Connect, New, Edit, Delete) waits for the Secret Service in all.
//
// libsecret's synchronous calls each wait up to D-Bus's default of 25 seconds, and one action makes
// several (opening the session, searching, writing, removing): a service that has hung, or a name
// owner that never answers, cost a minute and more before the user was told. Here each call runs
// in its asynchronous form in a private main context, as the synchronous form runs it, and is
// cancelled when the action's time is used up. The time the calls took is summed over the action
// and starts afresh with the next, so a slow but working service is not taken for a dead one.
//
// A call that may show the service's own prompt (an unlock asking for the keyring's password) is
// not cut off: the user may take as long as they like to answer it, as with the synchronous call.
// Each D-Bus request it makes is still bounded by D-Bus's own time-out, and the first failure ends
// the store's work for the run, so a service that hangs there still costs one wait.
class SecretServiceWait
{
public:
    static constexpr qint64 LIMIT_MS = 25000;

    // Starts one action's allowance afresh.
    void begin_action() { waited_ms = 0; }

    enum class Patience {
        Bounded,
        UserMayBeAsked
    };

    using ReadyCallback = void (*)(_GObject *, _GAsyncResult *, void *);
    // Starts one asynchronous call with the cancellable, callback and data it is given.
    using Begin = std::function<void(_GCancellable *, ReadyCallback, void *)>;
    // Runs the call to its end, or until the action's time is up, when it is cancelled; the result
    // (owned by the caller) goes to the call's finish function, which reports a cancel as an error.
    _GAsyncResult *run(const Begin &begin, Patience patience = Patience::Bounded);
    // Whether the last call was cut off by the time limit.
    bool timed_out() const { return cut_off; }

private:
    qint64 waited_ms = 0;
    bool cut_off = false;
};
