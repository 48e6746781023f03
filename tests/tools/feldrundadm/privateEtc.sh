#!/usr/bin/env bash
# Runs a test program in a private mount namespace where /etc is a copy of the
# host's and /usr/sbin/service a script that records its arguments in
# /etc/service-calls (and, while /etc/service-fails exists, writes that file
# to its standard error and fails with status 3): the program may rewrite
# system files without touching the host's. Exits 77 (skipped) where a mount namespace cannot be made.
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  unshare --mount --propagation private true 2>/dev/null || exit 77
  exec unshare --mount --propagation private "$0" --inside "$@"
fi
shift
work=$(mktemp -d /tmp/feldrund-etc.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp -a /etc "$work/etc"
cat > "$work/service" <<'SCRIPT'
#!/bin/sh
echo "$*" >> /etc/service-calls
if [ -f /etc/service-fails ]; then
  cat /etc/service-fails >&2
  exit 3
fi
echo "$1 restarted"
SCRIPT
chmod 755 "$work/service"
mount --bind "$work/etc" /etc || exit 77
mount --bind "$work/service" /usr/sbin/service || exit 77
export FELDRUND_PRIVATE_ETC=1
"$@"
