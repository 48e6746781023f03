#!/usr/bin/env bash
# Two "namespace hosts" on which a test program installs a redundant pair
# with the commands an operator types (docs/server.md, "A redundant pair"):
#   pairInstall.sh PROJECT_ROOT BUILD_DIR PROGRAM [ARGS...]
# Each host, A (10.213.81.1, feldrund-host-a) and B (10.213.81.2,
# feldrund-host-b), is a network namespace (the two joined by a veth pair),
# a persistent mount namespace and a UTS namespace (its own host name). In
# its mount namespace /etc is a writable copy of this machine's (its own
# address line in /etc/hosts, its own ssh host keys), /home, /opt, /run and
# the project's var/ are empty folders of its own, and /var/log and
# /var/mail are copies (useradd writes lastlog, faillog and a mail spool
# there). The project folder itself and the build folder are shared. sshd
# runs on port 22 of each host.
#
# PROGRAM runs on host A (its three namespaces) and reaches host B through
# the namespaces of a process that lives there (nsenter for commands, setns
# for sockets). It sees:
#   FELDRUND_PAIR_INSTALL_ROOT     the project folder (the same on both hosts)
#   FELDRUND_PAIR_INSTALL_BUILD    the build folder scripts/run is to use
#   FELDRUND_PAIR_INSTALL_VAR_A/_B each host's var/ as this machine sees it
#   FELDRUND_PAIR_INSTALL_ADDR_A/_B the hosts' addresses
#   FELDRUND_PAIR_INSTALL_LINK     host A's end of the link (ip link set ... down cuts it)
#   FELDRUND_PAIR_INSTALL_PEER_PID a process in host B's namespaces
# MYSQL_TCP_PORT and FELDRUND_ROOT (which scripts/test exports for its
# throwaway database) are removed: the hosts use the installation's own.
#
# At the end, whatever happened: scripts/run stop on both hosts, every
# process left in their namespaces killed, the namespaces unmounted and
# deleted, the folders removed (and var/ in the project again as it was).
# Exits 77 (skipped) where namespaces cannot be made.
set -uo pipefail
root=$(cd "$1" && pwd)
build=$2
shift 2

tag=$$
ns_a=fr-ia-$tag
ns_b=fr-ib-$tag
dev_a=fia-$tag
dev_b=fib-$tag
addr_a=10.213.81.1
addr_b=10.213.81.2
name_a=feldrund-host-a
name_b=feldrund-host-b
work=$(mktemp -d /tmp/feldrund-pairinstall.XXXXXX)
nsdir=$work/ns
made_var=0
made_nsdir=0
made_net=()
made_hosts=()
anchor_b=""

say() { echo "pairInstall.sh: $*"; }

# Runs a command on host X (a or b): its network, mount and UTS namespaces.
on_host() {
  local host=$1 ns
  shift
  if [ "$host" = a ]; then ns=$ns_a; else ns=$ns_b; fi
  nsenter --net="/run/netns/$ns" --mount="$nsdir/$host.mnt" --uts="$nsdir/$host.uts" -- "$@"
}

# The processes in host X's network or mount namespace.
host_pids() {
  local host=$1 ns mnt_id
  if [ "$host" = a ]; then ns=$ns_a; else ns=$ns_b; fi
  ip netns pids "$ns" 2>/dev/null
  mnt_id=$(stat -L -c %i "$nsdir/$host.mnt" 2>/dev/null) || return 0
  find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/mnt' -lname "mnt:\[$mnt_id\]" 2>/dev/null | cut -d/ -f3
}

cleanup() {
  local host pid pids kind ns
  trap - EXIT INT TERM
  for host in "${made_hosts[@]}"; do
    # The installation's own stop first: the server gets its SIGABRT, the database its shutdown.
    # shellcheck disable=SC2016
    timeout 90 nsenter --net="/run/netns/fr-i$host-$tag" --mount="$nsdir/$host.mnt" --uts="$nsdir/$host.uts" -- \
      env -u MYSQL_TCP_PORT -u FELDRUND_ROOT -u FELDRUND_VAR_DIR FELDRUND_BUILD_DIR="$build" \
      /bin/sh -c 'cd "$1" && ./scripts/run stop' sh "$root" >>"$work/cleanup.log" 2>&1
  done
  # Only what this script and its program started lives in these namespaces.
  for _ in 1 2 3 4 5; do
    pids=()
    for host in "${made_hosts[@]}"; do
      mapfile -t -O "${#pids[@]}" pids < <(host_pids "$host")
    done
    [ "${#pids[@]}" = 0 ] && break
    for pid in "${pids[@]}"; do
      kill -KILL "$pid" 2>/dev/null
    done
    sleep 0.5
  done
  for host in a b; do
    for kind in mnt uts; do
      umount -n "$nsdir/$host.$kind" 2>/dev/null
    done
  done
  [ "$made_nsdir" = 1 ] && umount -n "$nsdir" 2>/dev/null
  for ns in "${made_net[@]}"; do
    ip netns del "$ns" 2>/dev/null
  done
  # Nothing of this machine is mounted under $work any more: each bind over
  # a system folder lived in a host's mount namespace only.
  if findmnt -rn -o TARGET | grep -q "^$work"; then
    say "mounts are left under $work; it is kept" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  [ "$made_var" = 1 ] && rmdir "$root/var" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the network: two namespaces joined by a veth pair ---
if ! ip netns add "$ns_a" 2>/dev/null; then
  say "SKIPPED: network namespaces cannot be made here (ip netns add failed)"
  exit 77
fi
made_net+=("$ns_a")
ip netns add "$ns_b" || exit 77
made_net+=("$ns_b")
if ! ip link add "$dev_a" netns "$ns_a" type veth peer name "$dev_b" netns "$ns_b" 2>/dev/null; then
  say "SKIPPED: no veth pair can be made between two network namespaces here"
  exit 77
fi
ip -n "$ns_a" addr add "$addr_a/24" dev "$dev_a" || exit 1
ip -n "$ns_b" addr add "$addr_b/24" dev "$dev_b" || exit 1
for ns in "$ns_a" "$ns_b"; do
  ip -n "$ns" link set lo up || exit 1
done
ip -n "$ns_a" link set "$dev_a" up || exit 1
ip -n "$ns_b" link set "$dev_b" up || exit 1

# --- the mount and UTS namespaces, kept by bind mounts on a private folder ---
mkdir -p "$nsdir"
# -n: nothing is recorded in this machine's /run/mount.
mount -n --bind "$nsdir" "$nsdir" || { say "SKIPPED: cannot bind-mount $nsdir"; exit 77; }
made_nsdir=1
mount -n --make-private "$nsdir" || exit 1
# var/ is in .gitignore; an empty one is made as the mount point when missing.
if [ ! -d "$root/var" ]; then
  mkdir -m 700 "$root/var" || exit 1
  made_var=1
fi

# make_host X NAME ADDRESS: the host's folders and namespaces.
make_host() {
  local host=$1 name=$2 address=$3 d=$work/$1
  mkdir -p "$d/home" "$d/opt" "$d/run/sshd" "$d/var" || return 1
  chmod 755 "$d/home" "$d/opt" "$d/run" "$d/run/sshd"
  chmod 700 "$d/var"
  cp -a /etc "$d/etc" || return 1
  cp -a /var/log "$d/log" || return 1
  cp -a /var/mail "$d/mail" || return 1
  # Its own host keys (made on the host below), name and address.
  rm -f "$d"/etc/ssh/ssh_host_*
  echo "$name" >"$d/etc/hostname"
  printf '%s %s\n' "$address" "$name" >>"$d/etc/hosts"
  touch "$nsdir/$host.mnt" "$nsdir/$host.uts"
  # $1 host folder, $2 project, $3 host name: the names bound are constants.
  # shellcheck disable=SC2016
  unshare --mount="$nsdir/$host.mnt" --uts="$nsdir/$host.uts" --propagation private /bin/sh -c '
    set -e
    mount -n --bind "$1/run" /run
    mount -n --bind "$1/etc" /etc
    mount -n --bind "$1/home" /home
    mount -n --bind "$1/opt" /opt
    mount -n --bind "$1/log" /var/log
    mount -n --bind "$1/mail" /var/mail
    mount -n --bind "$1/var" "$2/var"
    hostname "$3"' sh "$d" "$root" "$name" || {
    say "SKIPPED: no persistent mount and UTS namespace can be made here"
    exit 77
  }
  made_hosts+=("$host")
  on_host "$host" ssh-keygen -A >/dev/null || return 1
  on_host "$host" /usr/sbin/sshd -f /etc/ssh/sshd_config -E "$d/sshd.log" || {
    say "sshd did not start on host $host:"
    cat "$d/sshd.log"
    return 1
  }
  for _ in $(seq 1 100); do
    on_host "$host" timeout 1 bash -c "exec 3<>/dev/tcp/$address/22" 2>/dev/null && return 0
    sleep 0.1
  done
  say "sshd does not accept connections on $address:22 of host $host:"
  cat "$d/sshd.log"
  return 1
}

if [ ! -x /usr/sbin/sshd ]; then
  say "SKIPPED: /usr/sbin/sshd is missing (scripts/install-deps installs openssh-server)"
  exit 77
fi
make_host a "$name_a" "$addr_a" || exit 1
make_host b "$name_b" "$addr_b" || exit 1
# A process that lives on B all along: the program on A enters B's
# namespaces through it (/proc/PID/ns/*: A's mount namespace holds no
# binding of B's).
nsenter --net="/run/netns/$ns_b" --mount="$nsdir/b.mnt" --uts="$nsdir/b.uts" -- \
  sleep infinity </dev/null >/dev/null 2>&1 &
anchor_b=$!
disown "$anchor_b"

say "host A $name_a $addr_a (namespace $ns_a), host B $name_b $addr_b (namespace $ns_b), folders in $work"
nsenter --net="/run/netns/$ns_a" --mount="$nsdir/a.mnt" --uts="$nsdir/a.uts" -- \
  env -u MYSQL_TCP_PORT -u FELDRUND_ROOT -u FELDRUND_VAR_DIR \
  FELDRUND_PAIR_INSTALL_ROOT="$root" FELDRUND_PAIR_INSTALL_BUILD="$build" \
  FELDRUND_PAIR_INSTALL_VAR_A="$work/a/var" FELDRUND_PAIR_INSTALL_VAR_B="$work/b/var" \
  FELDRUND_PAIR_INSTALL_ADDR_A="$addr_a" FELDRUND_PAIR_INSTALL_ADDR_B="$addr_b" \
  FELDRUND_PAIR_INSTALL_LINK="$dev_a" FELDRUND_PAIR_INSTALL_PEER_PID="$anchor_b" \
  "$@" &
program=$!
wait "$program"
