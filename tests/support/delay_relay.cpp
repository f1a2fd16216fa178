#include "support/delay_relay.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>

DelayRelay::DelayRelay(const QString &target_host, int target_port, int delay_ms)
    : log_path(folder.filePath(QStringLiteral("chunks.log")))
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("python3"),
                  {QStringLiteral(GRELLNOR_TEST_TOOLS "/delay_relay.py"), target_host, QString::number(target_port),
                   QString::number(delay_ms), log_path});
    // The relay prints its port as soon as it listens; a relay that never starts fails here.
    if (!process.waitForStarted(30000) || !process.waitForReadyRead(30000)) {
        start_failure = QStringLiteral("the relay did not start: ") + process.errorString();
        return;
    }
    while (!process.canReadLine() && process.waitForReadyRead(30000)) {
    }
    bool ok = false;
    listen_port = process.readLine().trimmed().toInt(&ok);
    if (!ok)
        start_failure = QStringLiteral("the relay printed no port");
}

DelayRelay::~DelayRelay()
{
    process.kill();
    process.waitForFinished(10000);
}

void DelayRelay::mark()
{
    QFile log(log_path);
    log_offset = log.open(QIODevice::ReadOnly) ? log.size() : 0;
}

int DelayRelay::round_trips() const
{
    QFile log(log_path);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(log_offset))
        return -1;
    int trips = 0;
    QByteArray previous;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QByteArray direction = line.left(3);
        if (direction == "s2c" && previous == "c2s")
            ++trips;
        if (!direction.isEmpty())
            previous = direction;
    }
    return trips;
}
