#pragma once

#include <QString>

#include <mysql.h>

// Keeps the password from going out readable on a connection that is not encrypted, whatever
// login method the server (or anyone in the path) asks for.
//
// Only methods that prove the password without sending it are allowed on a clear connection:
// mysql_native_password and client_ed25519, and caching_sha2_password while the server accepts
// its proof. Methods that hand over the password itself, as plain text (mysql_clear_password) or
// encrypted to a key the server sends unchecked (the full login of caching_sha2_password,
// sha256_password), run only over TLS; the clear-text one only where the option files allow it
// (enable-cleartext-plugin). The `dialog` method is never answered: it would ask its questions on
// the terminal. Every other method the server names is refused by the client library.
//
// One guard lives for one mysql_real_connect on one handle, on the thread that connects.
class MysqlLoginGuard
{
public:
    MysqlLoginGuard(MYSQL *handle, bool cleartext_allowed);
    ~MysqlLoginGuard();
    MysqlLoginGuard(const MysqlLoginGuard &) = delete;
    MysqlLoginGuard &operator=(const MysqlLoginGuard &) = delete;

    // Why the login was refused here rather than by the server; empty when it was not.
    const QString &refusal() const { return refused_because; }
    // The message of a failed connect: the refusal, or the library's own words.
    QString failure_message() const;

    // For the login methods themselves: the guard of the handle now connecting, or nullptr.
    static MysqlLoginGuard *of(MYSQL *mysql);
    bool allows_cleartext() const { return cleartext_allowed; }
    void refuse(const QString &reason) { refused_because = reason; }

private:
    MYSQL *handle;
    bool cleartext_allowed;
    QString refused_because;
    MysqlLoginGuard *outer;
};
