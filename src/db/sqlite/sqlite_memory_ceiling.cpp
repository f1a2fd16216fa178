#include "db/sqlite/sqlite_memory_ceiling.h"

#include "base/memory_room_reader.h"
#include "base/release_free_memory.h"

#include <algorithm>
#include <limits>

namespace {

// Finding the process's memory cgroups reads /proc/self/mountinfo; that is done once, and each
// text then reads only the few files that change.
const MemoryRoomReader &room_reader()
{
    static const MemoryRoomReader reader;
    return reader;
}

} // namespace

void SqliteMemoryCeiling::arm(sqlite3 *database)
{
    handle = database;
    readings_seen = 0;
    // SQLite clamps any larger value to the longest it was built to allow, and says which.
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, std::numeric_limits<int>::max());
    library_length_limit = sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, -1);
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
    if (!handle)
        return false;
    // The primary code, whether or not the connection reports extended ones.
    const int primary = status & 0xff;
    return primary == SQLITE_NOMEM || (primary == SQLITE_TOOBIG && length_bounded);
}

void SqliteMemoryCeiling::apply(qint64 spare_bytes)
{
    const qint64 allowance = std::max(spare_bytes / BYTES_PER_VALUE_BYTE, FLOOR_BYTES);
    // Process-wide, and counting every connection's page cache: the bound is what SQLite holds now
    // plus the allowance. The soft limit at the same height makes SQLite recycle cached pages
    // before an allocation fails.
    const sqlite3_int64 heap_limit = sqlite3_memory_used() + allowance;
    sqlite3_hard_heap_limit64(heap_limit);
    sqlite3_soft_heap_limit64(heap_limit);
    const int length = static_cast<int>(std::min<qint64>(allowance, library_length_limit));
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, length);
    length_bounded = length < library_length_limit;
}
