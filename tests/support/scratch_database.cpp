#include "support/scratch_database.h"

#include "db/database_type.h"
#include "db/sql_dialect.h"
#include "session/open_profile.h"
#include "support/test_home.h"
#include "support/test_servers.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

namespace {

QString run_process(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
    return {};
}

} // namespace

ScratchDatabase::ScratchDatabase(const QString &database_type) : database_type(database_type)
{
    if (database_type == SQLITE_TYPE) {
        if (!folder.isValid())
            setup_failure = QStringLiteral("no temporary folder: %1").arg(folder.errorString());
        file = QDir(folder.path()).filePath(QStringLiteral("case.db"));
        return;
    }
    setup_failure = read_test_server(database_type, server);
    if (!setup_failure.isEmpty())
        return;
    server.database = scratch_name(QStringLiteral("win"));
    setup_failure = admin(QStringLiteral("CREATE DATABASE %1").arg(server.database));
    created = setup_failure.isEmpty();
}

ScratchDatabase::~ScratchDatabase()
{
    if (!created)
        return;
    // FORCE ends connections a failed test may have left open, so the drop never waits.
    admin(database_type == POSTGRES_TYPE ? QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(server.database)
                                         : QStringLiteral("DROP DATABASE %1").arg(server.database));
}

// CREATE and DROP DATABASE go through the servers' command-line clients, so a test's own database
// never depends on the layer under test, and a drop works even while that layer misbehaves.
QString ScratchDatabase::admin(const QString &statement) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (database_type == POSTGRES_TYPE) {
        environment.insert(QStringLiteral("PGPASSWORD"), server.password);
        return run_process(QStringLiteral("psql"),
                           {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                            QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), server.host, QStringLiteral("-p"),
                            QString::number(server.port), QStringLiteral("-U"), server.user, QStringLiteral("-d"),
                            QStringLiteral("postgres"), QStringLiteral("-c"), statement},
                           environment);
    }
    environment.insert(QStringLiteral("MYSQL_PWD"), server.password);
    return run_process(QStringLiteral("mariadb"),
                       {QStringLiteral("--no-defaults"), QStringLiteral("--protocol=TCP"), QStringLiteral("-h"),
                        server.host, QStringLiteral("-P"), QString::number(server.port), QStringLiteral("-u"),
                        server.user, QStringLiteral("-e"), statement},
                       environment);
}

ConnectionProfile ScratchDatabase::profile(const QString &name) const
{
    if (database_type != SQLITE_TYPE)
        return test_server_profile(database_type, server, name);
    ConnectionProfile profile;
    profile.set_text("type", database_type);
    profile.set_text("name", name);
    profile.set_text("file", file);
    return profile;
}

ConnectionProfile ScratchDatabase::refused_profile(const QString &name) const
{
    ConnectionProfile refused = profile(name);
    if (database_type == SQLITE_TYPE)
        refused.set_text("file", QDir(folder.path()).filePath(QStringLiteral("missing-folder/case.db")));
    else
        refused.set_password(server.password + QStringLiteral("-wrong"));
    return refused;
}

QString ScratchDatabase::refused_message() const
{
    try {
        open_profile(refused_profile(QString()));
    } catch (const DatabaseError &error) {
        return error.message();
    }
    return {};
}

// Through the window's own road from a profile to a connection, so what a test seeds or checks
// reaches the very database the window opens.
std::unique_ptr<DatabaseConnection> ScratchDatabase::open() const
{
    return open_profile(profile(QString()));
}

QString ScratchDatabase::run(const QStringList &statements) const
{
    try {
        const auto connection = open();
        if (const QString failed = run_committed(*connection, statements); !failed.isEmpty())
            return failed;
        connection->close();
    } catch (const DatabaseError &error) {
        return QStringLiteral("could not open the %1 database: %2").arg(database_type, error.message());
    }
    return {};
}

std::vector<ResultRow> ScratchDatabase::rows(const QString &statement, QString *failure) const
{
    try {
        const auto connection = open();
        auto cursor = connection->cursor();
        cursor->execute(statement);
        std::vector<ResultRow> result = cursor->fetchall();
        cursor->close();
        connection->close();
        return result;
    } catch (const DatabaseError &error) {
        if (failure)
            *failure = QStringLiteral("%1 failed: %2").arg(statement, error.message());
        return {};
    }
}

QString ScratchDatabase::error_of(const QString &statement) const
{
    try {
        const auto connection = open();
        auto cursor = connection->cursor();
        cursor->execute(statement);
    } catch (const DatabaseError &error) {
        return error.message();
    }
    return {};
}

QString ScratchDatabase::catalogue_statement() const
{
    return SqlDialect::of(database_type)->table_list_statement();
}

QString ScratchDatabase::quoted(const QString &name) const
{
    return SqlDialect::of(database_type)->quoted_identifier(name);
}

void write_profiles(const TestHome &home, const QList<ConnectionProfile> &profiles)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ConnectionProfile &profile : profiles)
        array.push_back(profile.members());
    home.write_connections(QByteArray::fromStdString(array.dump(2)));
}

QList<QStringList> as_lists(const std::vector<ResultRow> &rows)
{
    return QList<QStringList>(rows.begin(), rows.end());
}
