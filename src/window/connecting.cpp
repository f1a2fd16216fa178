#include "window/brantock_window.h"

#include <QCloseEvent>

// Placeholder bodies; connecting, disconnecting and the table list come next.
void BrantockWindow::connect_database() {}
void BrantockWindow::disconnect_database() { current_connection.reset(); }
void BrantockWindow::on_connection_changed(const QString &) {}
void BrantockWindow::refresh_tables() {}
void BrantockWindow::closeEvent(QCloseEvent *event)
{
    disconnect_database();
    event->accept();
}
