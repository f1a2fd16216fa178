#include "support/grid_text.h"

#include <QTableWidget>
#include <QTableWidgetItem>

QList<QStringList> grid_rows(const QTableWidget *grid)
{
    QList<QStringList> rows;
    for (int row = 0; row < grid->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < grid->columnCount(); ++column) {
            const QTableWidgetItem *item = grid->item(row, column);
            cells.append(item ? item->text() : QStringLiteral("<no item>"));
        }
        rows.append(cells);
    }
    return rows;
}

QStringList grid_headers(const QTableWidget *grid)
{
    QStringList headers;
    for (int column = 0; column < grid->columnCount(); ++column) {
        const QTableWidgetItem *item = grid->horizontalHeaderItem(column);
        headers.append(item ? item->text() : QStringLiteral("<no item>"));
    }
    return headers;
}
