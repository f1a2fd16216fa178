#include "ui/brantock_window.h"

#include "base/safe_file_writer.h"
#include "export/csv_writer.h"
#include "ui/failure_message.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <exception>

namespace {

QString text_of(const QTableWidgetItem *item)
{
    return item ? item->text() : QString();
}

// Each record is read from the grid and handed to the writer in turn, so the export never holds
// a second copy of the grid.
void write_grid(const QTableWidget &grid, const QString &path)
{
    SafeFileWriter file(path);
    CsvWriter csv(file);
    const int columns = grid.columnCount();
    for (int column = 0; column < columns; ++column)
        csv.add_field(text_of(grid.horizontalHeaderItem(column)));
    csv.end_record();
    const int rows = grid.rowCount();
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column)
            csv.add_field(text_of(grid.item(row, column)));
        csv.end_record();
    }
    csv.flush();
    file.commit();
}

} // namespace

void BrantockWindow::export_to_csv()
{
    if (results_table->rowCount() == 0) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("No results to export"));
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export to CSV"), QString(),
                                                      QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    if (path.isEmpty())
        return;

    try {
        write_grid(*results_table, path);
    } catch (const std::exception &error) {
        // FileError's text names the error number, its description and the path.
        QMessageBox::critical(this, QStringLiteral("Export Error"),
                              QStringLiteral("Failed to export:\n") + failure_message(error));
        return;
    }
    QMessageBox::information(
        this, QStringLiteral("Success"),
        QStringLiteral("Exported %1 rows to:\n%2").arg(QString::number(results_table->rowCount()), path));
}
