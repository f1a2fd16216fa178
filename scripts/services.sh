# shellcheck shell=bash
# Private database servers for the test run: a PostgreSQL 15 and a MariaDB 10.11 of our own, in a
# folder of our own, on ports of our own on 127.0.0.1, so tests never touch a server the machine
# already runs. Meant to be sourced:
#
#   source scripts/services.sh
#   start_db_servers DIR   # starts both, exports GRELLNOR_PG_* and GRELLNOR_MY_* (HOST PORT USER
#                          # PASSWORD DATABASE) and GRELLNOR_SERVERS_DIR
#   stop_db_servers DIR    # stops both and removes what start made; safe to repeat, also after a
#                          # start that failed half-way
#
# DIR/control.sh {pg|my} {stop|start} stops or restarts one server in place, for tests of what a
# connection does when its server goes away.
#
# Both servers offer TLS with a self-signed certificate made for the run (DIR/tls/server.crt,
# exported as GRELLNOR_TLS_CERT), as servers that users reach over a network do. With
# GRELLNOR_SERVERS_CLEAR=1 in the environment of start_db_servers they offer none, for tests of
# the clear fallback. The PostgreSQL and MariaDB sockets are exported as GRELLNOR_PG_SOCKET_DIR
# and GRELLNOR_MY_SOCKET, for tests that reach the servers by another road.
#
# Works as root (PostgreSQL then runs as the postgres user, which must own its data folder) and
# as a normal user.

_GRELLNOR_SERVICES_SCRIPT="$(readlink -f "${BASH_SOURCE[0]}")"
_GRELLNOR_PG_BIN=/usr/lib/postgresql/15/bin
_GRELLNOR_DB_USER=grellnor
_GRELLNOR_DB_NAME=grellnor_test

_grellnor_log() { echo "services.sh: $*" >&2; }

_grellnor_is_root() { [ "$(id -u)" -eq 0 ]; }

# PostgreSQL refuses to run as root, so as root its commands run as the postgres user.
_grellnor_as_pg_user() {
    if _grellnor_is_root; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

_grellnor_my_user() {
    if _grellnor_is_root; then echo root; else id -un; fi
}

_grellnor_port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The first port from $1 on that nothing listens on and that is not $2.
_grellnor_free_port() {
    local port=$1 last=$(($1 + 200))
    while [ "$port" -le "$last" ]; do
        if [ "$port" != "${2:-}" ] && ! _grellnor_port_in_use "$port"; then
            echo "$port"
            return 0
        fi
        port=$((port + 1))
    done
    _grellnor_log "no free port between $1 and $last"
    return 1
}

_grellnor_new_password() { head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n'; }

# --- PostgreSQL ---------------------------------------------------------------------------------

_grellnor_pg_start() {
    local dir=$1 port tls=""
    port=$(cat "$dir/pg/port") || return 1
    if [ -f "$dir/pg/tls/server.key" ]; then
        tls="-c ssl=on -c ssl_cert_file=$dir/pg/tls/server.crt -c ssl_key_file=$dir/pg/tls/server.key"
    fi
    if ! _grellnor_as_pg_user "$_GRELLNOR_PG_BIN/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" \
        -o "-p $port -k $dir/pg/socket -c listen_addresses=127.0.0.1 $tls" -w -t 60 start >/dev/null; then
        _grellnor_log "PostgreSQL did not start; its log:"
        cat "$dir/pg/server.log" >&2 2>/dev/null
        return 1
    fi
}

_grellnor_pg_stop() {
    local dir=$1
    [ -f "$dir/pg/data/postmaster.pid" ] || return 0
    if ! _grellnor_as_pg_user "$_GRELLNOR_PG_BIN/pg_ctl" -D "$dir/pg/data" -m fast -w -t 60 stop >/dev/null 2>&1; then
        local pid
        pid=$(head -n 1 "$dir/pg/data/postmaster.pid" 2>/dev/null)
        [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    fi
    return 0
}

_grellnor_pg_create() {
    local dir=$1 password=$2 port=$3
    mkdir -p "$dir/pg/socket" || return 1
    echo "$port" >"$dir/pg/port"
    if [ -f "$dir/tls/server.key" ]; then
        # The server refuses a key that others can read; as root it runs as postgres, who must own it.
        mkdir -p "$dir/pg/tls" && cp "$dir/tls/server.crt" "$dir/tls/server.key" "$dir/pg/tls/" &&
            chmod 600 "$dir/pg/tls/server.key" || return 1
    fi
    (umask 077 && printf '%s\n' "$password" >"$dir/pg/pwfile") || return 1
    if _grellnor_is_root; then
        chown -R postgres: "$dir/pg" || return 1
        if ! runuser -u postgres -- test -w "$dir/pg"; then
            _grellnor_log "the postgres user cannot reach $dir/pg; every folder above it must be searchable"
            return 1
        fi
    fi
    if ! _grellnor_as_pg_user "$_GRELLNOR_PG_BIN/initdb" -D "$dir/pg/data" -A scram-sha-256 \
        --pwfile="$dir/pg/pwfile" -U "$_GRELLNOR_DB_USER" -E UTF8 --locale=C >"$dir/pg/initdb.log" 2>&1; then
        _grellnor_log "initdb failed; its output:"
        cat "$dir/pg/initdb.log" >&2
        return 1
    fi
    rm -f "$dir/pg/pwfile"
    _grellnor_pg_start "$dir" || return 1
    if ! PGPASSWORD=$password "$_GRELLNOR_PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir/pg/socket" \
        -p "$port" -U "$_GRELLNOR_DB_USER" -d postgres -c "CREATE DATABASE $_GRELLNOR_DB_NAME" >/dev/null; then
        _grellnor_log "could not create the PostgreSQL test database"
        return 1
    fi
}

# --- MariaDB ------------------------------------------------------------------------------------

_grellnor_my_admin() {
    local dir=$1
    shift
    mariadb-admin --no-defaults --socket="$dir/my/mariadb.sock" -uroot --connect-timeout=2 "$@"
}

_grellnor_my_start() {
    local dir=$1 port tls=()
    port=$(cat "$dir/my/port") || return 1
    if [ -f "$dir/tls/server.key" ]; then
        tls=(--ssl-cert="$dir/tls/server.crt" --ssl-key="$dir/tls/server.key")
    fi
    # The inner subshell leaves the server to run on its own, not as a job of the calling shell.
    (mariadbd --no-defaults --datadir="$dir/my/data" --socket="$dir/my/mariadb.sock" --port="$port" \
        --bind-address=127.0.0.1 --skip-name-resolve --user="$(_grellnor_my_user)" "${tls[@]}" \
        --pid-file="$dir/my/mariadbd.pid" --log-error="$dir/my/error.log" </dev/null >/dev/null 2>&1 &)
    local tries=0
    until _grellnor_my_admin "$dir" ping >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -ge 120 ]; then
            _grellnor_log "MariaDB did not answer within 60 seconds; its log:"
            cat "$dir/my/error.log" >&2 2>/dev/null
            return 1
        fi
        sleep 0.5
    done
}

_grellnor_my_stop() {
    local dir=$1 pid tries=0
    pid=$(cat "$dir/my/mariadbd.pid" 2>/dev/null) || return 0
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || { rm -f "$dir/my/mariadbd.pid"; return 0; }
    while kill -0 "$pid" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -ge 120 ]; then
            kill -KILL "$pid" 2>/dev/null
            break
        fi
        sleep 0.5
    done
    rm -f "$dir/my/mariadbd.pid"
    return 0
}

_grellnor_my_create() {
    local dir=$1 password=$2 port=$3
    mkdir -p "$dir/my" || return 1
    echo "$port" >"$dir/my/port"
    if ! mariadb-install-db --no-defaults --datadir="$dir/my/data" --user="$(_grellnor_my_user)" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/my/install.log" 2>&1; then
        _grellnor_log "mariadb-install-db failed; its output:"
        cat "$dir/my/install.log" >&2
        return 1
    fi
    _grellnor_my_start "$dir" || return 1
    if ! mariadb --no-defaults --socket="$dir/my/mariadb.sock" -uroot <<SQL; then
CREATE DATABASE $_GRELLNOR_DB_NAME CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER '$_GRELLNOR_DB_USER'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$_GRELLNOR_DB_USER'@'%';
SQL
        _grellnor_log "could not create the MariaDB test user and database"
        return 1
    fi
}

# --- TLS ----------------------------------------------------------------------------------------

# A self-signed certificate for 127.0.0.1 and localhost, valid for the run only. Nobody trusts it,
# so a client that demands a verified server refuses it unless it is given this very file.
_grellnor_tls_create() {
    local dir=$1
    mkdir -p "$dir/tls" || return 1
    if ! openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=grellnor-test-server" -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
        -keyout "$dir/tls/server.key" -out "$dir/tls/server.crt" >"$dir/tls/openssl.log" 2>&1; then
        _grellnor_log "openssl could not make the test certificate; its output:"
        cat "$dir/tls/openssl.log" >&2
        return 1
    fi
    chmod 600 "$dir/tls/server.key"
}

# --- Entry points -------------------------------------------------------------------------------

_grellnor_write_control() {
    local dir=$1
    cat >"$dir/control.sh" <<EOF
#!/bin/bash
# Stops or restarts one of the test servers in place: control.sh {pg|my} {stop|start}
source '$_GRELLNOR_SERVICES_SCRIPT' || exit 1
case "\$1 \$2" in
    "pg stop") _grellnor_pg_stop '$dir' ;;
    "pg start") _grellnor_pg_start '$dir' ;;
    "my stop") _grellnor_my_stop '$dir' ;;
    "my start") _grellnor_my_start '$dir' ;;
    *) echo "usage: control.sh {pg|my} {stop|start}" >&2; exit 2 ;;
esac
EOF
    chmod +x "$dir/control.sh"
}

start_db_servers() {
    if [ $# -ne 1 ] || [ -z "$1" ]; then
        _grellnor_log "usage: start_db_servers DIR"
        return 2
    fi
    local dir
    mkdir -p "$1" && dir=$(cd "$1" && pwd -P) || return 1
    case "$dir" in
        *[[:space:]\'\"\\]*)
            _grellnor_log "the folder name must not hold blanks, quotes or backslashes: $dir"
            return 1 ;;
    esac
    # Unix socket paths are limited to about 100 bytes.
    if [ "${#dir}" -gt 60 ]; then
        _grellnor_log "the folder name is too long for the servers' sockets (keep it under 60 bytes): $dir"
        return 1
    fi
    if [ -e "$dir/pg" ] || [ -e "$dir/my" ] || [ -e "$dir/tls" ] || [ -e "$dir/.grellnor-servers" ]; then
        _grellnor_log "$dir is in use already (stop_db_servers $dir clears what an earlier start left)"
        return 1
    fi
    # stop_db_servers removes only what a folder with this mark holds.
    : >"$dir/.grellnor-servers" || return 1
    # As root, the postgres user must be able to pass through the folder to its own data.
    if _grellnor_is_root; then chmod a+x "$dir" || return 1; fi

    local password pg_port my_port
    password=$(_grellnor_new_password) || return 1
    pg_port=$(_grellnor_free_port 55432) || return 1
    my_port=$(_grellnor_free_port 53306 "$pg_port") || return 1

    if [ "${GRELLNOR_SERVERS_CLEAR:-0}" != 1 ] && ! _grellnor_tls_create "$dir"; then
        stop_db_servers "$dir"
        return 1
    fi
    if ! _grellnor_pg_create "$dir" "$password" "$pg_port"; then
        stop_db_servers "$dir"
        return 1
    fi
    if ! _grellnor_my_create "$dir" "$password" "$my_port"; then
        stop_db_servers "$dir"
        return 1
    fi
    _grellnor_write_control "$dir"

    export GRELLNOR_SERVERS_DIR=$dir
    export GRELLNOR_PG_HOST=127.0.0.1 GRELLNOR_PG_PORT=$pg_port GRELLNOR_PG_USER=$_GRELLNOR_DB_USER
    export GRELLNOR_PG_PASSWORD=$password GRELLNOR_PG_DATABASE=$_GRELLNOR_DB_NAME
    export GRELLNOR_MY_HOST=127.0.0.1 GRELLNOR_MY_PORT=$my_port GRELLNOR_MY_USER=$_GRELLNOR_DB_USER
    export GRELLNOR_MY_PASSWORD=$password GRELLNOR_MY_DATABASE=$_GRELLNOR_DB_NAME
    export GRELLNOR_PG_SOCKET_DIR=$dir/pg/socket GRELLNOR_MY_SOCKET=$dir/my/mariadb.sock
    if [ -f "$dir/tls/server.crt" ]; then
        export GRELLNOR_TLS_CERT=$dir/tls/server.crt
    else
        unset GRELLNOR_TLS_CERT
    fi
    _grellnor_log "PostgreSQL on 127.0.0.1:$pg_port, MariaDB on 127.0.0.1:$my_port (folder $dir)"
}

stop_db_servers() {
    if [ $# -ne 1 ] || [ -z "$1" ]; then
        _grellnor_log "usage: stop_db_servers DIR"
        return 2
    fi
    [ -f "$1/.grellnor-servers" ] || return 0
    local dir
    dir=$(cd "$1" && pwd -P) || return 1
    [ -d "$dir/pg" ] && _grellnor_pg_stop "$dir"
    [ -d "$dir/my" ] && _grellnor_my_stop "$dir"
    rm -rf "$dir/pg" "$dir/my" "$dir/tls" "$dir/control.sh" "$dir/.grellnor-servers"
    rmdir "$dir" 2>/dev/null || true
    if [ "${GRELLNOR_SERVERS_DIR:-}" = "$dir" ]; then
        unset GRELLNOR_SERVERS_DIR GRELLNOR_PG_HOST GRELLNOR_PG_PORT GRELLNOR_PG_USER GRELLNOR_PG_PASSWORD \
            GRELLNOR_PG_DATABASE GRELLNOR_MY_HOST GRELLNOR_MY_PORT GRELLNOR_MY_USER GRELLNOR_MY_PASSWORD \
            GRELLNOR_MY_DATABASE GRELLNOR_PG_SOCKET_DIR GRELLNOR_MY_SOCKET GRELLNOR_TLS_CERT
    fi
    return 0
}
