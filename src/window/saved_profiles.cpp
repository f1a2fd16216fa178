#include "window/brantock_window.h"

#include "profiles/connections_file.h"

#include <QDir>
#include <QMessageBox>

#include <algorithm>

QString BrantockWindow::connections_path()
{
    return QDir(QDir::homePath()).filePath(QStringLiteral(".brantock_connections.json"));
}

QList<ConnectionProfile> BrantockWindow::load_connections()
{
    ConnectionsFile::Loaded loaded = ConnectionsFile::load(connections_path());
    unreadable_file_pending = loaded.unreadable;
    stale_entries_protected = loaded.unreadable;
    // Passwords are settled lazily (profile_with_password), so start-up never waits on the keyring.
    return loaded.profiles;
}

ConnectionProfile &BrantockWindow::profile_with_password(int index)
{
    ConnectionProfile &profile = connections[index];
    if (profile.is_server() && !profile.has_password()) {
        const std::optional<QString> stored = credential_store.lookup(profile);
        profile.set_password(stored.value_or(QString()));
        warn_if_credentials_unavailable();
    }
    return profile;
}

void BrantockWindow::warn_if_credentials_unavailable()
{
    // A store that cannot be reached matters only once there is a password to keep.
    const bool passwords_at_stake = std::any_of(connections.cbegin(), connections.cend(),
                                                [](const ConnectionProfile &profile) { return profile.is_server(); });
    if (!passwords_at_stake || !credential_store.take_unreported_failure())
        return;
    QMessageBox::warning(this, QStringLiteral("Passwords Not Stored"),
                         QStringLiteral("Passwords cannot be stored in the desktop's Secret Service:\n%1\n\n"
                                        "Passwords entered now are kept only until Grellnor closes; "
                                        "they are never written to a file.")
                             .arg(credential_store.failure_message()));
}

void BrantockWindow::save_connections()
{
    const QString path = connections_path();
    const QByteArray content = ConnectionsFile::serialise(connections);
    if (unreadable_file_pending) {
        // The new list is on disk before the user is told about the old file: a crash while
        // the box is open must not cost the profile just made.
        const ConnectionsFile::SetAside aside = ConnectionsFile::write_setting_aside(path, content);
        if (aside.error) {
            // Rather no save than overwriting a file the user may still want.
            QMessageBox::warning(this, QStringLiteral("Error"),
                                 QStringLiteral("Failed to save connections:\n%1").arg(*aside.error));
            return;
        }
        unreadable_file_pending = false;
        QMessageBox::warning(this, QStringLiteral("Connections File Kept"),
                             QStringLiteral("The connections file could not be read when Grellnor started, "
                                            "so it was kept under another name:\n%1")
                                 .arg(aside.new_path));
    } else if (const auto error = ConnectionsFile::write(path, content)) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Failed to save connections:\n%1").arg(*error));
    }
    credential_store.sync(connections, !stale_entries_protected);
    warn_if_credentials_unavailable();
}
