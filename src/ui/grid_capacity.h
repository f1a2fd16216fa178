#pragma once

class QTableWidget;

// QTableWidget keeps, for as long as it lives, room for as many cells and rows as it ever showed:
// its item tables and its row header never give back their capacity when rows are removed, some
// hundred bytes a row after a result of millions of rows. Call this on a grid that was just given
// its new, much smaller shape and holds no items yet: it makes the grid drop that room, so the
// memory can go back to the system. What the grid shows and how it behaves stay the same.
void release_grid_capacity(QTableWidget *grid);
