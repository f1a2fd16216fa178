#include "ui/fill_grid.h"

#include "base/release_free_memory.h"
#include "ui/grid_capacity.h"

#include <QSignalBlocker>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <algorithm>
#include <utility>

namespace {

// Keeps a grid from repainting and from re-sorting while it is refilled, and gives it back its
// settings even when the fill fails half-way.
class FillGuard
{
public:
    explicit FillGuard(QTableWidget *grid)
        : grid(grid), updates(grid->updatesEnabled()), sorting(grid->isSortingEnabled())
    {
        grid->setUpdatesEnabled(false);
        // With sorting on, every setItem would move rows under the loop that is filling them.
        grid->setSortingEnabled(false);
    }
    ~FillGuard()
    {
        grid->setSortingEnabled(sorting);
        grid->setUpdatesEnabled(updates);
    }
    FillGuard(const FillGuard &) = delete;
    FillGuard &operator=(const FillGuard &) = delete;

private:
    QTableWidget *grid;
    bool updates;
    bool sorting;
};

// QTableWidget's model inserts a column into every existing row one at a time, and removes columns
// the same way, which takes time quadratic in the row count. Emptying the grid first and giving it
// its columns while it has no rows keeps every step linear; the grid ends up the same.
void reshape(QTableWidget *grid, int row_count, int column_count)
{
    const qint64 old_cells = qint64(grid->rowCount()) * grid->columnCount();
    const int old_rows = grid->rowCount();
    grid->setRowCount(0);
    grid->setColumnCount(0);
    grid->setColumnCount(column_count);
    grid->setRowCount(row_count);
    // Releasing costs a pass over the new, empty cells, so it is done only when it gives back
    // several times what it costs.
    constexpr qint64 WORTH_RELEASING = 65536;
    const qint64 new_cells = qint64(row_count) * column_count;
    if (old_cells >= WORTH_RELEASING && (new_cells <= old_cells / 4 || row_count <= old_rows / 4))
        release_grid_capacity(grid);
}

void place_rows(QTableWidget *grid, const QStringList &columns, std::vector<ResultRow> &&rows)
{
    const int column_count = static_cast<int>(columns.size());
    reshape(grid, static_cast<int>(rows.size()), column_count);
    grid->setHorizontalHeaderLabels(columns);
    // Every setItem would otherwise signal a change of one cell to the view and to the grid's own
    // itemChanged/cellChanged: millions of signals about cells nobody has seen yet.
    const QSignalBlocker quiet_model(grid->model());
    int row_index = 0;
    for (ResultRow &row : rows) {
        const int width = std::min(column_count, static_cast<int>(row.size()));
        for (int column = 0; column < width; ++column) {
            auto *item = new QTableWidgetItem();
            item->setData(Qt::DisplayRole, QVariant(row[column]));
            grid->setItem(row_index, column, item);
        }
        // The text now lives in its item; dropping the row at once keeps the peak memory near what
        // the grid itself needs.
        row = ResultRow();
        ++row_index;
    }
}

} // namespace

void fill_grid(QTableWidget *grid, const QStringList &columns, std::vector<ResultRow> &&rows)
{
    {
        FillGuard guard(grid);
        place_rows(grid, columns, std::move(rows));
        grid->resizeColumnsToContents();
    }
    // The cells were placed without telling the view; they are all new, so one repaint shows them.
    grid->viewport()->update();
    // What the grid showed before is gone now; a big result's memory must not stay with the
    // program after a small one replaced it.
    release_free_memory();
}
