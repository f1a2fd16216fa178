// The replica child of bench_startup: the main window's widget tree built from plain Qt widgets
// alone, behind the program's splash as the floor child has it. The same widgets in the same
// layouts, the same texts, fonts and style sheets, and nothing of the program's own: no profile
// file, no profile selector of its own, no highlighter, no screen-reader support. What it costs
// over the floor is what Qt itself needs to build, style and paint that window; what the Grellnor
// child costs over it is the program's own.

#include "behind_splash.h"

#include "base/app_info.h"
#include "ui/dark_theme.h"

#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <initializer_list>

namespace {

QVBoxLayout *column(QWidget *owner, std::initializer_list<QWidget *> widgets)
{
    auto *layout = new QVBoxLayout(owner);
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    return layout;
}

QHBoxLayout *button_row(QWidget *owner, std::initializer_list<const char *> texts)
{
    auto *row = new QHBoxLayout();
    for (const char *text : texts)
        row->addWidget(new QPushButton(QString::fromLatin1(text), owner));
    row->addStretch();
    return row;
}

QWidget *grid_page(const char *label, bool with_export)
{
    auto *page = new QWidget();
    QVBoxLayout *layout = column(page, {new QLabel(QString::fromLatin1(label), page), new QTableWidget(page)});
    if (with_export)
        layout->addLayout(button_row(page, {"Export to CSV"}));
    return page;
}

QWidget *query_page()
{
    auto *page = new QWidget();
    auto *editor = new QTextEdit(page);
    editor->setFont(QFont(QStringLiteral("Courier"), 10));
    editor->setPlaceholderText(QStringLiteral("Enter your SQL query here..."));
    column(page, {new QLabel(QStringLiteral("SQL Query:"), page), editor})
        ->addLayout(button_row(page, {"Execute", "Clear"}));
    return page;
}

QWidget *table_panel(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    auto *list = new QTableWidget(0, 1, panel);
    list->setHorizontalHeaderLabels({QStringLiteral("Tables")});
    list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    column(panel,
           {new QLabel(QStringLiteral("Database Structure:"), panel), list,
            new QPushButton(QStringLiteral("Refresh Tables"), panel)});
    return panel;
}

QHBoxLayout *connection_row(QWidget *parent)
{
    auto *row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Connection:"), parent));
    row->addWidget(new QComboBox(parent), 1);
    for (const char *text : {"New", "Edit", "Delete", "Connect", "Disconnect"}) {
        auto *button = new QPushButton(QString::fromLatin1(text), parent);
        button->setEnabled(qstrcmp(text, "Disconnect") != 0);
        row->addWidget(button);
    }
    return row;
}

QLabel *styled_label(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(style);
    return label;
}

void build(QMainWindow &window)
{
    window.setWindowTitle(QStringLiteral("%1 v%2").arg(APP_NAME, VERSION));
    window.setGeometry(100, 100, 1200, 800);
    auto *central = new QWidget(&window);
    window.setCentralWidget(central);
    auto *header = new QLabel(QStringLiteral("\U0001F480 %1 \U0001F480").arg(APP_NAME), central);
    header->setAlignment(Qt::AlignCenter);
    header->setFont(QFont(QStringLiteral("Courier"), 16, QFont::Bold));
    auto *splitter = new QSplitter(Qt::Horizontal, central);
    splitter->addWidget(table_panel(splitter));
    auto *tabs = new QTabWidget(splitter);
    tabs->addTab(query_page(), QStringLiteral("Query"));
    tabs->addTab(grid_page("Query Results:", true), QStringLiteral("Results"));
    tabs->addTab(grid_page("Table Data:", false), QStringLiteral("Table Browser"));
    splitter->addWidget(tabs);
    splitter->setSizes({300, 900});
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(header);
    layout->addLayout(connection_row(central));
    layout->addWidget(
        styled_label(QStringLiteral("Not connected"), QStringLiteral("color: #ff6b6b; font-weight: bold;"), central));
    layout->addWidget(splitter);
    layout->addWidget(styled_label(QStringLiteral("%1 %2 \u00B7 %3").arg(APP_NAME, VERSION, ORG_NAME),
                                   QStringLiteral("color: #666; font-style: italic;"), central));
    window.setStyleSheet(DARK_THEME);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return startup_child::show_behind_splash(build);
}
