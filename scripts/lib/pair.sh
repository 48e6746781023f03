#!/usr/bin/env bash
# Runs a test program inside the first of two network namespaces, each holding
# its own MariaDB on port 3306 with binary log and server id, joined by a veth
# pair with addresses that exist only inside the namespaces:
#   pair.sh PROJECT_ROOT PROGRAM [ARGS...]
# Each database has its server certificate of one pair certificate authority,
# made as scripts/run makes them. The program sees FELDRUND_PAIR_SELF /
# FELDRUND_PAIR_PEER (the two addresses), FELDRUND_PAIR_STRANGER (a second
# address of the first namespace's end: a host of the network that is no
# server of the pair), MYSQL_TCP_PORT=3306, the usual FELDRUND_TEST_*
# passwords, the same on both databases, FELDRUND_ROOT a file root holding the
# pair's certificate authority and FELDRUND_PAIR_TLS_CA that certificate (to
# put under file roots of its own). Exits 77 (skipped) where namespaces cannot
# be made.
set -uo pipefail
root=$1
shift
. "$root/scripts/lib/mariadb.sh"
. "$root/scripts/lib/tls.sh"

tag=$$
ns_a=fr-a-$tag
ns_b=fr-b-$tag
addr_a=10.213.77.1
addr_b=10.213.77.2
addr_stranger=10.213.77.3
work=$(mktemp -d /tmp/feldrund-pair.XXXXXX)

cleanup() {
  MDB_EXEC_PREFIX="" mdb_stop "$work/a" 2>/dev/null
  MDB_EXEC_PREFIX="" mdb_stop "$work/b" 2>/dev/null
  ip netns del "$ns_a" 2>/dev/null
  ip netns del "$ns_b" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if ! ip netns add "$ns_a" 2>/dev/null; then
  echo "SKIPPED: network namespaces cannot be made here (ip netns add failed)"
  exit 77
fi
ip netns add "$ns_b" || exit 77
ip link add "va-$tag" type veth peer name "vb-$tag" || { echo "SKIPPED: no veth pair"; exit 77; }
ip link set "va-$tag" netns "$ns_a"
ip link set "vb-$tag" netns "$ns_b"
ip -n "$ns_a" addr add "$addr_a/24" dev "va-$tag"
ip -n "$ns_b" addr add "$addr_b/24" dev "vb-$tag"
ip -n "$ns_a" addr add "$addr_stranger/24" dev "va-$tag"
for ns in "$ns_a" "$ns_b"; do
  ip -n "$ns" link set lo up
done
ip -n "$ns_a" link set "va-$tag" up
ip -n "$ns_b" link set "vb-$tag" up

# The pair's certificate authority and each database's certificate for its
# address, as scripts/run makes them.
file_root=$work/root
ca_file=$file_root/opt/Calvorin/tpw2600/feldrund/tls/ca.pem
tls_pair_ca "$work/pair_ca.key" "$work/pair_ca.pem" || exit 1
tls_install_ca "$work/pair_ca.pem" "$ca_file" || exit 1
link_key=$file_root/opt/Calvorin/tpw2600/feldrund/tls/link.key
tls_link_key "$work/pair_ca.key" "$link_key" || exit 1
tls_server_files "$work/pair_ca.key" "$work/pair_ca.pem" "$work/a/tls" "$addr_a" root >/dev/null || exit 1
tls_server_files "$work/pair_ca.key" "$work/pair_ca.pem" "$work/b/tls" "$addr_b" root >/dev/null || exit 1

wexl_pw=$(mdb_new_password)
admin_pw=$(mdb_new_password)
replic_pw=$(mdb_new_password)
id=1
for side in a b; do
  ns_var=ns_$side
  mdb_init "$work/$side" || exit 1
  MDB_EXEC_PREFIX="ip netns exec ${!ns_var}" MDB_BIND_ADDRESS=0.0.0.0 \
    mdb_start "$work/$side" 3306 --server-id=$id --log-bin="$work/$side/binlog" --relay-log="$work/$side/relay" \
    --skip-slave-start --ssl-ca="$ca_file" --ssl-cert="$work/$side/tls/server.pem" \
    --ssl-key="$work/$side/tls/server.key" || exit 1
  MDB_NO_BINLOG=1 mdb_load_schema "$work/$side" "$root" || exit 1
  peer_var=addr_$([ "$side" = a ] && echo b || echo a)
  MDB_NO_BINLOG=1 mdb_create_accounts "$work/$side" "$wexl_pw" "$admin_pw" "$replic_pw" "${!peer_var}" || exit 1
  id=$((id + 1))
done

ip netns exec "$ns_a" env \
  FELDRUND_PAIR_SELF="$addr_a" FELDRUND_PAIR_PEER="$addr_b" FELDRUND_PAIR_STRANGER="$addr_stranger" \
  FELDRUND_PAIR_SELF_SOCKET="$work/a/mysqld.sock" FELDRUND_PAIR_PEER_SOCKET="$work/b/mysqld.sock" \
  FELDRUND_DB_SOCKET="$work/a/mysqld.sock" \
  MYSQL_TCP_PORT=3306 FELDRUND_TEST_DB_PORT=3306 \
  FELDRUND_ROOT="$file_root" FELDRUND_PAIR_TLS_CA="$ca_file" FELDRUND_PAIR_LINK_KEY="$link_key" \
  FELDRUND_TEST_WEXL_PASSWORD="$wexl_pw" FELDRUND_TEST_ADMIN_PASSWORD="$admin_pw" \
  FELDRUND_TEST_REPLIC_PASSWORD="$replic_pw" \
  "$@"
