#include "private_servers.h"

#include "profiles/connection_profile.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

QString PrivateServers::start(Tls tls)
{
    script = QFINDTESTDATA("../../scripts/services.sh");
    if (script.isEmpty())
        return QStringLiteral("scripts/services.sh not found");
    // The servers' socket paths must stay short, so the folder lies directly in /tmp.
    folder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/grellnor-private-XXXXXX"));
    if (!folder->isValid())
        return folder->errorString();
    QString output;
    QString failure;
    // A port found free can be taken by another server starting on this machine before ours
    // binds it; a failed start cleans up after itself, so it can simply be tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        failure = run(QStringLiteral("source \"$0\" && start_db_servers \"$1\" && env"), &output, tls == Tls::None);
        if (failure.isEmpty())
            break;
    }
    if (!failure.isEmpty())
        return failure;
    started = true;
    for (const QString &line : output.split(u'\n')) {
        const qsizetype equals = line.indexOf(u'=');
        if (line.startsWith(QLatin1String("GRELLNOR_")) && equals > 0)
            variables.insert(line.left(equals), line.mid(equals + 1));
    }
    return {};
}

PrivateServers::~PrivateServers()
{
    if (started)
        run(QStringLiteral("source \"$0\" && stop_db_servers \"$1\""));
}

ServerParameters PrivateServers::parameters(const QString &type) const
{
    const QString prefix = type == POSTGRES_TYPE ? QStringLiteral("GRELLNOR_PG_") : QStringLiteral("GRELLNOR_MY_");
    ServerParameters result;
    result.host = variables.value(prefix + "HOST");
    result.port = variables.value(prefix + "PORT").toInt();
    result.user = variables.value(prefix + "USER");
    result.password = variables.value(prefix + "PASSWORD");
    result.database = variables.value(prefix + "DATABASE");
    return result;
}

QString PrivateServers::stop(const QString &type) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"),
                  {QDir(folder->path()).filePath(QStringLiteral("control.sh")),
                   type == POSTGRES_TYPE ? QStringLiteral("pg") : QStringLiteral("my"), QStringLiteral("stop")});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return QStringLiteral("stopping the %1 server failed: %2").arg(type, QString::fromLocal8Bit(process.readAll()));
    return {};
}

QString PrivateServers::run(const QString &command, QString *output, bool clear) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GRELLNOR_SERVERS_CLEAR"), clear ? QStringLiteral("1") : QStringLiteral("0"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("bash"), {QStringLiteral("-c"), command, script, folder->path()});
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(command, QString::fromLocal8Bit(process.readAllStandardError()));
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return {};
}
