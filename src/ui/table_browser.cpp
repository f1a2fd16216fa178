#include "ui/brantock_window.h"

#include "profiles/connection_profile.h"
#include "ui/failure_message.h"
#include "ui/fill_grid.h"

#include <QMessageBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <exception>
#include <memory>

namespace {

constexpr int BROWSER_TAB = 2;
constexpr int BROWSE_ROW_LIMIT = 1000;

// The name becomes one quoted identifier whatever it holds: the quote character inside it is
// doubled, so no name can end the identifier early and add SQL of its own.
QString quoted_identifier(const QString &database_type, const QString &name)
{
    const QChar quote = database_type == MYSQL_TYPE ? u'`' : u'"';
    QString doubled = name;
    doubled.replace(quote, QString(2, quote));
    return quote + doubled + quote;
}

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
        // Joined, not filled in with chained arg(): a name holding "%2" must stay as it is.
        const QString statement = QStringLiteral("SELECT * FROM ")
                                  + quoted_identifier(current_connection->database_type(), table_name)
                                  + QStringLiteral(" LIMIT ") + QString::number(BROWSE_ROW_LIMIT);
        cursor->execute(statement);
        std::vector<ResultRow> rows = cursor->fetchall();
        const QStringList columns = cursor->description().value_or(QStringList());
        fill_grid(browser_table, columns, std::move(rows));
        tabs->setCurrentIndex(BROWSER_TAB);
        cursor->close();
    } catch (const std::exception &error) {
        QMessageBox::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to browse table:\n%1").arg(failure_message(error)));
    }
}
