#include "window/brantock_window.h"

void BrantockWindow::on_table_selected(int, int) {}
void BrantockWindow::browse_table(const QString &) {}
