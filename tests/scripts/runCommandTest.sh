#!/usr/bin/env bash
# scripts/run on a var folder of its own, where it touches nothing of this
# machine: a stop leaves alone the live processes that stale pid files name
# (another program's pid, a pid of another start), and a second run or stop
# while one holds the lock refuses at once with a message and changes nothing.
# And who holds a port, as the run checks the server's: listeners of this
# test's own on free ports (never the server's), named by pid and user.
set -uo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
. "$project/scripts/lib/mariadb.sh"
work=$(mktemp -d /tmp/run-command-test.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
# The run command on the test's var folder; its output in $work/out.
run() {
  env -u FELDRUND_ROOT FELDRUND_VAR_DIR="$work/var" FELDRUND_BUILD_DIR="$work/build" \
    "$project/scripts/run" "$@" >"$work/out" 2>&1
}
# A live process that is no server: its pid in $sleeper.
live_sleep() {
  sleep 300 </dev/null >/dev/null 2>&1 &
  sleeper=$!
  pids+=("$sleeper")
}

mkdir -p "$work/var/mariadb"

# --- stale pid files: each names a live sleep ---
live_sleep
server_sleep=$sleeper
live_sleep
db_sleep=$sleeper
# The server's file in the old form (pid only), the database's with a start
# time that is not the sleep's.
echo "$server_sleep" >"$work/var/feldrund.pid"
echo "$db_sleep 1" >"$work/var/mariadb/mariadbd.pid"
run stop
status=$?
[ "$status" = 0 ] || fail "stop ended with status $status: $(cat "$work/out")"
for pid in "$server_sleep" "$db_sleep"; do
  kill -0 "$pid" 2>/dev/null || fail "stop killed the sleep $pid that a stale pid file named"
done
grep -q "feldrund.pid names pid $server_sleep, which is no longer that feldrund: left alone" "$work/out" ||
  fail "the stop does not say it left the server's pid alone: $(cat "$work/out")"
grep -q "mariadbd.pid names pid $db_sleep, which is no longer that mariadbd: left alone" "$work/out" ||
  fail "the stop does not say it left the database's pid alone: $(cat "$work/out")"
for file in feldrund.pid mariadb/mariadbd.pid; do
  [ ! -e "$work/var/$file" ] || fail "the stale $file stayed"
done

# A pid file of a sleep with its own start time, checked by name: a sleep is
# no feldrund, so it is left alone too.
mdb_write_pid "$work/var/feldrund.pid" "$server_sleep"
run stop
kill -0 "$server_sleep" 2>/dev/null || fail "stop killed a sleep recorded with its start time"

# --- one run at a time ---
exec 8>>"$work/var/run.lock"
flock -n 8 || fail "the lock file cannot be locked"
echo 4242 >"$work/var/run.lock"
for args in "" stop; do
  # shellcheck disable=SC2086
  run $args
  status=$?
  [ "$status" = 1 ] || fail "'scripts/run $args' beside a running one ended with status $status"
  grep -q "another scripts/run (pid 4242) is working on $work/var; nothing was done" "$work/out" ||
    fail "'scripts/run $args' beside a running one says: $(cat "$work/out")"
done
[ ! -e "$work/var/setup.log" ] || fail "the refused run wrote its set-up log"
kill -0 "$server_sleep" 2>/dev/null || fail "the refused stop signalled something"
exec 8>&-

# Once the lock is free, a stop goes through.
run stop
status=$?
[ "$status" = 0 ] || fail "stop after the lock was freed ended with status $status: $(cat "$work/out")"

# --- who holds a port (scripts/lib/ports.sh) ---
. "$project/scripts/lib/ports.sh"
# A listener on a free port of all addresses, by its kind: v4, v6 (IPv6
# only), both (an IPv4 and an IPv6 socket on one port), hidden (IPv4, its
# socket then sent over a socket pair and closed: no process has it open).
# Its port on standard output once it is in place.
listener_py='
import socket, sys, time
kind = sys.argv[1]
def listener(family, port):
    s = socket.socket(family)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", port))
    s.listen()
    return s
first = listener(socket.AF_INET6 if kind == "v6" else socket.AF_INET, 0)
port = first.getsockname()[1]
if kind == "both":
    second = listener(socket.AF_INET6, port)
if kind == "hidden":
    a, b = socket.socketpair()
    socket.send_fds(a, [b"x"], [first.fileno()])
    first.close()
print(port, flush=True)
time.sleep(300)
'
# listen KIND [PREFIX...]: the listener of KIND, run through PREFIX (setpriv
# for another user); its pid in $listener, its port in $port.
listen() {
  local kind=$1 out=$work/listen-$1
  shift
  (cd / && exec "$@" python3 -c "$listener_py" "$kind") >"$out" 2>&1 &
  listener=$!
  pids+=("$listener")
  for _ in $(seq 1 100); do
    port=$(head -n 1 "$out")
    [[ $port =~ ^[0-9]+$ ]] && return 0
    sleep 0.05
  done
  fail "the $kind listener did not start: $(cat "$out")"
  return 1
}
me=$(id -un)
as_nobody=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && getent passwd nobody >/dev/null; then
  # The system's python3: one of root's own (pyenv's shims) is out of nobody's reach.
  as_nobody=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env PATH=/usr/bin:/bin)
fi
# kind, its user, the pid given as the server's (the listener's own, this
# script's, or none), what port_strangers says: the listener named, nothing,
# or a socket no process shows.
port_cases=(
  "v4 self none named"
  "v4 self listener nothing"
  "v4 self other named"
  "v6 self none named"
  "both self other named"
  "v4 nobody other named"
  "hidden self none unnamed"
)
for case in "${port_cases[@]}"; do
  read -r kind as own says <<<"$case"
  prefix=()
  user=$me
  if [ "$as" = nobody ]; then
    if [ "${#as_nobody[@]}" = 0 ]; then
      echo "note: the case '$case' needs root and setpriv; left out"
      continue
    fi
    prefix=("${as_nobody[@]}")
    user=nobody
  fi
  if [[ $kind == v6 || $kind == both ]] && [ ! -r /proc/net/tcp6 ]; then
    echo "note: no IPv6 here; the case '$case' is left out"
    continue
  fi
  listen "$kind" "${prefix[@]}" || continue
  case $own in
    listener) server=$listener ;;
    other) server=$$ ;;
    *) server="" ;;
  esac
  said=$(port_strangers "$port" "$server")
  case $says in
    named) [ "$said" = "pid $listener of user $user" ] || fail "case '$case': port_strangers says '$said'" ;;
    nothing) [ -z "$said" ] || fail "case '$case': port_strangers says '$said'" ;;
    unnamed)
      [[ $said =~ ^"a socket of user $user (inode "[0-9]+") that no process shows"$ ]] ||
        fail "case '$case': port_strangers says '$said'"
      ;;
  esac
  if [ "$own" = listener ]; then
    port_listened_by "$port" "$listener" || fail "case '$case': port_listened_by does not see the listener's socket"
  elif [ -n "$server" ] && port_listened_by "$port" "$server"; then
    fail "case '$case': port_listened_by says pid $server listens on $port"
  fi
  kill "$listener"
  wait "$listener" 2>/dev/null
  said=$(port_strangers "$port")
  [ -z "$said" ] || fail "case '$case': once the listener ended, port_strangers says '$said'"
done

# While many other listeners come and go, every reading sees the listener:
# the port's listeners come from one answer of the kernel, not from a table
# read in pieces between which sockets move.
churn_py='
import socket, random
socks = []
for _ in range(300):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(); socks.append(s)
print("ready", flush=True)
while True:
    i = random.randrange(len(socks))
    socks[i].close()
    s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(); socks[i] = s
'
if listen v4; then
  python3 -c "$churn_py" >"$work/churn" 2>&1 &
  churner=$!
  pids+=("$churner")
  for _ in $(seq 1 200); do
    grep -q ready "$work/churn" && break
    sleep 0.05
  done
  missed=0
  for _ in $(seq 1 15); do
    port_listened_by "$port" "$listener" || missed=$((missed + 1))
    [ -z "$(port_strangers "$port" "$listener")" ] || missed=$((missed + 1))
  done
  [ "$missed" = 0 ] || fail "among sockets that come and go, $missed of 30 readings missed the listener or named a stranger"
  kill "$churner" "$listener"
  wait "$churner" "$listener" 2>/dev/null
fi

[ "$failed" = 0 ] && echo "all run command cases passed"
exit "$failed"
