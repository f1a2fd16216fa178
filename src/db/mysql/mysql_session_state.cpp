#include "db/mysql/mysql_session_state.h"

#include <mysql.h>
#include <mysqld_error.h>

#include <cstring>

#include <sys/socket.h>

namespace {

// The client library's error numbers, its own (CR_...) and MariaDB Connector/C's further ones.
constexpr unsigned int FIRST_CLIENT_ERROR = 2000;
constexpr unsigned int LAST_CLIENT_ERROR = 2999;
constexpr unsigned int FIRST_CONNECTOR_ERROR = 5000;
constexpr unsigned int LAST_CONNECTOR_ERROR = 5999;

unsigned int server_status(MYSQL *handle)
{
    unsigned int status = 0;
    return mariadb_get_infov(handle, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0 ? status : 0;
}

} // namespace

bool in_transaction(MYSQL *handle)
{
    return (server_status(handle) & SERVER_STATUS_IN_TRANS) != 0;
}

// A server that does not answer leaves the usual rule: a backslash escapes.
bool backslash_escapes(MYSQL *handle)
{
    unsigned int status = 0;
    return mariadb_get_infov(handle, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0
        || (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
}

bool autocommit_on(MYSQL *handle)
{
    return (server_status(handle) & SERVER_STATUS_AUTOCOMMIT) != 0;
}

bool commit_transaction(MYSQL *handle, MysqlSessionState &state)
{
    const bool failed
        = state.autocommit_off_by_program ? mysql_query(handle, "SET autocommit = 1") != 0 : mysql_commit(handle) != 0;
    if (failed)
        return false;
    state.autocommit_off_by_program = false;
    note_tracked_state(handle, state);
    return true;
}

void restore_autocommit(MYSQL *handle, MysqlSessionState &state)
{
    if (state.autocommit_off_by_program && !in_transaction(handle) && mysql_query(handle, "SET autocommit = 1") == 0)
        state.autocommit_off_by_program = false;
}

// The library keeps the last tracked values and hands them out again for answers that reported
// nothing, so only an answer flagged as changed is read. The state is eight letters: position 3
// stands for a write to a non-transactional table, 4 for a transactional write.
void note_tracked_state(MYSQL *handle, MysqlSessionState &state)
{
    if ((server_status(handle) & SERVER_SESSION_STATE_CHANGED) == 0)
        return;
    const char *data = nullptr;
    size_t length = 0;
    if (mysql_session_track_get_first(handle, SESSION_TRACK_TRANSACTION_CHARACTERISTICS, &data, &length) == 0)
        state.in_xa = length >= 3 && std::memcmp(data, "XA ", 3) == 0;
    if (mysql_session_track_get_first(handle, SESSION_TRACK_TRANSACTION_STATE, &data, &length) == 0 && length >= 5) {
        state.transaction_wrote = data[3] == 'w' || data[4] == 'W';
    }
}

bool is_connection_failure(MYSQL *handle)
{
    const unsigned int number = mysql_errno(handle);
    if (number == 0)
        return false;
    // The library closed the connection itself.
    if (mysql_get_socket(handle) == MARIADB_INVALID_SOCKET)
        return true;
    const char *state = mysql_sqlstate(handle);
    const bool library_made = ((number >= FIRST_CLIENT_ERROR && number <= LAST_CLIENT_ERROR)
                               || (number >= FIRST_CONNECTOR_ERROR && number <= LAST_CONNECTOR_ERROR))
        && (std::strcmp(state, "HY000") == 0 || std::strcmp(state, "00000") == 0);
    const bool network
        = ((number >= ER_NET_PACKET_TOO_LARGE && number <= ER_NET_WRITE_INTERRUPTED) || number == ER_SERVER_SHUTDOWN)
        && std::strcmp(state, "08S01") == 0;
    return library_made || network || (number == ER_CONNECTION_KILLED && std::strcmp(state, "70100") == 0);
}

void abandon_connection(MysqlConnectionHandle &connection, MysqlSessionState &state)
{
    state.lost = true;
    if (!connection)
        return;
    const my_socket socket = mysql_get_socket(connection.get());
    if (socket != MARIADB_INVALID_SOCKET)
        shutdown(static_cast<int>(socket), SHUT_RDWR);
    connection.reset();
}
