#include "dead_route.h"

#include <QTest>

namespace {

constexpr int SET_UP_MILLISECONDS = 30000;

} // namespace

DeadRoute::DeadRoute(const QStringList &targets)
{
    const QString path = QFINDTESTDATA("dead_route.sh");
    if (path.isEmpty()) {
        fault = QStringLiteral("dead_route.sh not found");
        return;
    }
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral("bash"), QStringList{path} + targets);
    if (!script.waitForStarted()) {
        fault = QStringLiteral("dead_route.sh did not start: ") + script.errorString();
        return;
    }
    QString line;
    while (line.isEmpty() && script.state() == QProcess::Running) {
        if (!script.canReadLine() && !script.waitForReadyRead(SET_UP_MILLISECONDS))
            break;
        if (script.canReadLine())
            line = QString::fromLocal8Bit(script.readLine()).trimmed();
    }
    if (line.isEmpty() && script.canReadLine())
        line = QString::fromLocal8Bit(script.readLine()).trimmed();
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (line.startsWith(QLatin1String("skip: "))) {
        skip = line.mid(6);
    } else if (words.size() >= 2 && words[0] == QLatin1String("ready")) {
        far_address = words[1];
        for (qsizetype i = 2; i < words.size(); ++i)
            ports.append(words[i].toInt());
    } else {
        fault = QStringLiteral("dead_route.sh: ") + (line.isEmpty() ? QStringLiteral("no answer") : line);
    }
}

DeadRoute::~DeadRoute()
{
    if (script.state() == QProcess::NotRunning)
        return;
    script.closeWriteChannel();
    if (!script.waitForFinished(SET_UP_MILLISECONDS)) {
        script.kill();
        script.waitForFinished();
    }
}

QString DeadRoute::cut()
{
    return command(QStringLiteral("cut"));
}

QString DeadRoute::mend()
{
    return command(QStringLiteral("mend"));
}

QString DeadRoute::cut_in(int seconds)
{
    return command(QStringLiteral("cut-in %1").arg(seconds));
}

QString DeadRoute::postgres_socket()
{
    // PostgreSQL offers no TLS on its Unix socket, so its road starts at its TCP port.
    return QStringLiteral("tcp:%1:%2")
        .arg(qEnvironmentVariable("GRELLNOR_PG_HOST"), qEnvironmentVariable("GRELLNOR_PG_PORT"));
}

QString DeadRoute::mysql_socket()
{
    return qEnvironmentVariable("GRELLNOR_MY_SOCKET");
}

QString DeadRoute::command(const QString &line)
{
    if (script.state() != QProcess::Running || far_address.isEmpty())
        return QStringLiteral("the road is not there");
    script.write((line + u'\n').toLocal8Bit());
    if (!script.waitForBytesWritten(SET_UP_MILLISECONDS))
        return QStringLiteral("dead_route.sh took no command");
    while (!script.canReadLine()) {
        if (!script.waitForReadyRead(SET_UP_MILLISECONDS))
            return QStringLiteral("dead_route.sh did not answer %1").arg(line);
    }
    const QString answer = QString::fromLocal8Bit(script.readLine()).trimmed();
    return answer == QLatin1String("ok") ? QString() : QStringLiteral("%1: %2").arg(line, answer);
}
