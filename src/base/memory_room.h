#pragma once

#include <QtGlobal>

#include <optional>

// How much more memory this process may still take before the machine or its memory cgroup runs
// out, as MemoryRoomReader reads it.
//
// The room is the smallest of: MemAvailable of /proc/meminfo, and for every memory cgroup the
// process belongs to, from its own group up to the root of its hierarchy, the group's limit less
// what it uses (cgroup v2 memory.max and memory.current, cgroup v1 memory.limit_in_bytes and
// memory.usage_in_bytes). A group's usage counts the page cache of files it has read; the part the
// kernel drops first (inactive_file of memory.stat) is counted as free, as the kernel would free it
// before it kills anything.
//
// GRELLNOR_MEMORY_LIMIT_BYTES, when it holds a positive number, adds one more limit of that many
// bytes on the process's own resident memory: a memory cgroup of one process, for tests and for a
// user who wants the program to stay well below what the machine has.
struct MemoryRoom
{
    // Bytes that may still be taken.
    qint64 free_bytes = 0;
    // The smallest limit that bounds the process (a cgroup's, or the variable's), or nullopt when
    // only the machine's memory does.
    std::optional<qint64> limit_bytes;
};
