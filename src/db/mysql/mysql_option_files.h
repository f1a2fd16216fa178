#pragma once

#include <mysql.h>

// The user's standard MariaDB/MySQL option files (/etc/my.cnf, /etc/mysql/my.cnf, ~/.my.cnf and
// the files they include; groups [client], [client-server], [client-mariadb] and [grellnor]) are
// where a user demands a verified server: ssl-ca, ssl-verify-server-cert and the other TLS keys.
// Only those keys are taken over into `handle`, so the profile's host, port, user, password and
// database, and the program's own settings, always win over whatever else the files say.
void take_tls_settings_from_option_files(MYSQL *handle);
