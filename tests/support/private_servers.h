#pragma once

#include "db/database_connection.h"

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A PostgreSQL and a MariaDB server of a test's own (scripts/services.sh in a folder of its own),
// for tests that stop a server under an open connection or need servers set up otherwise than the
// shared ones. Both are stopped and removed with the object.
class PrivateServers
{
public:
    enum class Tls {
        Offered,
        None
    };

    PrivateServers() = default;
    ~PrivateServers();
    PrivateServers(const PrivateServers &) = delete;
    PrivateServers &operator=(const PrivateServers &) = delete;

    // Returns an empty text once both run, otherwise why not.
    QString start(Tls tls = Tls::Offered);
    ServerParameters parameters(const QString &type) const;
    // Stops the server of `type` in place; returns an empty text on success.
    QString stop(const QString &type) const;

private:
    QString run(const QString &command, QString *output = nullptr, bool clear = false) const;

    QString script;
    std::unique_ptr<QTemporaryDir> folder;
    QMap<QString, QString> variables;
    bool started = false;
};
