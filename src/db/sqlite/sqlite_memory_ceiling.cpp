#include "db/sqlite/sqlite_memory_ceiling.h"

#include "base/memory_room_reader.h"
#include "base/release_free_memory.h"

#include <algorithm>

namespace {

// Finding the process's memory cgroups reads /proc/self/mountinfo; that is done once, and each
// text then reads only the few files that change.
const MemoryRoomReader &room_reader()
{
    static const MemoryRoomReader reader;
    return reader;
}

// The primary code, whether or not the connection reports extended ones.
bool is_out_of_memory(int status)
{
    return (status & 0xff) == SQLITE_NOMEM;
}

} // namespace

void SqliteMemoryCeiling::arm(sqlite3 *database)
{
    handle = database;
    readings_seen = 0;
    held_at_start = sqlite3_memory_used();
    // Memory that earlier results freed is still counted as the process's while glibc holds it.
    release_free_memory();
    apply(room_reader().read().free_bytes - ResultBudget::MARGIN_BYTES);
}

void SqliteMemoryCeiling::follow(const ResultBudget &budget)
{
    if (!handle || budget.readings() == readings_seen)
        return;
    readings_seen = budget.readings();
    apply(budget.spare_bytes());
}

bool SqliteMemoryCeiling::explains(int status) const
{
    return handle && is_out_of_memory(status);
}

bool SqliteMemoryCeiling::value_failed() const
{
    // A step that returned a row leaves SQLITE_ROW here; a value that could not be made since
    // leaves SQLITE_NOMEM.
    return handle && is_out_of_memory(sqlite3_errcode(handle));
}

void SqliteMemoryCeiling::apply(qint64 spare_bytes)
{
    // The current row's values are counted as used in the room, yet SQLite frees or reuses them for
    // the next row: they are room for it too.
    const qint64 reusable = std::max<qint64>(sqlite3_memory_used() - held_at_start, 0);
    const qint64 allowance = std::max((spare_bytes + reusable) / BYTES_PER_VALUE_BYTE, FLOOR_BYTES);
    // Process-wide, and counting every connection's page cache. The soft limit at the same height
    // makes SQLite recycle cached pages before an allocation fails.
    const sqlite3_int64 heap_limit = held_at_start + allowance;
    sqlite3_hard_heap_limit64(heap_limit);
    sqlite3_soft_heap_limit64(heap_limit);
}
