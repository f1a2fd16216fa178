#include "db/backends/database_backends.h"

#include "base/app_info.h"
#include "db/backend_module.h"
#include "db/sqlite/sqlite_connection.h"

#include <dlfcn.h>

#include <QFile>

namespace {

// Loads a back-end module from beside the program; a module that is missing, or whose client
// library is missing, yields no function, and the program runs on without that database type.
BackendOpenFunction load_backend(const char *module_file, const char *function_name)
{
    const QString directory = program_directory();
    if (directory.isEmpty())
        return nullptr;
    const QByteArray module_path = QFile::encodeName(directory + u'/' + QLatin1String(module_file));
    // Never unloaded: every connection the module creates runs its code until it is destroyed,
    // and the holder of one may live until the program ends.
    void *module = dlopen(module_path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return nullptr;
    auto *function = reinterpret_cast<BackendOpenFunction>(dlsym(module, function_name));
    if (!function)
        dlclose(module);
    return function;
}

// Settled during static initialisation, so the flags are final before main begins.
const BackendOpenFunction postgres_open = load_backend(POSTGRES_MODULE_FILE, POSTGRES_OPEN_FUNCTION);
const BackendOpenFunction mysql_open = load_backend(MYSQL_MODULE_FILE, MYSQL_OPEN_FUNCTION);

} // namespace

const bool MYSQL_AVAILABLE = mysql_open != nullptr;
const bool POSTGRES_AVAILABLE = postgres_open != nullptr;

QString mysql_missing_message()
{
    return QStringLiteral("The MySQL client library (MariaDB Connector/C) is not installed.\n"
                          "Install it with: sudo apt install libmariadb3");
}

QString postgres_missing_message()
{
    return QStringLiteral("The PostgreSQL client library (libpq) is not installed.\n"
                          "Install it with: sudo apt install libpq5");
}

std::unique_ptr<DatabaseConnection> open_sqlite(const QString &file_name)
{
    return std::make_unique<SqliteConnection>(file_name);
}

std::unique_ptr<DatabaseConnection> open_mysql(const ServerParameters &parameters)
{
    if (!mysql_open)
        throw DatabaseError(mysql_missing_message());
    return std::unique_ptr<DatabaseConnection>(mysql_open(parameters));
}

std::unique_ptr<DatabaseConnection> open_postgres(const ServerParameters &parameters)
{
    if (!postgres_open)
        throw DatabaseError(postgres_missing_message());
    return std::unique_ptr<DatabaseConnection>(postgres_open(parameters));
}
