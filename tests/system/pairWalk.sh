#!/usr/bin/env bash
# The operator's walk on the two namespace hosts of tests/system/pairInstall.sh,
# for a test program that runs there (on host A) and wants a pair of a given
# release, or a host of it run again (an update):
#
#   pairWalk.sh install PROJECT BUILD   a pair installed from the project folder
#                                       PROJECT, its programs in BUILD, by the
#                                       steps of its docs/server.md ("A redundant
#                                       pair", steps 2 to 6)
#   pairWalk.sh run HOST PROJECT BUILD  ./scripts/run of PROJECT on host A or B
#                                       (the update of that host when PROJECT is
#                                       a later release than it ran)
#
# PROJECT is the project folder under test (FELDRUND_PAIR_INSTALL_ROOT) or an
# earlier release's (tests/system/earlierRelease.sh; pairInstall.sh --earlier
# COMMIT makes it and names it in FELDRUND_PAIR_INSTALL_EARLIER): each host's
# var/ is the same folder under either. Every command is typed in PROJECT on
# its host, as root, with FELDRUND_BUILD_DIR=BUILD; its output goes to
# PAIR_WALK_OUTPUT (default: beside host A's var/) as NN-host-what.out, and
# one line per command to standard output. Exit status 0 when every step
# succeeded, else 1 after the failed command's output.
#
# Steps 2 to 6 as documented: the secrets, key pair and certificate
# authority of A copied to B before B's first run; each host's ssh host key
# scanned, its fingerprint compared with the one the other's run printed,
# and added to the known-hosts file; setip on B, then on A; a run on B and on
# A; db_synch on A; a run on A, then on B. An earlier release's db_synch may
# fail on a race with the servers' replicas ("running slave"): the walk then
# runs it again, as an operator would, at most three times, and says so.
set -uo pipefail

fail() {
  echo "pairWalk.sh: $*" >&2
  exit 1
}

for name in FELDRUND_PAIR_INSTALL_VAR_A FELDRUND_PAIR_INSTALL_VAR_B FELDRUND_PAIR_INSTALL_ADDR_A \
  FELDRUND_PAIR_INSTALL_ADDR_B FELDRUND_PAIR_INSTALL_PEER_PID; do
  [ -n "${!name:-}" ] || fail "$name is not set: run on host A of tests/system/pairInstall.sh"
done
declare -A var=([A]=$FELDRUND_PAIR_INSTALL_VAR_A [B]=$FELDRUND_PAIR_INSTALL_VAR_B)
declare -A addr=([A]=$FELDRUND_PAIR_INSTALL_ADDR_A [B]=$FELDRUND_PAIR_INSTALL_ADDR_B)
output=${PAIR_WALK_OUTPUT:-$(dirname "$FELDRUND_PAIR_INSTALL_VAR_A")/walk}
mkdir -p "$output"
count=$(find "$output" -maxdepth 1 -name '*.out' | wc -l)

# on HOST PROJECT BUILD WHAT COMMAND [INPUT]: COMMAND typed in PROJECT on
# HOST; its output in $last (and its file), its status returned.
last=""
on() {
  local host=$1 project=$2 build=$3 what=$4 command=$5 input=${6:-} file status began=$SECONDS
  count=$((count + 1))
  file=$output/$(printf '%02d' "$count")-$host-$what.out
  local -a enter=()
  # Host B: its network, mount and UTS namespaces, through a process living there.
  [ "$host" = A ] || enter=(nsenter --target "$FELDRUND_PAIR_INSTALL_PEER_PID" --net --mount --uts --)
  # shellcheck disable=SC2016 # expanded by the inner shell
  printf '%s' "$input" | "${enter[@]}" env -u MYSQL_TCP_PORT -u FELDRUND_ROOT -u FELDRUND_VAR_DIR \
    -u FELDRUND_DB_SOCKET -u FELDRUND_AUTHORIZED_KEYS -u FELDRUND_FOREGROUND FELDRUND_BUILD_DIR="$build" \
    timeout -k 10 900 /bin/bash -c 'cd "$1" && eval "$2"' bash "$project" "$command" >"$file" 2>&1
  status=$?
  last=$(cat "$file")
  echo "[host $host] # $command   (status $status, $((SECONDS - began)) s; $file)"
  return "$status"
}

# must HOST PROJECT BUILD WHAT COMMAND [INPUT]: as on, the walk ends when it fails.
must() {
  on "$@" || {
    echo "$last" >&2
    fail "step failed on host $1: $5"
  }
}

# The first "SHA256:..." word of the text after MARKER in TEXT.
fingerprint_after() {
  local text=$1 marker=$2
  grep -F -- "$marker" <<<"$text" | head -n 1 | grep -o 'SHA256:[^ ]*' | head -n 1
}

install_pair() {
  local project=$1 build=$2 h other name synched=0 try
  local -A run_output=()
  # 2. On A.
  must A "$project" "$build" run "./scripts/run"
  run_output[A]=$last
  # 3. On B: A's secrets, the pair's key pair and certificate authority, then its run.
  must B "$project" "$build" var "[ -d var ] || mkdir -m 700 var"
  for name in secrets pair_ed25519 pair_ed25519.pub pair_ca.key pair_ca.pem; do
    [ -s "${var[A]}/$name" ] || fail "host A's var/$name is missing after its run"
    must B "$project" "$build" copy "umask 077 && cat > var/$name && chmod 600 var/$name" "$(cat "${var[A]}/$name")
"
  done
  must B "$project" "$build" run "./scripts/run"
  run_output[B]=$last
  # 4. On both: the other's host key, compared with what its run printed.
  for h in A B; do
    other=$([ "$h" = A ] && echo B || echo A)
    must "$h" "$project" "$build" keyscan "ssh-keyscan -t ed25519 ${addr[$other]} >var/peer_host_key"
    must "$h" "$project" "$build" fingerprint "ssh-keygen -lf var/peer_host_key"
    local shown announced
    shown=$(grep -o 'SHA256:[^ ]*' <<<"$last" | head -n 1)
    announced=$(fingerprint_after "${run_output[$other]}" "this host's ssh host key: ")
    [ -n "$shown" ] && [ "$shown" = "$announced" ] ||
      fail "host $other's host key $shown is not the one its run printed (${announced:-none})"
    must "$h" "$project" "$build" knownhosts \
      "cat var/peer_host_key >>var/root/opt/Calvorin/tpw2600/feldrund/ssh/known_hosts"
  done
  # 5. On B, then on A: both sites; a run on each; db_synch on A.
  for h in B A; do
    must "$h" "$project" "$build" setip "scripts/feldrundadm setip -pip ${addr[A]} -bip ${addr[B]}"
  done
  for h in B A; do
    must "$h" "$project" "$build" run "./scripts/run"
  done
  for try in 1 2 3; do
    if on A "$project" "$build" synch "scripts/feldrundadm db_synch"; then
      synched=1
      break
    fi
    grep -q "running slave" <<<"$last" || break
    echo "pairWalk.sh: db_synch met a running replica (try $try); run again"
    sleep 5
  done
  [ "$synched" = 1 ] || {
    echo "$last" >&2
    fail "db_synch failed on host A"
  }
  # 6. A run on A, then on B.
  for h in A B; do
    must "$h" "$project" "$build" run "./scripts/run"
  done
}

case "${1:-}" in
install)
  [ "$#" = 3 ] || fail "usage: pairWalk.sh install PROJECT BUILD"
  install_pair "$2" "$3"
  ;;
run)
  [ "$#" = 4 ] && { [ "$2" = A ] || [ "$2" = B ]; } || fail "usage: pairWalk.sh run A|B PROJECT BUILD"
  must "$2" "$3" "$4" run "./scripts/run"
  echo "$last"
  ;;
*)
  fail "usage: pairWalk.sh install PROJECT BUILD | run A|B PROJECT BUILD"
  ;;
esac
