#!/usr/bin/env bash
# scripts/run on a var folder of its own, where it touches nothing of this
# machine: a stop leaves alone the live processes that stale pid files name
# (another program's pid, a pid of another start), and a second run or stop
# while one holds the lock refuses at once with a message and changes nothing.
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

[ "$failed" = 0 ] && echo "all run command cases passed"
exit "$failed"
