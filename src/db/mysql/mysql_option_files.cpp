#include "db/mysql/mysql_option_files.h"

#include "db/mysql/mysql_handles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <cstdlib>
#include <optional>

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
    mysql_real_connect(scratch.get(), "255.255.255.255", "", "", nullptr, 1, "/nonexistent", CLIENT_REMEMBER_OPTIONS);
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

// The client library reads every key it knows and ignores the others, this one among them; so
// the files are read here once more, the way the library reads them, for this key alone.
class CleartextSwitchReader
{
public:
    std::optional<bool> found;

    void read_file(const QString &path, int depth)
    {
        // The library stops following includes at the same depth.
        if (depth >= 64)
            return;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        bool in_our_group = false;
        // Option files are small; a runaway one is not read past a sensible size.
        const QList<QByteArray> lines = file.read(qint64{4} * 1024 * 1024).split('\n');
        for (const QByteArray &raw : lines)
            read_line(raw.trimmed(), depth, in_our_group);
    }

    void read_directory(const QString &folder, int depth)
    {
        const QDir dir(folder);
        for (const QString &name : dir.entryList({QStringLiteral("*.cnf")}, QDir::Files | QDir::Readable, QDir::Name))
            read_file(dir.filePath(name), depth);
    }

private:
    void read_line(const QByteArray &line, int depth, bool &in_our_group)
    {
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            return;
        if (line.startsWith("!include ") || line.startsWith("!includedir ")) {
            const qsizetype gap = line.indexOf(' ');
            const QString target = QFile::decodeName(line.mid(gap + 1).trimmed());
            if (line.startsWith("!includedir "))
                read_directory(target, depth + 1);
            else
                read_file(target, depth + 1);
            return;
        }
        if (line.startsWith('[')) {
            const qsizetype end = line.indexOf(']');
            const QByteArray group = line.mid(1, end < 0 ? -1 : end - 1).trimmed();
            in_our_group
                = group == "client" || group == "client-server" || group == "client-mariadb" || group == OPTION_GROUP;
            return;
        }
        if (!in_our_group)
            return;
        const qsizetype equals = line.indexOf('=');
        QByteArray key = (equals < 0 ? line : line.left(equals)).trimmed();
        key.replace('_', '-');
        if (key != "enable-cleartext-plugin")
            return;
        if (equals < 0) {
            found = true;
            return;
        }
        QByteArray value = line.mid(equals + 1).trimmed().toLower();
        if (value.size() >= 2 && (value.startsWith('\'') || value.startsWith('"')))
            value = value.mid(1, value.size() - 2);
        found = value == "1" || value == "on" || value == "true" || value == "yes";
    }
};

} // namespace

bool cleartext_plugin_enabled_in_option_files()
{
    CleartextSwitchReader reader;
    for (const char *folder : {"/etc", "/etc/mysql"})
        reader.read_file(QDir(QString::fromLatin1(folder)).filePath(QStringLiteral("my.cnf")), 0);
    const char *home_setting = std::getenv("MARIADB_HOME");
    if (!home_setting)
        home_setting = std::getenv("MYSQL_HOME");
    if (home_setting)
        reader.read_file(QDir(QFile::decodeName(home_setting)).filePath(QStringLiteral("my.cnf")), 0);
    if (const char *home = std::getenv("HOME"))
        reader.read_file(QDir(QFile::decodeName(home)).filePath(QStringLiteral(".my.cnf")), 0);
    return reader.found.value_or(false);
}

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
