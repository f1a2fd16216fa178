#include "support/window_under_test.h"

#include "support/grid_text.h"
#include "support/scratch_database.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTest>
#include <QTextEdit>

namespace {

QString icon_name(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Warning:
        return QStringLiteral("warning");
    case QMessageBox::Information:
        return QStringLiteral("information");
    case QMessageBox::Critical:
        return QStringLiteral("critical");
    case QMessageBox::Question:
        return QStringLiteral("question");
    case QMessageBox::NoIcon:
        break;
    }
    return QStringLiteral("no icon");
}

} // namespace

WindowUnderTest::WindowUnderTest(const QList<ConnectionProfile> &profiles)
{
    write_profiles(home, profiles);
    main_window = std::make_unique<BrantockWindow>();
    main_window->show();
    if (!QTest::qWaitForWindowExposed(main_window.get()))
        qWarning("the main window was not exposed");
}

WindowUnderTest::~WindowUnderTest() = default;

void WindowUnderTest::click(const QString &button_name)
{
    auto *button = main_window->findChild<QPushButton *>(button_name);
    if (!button)
        qFatal("no button named %s", qPrintable(button_name));
    QTest::mouseClick(button, Qt::LeftButton);
}

void WindowUnderTest::execute(const QString &statement)
{
    main_window->query_edit->setPlainText(statement);
    click(QStringLiteral("execute_btn"));
}

bool WindowUnderTest::double_click_table(const QString &table_name)
{
    QTableWidget *list = main_window->table_list;
    for (int row = 0; row < list->rowCount(); ++row) {
        QTableWidgetItem *item = list->item(row, 0);
        if (!item || item->text() != table_name)
            continue;
        list->scrollToItem(item);
        const QPoint centre = list->visualItemRect(item).center();
        // The events of a real double-click: the view only reports a double-click on the cell
        // that the preceding press landed on.
        QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        // The double-click also opens the cell's editor (Qt's default edit trigger); leave it
        // without a change so the next double-click meets the list as before.
        QWidget *focus = QApplication::focusWidget();
        if (focus && focus != list && list->isAncestorOf(focus))
            QTest::keyClick(focus, Qt::Key_Escape);
        return true;
    }
    return false;
}

QStringList WindowUnderTest::table_names() const
{
    QStringList names;
    for (const QStringList &row : grid_rows(main_window->table_list))
        names.append(row.value(0));
    return names;
}

void WindowUnderTest::select_profile(int index)
{
    main_window->connection_combo->setCurrentIndex(index);
}

QStringList WindowUnderTest::take_boxes()
{
    QStringList lines;
    for (const ModalRecord &record : modal_answerer.seen()) {
        QString line = QStringLiteral("%1 | %2 | %3").arg(icon_name(record.icon), record.title, record.text);
        if (record.parent != main_window.get())
            line += QStringLiteral(" | parent: %1")
                        .arg(record.parent ? record.parent->objectName() : QStringLiteral("none"));
        lines.append(line);
    }
    modal_answerer.clear();
    return lines;
}

bool WindowUnderTest::shows_connected(const QString &profile_name) const
{
    return main_window->current_connection
        && main_window->status_label->text() == QStringLiteral("Connected to %1").arg(profile_name)
        && main_window->status_label->styleSheet() == QStringLiteral("color: #51cf66; font-weight: bold;")
        && !main_window->connect_btn->isEnabled() && main_window->disconnect_btn->isEnabled();
}

bool WindowUnderTest::shows_not_connected() const
{
    return !main_window->current_connection && main_window->status_label->text() == QStringLiteral("Not connected")
        && main_window->status_label->styleSheet() == QStringLiteral("color: #ff6b6b; font-weight: bold;")
        && main_window->connect_btn->isEnabled() && !main_window->disconnect_btn->isEnabled();
}
