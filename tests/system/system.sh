#!/usr/bin/env bash
# Runs the system test program inside a network namespace of its own, so that
# the installation it makes with scripts/run (MariaDB on 3306, feldrund on
# 5062) binds nothing of this host:
#   system.sh PROJECT_ROOT BUILD_DIR PROGRAM [ARGS...]
# The namespace has loopback and a veth pair whose two ends both live in it,
# one with a private address: the host name resolves (getaddrinfo wants a
# non-loopback IPv4 address) and nothing leaves the namespace. The program
# sees FELDRUND_SYSTEM_ROOT, FELDRUND_SYSTEM_BUILD_DIR and
# FELDRUND_SYSTEM_VAR_DIR (a fresh folder). At the end the installation is
# stopped, whatever still runs in the namespace is killed and the namespace
# and the folder are removed. Exits 77 (skipped) where namespaces cannot be made.
set -uo pipefail
root=$1
build=$2
shift 2

tag=$$
ns=fr-sys-$tag
end_a=fsa-$tag
end_b=fsb-$tag
address=10.213.90.1/24
work=$(mktemp -d /tmp/feldrund-system.XXXXXX)
var=$work/var
have_ns=0

cleanup() {
  if [ "$have_ns" = 1 ]; then
    if [ -d "$var" ]; then
      ip netns exec "$ns" env -u MYSQL_TCP_PORT -u FELDRUND_ROOT \
        FELDRUND_VAR_DIR="$var" FELDRUND_BUILD_DIR="$build" "$root/scripts/run" stop >/dev/null 2>&1
    fi
    # Only what this script started runs in its namespace.
    local pid
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null
    done
    ip netns del "$ns" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! ip netns add "$ns" 2>/dev/null; then
  echo "SKIPPED: network namespaces cannot be made here (ip netns add failed)"
  exit 77
fi
have_ns=1
if ! ip -n "$ns" link add "$end_a" type veth peer name "$end_b" 2>/dev/null; then
  echo "SKIPPED: no veth pair can be made in a network namespace here"
  exit 77
fi
ip -n "$ns" addr add "$address" dev "$end_a" || exit 1
for dev in lo "$end_a" "$end_b"; do
  ip -n "$ns" link set "$dev" up || exit 1
done

# scripts/test exports its throwaway database's port and file root; the
# installation uses its own (3306 inside the namespace, its var folder).
ip netns exec "$ns" env -u MYSQL_TCP_PORT -u FELDRUND_ROOT \
  FELDRUND_SYSTEM_ROOT="$root" FELDRUND_SYSTEM_BUILD_DIR="$build" FELDRUND_SYSTEM_VAR_DIR="$var" \
  "$@" &
program=$!
wait "$program"
