#pragma once

class QWidget;

// Runs the Qt event loop for the main window and gives its return code, or 0 at once when the
// window has already been closed. A close can come before the loop runs: the window is on screen
// while the splash finishes over it, and a window manager's close request (or a user's) handled
// then closes it. Qt ends its loop only for a last window closed inside the loop, so without this
// the process would run on for good with no window.
int run_main_event_loop(const QWidget &main_window);
