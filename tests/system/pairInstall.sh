#!/usr/bin/env bash
# Two "namespace hosts" on which a test program installs a redundant pair
# with the commands an operator types (docs/server.md, "A redundant pair"):
#   pairInstall.sh PROJECT_ROOT BUILD_DIR [--earlier COMMIT] PROGRAM [ARGS...]
# Each host, A (10.213.81.1, feldrund-host-a) and B (10.213.81.2,
# feldrund-host-b), is a namespace host of tests/system/namespaceHosts.sh
# (its own network, mount and UTS namespaces, its own /etc, /home, /opt,
# /root, /run and var/, sshd on port 22). Between them is a router of their
# subnet (a network namespace of its own, joined to each host by a veth pair,
# answering for the other host by proxy ARP and forwarding), as a switch or
# a router between two sites would be: a test may put a relay there.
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
#   FELDRUND_PAIR_INSTALL_ROUTER_PID a process in the router's network namespace
#   FELDRUND_PAIR_INSTALL_ROUTER_DEVS the router's interfaces towards A and B
#   FELDRUND_PAIR_INSTALL_EARLIER  with --earlier: the project folder of the
#                                  release COMMIT, built (tests/system/earlierRelease.sh),
#                                  whose var/ is each host's var/ too
# (tests/system/pairWalk.sh types the documented installation and runs with
# these.) MYSQL_TCP_PORT and FELDRUND_ROOT (which scripts/test exports for its
# throwaway database) are removed: the hosts use the installation's own.
#
# At the end, whatever happened, the hosts go (namespaceHosts.sh).
# Exits 77 (skipped) where namespaces cannot be made.
set -uo pipefail
root=$(cd "$1" && pwd)
build=$2
shift 2
earlier=""
if [ "${1:-}" = --earlier ]; then
  # Made (or found made) before any namespace: a skip for want of git
  # history leaves nothing behind.
  status=0
  earlier=$("$root/tests/system/earlierRelease.sh" "$root" "$build" "$2") || status=$?
  if [ "$status" = 77 ]; then
    echo "pairInstall.sh: SKIPPED: release $2 cannot be taken from the project's git history"
    exit 77
  fi
  [ "$status" = 0 ] || exit 1
  # shellcheck disable=SC2034 # read by namespaceHosts.sh
  nh_more_projects=("$earlier")
  shift 2
fi
. "$root/tests/system/namespaceHosts.sh"

tag=$$
ns_a=fr-ia-$tag
ns_b=fr-ib-$tag
ns_r=fr-ir-$tag
dev_a=fia-$tag
dev_b=fib-$tag
dev_ra=fra-$tag
dev_rb=frb-$tag
addr_router=10.213.81.254
addr_a=10.213.81.1
addr_b=10.213.81.2
name_a=feldrund-host-a
name_b=feldrund-host-b
anchor_b=""
nh_begin feldrund-pairinstall
work=$nh_work

# --- the network: two namespaces, each joined by a veth pair to a router ---
if ! nh_add_netns a "$ns_a"; then
  nh_say "SKIPPED: network namespaces cannot be made here (ip netns add failed)"
  exit 77
fi
nh_add_netns b "$ns_b" || exit 77
nh_add_netns router "$ns_r" || exit 77
if ! ip link add "$dev_a" netns "$ns_a" type veth peer name "$dev_ra" netns "$ns_r" 2>/dev/null; then
  nh_say "SKIPPED: no veth pair can be made between two network namespaces here"
  exit 77
fi
ip link add "$dev_b" netns "$ns_b" type veth peer name "$dev_rb" netns "$ns_r" || exit 1
ip -n "$ns_a" addr add "$addr_a/24" dev "$dev_a" || exit 1
ip -n "$ns_b" addr add "$addr_b/24" dev "$dev_b" || exit 1
for ns in "$ns_a" "$ns_b" "$ns_r"; do
  ip -n "$ns" link set lo up || exit 1
done
ip -n "$ns_a" link set "$dev_a" up || exit 1
ip -n "$ns_b" link set "$dev_b" up || exit 1
# The router: forwards, answers ARP for the host on its other side at once,
# and leaves the source of what it forwards alone.
for setting in net.ipv4.ip_forward=1 net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0; do
  ip netns exec "$ns_r" sysctl -qw "$setting" || exit 1
done
for dev in "$dev_ra" "$dev_rb"; do
  ip -n "$ns_r" link set "$dev" up || exit 1
  ip -n "$ns_r" addr add "$addr_router/32" dev "$dev" || exit 1
  for setting in "conf.$dev.rp_filter=0" "conf.$dev.proxy_arp=1" "neigh.$dev.proxy_delay=0"; do
    ip netns exec "$ns_r" sysctl -qw "net.ipv4.$setting" || exit 1
  done
done
ip -n "$ns_r" route add "$addr_a/32" dev "$dev_ra" || exit 1
ip -n "$ns_r" route add "$addr_b/32" dev "$dev_rb" || exit 1
# A process that lives in the router: the program enters its network through it.
ip netns exec "$ns_r" sleep infinity </dev/null >/dev/null 2>&1 &
anchor_r=$!
disown "$anchor_r"

# --- the two hosts ---
nh_make_host a "$name_a" "$addr_a" || exit 1
nh_make_host b "$name_b" "$addr_b" || exit 1
# A process that lives on B all along: the program on A enters B's
# namespaces through it (/proc/PID/ns/*: A's mount namespace holds no
# binding of B's).
# nsenter itself (not a subshell around it) becomes the sleep: $! lives on B.
nsenter --net="/run/netns/$ns_b" --mount="$nh_nsdir/b.mnt" --uts="$nh_nsdir/b.uts" -- \
  sleep infinity </dev/null >/dev/null 2>&1 &
anchor_b=$!
disown "$anchor_b"
for _ in $(seq 1 50); do
  [ "$(stat -L -c %i "/proc/$anchor_b/ns/mnt" 2>/dev/null)" = "$(stat -L -c %i "$nh_nsdir/b.mnt")" ] && break
  sleep 0.1
done
if [ "$(stat -L -c %i "/proc/$anchor_b/ns/mnt" 2>/dev/null)" != "$(stat -L -c %i "$nh_nsdir/b.mnt")" ]; then
  nh_say "the process meant to live on host B (pid $anchor_b) is not in its mount namespace"
  exit 1
fi

nh_say "host A $name_a $addr_a (namespace $ns_a), host B $name_b $addr_b (namespace $ns_b), folders in $work"
nh_on_host a env -u MYSQL_TCP_PORT -u FELDRUND_ROOT -u FELDRUND_VAR_DIR -u FELDRUND_DB_SOCKET -u FELDRUND_AUTHORIZED_KEYS \
  FELDRUND_PAIR_INSTALL_ROOT="$root" FELDRUND_PAIR_INSTALL_BUILD="$build" \
  FELDRUND_PAIR_INSTALL_VAR_A="$work/a/var" FELDRUND_PAIR_INSTALL_VAR_B="$work/b/var" \
  FELDRUND_PAIR_INSTALL_ADDR_A="$addr_a" FELDRUND_PAIR_INSTALL_ADDR_B="$addr_b" \
  FELDRUND_PAIR_INSTALL_LINK="$dev_a" FELDRUND_PAIR_INSTALL_PEER_PID="$anchor_b" \
  FELDRUND_PAIR_INSTALL_ROUTER_PID="$anchor_r" FELDRUND_PAIR_INSTALL_ROUTER_DEVS="$dev_ra $dev_rb" \
  FELDRUND_PAIR_INSTALL_EARLIER="$earlier" "$@" &
program=$!
wait "$program"
