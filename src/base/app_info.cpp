#include "base/app_info.h"

#include <QCoreApplication>
#include <QFileInfo>

QString program_directory()
{
    // Works before (and without) a QCoreApplication, unlike applicationDirPath().
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}
