# Shell functions that start, prepare and stop a private MariaDB server.
# Sourced by scripts/test and scripts/run. Every function takes the data
# directory's parent folder ($1) where the server keeps data, socket, pid file
# and log. MDB_USER is the system user mariadbd runs as (default root;
# mdb_own_folders prepares DIR for another).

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

# mdb_own_folders DIR USER: DIR as mariadbd running as USER needs it, its
# own files moved over to USER (an installation that ran it as root): the
# data, temporary and file folders USER's alone (0700); DIR itself root's
# with USER's group allowed to add files (socket, pid file, logs) but, by the
# sticky bit, to remove or replace none of root's (the option file).
#
# USER owns those three and may rename them in DIR: nothing here follows a
# link standing at their names. A link (or anything not a folder) at tmp or
# files is removed and a folder made; at data the call fails and says so
# (the database's files must be where they are). The mode is set on the
# folder opened without following a link.
mdb_own_folders() {
  local dir=$1 user=$2 name
  mkdir -p "$dir"
  chown root:"$user" "$dir"
  chmod 1770 "$dir"
  for name in data tmp files; do
    if [ -L "$dir/$name" ] || { [ -e "$dir/$name" ] && [ ! -d "$dir/$name" ]; }; then
      if [ "$name" = data ]; then
        echo "mariadb: $dir/data is not a folder (a link or a file): move the database's files back there" >&2
        return 1
      fi
      rm -f "$dir/$name"
    fi
    mkdir -p "$dir/$name"
    # -R without -H or -L follows no link, on the command line or below.
    chown -R -h "$user": "$dir/$name"
    mdb_chmod_folder 700 "$dir/$name" || return 1
  done
  for name in "$dir"/binlog.* "$dir"/relay* "$dir"/error.log "$dir"/mysqld.pid "$dir"/mysqld.sock; do
    [ -e "$name" ] || [ -L "$name" ] || continue
    chown -h "$user": "$name"
  done
}

# mdb_chmod_folder MODE PATH: the mode of the folder PATH, opened without
# following a link at its name (chmod follows one); fails on a link.
mdb_chmod_folder() {
  python3 - "$1" "$2" <<'PY' || { echo "mariadb: $2 is not a folder of its own (a link?): its mode is left" >&2; return 1; }
import os, sys
fd = os.open(sys.argv[2], os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
try:
    os.fchmod(fd, int(sys.argv[1], 8))
finally:
    os.close(fd)
PY
}

# mdb_proc_start PID: when the process started (clock ticks after boot, field
# 22 of /proc/PID/stat); empty when no such process runs. A pid that is
# reused names a process of another start time.
mdb_proc_start() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The name in parentheses may hold blanks: the fields after it count from 3.
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20:-}"
}

# mdb_write_pid FILE PID: "PID START" into a new file renamed over FILE (no
# name in the folder is followed).
mdb_write_pid() {
  local file=$1 pid=$2 temporary
  temporary=$(mktemp "$(dirname "$file")/.$(basename "$file").XXXXXX")
  echo "$pid $(mdb_proc_start "$pid")" >"$temporary"
  mv -f "$temporary" "$file"
}

# mdb_pid_of FILE NAME: the pid FILE names while that process is still the
# one FILE recorded: its name (comm) is NAME and, where FILE holds a start
# time, it started then. Empty otherwise (no file, the process ended, or its
# pid now belongs to another process).
mdb_pid_of() {
  local file=$1 name=$2 pid="" start="" rest=""
  [ -f "$file" ] || return 0
  # The folder is the database account's: what stands at the name may be
  # swapped for a FIFO after the test, which a plain read would wait on for ever.
  read -r pid start rest <<<"$(timeout 2 head -n 1 -- "$file" 2>/dev/null)" || [ -n "$pid" ] || return 0
  [[ $pid =~ ^[1-9][0-9]*$ ]] || return 0
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] || return 0
  if [ -n "$start" ] && [ "$(mdb_proc_start "$pid")" != "$start" ]; then
    return 0
  fi
  echo "$pid"
}

# mdb_stop_process PID SIGNAL NAME SECONDS: sends SIGNAL to PID (already
# checked to be NAME), waits up to SECONDS for it to end and then kills it,
# but only while that pid still is the same process.
mdb_stop_process() {
  local pid=$1 signal=$2 name=$3 seconds=$4 start i
  start=$(mdb_proc_start "$pid")
  [ -n "$start" ] || return 0
  kill "-$signal" "$pid" 2>/dev/null || return 0
  for i in $(seq 1 $((seconds * 10))); do
    [ "$(mdb_proc_start "$pid")" = "$start" ] || return 0
    # A zombie has ended: only its parent's wait is missing.
    [ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)" != Z ] || return 0
    sleep 0.1
  done
  if [ "$(mdb_proc_start "$pid")" = "$start" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ]; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
}

# mdb_process_user DIR: the user the running server of DIR runs as; empty
# when none runs.
mdb_process_user() {
  local pid
  pid=$(mdb_pid_of "$1/mariadbd.pid" mariadbd)
  [ -n "$pid" ] || return 0
  ps -o user= -p "$pid" 2>/dev/null | tr -d ' '
}

# mdb_init DIR: creates an empty data directory once.
mdb_init() {
  local dir=$1
  # A temporary folder of its own: installs running side by side must not
  # share the server's temporary table names.
  mkdir -p "$dir/tmp"
  if [ ! -d "$dir/data/mysql" ]; then
    # As the database's own user when it has one: its folders are that
    # user's, who may rename them at any moment, and root would follow a
    # link put there in the meantime (mariadb-install-db changes the owner of
    # its data folder). Its output goes to a file of this user's own.
    local as=() log
    [ -z "${MDB_USER:-}" ] || [ "$MDB_USER" = root ] || as=(runuser -u "$MDB_USER" --)
    log=$(mktemp)
    (cd "$dir" && TMPDIR="$dir/tmp" "${as[@]}" mariadb-install-db --no-defaults --datadir="$dir/data" \
      --user="${MDB_USER:-root}" --auth-root-authentication-method=socket --skip-test-db) >"$log" 2>&1 || {
      cat "$log" >&2
      rm -f "$log"
      return 1
    }
    rm -f "$log"
  fi
}

# mdb_start DIR PORT [extra mariadbd options...]: starts the server and waits
# until it answers on its socket. MDB_EXEC_PREFIX (for example
# "ip netns exec NAME") runs it elsewhere; MDB_BIND_ADDRESS moves its address;
# MDB_DEFAULTS_FILE gives it that option file instead of none (and the file's
# bind address unless MDB_BIND_ADDRESS is set). SELECT ... INTO OUTFILE and
# LOAD DATA reach only DIR/files (secure_file_priv; the option file names it).
mdb_start() {
  local dir=$1 port=$2 defaults=--no-defaults
  local bind=(--bind-address="${MDB_BIND_ADDRESS:-127.0.0.1}") files=(--secure-file-priv="$dir/files")
  shift 2
  mkdir -p -m 700 "$dir/files"
  # mariadbd takes either only as its first option.
  if [ -n "${MDB_DEFAULTS_FILE:-}" ]; then
    defaults=--defaults-file=$MDB_DEFAULTS_FILE
    [ -n "${MDB_BIND_ADDRESS:-}" ] || bind=()
    files=()
  fi
  # A session of its own, so that it outlives the script that started it; the
  # lock of scripts/run (descriptor 9) stays with the run.
  # shellcheck disable=SC2086
  setsid ${MDB_EXEC_PREFIX:-} "$MDB_BIN_SERVER" "$defaults" --datadir="$dir/data" --socket="$dir/mysqld.sock" \
    --port="$port" "${bind[@]}" "${files[@]}" --user="${MDB_USER:-root}" --pid-file="$dir/mysqld.pid" \
    --log-error="$dir/error.log" --tmpdir="$dir/tmp" --skip-name-resolve "$@" </dev/null >>"$dir/server.out" 2>&1 9>&- &
  local pid=$!
  # With its start time, so that a stop never signals a later process that
  # got the same pid.
  mdb_write_pid "$dir/mariadbd.pid" "$pid"
  local i
  for i in $(seq 1 300); do
    if mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1; then
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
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

# mdb_sql DIR [client options...]: runs standard input as root over the
# socket; with MDB_TIMEOUT (seconds) it gives up on a server that does not
# answer within that time, and on a query that does not end within twice it.
mdb_sql() {
  local dir=$1 limit=()
  shift
  [ -z "${MDB_TIMEOUT:-}" ] || limit=(timeout -k 2 $((MDB_TIMEOUT * 2)))
  "${limit[@]}" mariadb --no-defaults ${MDB_TIMEOUT:+--connect-timeout="$MDB_TIMEOUT"} --socket="$dir/mysqld.sock" \
    -uroot "$@"
}

# mdb_load_file DIR FILE: runs the statements of FILE. With MDB_NO_BINLOG=1
# they stay out of the binary log, so that a replica of this server does not
# replay the installation.
mdb_load_file() {
  local prefix=""
  [ "${MDB_NO_BINLOG:-0}" = 1 ] && prefix="SET SESSION sql_log_bin=0;"
  { echo "$prefix"; cat "$2"; } | mdb_sql "$1"
}

# mdb_load_schema DIR PROJECT_ROOT: a new database: db/schema.sql and
# db/seed.sql.
mdb_load_schema() {
  mdb_load_file "$1" "$2/db/schema.sql" && mdb_load_file "$1" "$2/db/seed.sql"
}

# mdb_upgrade_schema DIR PROJECT_ROOT MIGRATE: the database of DIR at this
# release's schema, by the one way there is: db/schema.sql only where wexl
# holds no schema yet, then the numbered changes of MIGRATE (the program
# feldrund-migrate; they bring an older database to this schema, and a new
# one records them), then db/seed.sql. Standard output: one line per change
# applied. Fails with MIGRATE's status (3: a database of a later release,
# nothing written).
mdb_upgrade_schema() {
  local dir=$1 root=$2 migrate=$3 versions
  versions=$("$migrate" --check --socket "$dir/mysqld.sock") || return
  if [ "${versions%% *}" = none ]; then
    mdb_load_file "$dir" "$root/db/schema.sql" >&2 || return
  fi
  "$migrate" --socket "$dir/mysqld.sock" || return
  mdb_load_file "$dir" "$root/db/seed.sql" >&2
}

# The three accounts and what each may do. wexl is the server's own account
# and reaches only its database. wexladmin is the tool's and the server's
# replication control: its database, stopping, pointing and starting the
# replica (REPLICATION SLAVE ADMIN, RESET SLAVE/MASTER: RELOAD), reading both
# replication states (SLAVE MONITOR, BINLOG MONITOR) and read_only (READ_ONLY
# ADMIN); no FILE, SUPER, CREATE USER or GRANT OPTION. replicuser only reads
# the binary log.
# The server reads and writes rows only: no DDL, routines, triggers or events.
MDB_APP_GRANTS="SELECT, INSERT, UPDATE, DELETE ON wexl.*"
MDB_ADMIN_GRANTS=("ALL PRIVILEGES ON wexl.*"
  "RELOAD, REPLICATION SLAVE ADMIN, SLAVE MONITOR, BINLOG MONITOR, READ_ONLY ADMIN ON *.*")
MDB_REPLIC_GRANTS="REPLICATION SLAVE ON *.*"

# mdb_account_sql USER HOST IDENTIFIED GRANT...: the account made with
# IDENTIFIED (its "IDENTIFIED BY ..." clause) when it is missing, and given
# exactly the grants named. An account that exists keeps its password: the
# tool's db_pass_update may have changed it.
mdb_account_sql() {
  local user=$1 host=$2 identified=$3 grant
  shift 3
  cat <<SQL
CREATE USER IF NOT EXISTS '$user'@'$host' $identified;
REVOKE ALL PRIVILEGES, GRANT OPTION FROM '$user'@'$host';
SQL
  for grant in "$@"; do
    echo "GRANT $grant TO '$user'@'$host';"
  done
}

# mdb_peer_accounts_sql PEER ADMIN_IDENTIFIED REPLIC_IDENTIFIED: the peer
# server's way in, from its site address only: wexladmin (db_synch, the
# replication checks) and replicuser (its replica).
mdb_peer_accounts_sql() {
  local peer=$1 admin=$2 replic=$3 require="REQUIRE SSL"
  mdb_account_sql wexladmin "$peer" "$admin" "${MDB_ADMIN_GRANTS[@]}"
  mdb_account_sql replicuser "$peer" "$replic" "$MDB_REPLIC_GRANTS"
  echo "ALTER USER 'wexladmin'@'$peer' $require;"
  echo "ALTER USER 'replicuser'@'$peer' $require;"
}

# mdb_is_address TEXT: true for a dotted IPv4 address.
mdb_is_address() {
  [[ $1 =~ ^(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])(\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])){3}$ ]]
}

# mdb_create_accounts DIR WEXL_PW ADMIN_PW REPLIC_PW [PEER]: the application
# account (rights on wexl.* only) for this host, the administration and the
# replication account for this host and for the peer server's address PEER
# (none when empty). Any other host of the three accounts (an older
# installation's '%', a former peer) is dropped. The passwords are those of
# accounts being made: an account that exists, for any host, keeps its own,
# and its new hosts get it (the hash of its 127.0.0.1 row, else localhost,
# else '%', else any), so a password changed by the tool stays whatever hosts
# an earlier release gave the account. Passwords are letters and digits made
# by the caller; they reach the client on its standard input. Prints one line
# per account whose hosts change or whose password is no longer the one given
# ("account wexladmin: hosts localhost, 127.0.0.1 (was %), password kept").
mdb_create_accounts() {
  local dir=$1 wexl=$2 admin=$3 replic=$4 peer=${5:-} host stale existing user where hash given
  local prefix="" keep="'localhost','127.0.0.1'"
  local -A known=() had=() differs=()
  [ "${MDB_NO_BINLOG:-0}" = 1 ] && prefix="SET SESSION sql_log_bin=0;"
  if [ -n "$peer" ]; then
    mdb_is_address "$peer" || { echo "mdb_create_accounts: not an IPv4 address: $peer" >&2; return 1; }
    keep+=",'$peer'"
  fi
  stale=$(mdb_sql "$dir" -N <<SQL
SELECT CONCAT(QUOTE(User), '@', QUOTE(Host)) FROM mysql.user
 WHERE User IN ('wexl', 'wexladmin', 'replicuser') AND Host NOT IN ($keep);
SQL
) || return 1
  # Every host of each account, the one whose hash counts first; and whether
  # that hash is the password given.
  existing=$(mdb_sql "$dir" -N <<SQL
SELECT u.User, u.Host, u.authentication_string,
       u.authentication_string = PASSWORD(CASE u.User WHEN 'wexl' THEN '$wexl' WHEN 'wexladmin' THEN '$admin'
                                                      ELSE '$replic' END)
  FROM mysql.user u
 WHERE u.User IN ('wexl', 'wexladmin', 'replicuser')
 ORDER BY u.User, u.Host = '127.0.0.1' DESC, u.Host = 'localhost' DESC, u.Host = '%' DESC, u.Host;
SQL
) || return 1
  while IFS=$'\t' read -r user where hash given; do
    [ -n "$user" ] || continue
    had[$user]+="${had[$user]:+, }$where"
    if [ -z "${known[$user]:-}" ] && [[ $hash =~ ^\*[0-9A-F]{40}$ ]]; then
      known[$user]=$hash
      [ "$given" = 1 ] || differs[$user]=1
    fi
  done <<<"$existing"
  # The clause an account is made with: its existing password, else the one given.
  identified() {
    if [ -n "${known[$1]:-}" ]; then
      echo "IDENTIFIED BY PASSWORD '${known[$1]}'"
    else
      echo "IDENTIFIED BY '$2'"
    fi
  }
  {
    echo "$prefix"
    for host in localhost 127.0.0.1; do
      mdb_account_sql wexl "$host" "$(identified wexl "$wexl")" "$MDB_APP_GRANTS"
      mdb_account_sql wexladmin "$host" "$(identified wexladmin "$admin")" "${MDB_ADMIN_GRANTS[@]}"
      mdb_account_sql replicuser "$host" "$(identified replicuser "$replic")" "$MDB_REPLIC_GRANTS"
    done
    [ -z "$peer" ] || mdb_peer_accounts_sql "$peer" "$(identified wexladmin "$admin")" \
      "$(identified replicuser "$replic")"
    while read -r host; do
      [ -z "$host" ] || echo "DROP USER IF EXISTS $host;"
    done <<<"$stale"
  } | mdb_sql "$dir" || return 1
  local hosts password line
  sorted_hosts() { tr ',' '\n' <<<"$1" | sed 's/^ *//' | sort | paste -sd,; }
  for user in wexl wexladmin replicuser; do
    [ -n "${had[$user]:-}" ] || continue
    hosts="localhost, 127.0.0.1"
    [ "$user" = wexl ] || [ -z "$peer" ] || hosts+=", $peer"
    line=""
    [ "$(sorted_hosts "${had[$user]}")" = "$(sorted_hosts "$hosts")" ] || line="hosts $hosts (was ${had[$user]})"
    if [ -n "${known[$user]:-}" ] && [ -n "${differs[$user]:-}" ]; then
      password="password kept (not the first one of the secrets: changed with feldrundadm db_pass_update)"
    elif [ -n "$line" ]; then
      password="password kept"
    else
      password=""
    fi
    [ -z "$line$password" ] || echo "account $user: ${line:+$line, }$password"
  done
}

# mdb_new_password: 15 random characters of letters, digits and - _ . +,
# with at least one digit, one lower-case and one upper-case letter and one
# of the four others: the rule feldrundadm's password commands hold a new
# password to (the vault holds passwords of at most 15 characters). None of
# the characters needs quoting in SQL, the secrets file or chpasswd's input.
mdb_new_password() {
  local pw=""
  while :; do
    pw=$(head -c 512 /dev/urandom | tr -dc 'A-Za-z0-9_.+-' | head -c 15)
    if [ ${#pw} -eq 15 ] && [[ $pw =~ ^[A-Za-z0-9] ]] && [[ $pw =~ [0-9] ]] && [[ $pw =~ [a-z] ]] && [[ $pw =~ [A-Z] ]] &&
      [[ $pw =~ [-_.+] ]]; then
      break
    fi
  done
  printf '%s' "$pw"
}

# mdb_stop DIR: stops the server started by mdb_start and waits for it. Only
# the process the pid file recorded is signalled (a pid now of another
# program is left alone, and said so); the server's own pid file (written by
# its user, no start time) counts only for a mariadbd.
mdb_stop() {
  local dir=$1 pid="" named=""
  if [ -f "$dir/mariadbd.pid" ]; then
    read -r named _ <"$dir/mariadbd.pid" || true
    pid=$(mdb_pid_of "$dir/mariadbd.pid" mariadbd)
  fi
  if [ -z "$pid" ] && [ -z "$named" ] && [ -f "$dir/mysqld.pid" ]; then
    pid=$(mdb_pid_of "$dir/mysqld.pid" mariadbd)
  fi
  if [ -z "$pid" ] && [ -n "$named" ] && [ -n "$(mdb_proc_start "$named")" ]; then
    echo "$dir/mariadbd.pid names pid $named, which is no longer that mariadbd: left alone" >&2
  fi
  [ -z "$pid" ] || mdb_stop_process "$pid" TERM mariadbd 20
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
  # A certificate authority and a server certificate of its own, as an
  # installed database has them (replicas are pointed only over TLS).
  declare -F tls_server_files >/dev/null || . "$root/scripts/lib/tls.sh"
  tls_pair_ca "$work/tls_ca.key" "$work/tls_ca.pem" || return 1
  tls_server_files "$work/tls_ca.key" "$work/tls_ca.pem" "$work/db/tls" 127.0.0.1 root >/dev/null || return 1
  # Another process may take the free port between its choice and the bind
  # (test runs side by side): then another port.
  local tries=1
  until mdb_start "$work/db" "$port" --server-id=1 --log-bin="$work/db/binlog" --ssl-ca="$work/tls_ca.pem" \
    --ssl-cert="$work/db/tls/server.pem" --ssl-key="$work/db/tls/server.key"; do
    if [ "$tries" -ge 5 ] || ! grep -q 'Address already in use' "$work/db/error.log" 2>/dev/null; then
      return 1
    fi
    tries=$((tries + 1))
    : >"$work/db/error.log"
    port=$(mdb_free_port)
  done
  mdb_load_schema "$work/db" "$root"
  wexl_pw=$(mdb_new_password)
  admin_pw=$(mdb_new_password)
  replic_pw=$(mdb_new_password)
  mdb_create_accounts "$work/db" "$wexl_pw" "$admin_pw" "$replic_pw"

  export FELDRUND_TEST_DB_PORT=$port
  export FELDRUND_TEST_DB_SOCKET=$work/db/mysqld.sock
  export FELDRUND_DB_SOCKET=$work/db/mysqld.sock
  export FELDRUND_TEST_WEXL_PASSWORD=$wexl_pw
  export FELDRUND_TEST_ADMIN_PASSWORD=$admin_pw
  export FELDRUND_TEST_REPLIC_PASSWORD=$replic_pw
  export FELDRUND_TEST_PROJECT_ROOT=$root
  export FELDRUND_TEST_WORK=$work
  export MYSQL_TCP_PORT=$port
}
