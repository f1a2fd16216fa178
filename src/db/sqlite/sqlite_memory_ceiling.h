#pragma once

#include "db/result_budget.h"

#include <sqlite3.h>

#include <QtGlobal>

// Keeps SQLite from building a value, or a row, larger than the memory that is free. SQLite makes
// each value whole inside one sqlite3_step: a generated column of zeroblob(999999999) in an 8 KiB
// file allocates a gigabyte before the program sees a row, so the result budget, which counts
// between rows, comes too late. Bounding the library's heap (sqlite3_hard_heap_limit64) and the
// length of one value (SQLITE_LIMIT_LENGTH) makes such a step fail instead, with SQLITE_NOMEM or
// SQLITE_TOOBIG, and the cursor reports that as a result that does not fit.
//
// The bounds follow the room the budget sees: set when a text starts, and moved each time the
// budget reads the free memory afresh while rows pile up. They never fall below a floor above
// what SQLite already holds, so ordinary statements (the page cache, a sort, a small insert) go
// on working when memory is tight, within the margin the budget keeps free for them.
class SqliteMemoryCeiling
{
public:
    // Sets the bounds for a text about to run on `handle`, from the memory free now.
    void arm(sqlite3 *handle);
    // Moves them when the budget has read the free memory since the last call.
    void follow(const ResultBudget &budget);
    // Whether a step that failed with `status` met these bounds rather than a limit of SQLite's own.
    bool explains(int status) const;

    // What SQLite may take for each byte it builds: its own copy, and up to four bytes of cell text
    // once the value is shown (a byte string becomes two hex digits of two bytes each).
    static constexpr qint64 BYTES_PER_VALUE_BYTE = 5;
    // Always allowed beyond what SQLite holds when the bounds are set: a statement's own pages and
    // work space, well inside the margin the budget leaves free.
    static constexpr qint64 FLOOR_BYTES = 32 * 1024 * 1024;

private:
    void apply(qint64 spare_bytes);

    sqlite3 *handle = nullptr;
    int readings_seen = 0;
    // The longest value this build of SQLite allows at all; a length bound at that is SQLite's own.
    int library_length_limit = 0;
    bool length_bounded = false;
};
