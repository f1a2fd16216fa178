#include "support/test_servers.h"

#include "db/backends/database_backends.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>

#include <memory>

namespace {

QString variable_prefix(const QString &database_type)
{
    if (database_type == POSTGRES_TYPE)
        return QStringLiteral("GRELLNOR_PG_");
    if (database_type == MYSQL_TYPE)
        return QStringLiteral("GRELLNOR_MY_");
    return {};
}

QString control_name(const QString &database_type)
{
    return database_type == POSTGRES_TYPE ? QStringLiteral("pg") : QStringLiteral("my");
}

std::unique_ptr<DatabaseConnection> open_server(const QString &database_type, const ServerParameters &parameters)
{
    return database_type == POSTGRES_TYPE ? open_postgres(parameters) : open_mysql(parameters);
}

QString run_control(const QString &database_type, const QString &action)
{
    const QString directory = qEnvironmentVariable("GRELLNOR_SERVERS_DIR");
    if (directory.isEmpty())
        return QStringLiteral("GRELLNOR_SERVERS_DIR is not set: start the servers with "
                              "start_db_servers from scripts/services.sh");
    const QString script = QDir(directory).filePath(QStringLiteral("control.sh"));
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"), {script, control_name(database_type), action});
    if (!process.waitForFinished(120000))
        return QStringLiteral("%1 %2 did not finish: %3").arg(script, action, process.errorString());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 %2 failed: %3").arg(script, action, QString::fromLocal8Bit(process.readAll()));
    return {};
}

} // namespace

QString read_test_server(const QString &database_type, ServerParameters &parameters)
{
    const QString prefix = variable_prefix(database_type);
    if (prefix.isEmpty())
        return QStringLiteral("No test server for the database type \"%1\"").arg(database_type);
    const auto read = [&](const char *suffix, QString &value) {
        const QString name = prefix + QLatin1String(suffix);
        if (!qEnvironmentVariableIsSet(name.toLatin1().constData()))
            return name;
        value = qEnvironmentVariable(name.toLatin1().constData());
        return QString();
    };
    QString port_text;
    for (const auto &[suffix, target] : {std::pair<const char *, QString *>{"HOST", &parameters.host},
                                         {"PORT", &port_text},
                                         {"USER", &parameters.user},
                                         {"PASSWORD", &parameters.password},
                                         {"DATABASE", &parameters.database}}) {
        const QString missing = read(suffix, *target);
        if (!missing.isEmpty())
            return QStringLiteral("%1 is not set: start the test servers with start_db_servers from "
                                  "scripts/services.sh before running this test")
                .arg(missing);
    }
    bool ok = false;
    parameters.port = port_text.toInt(&ok);
    if (!ok || parameters.port < 1 || parameters.port > 65535)
        return QStringLiteral("%1PORT is not a port number: \"%2\"").arg(prefix, port_text);
    return {};
}

ConnectionProfile test_server_profile(const QString &database_type, const ServerParameters &parameters,
                                      const QString &name)
{
    ConnectionProfile profile;
    profile.set_text("type", database_type);
    profile.set_text("name", name);
    profile.set_text("host", parameters.host);
    profile.set_integer("port", parameters.port);
    profile.set_text("database", parameters.database);
    profile.set_text("username", parameters.user);
    profile.set_password(parameters.password);
    return profile;
}

QString run_admin_statements(const QString &database_type, const QStringList &statements)
{
    ServerParameters parameters;
    const QString failure = read_test_server(database_type, parameters);
    if (!failure.isEmpty())
        return failure;
    try {
        auto connection = open_server(database_type, parameters);
        if (const QString failed = run_committed(*connection, statements); !failed.isEmpty())
            return failed;
        connection->close();
    } catch (const DatabaseError &error) {
        return QStringLiteral("Could not connect to the %1 test server: %2").arg(database_type, error.message());
    }
    return {};
}

QString run_committed(DatabaseConnection &connection, const QStringList &statements)
{
    for (const QString &statement : statements) {
        try {
            auto cursor = connection.cursor();
            cursor->execute(statement);
            cursor->fetchall();
            connection.commit();
            cursor->close();
        } catch (const DatabaseError &error) {
            return QStringLiteral("%1 failed: %2").arg(statement, error.message());
        }
    }
    return {};
}

QString scratch_name(const QString &prefix)
{
    // The random part keeps a name apart from what an earlier, aborted run with the same process id
    // may have left behind.
    static const QString run = QString::number(QRandomGenerator::global()->generate() % 0x10000, 16);
    static QAtomicInt counter;
    return QStringLiteral("%1_%2_%3_%4")
        .arg(prefix.toLower())
        .arg(QCoreApplication::applicationPid())
        .arg(run)
        .arg(++counter);
}

QString stop_test_server(const QString &database_type)
{
    return run_control(database_type, QStringLiteral("stop"));
}

QString start_test_server(const QString &database_type)
{
    return run_control(database_type, QStringLiteral("start"));
}
