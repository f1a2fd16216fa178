#include "db/mysql/mysql_login_guard.h"

#include "db/mysql/mysql_message.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cstring>
#include <mutex>

#include <errmsg.h>
#include <mysql/plugin_auth.h>

namespace {

// The library's authentication plugin interface. Its header (mysql/client_plugin.h) cannot be
// included on Debian 12, whose libmariadb-dev lacks a header it needs (ma_compress.h); the
// declaration below is the same, field for field.
constexpr int AUTHENTICATION_PLUGIN = 2;
constexpr unsigned int AUTHENTICATION_PLUGIN_INTERFACE_VERSION = 0x0100;

struct AuthenticationPlugin
{
    MYSQL_CLIENT_PLUGIN_HEADER
    int (*authenticate_user)(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql);
};

thread_local MysqlLoginGuard *active_guard = nullptr;

// caching_sha2_password's one-byte answers after the proof.
constexpr unsigned char FAST_LOGIN_DONE = 3;
constexpr unsigned char FULL_LOGIN_NEEDED = 4;

// TLS is already up, or is certain to be started before the first byte of the login goes out:
// the library encrypts whenever it asked for TLS and the server offers it, or fails.
bool encrypted(MYSQL *mysql)
{
    return mysql_get_ssl_cipher(mysql) != nullptr
        || (mysql->options.use_ssl && (mysql->server_capabilities & CLIENT_SSL));
}

int refuse(MYSQL *mysql, const QString &reason)
{
    if (MysqlLoginGuard *guard = MysqlLoginGuard::of(mysql))
        guard->refuse(reason);
    return CR_ERROR;
}

// The server's challenge, the same for every method: 20 bytes and a terminating zero.
bool read_challenge(MYSQL_PLUGIN_VIO *vio, QByteArray &challenge)
{
    unsigned char *packet = nullptr;
    const int length = vio->read_packet(vio, &packet);
    if (length != SCRAMBLE_LENGTH + 1)
        return false;
    challenge = QByteArray(reinterpret_cast<const char *>(packet), SCRAMBLE_LENGTH);
    return true;
}

int send_password_itself(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql)
{
    const char *password = mysql->passwd ? mysql->passwd : "";
    const auto *bytes = reinterpret_cast<const unsigned char *>(password);
    return vio->write_packet(vio, bytes, int(std::strlen(password) + 1)) ? CR_ERROR : CR_OK;
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

int clear_password_login(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql)
{
    const MysqlLoginGuard *guard = MysqlLoginGuard::of(mysql);
    if (!guard || !guard->allows_cleartext())
        return refuse(
            mysql,
            QStringLiteral("The server asked for the password as plain text (mysql_clear_password); Grellnor sends it "
                           "that way only where the option files allow it (enable-cleartext-plugin) and the connection "
                           "is encrypted."));
    if (!encrypted(mysql))
        return refuse(mysql,
                      QStringLiteral(
                          "The server asked for the password as plain text (mysql_clear_password) on a connection that "
                          "is not encrypted; Grellnor did not send it."));
    return send_password_itself(vio, mysql);
}

int dialog_login(MYSQL_PLUGIN_VIO *, MYSQL *mysql)
{
    return refuse(mysql,
                  QStringLiteral(
                      "The server asked for a login dialog (dialog), which Grellnor does not answer. A PAM login works "
                      "with the server's clear-text method over an encrypted connection (enable-cleartext-plugin)."));
}

QString full_login_refusal(const char *method)
{
    return QStringLiteral("The server asked for the password itself (%1) on a connection that is not "
                          "encrypted; Grellnor did not send it. Use an encrypted connection.")
        .arg(QLatin1String(method));
}

// The proof of the password that caching_sha2_password's fast login takes:
// SHA256(password) XOR SHA256(SHA256(SHA256(password)) + challenge). The server expects the proof
// first on every connection, TLS or not; only when it answers that it needs the full login (its
// cache does not know the account yet) does the password itself follow, over TLS alone.
int caching_sha2_login(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql)
{
    QByteArray challenge;
    if (!read_challenge(vio, challenge))
        return CR_SERVER_HANDSHAKE_ERR;
    const QByteArray password(mysql->passwd ? mysql->passwd : "");
    if (password.isEmpty())
        return vio->write_packet(vio, nullptr, 0) ? CR_ERROR : CR_OK;
    const QByteArray once = sha256(password);
    const QByteArray mask = sha256(sha256(once) + challenge);
    QByteArray proof(once.size(), '\0');
    for (qsizetype i = 0; i < proof.size(); ++i)
        proof[i] = char(once[i] ^ mask[i]);
    if (vio->write_packet(vio, reinterpret_cast<const unsigned char *>(proof.constData()), int(proof.size())))
        return CR_ERROR;
    unsigned char *answer = nullptr;
    const int length = vio->read_packet(vio, &answer);
    if (length == 1 && answer[0] == FAST_LOGIN_DONE)
        return CR_OK;
    if (length == 1 && answer[0] == FULL_LOGIN_NEEDED) {
        if (encrypted(mysql))
            return send_password_itself(vio, mysql);
        return refuse(mysql, full_login_refusal("caching_sha2_password"));
    }
    return CR_ERROR;
}

int sha256_login(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql)
{
    QByteArray challenge;
    if (!read_challenge(vio, challenge))
        return CR_SERVER_HANDSHAKE_ERR;
    if (encrypted(mysql))
        return send_password_itself(vio, mysql);
    if (!mysql->passwd || !mysql->passwd[0])
        return vio->write_packet(vio, reinterpret_cast<const unsigned char *>(""), 1) ? CR_ERROR : CR_OK;
    return refuse(mysql, full_login_refusal("sha256_password"));
}

AuthenticationPlugin method(const char *name, int (*login)(MYSQL_PLUGIN_VIO *, MYSQL *))
{
    AuthenticationPlugin plugin{};
    plugin.type = AUTHENTICATION_PLUGIN;
    plugin.interface_version = AUTHENTICATION_PLUGIN_INTERFACE_VERSION;
    plugin.name = name;
    plugin.author = "Grellnor";
    plugin.desc = "login method that never sends the password readable";
    plugin.version[0] = 1;
    plugin.license = "GPL";
    plugin.authenticate_user = login;
    return plugin;
}

// These stand in for the library's own methods of the same names, which are loaded from its
// plugin folder only when first asked for: registered first, they are what the library finds.
AuthenticationPlugin GUARDED_METHODS[] = {
    method("mysql_clear_password", clear_password_login),
    method("dialog", dialog_login),
    method("caching_sha2_password", caching_sha2_login),
    method("sha256_password", sha256_login),
};

// The methods the library may use: its own two that never send the password, and those of ours
// it took. A method whose name we could not claim (the library had loaded its own already) is
// left out, so it is refused rather than run unguarded.
const QByteArray &allowed_methods(MYSQL *handle)
{
    static QByteArray allowed;
    static std::once_flag registered;
    std::call_once(registered, [handle] {
        allowed = "mysql_native_password,client_ed25519";
        for (AuthenticationPlugin &plugin : GUARDED_METHODS)
            if (mysql_client_register_plugin(handle, reinterpret_cast<st_mysql_client_plugin *>(&plugin)))
                allowed += QByteArray(",") + plugin.name;
    });
    return allowed;
}

} // namespace

MysqlLoginGuard::MysqlLoginGuard(MYSQL *handle, bool cleartext_allowed)
    : handle(handle), cleartext_allowed(cleartext_allowed), outer(active_guard)
{
    mysql_optionsv(handle, MARIADB_OPT_RESTRICTED_AUTH, allowed_methods(handle).constData());
    active_guard = this;
}

MysqlLoginGuard::~MysqlLoginGuard()
{
    active_guard = outer;
}

QString MysqlLoginGuard::failure_message() const
{
    if (!refused_because.isEmpty())
        return refused_because;
    // The library's own words for a method outside the allowed list do not name the method.
    if (mysql_errno(handle) == CR_PLUGIN_NOT_ALLOWED)
        return QStringLiteral("The server asked to log in with a method that Grellnor does not use. Grellnor answers "
                              "mysql_native_password, client_ed25519, caching_sha2_password and sha256_password, and "
                              "mysql_clear_password over an encrypted connection where the option files allow it.");
    return mysql_message(handle);
}

MysqlLoginGuard *MysqlLoginGuard::of(MYSQL *mysql)
{
    for (MysqlLoginGuard *guard = active_guard; guard; guard = guard->outer)
        if (guard->handle == mysql)
            return guard;
    return nullptr;
}
