#include "ui/brantock_window.h"

#include "ui/failure_message.h"
#include "ui/fill_grid.h"

#include <QMessageBox>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>

#include <exception>
#include <memory>
#include <optional>

namespace {

constexpr int RESULTS_TAB = 1;

// The white space stripped from both ends of a statement text. Wider than QChar::isSpace, which
// leaves the four information separators U+001C to U+001F in place.
bool is_statement_blank(char16_t unit)
{
    return (unit >= 0x09 && unit <= 0x0D) || (unit >= 0x1C && unit <= 0x20) || unit == 0x85 || unit == 0xA0
        || unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 || unit == 0x202F
        || unit == 0x205F || unit == 0x3000;
}

QString trimmed_statement(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_statement_blank(text.at(begin).unicode()))
        ++begin;
    while (end > begin && is_statement_blank(text.at(end - 1).unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

// The editor's text character for character. QTextEdit::toPlainText turns U+00A0 into a space and
// U+2028 into a line feed, which would change a string literal behind the user's back; the raw
// text keeps both and marks the end of each line (each block of the document) with U+2029.
QString editor_text(const QTextEdit *editor)
{
    QString text = editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace

void BrantockWindow::execute_query()
{
    if (!current_connection) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Not connected to database"));
        return;
    }
    const QString statement = trimmed_statement(editor_text(query_edit));
    if (statement.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Query is empty"));
        return;
    }
    try {
        // Released without close when anything below fails.
        std::unique_ptr<StatementCursor> cursor = current_connection->cursor();
        cursor->execute(statement);
        const std::optional<QStringList> description = cursor->description();
        if (description && !description->isEmpty()) {
            std::vector<ResultRow> rows = cursor->fetchall();
            const qsizetype row_count = static_cast<qsizetype>(rows.size());
            const QStringList columns = cursor->description().value_or(QStringList());
            fill_grid(results_table, columns, std::move(rows));
            tabs->setCurrentIndex(RESULTS_TAB);
            QMessageBox::information(this, QStringLiteral("Success"),
                                     QStringLiteral("Query returned %1 rows").arg(row_count));
        } else {
            current_connection->commit();
            QMessageBox::information(this, QStringLiteral("Success"), QStringLiteral("Query executed successfully"));
        }
        cursor->close();
    } catch (const std::exception &error) {
        QMessageBox::critical(this, QStringLiteral("Query Error"),
                              QStringLiteral("Failed to execute query:\n%1").arg(failure_message(error)));
        let_go_of_lost_connection();
    }
}
