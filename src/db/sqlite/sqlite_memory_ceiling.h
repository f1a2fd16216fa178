#pragma once

#include "db/result_budget.h"

#include <sqlite3.h>

#include <QtGlobal>

// Keeps SQLite from building a value, or a row, larger than the memory that is free. SQLite makes
// each value whole inside one sqlite3_step (or inside sqlite3_column_blob, for a zeroblob): a
// generated column of zeroblob(999999999) in an 8 KiB file allocates a gigabyte before the program
// sees a row, so the result budget, which counts between rows, comes too late. Bounding the
// library's heap (sqlite3_hard_heap_limit64) makes such a step fail with SQLITE_NOMEM instead, and
// the cursor reports that as a result that does not fit.
//
// SQLITE_LIMIT_LENGTH is left at SQLite's own: printf() and format() answer a value beyond it with
// NULL rather than an error, so a lower length limit would change the user's results without a
// word. The heap bound catches every value, printf's included, with an error.
//
// The bound follows the room the budget sees: set when a text starts, and moved each time the
// budget reads the free memory afresh while rows pile up. What SQLite holds for the current row
// it reuses for the next, so the bound is what SQLite held when the text began plus a share of the
// room and of that row's memory; never less than a floor above the former, so ordinary statements
// (the page cache, a sort, a small insert) go on working when memory is tight, within the margin
// the budget keeps free for them.
class SqliteMemoryCeiling
{
public:
    // Sets the bound for a text about to run on `handle`, from the memory free now.
    void arm(sqlite3 *database);
    // Moves it when the budget has read the free memory since the last call.
    void follow(const ResultBudget &budget);
    // Whether a step that failed with `status` met the bound.
    bool explains(int status) const;
    // Whether reading a value of the row just fetched met it (SQLite then hands out no data).
    bool value_failed() const;

    // What may be taken for each byte SQLite builds: its own copy, and up to four bytes of cell
    // text once the value is shown (a byte string becomes two hex digits of two bytes each).
    static constexpr qint64 BYTES_PER_VALUE_BYTE = 5;
    // Always allowed beyond what SQLite held when the text began: a statement's own pages and
    // work space, well inside the margin the budget leaves free.
    static constexpr qint64 FLOOR_BYTES = qint64{32} * 1024 * 1024;

private:
    void apply(qint64 spare_bytes);

    sqlite3 *handle = nullptr;
    int readings_seen = 0;
    qint64 held_at_start = 0;
};
