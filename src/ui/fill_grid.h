#pragma once

#include "db/database_connection.h"

#include <QStringList>

#include <vector>

class QTableWidget;

// Replaces everything a result grid shows with these columns and rows: the header labels, one new
// item per cell holding its cell text, and column widths fitted to the contents. The rows are
// consumed as they are placed, so a large result is not held twice.
void fill_grid(QTableWidget *grid, const QStringList &columns, std::vector<ResultRow> &&rows);
