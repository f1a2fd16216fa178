#include "window/brantock_window.h"

void BrantockWindow::execute_query() {}
