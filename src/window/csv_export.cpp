#include "window/brantock_window.h"

void BrantockWindow::export_to_csv() {}
