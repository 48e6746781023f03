# Shell functions that start, prepare and stop a private MariaDB server.
# Sourced by scripts/test and scripts/run. Every function takes the data
# directory's parent folder ($1) where the server keeps data, socket, pid file
# and log.

MDB_BIN_SERVER=$(command -v mariadbd || echo /usr/sbin/mariadbd)

# mdb_free_port: prints a TCP port on 127.0.0.1 that nothing listens on.
mdb_free_port() {
  python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

# mdb_init DIR: creates an empty data directory once.
mdb_init() {
  local dir=$1
  # A temporary folder of its own: installs running side by side must not
  # share the server's temporary table names.
  mkdir -p "$dir/tmp"
  if [ ! -d "$dir/data/mysql" ]; then
    TMPDIR="$dir/tmp" mariadb-install-db --no-defaults --datadir="$dir/data" --user=root \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 || {
      cat "$dir/install.log" >&2
      return 1
    }
  fi
}

# mdb_start DIR PORT [extra mariadbd options...]: starts the server and waits
# until it answers on its socket. MDB_EXEC_PREFIX (for example
# "ip netns exec NAME") runs it elsewhere; MDB_BIND_ADDRESS moves its address;
# MDB_DEFAULTS_FILE gives it that option file instead of none (and the file's
# bind address unless MDB_BIND_ADDRESS is set).
mdb_start() {
  local dir=$1 port=$2 defaults=--no-defaults
  local bind=(--bind-address="${MDB_BIND_ADDRESS:-127.0.0.1}")
  shift 2
  # mariadbd takes either only as its first option.
  if [ -n "${MDB_DEFAULTS_FILE:-}" ]; then
    defaults=--defaults-file=$MDB_DEFAULTS_FILE
    [ -n "${MDB_BIND_ADDRESS:-}" ] || bind=()
  fi
  # A session of its own, so that it outlives the script that started it.
  # shellcheck disable=SC2086
  setsid ${MDB_EXEC_PREFIX:-} "$MDB_BIN_SERVER" "$defaults" --datadir="$dir/data" --socket="$dir/mysqld.sock" \
    --port="$port" "${bind[@]}" --user=root --pid-file="$dir/mysqld.pid" \
    --log-error="$dir/error.log" --tmpdir="$dir/tmp" --skip-name-resolve "$@" </dev/null >>"$dir/server.out" 2>&1 &
  echo $! >"$dir/mariadbd.pid"
  local i
  for i in $(seq 1 300); do
    if mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1; then
      return 0
    fi
    if ! kill -0 "$(cat "$dir/mariadbd.pid")" 2>/dev/null; then
      echo "mariadbd failed to start:" >&2
      tail -n 30 "$dir/error.log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "mariadbd did not answer within 30 seconds" >&2
  return 1
}

# mdb_running DIR: true when the server of DIR answers.
mdb_running() {
  [ -S "$1/mysqld.sock" ] && mariadb-admin --no-defaults --socket="$1/mysqld.sock" -uroot ping >/dev/null 2>&1
}

# mdb_sql DIR [client options...]: runs standard input as root over the socket.
mdb_sql() {
  local dir=$1
  shift
  mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot "$@"
}

# mdb_load_schema DIR PROJECT_ROOT: loads db/schema.sql and db/seed.sql.
# With MDB_NO_BINLOG=1 the statements stay out of the binary log, so that a
# replica of this server does not replay the installation.
mdb_load_schema() {
  local prefix=""
  [ "${MDB_NO_BINLOG:-0}" = 1 ] && prefix="SET SESSION sql_log_bin=0;"
  { echo "$prefix"; cat "$2/db/schema.sql"; } | mdb_sql "$1" &&
    { echo "$prefix"; cat "$2/db/seed.sql"; } | mdb_sql "$1"
}

# mdb_create_accounts DIR WEXL_PW ADMIN_PW REPLIC_PW: the application account
# (rights on wexl.* only), the administration account and the replication
# account. Passwords are hex strings made by the caller.
mdb_create_accounts() {
  local dir=$1 wexl=$2 admin=$3 replic=$4
  local prefix=""
  [ "${MDB_NO_BINLOG:-0}" = 1 ] && prefix="SET SESSION sql_log_bin=0;"
  mdb_sql "$dir" <<SQL
$prefix
CREATE USER IF NOT EXISTS 'wexl'@'%' IDENTIFIED BY '$wexl';
ALTER USER 'wexl'@'%' IDENTIFIED BY '$wexl';
GRANT ALL PRIVILEGES ON wexl.* TO 'wexl'@'%';
CREATE USER IF NOT EXISTS 'wexladmin'@'%' IDENTIFIED BY '$admin';
ALTER USER 'wexladmin'@'%' IDENTIFIED BY '$admin';
GRANT ALL PRIVILEGES ON *.* TO 'wexladmin'@'%' WITH GRANT OPTION;
CREATE USER IF NOT EXISTS 'replicuser'@'%' IDENTIFIED BY '$replic';
ALTER USER 'replicuser'@'%' IDENTIFIED BY '$replic';
GRANT REPLICATION SLAVE ON *.* TO 'replicuser'@'%';
FLUSH PRIVILEGES;
SQL
}

# mdb_new_password: 15 random letters and digits (the vault holds passwords
# of at most 15 characters).
mdb_new_password() {
  local pw=""
  while [ ${#pw} -lt 15 ]; do
    pw+=$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9')
  done
  printf '%s' "${pw:0:15}"
}

# mdb_stop DIR: stops the server started by mdb_start and waits for it.
mdb_stop() {
  local dir=$1 pid=""
  [ -f "$dir/mariadbd.pid" ] && pid=$(cat "$dir/mariadbd.pid")
  [ -z "$pid" ] && [ -f "$dir/mysqld.pid" ] && pid=$(cat "$dir/mysqld.pid")
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    local i
    for i in $(seq 1 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/mariadbd.pid"
}

# mdb_throwaway WORK PROJECT_ROOT: starts a throwaway MariaDB in WORK/db on a
# free loopback port, loads the schema and seed, creates the three accounts
# with fresh passwords and exports what the tests and benchmarks read
# (FELDRUND_TEST_*, MYSQL_TCP_PORT). The caller stops it with mdb_stop WORK/db.
mdb_throwaway() {
  local work=$1 root=$2 port wexl_pw admin_pw replic_pw
  port=$(mdb_free_port)
  mdb_init "$work/db"
  mdb_start "$work/db" "$port" --server-id=1 --log-bin="$work/db/binlog"
  mdb_load_schema "$work/db" "$root"
  wexl_pw=$(mdb_new_password)
  admin_pw=$(mdb_new_password)
  replic_pw=$(mdb_new_password)
  mdb_create_accounts "$work/db" "$wexl_pw" "$admin_pw" "$replic_pw"

  export FELDRUND_TEST_DB_PORT=$port
  export FELDRUND_TEST_DB_SOCKET=$work/db/mysqld.sock
  export FELDRUND_TEST_WEXL_PASSWORD=$wexl_pw
  export FELDRUND_TEST_ADMIN_PASSWORD=$admin_pw
  export FELDRUND_TEST_REPLIC_PASSWORD=$replic_pw
  export FELDRUND_TEST_PROJECT_ROOT=$root
  export FELDRUND_TEST_WORK=$work
  export MYSQL_TCP_PORT=$port
}
