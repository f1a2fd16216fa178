#pragma once

#include <memory>

// A connection and its cursors share one owning handle of the client library's connection; the
// connection's close empties it, so whatever still holds it reports the close instead of touching a
// freed handle.

[[noreturn]] void throw_connection_closed();

// The client library's handle, or DatabaseError when the connection was closed.
template<typename Handle>
typename Handle::pointer open_handle(const std::shared_ptr<Handle> &shared)
{
    if (!shared || !*shared)
        throw_connection_closed();
    return shared->get();
}
