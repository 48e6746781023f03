#!/usr/bin/env bash
# scripts/install-deps while another package manager holds apt's locks (as a
# fresh machine's first-boot upgrade does): it says in one line what it waits
# for and keeps waiting, instead of failing at once. In a mount namespace of
# its own, where one package of its list reads as not installed (a copy of
# dpkg's status file over the real one) and /usr/sbin is an empty tmpfs (the
# policy file it writes goes there); the machine's apt, dpkg and packages are
# not touched: the script is stopped while it waits, before any install.
set -uo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v python3 >/dev/null; then
  echo "SKIPPED: needs root, unshare and python3"
  exit 77
fi
work=$(mktemp -d /tmp/install-deps-lock-test.XXXXXX)
holder="" deps=""
cleanup() {
  [ -z "$deps" ] || kill -TERM -- "-$deps" 2>/dev/null
  [ -z "$holder" ] || kill "$holder" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# psmisc (in the script's list) as removed in the copy of dpkg's status.
python3 - "$work/status" <<'EOF'
import sys
entries = open("/var/lib/dpkg/status", encoding="utf-8").read().split("\n\n")
out = []
for entry in entries:
    if entry.startswith("Package: psmisc\n"):
        entry = "\n".join("Status: deinstall ok config-files" if line.startswith("Status: ") else line
                          for line in entry.split("\n"))
    out.append(entry)
open(sys.argv[1], "w", encoding="utf-8").write("\n\n".join(out))
EOF
status_before=$(sha256sum /var/lib/dpkg/status)

# apt's locks held the way apt holds them (fcntl write locks) until killed.
python3 - "$work/held" <<'EOF' &
import fcntl, os, sys, time
held = []
for path in ("/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock", "/var/lib/apt/lists/lock"):
    f = open(path, "a")
    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    held.append(f)
open(sys.argv[1], "w").write("held\n")
time.sleep(120)
EOF
holder=$!
for _ in $(seq 50); do
  [ -s "$work/held" ] && break
  sleep 0.1
done
if [ ! -s "$work/held" ]; then
  echo "SKIPPED: apt's locks are held by another process on this machine"
  exit 77
fi

setsid unshare -m --propagation private bash -c '
  mount --bind "$1/status" /var/lib/dpkg/status && mount -t tmpfs none /usr/sbin &&
    exec "$0/scripts/install-deps"' "$project" "$work" >"$work/out" 2>&1 &
deps=$!
sleep 12
if ! kill -0 "$deps" 2>/dev/null; then
  wait "$deps"
  fail "install-deps ended (status $?) while apt's locks were held, instead of waiting: $(cat "$work/out")"
fi
grep -q "^install-deps: installing psmisc$" "$work/out" || fail "no line naming the missing package: $(cat "$work/out")"
[ "$(grep -c "waiting up to 5 minutes for apt's lock" "$work/out")" = 1 ] ||
  fail "not one line saying what it waits for: $(cat "$work/out")"
grep -q 'Could not get lock' "$work/out" && fail "apt's lock error shown while it waits: $(cat "$work/out")"
[ "$(sha256sum /var/lib/dpkg/status)" = "$status_before" ] || fail "the machine's dpkg status changed"

[ "$failed" = 0 ] && echo "install-deps waits for apt's lock"
exit "$failed"
