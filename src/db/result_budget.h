#pragma once

#include "base/memory_room_reader.h"
#include "db/database_connection.h"

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <vector>

// Keeps one result from taking more memory than the machine has free. The rows of a result are
// all held at once and then become the items of a grid, which cost more than the texts alone; a
// result that does not fit would get the program killed by the kernel, unsaved work and all.
//
// A back-end counts every row it is about to keep. Every few thousand rows, or every few
// megabytes of text, the budget reads the free memory afresh (MemoryRoomReader) and asks whether what
// has been read so far would still fit once it is grid items, with a margin for the work that
// comes after. When it would not, take() says so, and the back-end stops reading, leaves its
// connection ready for the next statement, and fails with failure_message().
class ResultBudget
{
public:
    // What one cell costs once it is a grid item, beyond the text it holds: measured on Qt 6.4 at
    // 204 bytes (192 for the QTableWidgetItem with its data and the model's slot, 48 per row of the
    // model over 4 columns), rounded up for a grid that is shown and sized.
    static constexpr qint64 GRID_CELL_BYTES = 256;
    // Left free after the grid is filled: the message box, painting, the next small query, and the
    // rows read between two readings.
    static constexpr qint64 MARGIN_BYTES = qint64(96) * 1024 * 1024;

    // True while the rows counted so far, this one included, fit.
    bool take(const ResultRow &row)
    {
        ++row_count;
        cell_count += row.size();
        qint64 bytes = 0;
        for (const QString &value : row)
            bytes += value.size();
        text_units += bytes;
        if (++rows_since_check < CHECK_EVERY_ROWS && (text_units - units_at_check) < CHECK_EVERY_UNITS)
            return true;
        return still_fits();
    }

    qint64 rows_read() const { return row_count; }
    // How many times the free memory has been read, and what was left at the last reading beyond
    // what the rows so far still need: a back-end whose library builds a whole value before the
    // budget sees it bounds the library by this.
    int readings() const { return reading_count; }
    qint64 spare_bytes() const { return spare; }

    // Once take() said no: drops the rows kept so far and gives their memory back to the system,
    // so the next reading (and the next query) sees it free again.
    static void give_back(std::vector<ResultRow> &rows);
    // The failure to report then, with the count of rows read.
    QString failure_message() const;
    // Both, for a back-end that has nothing else to finish.
    [[noreturn]] void fail(std::vector<ResultRow> &rows) const;

private:
    // A reading of /proc and the cgroup files costs tens of microseconds; this keeps it well below
    // a percent of the fetch, and the rows read between two readings within the margin.
    static constexpr int CHECK_EVERY_ROWS = 8192;
    // UTF-16 code units: 8 MiB of text.
    static constexpr qint64 CHECK_EVERY_UNITS = qint64(4) * 1024 * 1024;

    bool still_fits();

    // Made at the first reading, so a small result never looks for the cgroups.
    std::optional<MemoryRoomReader> reader;
    qint64 row_count = 0;
    qint64 cell_count = 0;
    qint64 text_units = 0;
    qint64 units_at_check = 0;
    int rows_since_check = 0;
    int reading_count = 0;
    qint64 spare = 0;
};
