#include "db/result_budget.h"

#include "base/release_free_memory.h"

bool ResultBudget::still_fits()
{
    rows_since_check = 0;
    units_at_check = text_units;
    // The texts are already in memory and counted in the room; what is still to come for them is
    // their grid items.
    const qint64 still_needed = cell_count * GRID_CELL_BYTES + MARGIN_BYTES;
    if (!reader) {
        // Memory that earlier results freed is still counted as the process's while glibc holds
        // it; given back first, it shows as the room it is.
        release_free_memory();
        reader.emplace();
    }
    ++reading_count;
    spare = reader->read().free_bytes - still_needed;
    return spare >= 0;
}

void ResultBudget::give_back(std::vector<ResultRow> &rows)
{
    std::vector<ResultRow>().swap(rows);
    // glibc keeps freed small blocks in its heap, where the kernel counts them as used; handing
    // them back lets the next query (and everything else on the machine) see them free.
    release_free_memory();
}

void ResultBudget::fail(std::vector<ResultRow> &rows) const
{
    give_back(rows);
    throw DatabaseError(failure_message());
}

QString ResultBudget::failure_message() const
{
    return QStringLiteral("The result does not fit in the memory that is free; reading stopped after %1 rows. "
                          "Ask for fewer rows or columns (with LIMIT or WHERE, say).")
        .arg(row_count);
}
