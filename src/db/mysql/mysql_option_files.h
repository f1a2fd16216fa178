#pragma once

#include <mysql.h>

// The user's standard MariaDB/MySQL option files (/etc/my.cnf, /etc/mysql/my.cnf, ~/.my.cnf and
// the files they include; groups [client], [client-server], [client-mariadb] and [grellnor]) are
// where a user demands a verified server: ssl-ca, ssl-verify-server-cert and the other TLS keys.
// Only those keys are taken over into `handle`, so the profile's host, port, user, password and
// database, and the program's own settings, always win over whatever else the files say.
void take_tls_settings_from_option_files(MYSQL *handle);

// Whether the option files (the same files and groups) allow the clear-text login plugin, which
// PAM and LDAP logins need: `enable-cleartext-plugin` (or `enable_cleartext_plugin`), bare or with
// a true value (1, ON, TRUE, YES); the last mention wins, as for every option. Even then the
// password goes out only on an encrypted connection.
bool cleartext_plugin_enabled_in_option_files();
