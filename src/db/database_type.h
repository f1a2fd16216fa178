#pragma once

#include <QString>

// The database types the program speaks to, as profiles store them, the dialog offers them and
// each back-end names itself.
inline const QString SQLITE_TYPE = QStringLiteral("SQLite");
inline const QString MYSQL_TYPE = QStringLiteral("MySQL");
inline const QString POSTGRES_TYPE = QStringLiteral("PostgreSQL");
