#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

// A file in a folder of the harness's own, memory-backed where the machine has /dev/shm: the
// harnesses that write write one file per input.
inline QString scratch_file(const QString &name)
{
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                    ? QStringLiteral("/dev/shm/grellnor-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/grellnor-fuzz-XXXXXX"));
    return QDir(folder.path()).filePath(name);
}
