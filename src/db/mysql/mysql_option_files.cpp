#include "db/mysql/mysql_option_files.h"

#include "db/mysql/mysql_handles.h"

namespace {

constexpr char OPTION_GROUP[] = "grellnor";

// The library reads its option files only inside mysql_real_connect, and lets them override every
// setting made before. So they are read into a scratch handle whose connect cannot reach anything:
// an unknown protocol ends it right after the files are read, and should a file name a protocol
// of its own, the broadcast address makes the connect fail at once without sending a packet.
MysqlConnectionHandle read_option_files()
{
    MysqlConnectionHandle scratch(mysql_init(nullptr));
    if (!scratch)
        return scratch;
    mysql_options(scratch.get(), MYSQL_READ_DEFAULT_GROUP, OPTION_GROUP);
    const unsigned int protocol = MYSQL_PROTOCOL_MEMORY;
    mysql_options(scratch.get(), MYSQL_OPT_PROTOCOL, &protocol);
    const unsigned int connect_seconds = 1;
    mysql_options(scratch.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_seconds);
    mysql_real_connect(scratch.get(), "255.255.255.255", "", "", nullptr, 1, "/nonexistent",
                       CLIENT_REMEMBER_OPTIONS);
    return scratch;
}

void copy_text(MYSQL *from, MYSQL *to, mysql_option option)
{
    const char *value = nullptr;
    if (mysql_get_optionv(from, option, &value) == 0 && value && *value)
        mysql_optionsv(to, option, value);
}

void copy_flag(MYSQL *from, MYSQL *to, mysql_option option)
{
    my_bool value = 0;
    if (mysql_get_optionv(from, option, &value) == 0 && value)
        mysql_optionsv(to, option, &value);
}

} // namespace

void take_tls_settings_from_option_files(MYSQL *handle)
{
    const MysqlConnectionHandle files = read_option_files();
    if (!files)
        return;
    for (const mysql_option option :
         {MYSQL_OPT_SSL_KEY, MYSQL_OPT_SSL_CERT, MYSQL_OPT_SSL_CA, MYSQL_OPT_SSL_CAPATH, MYSQL_OPT_SSL_CIPHER,
          MYSQL_OPT_SSL_CRL, MYSQL_OPT_SSL_CRLPATH, MARIADB_OPT_TLS_PASSPHRASE, MARIADB_OPT_TLS_VERSION,
          MARIADB_OPT_TLS_PEER_FP, MARIADB_OPT_TLS_PEER_FP_LIST})
        copy_text(files.get(), handle, option);
    copy_flag(files.get(), handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT);
}
