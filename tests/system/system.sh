#!/usr/bin/env bash
# Runs the system test program on a namespace host of its own
# (tests/system/namespaceHosts.sh: its own network, mount and UTS namespaces,
# its own /etc, /home, /opt, /root, /run and var/, sshd on port 22), so that
# the installation it makes with scripts/run (MariaDB on 3306, feldrund on
# 5062, the account wexl, the sshd block, root's authorized_keys) changes
# nothing of this machine:
#   system.sh PROJECT_ROOT BUILD_DIR PROGRAM [ARGS...]
# The network namespace has loopback and a veth pair whose two ends both
# live in it, one with a private address: the host name resolves
# (getaddrinfo wants a non-loopback IPv4 address) and nothing leaves the
# namespace. The program sees FELDRUND_SYSTEM_ROOT, FELDRUND_SYSTEM_BUILD_DIR,
# FELDRUND_SYSTEM_VAR_DIR (the installation's var folder, /opt/feldrund-var
# of the host's own /opt) and
# FELDRUND_SYSTEM_WORK (a folder for its outputs, sshd.log in it) and
# FELDRUND_SYSTEM_MACHINE_MNT (this machine's mount namespace, which it must
# not be in). At the
# end the host goes with everything in it. Exits 77 (skipped) where
# namespaces cannot be made.
set -uo pipefail
root=$(cd "$1" && pwd)
build=$2
shift 2
. "$root/tests/system/namespaceHosts.sh"

tag=$$
ns=fr-sys-$tag
end_a=fsa-$tag
end_b=fsb-$tag
address=10.213.90.1
name=feldrund-system
nh_begin feldrund-system

if ! nh_add_netns s "$ns"; then
  nh_say "SKIPPED: network namespaces cannot be made here (ip netns add failed)"
  exit 77
fi
if ! ip -n "$ns" link add "$end_a" type veth peer name "$end_b" 2>/dev/null; then
  nh_say "SKIPPED: no veth pair can be made in a network namespace here"
  exit 77
fi
ip -n "$ns" addr add "$address/24" dev "$end_a" || exit 1
for dev in lo "$end_a" "$end_b"; do
  ip -n "$ns" link set "$dev" up || exit 1
done
nh_make_host s "$name" "$address" || exit 1
# The installation keeps its var folder in the host's own /opt: sshd's chroot
# wants every folder above the download root (var/root/home/wexl) owned by
# root and writable by root only, and a checkout under /tmp (a clean clone)
# is not.
installed_var=/opt/feldrund-var
nh_on_host s mkdir -m 700 "$installed_var" || exit 1

# scripts/test exports its throwaway database's port and file root; the
# installation uses its own (3306 on the host, its var folder).
nh_on_host s env -u MYSQL_TCP_PORT -u FELDRUND_ROOT -u FELDRUND_VAR_DIR -u FELDRUND_DB_SOCKET -u FELDRUND_AUTHORIZED_KEYS \
  FELDRUND_SYSTEM_ROOT="$root" FELDRUND_SYSTEM_BUILD_DIR="$build" FELDRUND_SYSTEM_VAR_DIR="$installed_var" \
  FELDRUND_SYSTEM_WORK="$nh_work/s" FELDRUND_SYSTEM_MACHINE_MNT="$(stat -L -c %i /proc/$$/ns/mnt)" "$@" &
program=$!
wait "$program"
