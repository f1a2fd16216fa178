#pragma once

#include <QList>
#include <QStringList>

class QTableWidget;

// Rows of a grid as texts ("<no item>" where a cell has none), and its header labels.
QList<QStringList> grid_rows(const QTableWidget *grid);
QStringList grid_headers(const QTableWidget *grid);
