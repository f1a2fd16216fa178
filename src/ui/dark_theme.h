#pragma once

#include <QString>

// The one style sheet of the program; the main window applies it to itself last in its constructor.
extern const QString DARK_THEME;
