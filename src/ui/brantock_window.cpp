#include "ui/brantock_window.h"

#include "base/app_info.h"
#include "editor/sql_highlighter.h"
#include "ui/dark_theme.h"
#include "ui/editor_line_breaks.h"
#include "ui/field_label.h"
#include "ui/grid_cell_delegate.h"
#include "ui/on_screen_highlighting.h"
#include "ui/profile_selector.h"
#include "ui/screen_reader_announcer.h"
#include "ui/screen_reader_support.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QVBoxLayout>
#include <QWidget>

namespace {

const QString NOT_CONNECTED_STYLE = QStringLiteral("color: #ff6b6b; font-weight: bold;");
const QString FOOTER_STYLE = QStringLiteral("color: #666; font-style: italic;");

QPushButton *make_button(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

// Tab and Shift+Tab leave a grid for the next control instead of walking its cells, which would
// keep a keyboard user inside it for good; the arrow keys still move between cells.
void leave_on_tab(QTableWidget *grid)
{
    grid->setTabKeyNavigation(false);
}

QTableWidget *make_grid(const QString &name, QWidget *parent)
{
    auto *grid = new QTableWidget(parent);
    grid->setObjectName(name);
    grid->setItemDelegate(new GridCellDelegate(grid));
    leave_on_tab(grid);
    return grid;
}

// Runs `handler` when Return or keypad Enter is pressed while `widget` itself holds the focus. A
// shortcut of the widget rather than an item view's activated signal, which some styles also emit
// on a single click: it does not fire while a cell editor inside the widget has the focus, so
// Return there still commits the edit, and the widget never sees the key, so it starts no editor.
template<typename Handler>
void on_return_key(QWidget *widget, QObject *context, Handler handler)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), widget);
        shortcut->setContext(Qt::WidgetShortcut);
        QObject::connect(shortcut, &QShortcut::activated, context, handler);
    }
}

// A code editor keeps every line left to right: a line whose first strong character is Hebrew or
// Arabic would otherwise be laid out right to left, right-aligned, and the SQL around it would
// read backwards. Text inside a line keeps its own direction (the bidirectional algorithm still
// runs within the line).
void keep_lines_left_to_right(QTextEdit *editor)
{
    editor->setLayoutDirection(Qt::LeftToRight);
    QTextOption option = editor->document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    editor->document()->setDefaultTextOption(option);
}

} // namespace

BrantockWindow::BrantockWindow() : QMainWindow(nullptr)
{
    ScreenReaderSupport::install();
    announcer = ScreenReaderAnnouncer::of(this);
    setWindowTitle(QStringLiteral("%1 v%2").arg(APP_NAME, VERSION));
    setGeometry(100, 100, 1200, 800);
    const QString icon_path = QDir(program_directory()).filePath(QStringLiteral("icon.ico"));
    if (QFileInfo::exists(icon_path))
        setWindowIcon(QIcon(icon_path));
    connections = load_connections();
    init_ui();
    setStyleSheet(DARK_THEME);
}

BrantockWindow::~BrantockWindow() = default;

// The window top to bottom: header, connection bar, status line, the table list beside the three
// tabs, footer. Each panel is built whole by its own function, in the order the user sees them.
void BrantockWindow::init_ui()
{
    auto *central_widget = new QWidget(this);
    central_widget->setObjectName(QStringLiteral("central_widget"));
    setCentralWidget(central_widget);
    auto *main_layout = new QVBoxLayout(central_widget);
    main_layout->setObjectName(QStringLiteral("main_layout"));

    main_layout->addWidget(make_header(central_widget));
    main_layout->addLayout(make_connection_bar(central_widget));
    // The selector is filled before its signal is connected, so start-up runs no handler.
    update_connection_combo();
    connect(connection_combo, &QComboBox::currentTextChanged, this, &BrantockWindow::on_connection_changed);
    main_layout->addWidget(make_status_line(central_widget));
    main_layout->addWidget(make_work_area(central_widget));
    main_layout->addWidget(make_footer(central_widget));
}

QLabel *BrantockWindow::make_header(QWidget *parent)
{
    auto *header = new QLabel(QStringLiteral("\U0001F480 %1 \U0001F480").arg(APP_NAME), parent);
    header->setObjectName(QStringLiteral("header"));
    header->setAlignment(Qt::AlignCenter);
    header->setFont(QFont(QStringLiteral("Courier"), 16, QFont::Bold));
    return header;
}

QHBoxLayout *BrantockWindow::make_connection_bar(QWidget *parent)
{
    auto *conn_layout = new QHBoxLayout();
    conn_layout->setObjectName(QStringLiteral("conn_layout"));
    auto *connection_label = new QLabel(QStringLiteral("Connection:"), parent);
    conn_layout->addWidget(connection_label);
    connection_combo = new ProfileSelector(parent);
    connection_combo->setObjectName(QStringLiteral("connection_combo"));
    tie_label(connection_label, connection_combo);
    conn_layout->addWidget(connection_combo, 1);

    auto *new_conn_btn = make_button(QStringLiteral("New"), QStringLiteral("new_conn_btn"), parent);
    connect(new_conn_btn, &QPushButton::clicked, this, &BrantockWindow::new_connection);
    conn_layout->addWidget(new_conn_btn);
    auto *edit_conn_btn = make_button(QStringLiteral("Edit"), QStringLiteral("edit_conn_btn"), parent);
    connect(edit_conn_btn, &QPushButton::clicked, this, &BrantockWindow::edit_connection);
    conn_layout->addWidget(edit_conn_btn);
    auto *del_conn_btn = make_button(QStringLiteral("Delete"), QStringLiteral("del_conn_btn"), parent);
    connect(del_conn_btn, &QPushButton::clicked, this, &BrantockWindow::delete_connection);
    conn_layout->addWidget(del_conn_btn);
    connect_btn = make_button(QStringLiteral("Connect"), QStringLiteral("connect_btn"), parent);
    connect(connect_btn, &QPushButton::clicked, this, &BrantockWindow::connect_database);
    conn_layout->addWidget(connect_btn);
    disconnect_btn = make_button(QStringLiteral("Disconnect"), QStringLiteral("disconnect_btn"), parent);
    connect(disconnect_btn, &QPushButton::clicked, this, &BrantockWindow::disconnect_database);
    disconnect_btn->setEnabled(false);
    conn_layout->addWidget(disconnect_btn);
    return conn_layout;
}

QLabel *BrantockWindow::make_status_line(QWidget *parent)
{
    status_label = new QLabel(QStringLiteral("Not connected"), parent);
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->setStyleSheet(NOT_CONNECTED_STYLE);
    return status_label;
}

QSplitter *BrantockWindow::make_work_area(QWidget *parent)
{
    auto *splitter = new QSplitter(Qt::Horizontal, parent);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->addWidget(make_table_panel(splitter));
    splitter->addWidget(make_tabs(splitter));
    splitter->setSizes({300, 900});
    return splitter;
}

QWidget *BrantockWindow::make_table_panel(QWidget *parent)
{
    auto *left_panel = new QWidget(parent);
    left_panel->setObjectName(QStringLiteral("left_panel"));
    auto *left_layout = new QVBoxLayout(left_panel);
    left_layout->setObjectName(QStringLiteral("left_layout"));
    auto *structure_label = new QLabel(QStringLiteral("Database Structure:"), left_panel);
    left_layout->addWidget(structure_label);
    table_list = new QTableWidget(0, 1, left_panel);
    table_list->setObjectName(QStringLiteral("table_list"));
    // SQLite takes table names of any length.
    table_list->setItemDelegate(new GridCellDelegate(table_list));
    tie_label(structure_label, table_list);
    leave_on_tab(table_list);
    table_list->setHorizontalHeaderLabels({QStringLiteral("Tables")});
    table_list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    connect(table_list, &QTableWidget::cellDoubleClicked, this, &BrantockWindow::on_table_selected);
    // Return and Enter browse the current name as a double-click does.
    on_return_key(table_list, this, [this] {
        if (table_list->currentRow() >= 0)
            on_table_selected(table_list->currentRow(), 0);
    });
    left_layout->addWidget(table_list);
    auto *refresh_btn = make_button(QStringLiteral("Refresh Tables"), QStringLiteral("refresh_btn"), left_panel);
    connect(refresh_btn, &QPushButton::clicked, this, &BrantockWindow::refresh_tables);
    left_layout->addWidget(refresh_btn);
    return left_panel;
}

QTabWidget *BrantockWindow::make_tabs(QWidget *parent)
{
    tabs = new QTabWidget(parent);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->addTab(make_query_tab(), QStringLiteral("Query"));
    tabs->addTab(make_results_tab(), QStringLiteral("Results"));
    tabs->addTab(make_browser_tab(), QStringLiteral("Table Browser"));
    return tabs;
}

QWidget *BrantockWindow::make_query_tab()
{
    auto *query_widget = new QWidget();
    query_widget->setObjectName(QStringLiteral("query_widget"));
    auto *query_layout = new QVBoxLayout(query_widget);
    query_layout->setObjectName(QStringLiteral("query_layout"));
    auto *query_label = new QLabel(QStringLiteral("SQL Query:"), query_widget);
    query_layout->addWidget(query_label);
    query_edit = new QTextEdit(query_widget);
    query_edit->setObjectName(QStringLiteral("query_edit"));
    tie_label(query_label, query_edit);
    query_edit->setFont(QFont(QStringLiteral("Courier"), 10));
    query_edit->setPlaceholderText(QStringLiteral("Enter your SQL query here..."));
    keep_lines_left_to_right(query_edit);
    // Pasted rich text would bring its own line separators, list and table frames and colours
    // that fight the highlighter; a SQL editor takes the plain text of what is pasted.
    query_edit->setAcceptRichText(false);
    new EditorLineBreaks(query_edit);
    highlighter = new SQLHighlighter(query_edit->document());
    new OnScreenHighlighting(query_edit, highlighter);
    query_layout->addWidget(query_edit);
    auto *query_btn_layout = new QHBoxLayout();
    query_btn_layout->setObjectName(QStringLiteral("query_btn_layout"));
    auto *execute_btn = make_button(QStringLiteral("Execute"), QStringLiteral("execute_btn"), query_widget);
    connect(execute_btn, &QPushButton::clicked, this, &BrantockWindow::execute_query);
    query_btn_layout->addWidget(execute_btn);
    // Window-wide keys for Execute. They press the button itself, so a key does exactly what a
    // click does (and nothing while the button is disabled). Keypad Enter arrives as Key_Enter.
    for (const QKeySequence &keys :
         {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, execute_btn, &QPushButton::click);
    }
    auto *clear_btn = make_button(QStringLiteral("Clear"), QStringLiteral("clear_btn"), query_widget);
    connect(clear_btn, &QPushButton::clicked, query_edit, &QTextEdit::clear);
    query_btn_layout->addWidget(clear_btn);
    query_btn_layout->addStretch();
    query_layout->addLayout(query_btn_layout);
    return query_widget;
}

QWidget *BrantockWindow::make_results_tab()
{
    auto *results_widget = new QWidget();
    results_widget->setObjectName(QStringLiteral("results_widget"));
    auto *results_layout = new QVBoxLayout(results_widget);
    results_layout->setObjectName(QStringLiteral("results_layout"));
    auto *results_label = new QLabel(QStringLiteral("Query Results:"), results_widget);
    results_layout->addWidget(results_label);
    results_table = make_grid(QStringLiteral("results_table"), results_widget);
    tie_label(results_label, results_table);
    results_layout->addWidget(results_table);
    auto *export_layout = new QHBoxLayout();
    export_layout->setObjectName(QStringLiteral("export_layout"));
    auto *export_csv_btn
        = make_button(QStringLiteral("Export to CSV"), QStringLiteral("export_csv_btn"), results_widget);
    connect(export_csv_btn, &QPushButton::clicked, this, &BrantockWindow::export_to_csv);
    export_layout->addWidget(export_csv_btn);
    export_layout->addStretch();
    results_layout->addLayout(export_layout);
    return results_widget;
}

QWidget *BrantockWindow::make_browser_tab()
{
    auto *browser_widget = new QWidget();
    browser_widget->setObjectName(QStringLiteral("browser_widget"));
    auto *browser_layout = new QVBoxLayout(browser_widget);
    browser_layout->setObjectName(QStringLiteral("browser_layout"));
    auto *browser_label = new QLabel(QStringLiteral("Table Data:"), browser_widget);
    browser_layout->addWidget(browser_label);
    browser_table = make_grid(QStringLiteral("browser_table"), browser_widget);
    tie_label(browser_label, browser_table);
    browser_layout->addWidget(browser_table);
    return browser_widget;
}

QLabel *BrantockWindow::make_footer(QWidget *parent)
{
    auto *footer = new QLabel(QStringLiteral("%1 %2 \u00B7 %3").arg(APP_NAME, VERSION, ORG_NAME), parent);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setStyleSheet(FOOTER_STYLE);
    return footer;
}

void BrantockWindow::announce_selected_profile()
{
    const int index = connection_combo->currentIndex();
    announcer->announce(index < 0 ? QStringLiteral("No connection selected")
                                  : QStringLiteral("Selected connection: %1").arg(connection_combo->currentText()));
}

void BrantockWindow::update_connection_combo()
{
    const QString previous = connection_combo->currentText();
    connection_combo->clear();
    QStringList names;
    names.reserve(connections.size());
    for (const ConnectionProfile &profile : std::as_const(connections))
        names << (profile.has_text("name") ? profile.name() : QStringLiteral("(unnamed)"));
    // One insertion instead of one per profile; the box still makes the first entry current.
    connection_combo->addItems(names);
    if (!previous.isEmpty()) {
        const int found = connection_combo->findText(previous);
        if (found >= 0)
            connection_combo->setCurrentIndex(found);
    }
}
