#include "ui/grid_capacity.h"

#include <QHeaderView>
#include <QTableWidget>

namespace {

// Sorting is the one operation after which the grid's model rebuilds its table of cells at the
// size it has now. With every cell still empty no row moves, so the sort changes nothing the user
// sees; the header's sort indicator, which sortItems also sets, is put back.
void rebuild_item_table(QTableWidget *grid)
{
    if (grid->columnCount() == 0)
        return;
    QHeaderView *columns = grid->horizontalHeader();
    const int indicator_section = columns->sortIndicatorSection();
    const Qt::SortOrder indicator_order = columns->sortIndicatorOrder();
    {
        const QSignalBlocker quiet(columns);
        grid->sortItems(0);
        columns->setSortIndicator(indicator_section, indicator_order);
    }
}

// The row header keeps one entry per row it ever had; a new one, set up as the grid set up its
// own, starts from the rows there are now.
void renew_row_header(QTableWidget *grid)
{
    const QHeaderView *old = grid->verticalHeader();
    auto *fresh = new QHeaderView(Qt::Vertical, grid);
    fresh->setObjectName(old->objectName());
    fresh->setSectionsClickable(old->sectionsClickable());
    fresh->setHighlightSections(old->highlightSections());
    fresh->setDefaultSectionSize(old->defaultSectionSize());
    fresh->setMinimumSectionSize(old->minimumSectionSize());
    fresh->setDefaultAlignment(old->defaultAlignment());
    fresh->setVisible(!old->isHidden());
    // Deletes the old header, which the grid owns.
    grid->setVerticalHeader(fresh);
}

} // namespace

void release_grid_capacity(QTableWidget *grid)
{
    rebuild_item_table(grid);
    renew_row_header(grid);
}
