#include "ui/brantock_window.h"

#include "db/sql_dialect.h"
#include "ui/failure_message.h"
#include "ui/fill_grid.h"
#include "ui/screen_reader_announcer.h"

#include <QMessageBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <exception>
#include <memory>

namespace {

constexpr int BROWSER_TAB = 2;
constexpr int BROWSE_ROW_LIMIT = 1000;

} // namespace

void BrantockWindow::on_table_selected(int row, int)
{
    const QTableWidgetItem *item = table_list->item(row, 0);
    // A cell the user emptied in place holds no item at all, which names the empty table name.
    browse_table(item ? item->text() : QString());
}

void BrantockWindow::browse_table(const QString &table_name)
{
    if (!current_connection)
        return;
    try {
        // Released without close when anything below fails.
        std::unique_ptr<StatementCursor> cursor = current_connection->cursor();
        const SqlDialect *dialect = SqlDialect::of(current_connection->database_type());
        if (!dialect)
            throw DatabaseError(
                QStringLiteral("Unknown database type \"%1\".").arg(current_connection->database_type()));
        cursor->execute(dialect->browse_statement(table_name, BROWSE_ROW_LIMIT));
        std::vector<ResultRow> rows = cursor->fetchall();
        const QStringList columns = cursor->description().value_or(QStringList());
        const int row_count = static_cast<int>(rows.size());
        fill_grid(browser_table, columns, std::move(rows));
        tabs->setCurrentIndex(BROWSER_TAB);
        cursor->close();
        // The rows appear away from the focus, which stays where the user browsed from.
        announcer->announce(QStringLiteral("Table %1 opened in the Table Browser: %2 rows")
                                .arg(table_name, QString::number(row_count)));
    } catch (const std::exception &error) {
        QMessageBox::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to browse table:\n%1").arg(failure_message(error)));
        let_go_of_lost_connection();
    }
}
