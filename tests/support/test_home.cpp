#include "test_home.h"

#include <QDir>
#include <QFile>

TestHome::TestHome() : previous_home(qgetenv("HOME"))
{
    qputenv("HOME", dir.path().toUtf8());
}

void TestHome::activate() const
{
    qputenv("HOME", dir.path().toUtf8());
}

TestHome::~TestHome()
{
    qputenv("HOME", previous_home);
}

QString TestHome::connections_file() const
{
    return QDir(dir.path()).filePath(QStringLiteral(".brantock_connections.json"));
}

void TestHome::write_connections(const QByteArray &content) const
{
    QFile file(connections_file());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

QByteArray TestHome::read_connections() const
{
    QFile file(connections_file());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sqlite_profiles_json(const QStringList &names)
{
    QByteArray json = "[";
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i)
            json += ",";
        json += R"({"type": "SQLite", "name": ")" + names[i].toUtf8() + R"(", "file": ""})";
    }
    return json + "]";
}
