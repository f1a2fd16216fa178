#include "window/brantock_window.h"

void BrantockWindow::new_connection() {}
void BrantockWindow::edit_connection() {}
void BrantockWindow::delete_connection() {}
