#include "ui/brantock_window.h"

#include "base/utf8_text.h"
#include "profiles/connections_file.h"

#include <QDir>
#include <QMessageBox>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

// The account's home folder. QDir::homePath falls back to "/" when HOME is unset or empty; the
// shell takes the home from the user database then, and so do we.
QString home_folder()
{
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return utf8_text(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd *found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && *found->pw_dir)
        return utf8_text(found->pw_dir);
    return QDir::rootPath();
}

} // namespace

QString BrantockWindow::connections_path()
{
    return QDir(home_folder()).filePath(QStringLiteral(".brantock_connections.json"));
}

QList<ConnectionProfile> BrantockWindow::load_connections()
{
    ConnectionsFile::Loaded loaded = ConnectionsFile::load(connections_path());
    unreadable_file_pending = loaded.unreadable;
    on_disk = loaded.profiles;
    // Passwords are settled lazily (profile_with_password), so start-up never waits on the keyring.
    return loaded.profiles;
}

ConnectionProfile &BrantockWindow::profile_with_password(int index)
{
    ConnectionProfile &profile = connections[index];
    if (profile.is_server() && !profile.has_password()) {
        // A password that could not be read stays unknown, so nothing stores it as empty.
        const CredentialStore::Stored stored = credential_store.lookup(connections, index);
        if (stored.presence != CredentialStore::Presence::Unknown)
            profile.set_stored_password(stored.password);
        warn_if_credentials_unavailable();
    }
    return profile;
}

void BrantockWindow::settle_passwords(const ConnectionProfile &like)
{
    if (!like.is_server())
        return;
    const PasswordEntryKeys::Attributes identity = PasswordEntryKeys::identity(like);
    for (qsizetype i = 0; i < connections.size(); ++i)
        if (connections[i].is_server() && PasswordEntryKeys::identity(connections[i]) == identity)
            profile_with_password(static_cast<int>(i));
}

void BrantockWindow::warn_if_credentials_unavailable()
{
    // A store that cannot be reached matters only once there is a password to keep.
    const bool passwords_at_stake = std::any_of(connections.cbegin(), connections.cend(),
                                                [](const ConnectionProfile &profile) { return profile.is_server(); });
    if (!passwords_at_stake || !credential_store.take_unreported_failure())
        return;
    QMessageBox::warning(
        this, QStringLiteral("Passwords Not Stored"),
        QStringLiteral("Passwords cannot be stored in the desktop's Secret Service, the keyring that keeps them "
                       "between runs.\n\n"
                       "To keep them: unlock the default keyring, or create one (in GNOME's \"Passwords and Keys\", "
                       "a keyring named \"Login\" set as the default); if no keyring program runs, install a "
                       "Secret Service provider such as GNOME Keyring or KWallet. Then start Grellnor again.\n\n"
                       "The system reported:\n%1\n\n"
                       "Passwords entered now are kept only until Grellnor closes; they are never written to a file.")
            .arg(credential_store.failure_message()));
}

void BrantockWindow::save_connections()
{
    const QString path = connections_path();
    // What the new list needs goes into the keyring before the file names it; what only the old
    // list needed goes once the file no longer does. A failed save leaves both usable.
    credential_store.prepare(on_disk, connections);
    const auto file_saved = [this] {
        credential_store.finish(connections);
        on_disk = connections;
    };
    const QByteArray content = ConnectionsFile::serialise(connections);
    if (unreadable_file_pending) {
        // The new list is on disk before the user is told about the old file: a crash while
        // the box is open must not cost the profile just made.
        const ConnectionsFile::SetAside aside = ConnectionsFile::write_setting_aside(path, content);
        if (aside.error) {
            // Rather no save than overwriting a file the user may still want.
            QMessageBox::warning(this, QStringLiteral("Error"),
                                 QStringLiteral("Failed to save connections:\n%1").arg(*aside.error));
        } else {
            unreadable_file_pending = false;
            file_saved();
            QMessageBox::warning(this, QStringLiteral("Connections File Kept"),
                                 QStringLiteral("The connections file could not be read when Grellnor started, "
                                                "so it was kept under another name:\n%1")
                                     .arg(aside.new_path));
        }
    } else if (const auto error = ConnectionsFile::write(path, content)) {
        QMessageBox::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to save connections:\n%1").arg(*error));
    } else {
        file_saved();
    }
    warn_if_credentials_unavailable();
}
