#pragma once

#include <QString>

inline const QString APP_NAME = QStringLiteral("Grellnor");
inline const QString ORG_NAME = QStringLiteral("Vostrane");
inline const QString VERSION = QStringLiteral("1.0.0");

// The folder that holds the running program; splash.png, icon.ico and the back-end modules lie there.
QString program_directory();
