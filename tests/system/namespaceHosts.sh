# shellcheck shell=bash
# "Namespace hosts" for the system tests (sourced by system.sh and
# pairInstall.sh): each host is a network namespace (made by the caller), a
# persistent mount namespace and a UTS namespace (its own host name). In its
# mount namespace /etc is a writable copy of this machine's (its own address
# line in /etc/hosts, its own ssh host keys), /home, /opt, /root, /run and
# the project's var/ are empty folders of its own, and /var/log and
# /var/mail are copies (useradd writes lastlog, faillog and a mail spool
# there). The project folder itself and the build folder are shared. sshd
# runs on port 22 of each host. So an installation made there (its account,
# its sshd block, root's authorized_keys) changes nothing of this machine.
#
# The caller sets `root` (the project folder, absolute), `build` and `tag`
# (and may set `nh_more_projects`: further project folders, such as an
# earlier release's, whose var/ is each host's var/ too),
# calls nh_begin NAME, makes each host's network namespace with
# nh_add_netns HOST NAMESPACE, then nh_make_host HOST NAME ADDRESS. At the
# end, whatever happened: scripts/run stop on every host, every process left
# in their namespaces killed, the namespaces unmounted and deleted, the
# folders removed (and var/ in the project again as it was).

nh_script=""
[ -n "${nh_more_projects+set}" ] || nh_more_projects=()
nh_work=""
nh_nsdir=""
nh_made_var=0
nh_made_nsdir=0
nh_made_net=()
nh_made_hosts=()
declare -A nh_netns=()

nh_say() { echo "$nh_script: $*"; }

# nh_begin NAME: the work folder /tmp/NAME.XXXXXX and the clean-up at exit.
nh_begin() {
  nh_script=$1.sh
  nh_work=$(mktemp -d "/tmp/$1.XXXXXX")
  nh_nsdir=$nh_work/ns
  trap nh_cleanup EXIT
  trap 'exit 130' INT TERM
}

# nh_add_netns HOST NAMESPACE: the host's network namespace; 1 when it cannot be made.
nh_add_netns() {
  ip netns add "$2" 2>/dev/null || return 1
  nh_made_net+=("$2")
  nh_netns[$1]=$2
}

# Runs a command on a host: its network, mount and UTS namespaces.
nh_on_host() {
  local host=$1
  shift
  nsenter --net="/run/netns/${nh_netns[$host]}" --mount="$nh_nsdir/$host.mnt" --uts="$nh_nsdir/$host.uts" -- "$@"
}

# The processes in a host's network or mount namespace.
nh_host_pids() {
  local host=$1 mnt_id
  ip netns pids "${nh_netns[$host]}" 2>/dev/null
  mnt_id=$(stat -L -c %i "$nh_nsdir/$host.mnt" 2>/dev/null) || return 0
  find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/mnt' -lname "mnt:\[$mnt_id\]" 2>/dev/null | cut -d/ -f3
}

# shellcheck disable=SC2154 # root and build: set by the caller
nh_cleanup() {
  local host pid pids kind ns
  trap - EXIT INT TERM
  for host in "${nh_made_hosts[@]}"; do
    # The installation's own stop first: the server gets its SIGABRT, the database its shutdown.
    # shellcheck disable=SC2016
    timeout 90 nsenter --net="/run/netns/${nh_netns[$host]}" --mount="$nh_nsdir/$host.mnt" \
      --uts="$nh_nsdir/$host.uts" -- \
      env -u MYSQL_TCP_PORT -u FELDRUND_ROOT -u FELDRUND_VAR_DIR -u FELDRUND_DB_SOCKET -u FELDRUND_AUTHORIZED_KEYS FELDRUND_BUILD_DIR="$build" \
      /bin/sh -c 'cd "$1" && ./scripts/run stop' sh "$root" >>"$nh_work/cleanup.log" 2>&1
  done
  # Only what the caller and its program started lives in these namespaces.
  for _ in 1 2 3 4 5; do
    pids=()
    for host in "${nh_made_hosts[@]}"; do
      mapfile -t -O "${#pids[@]}" pids < <(nh_host_pids "$host")
    done
    [ "${#pids[@]}" = 0 ] && break
    for pid in "${pids[@]}"; do
      kill -KILL "$pid" 2>/dev/null
    done
    sleep 0.5
  done
  for host in "${!nh_netns[@]}"; do
    for kind in mnt uts; do
      umount -n "$nh_nsdir/$host.$kind" 2>/dev/null
    done
  done
  [ "$nh_made_nsdir" = 1 ] && umount -n "$nh_nsdir" 2>/dev/null
  for ns in "${nh_made_net[@]}"; do
    # A namespace of no host (a router between them) may hold processes too.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null
    done
    ip netns del "$ns" 2>/dev/null
  done
  # Nothing of this machine is mounted under the work folder any more: each
  # bind over a system folder lived in a host's mount namespace only.
  if [ -n "$nh_work" ]; then
    if findmnt -rn -o TARGET | grep -q "^$nh_work"; then
      nh_say "mounts are left under $nh_work; it is kept" >&2
    else
      rm -rf --one-file-system "$nh_work"
    fi
  fi
  [ "$nh_made_var" = 1 ] && rmdir "$root/var" 2>/dev/null
}

# The folder that keeps the hosts' mount and UTS namespaces (a private bind
# mount), and var/ in the project as the mount point of each host's own.
nh_prepare_mounts() {
  mkdir -p "$nh_nsdir"
  # -n: nothing is recorded in this machine's /run/mount.
  mount -n --bind "$nh_nsdir" "$nh_nsdir" || { nh_say "SKIPPED: cannot bind-mount $nh_nsdir"; exit 77; }
  nh_made_nsdir=1
  mount -n --make-private "$nh_nsdir" || exit 1
  # var/ is in .gitignore; an empty one is made as the mount point when missing.
  if [ ! -d "$root/var" ]; then
    mkdir -m 700 "$root/var" || exit 1
    nh_made_var=1
  fi
}

# nh_make_host HOST NAME ADDRESS: the host's folders (WORK/HOST), its mount
# and UTS namespaces, its host keys and sshd on ADDRESS:22 (log WORK/HOST/sshd.log).
nh_make_host() {
  local host=$1 name=$2 address=$3 d=$nh_work/$1
  [ "$nh_made_nsdir" = 1 ] || nh_prepare_mounts
  if [ ! -x /usr/sbin/sshd ]; then
    nh_say "SKIPPED: /usr/sbin/sshd is missing (scripts/install-deps installs openssh-server)"
    exit 77
  fi
  mkdir -p "$d/home" "$d/opt" "$d/root" "$d/run/sshd" "$d/var" || return 1
  for project in "${nh_more_projects[@]}"; do
    mkdir -p -m 700 "$project/var" || return 1
  done
  chmod 755 "$d/home" "$d/opt" "$d/run" "$d/run/sshd"
  chmod 700 "$d/var" "$d/root"
  cp -a /etc "$d/etc" || return 1
  cp -a /var/log "$d/log" || return 1
  cp -a /var/mail "$d/mail" || return 1
  # Its own host keys (made on the host below), name and address.
  rm -f "$d"/etc/ssh/ssh_host_*
  echo "$name" >"$d/etc/hostname"
  printf '%s %s\n' "$address" "$name" >>"$d/etc/hosts"
  touch "$nh_nsdir/$host.mnt" "$nh_nsdir/$host.uts"
  # $1 host folder, $2 project, $3 host name, then further projects: the names
# bound are constants.
  # shellcheck disable=SC2016
  unshare --mount="$nh_nsdir/$host.mnt" --uts="$nh_nsdir/$host.uts" --propagation private /bin/sh -c '
    set -e
    mount -n --bind "$1/run" /run
    mount -n --bind "$1/etc" /etc
    mount -n --bind "$1/home" /home
    mount -n --bind "$1/opt" /opt
    mount -n --bind "$1/root" /root
    mount -n --bind "$1/log" /var/log
    mount -n --bind "$1/mail" /var/mail
    mount -n --bind "$1/var" "$2/var"
    hostname "$3"
    host_folder=$1
    shift 3
    for project in "$@"; do
      mount -n --bind "$host_folder/var" "$project/var"
    done' sh "$d" "$root" "$name" "${nh_more_projects[@]}" || {
    nh_say "SKIPPED: no persistent mount and UTS namespace can be made here"
    exit 77
  }
  nh_made_hosts+=("$host")
  nh_on_host "$host" ssh-keygen -A >/dev/null || return 1
  nh_on_host "$host" /usr/sbin/sshd -f /etc/ssh/sshd_config -E "$d/sshd.log" || {
    nh_say "sshd did not start on host $host:"
    cat "$d/sshd.log"
    return 1
  }
  for _ in $(seq 1 100); do
    nh_on_host "$host" timeout 1 bash -c "exec 3<>/dev/tcp/$address/22" 2>/dev/null && return 0
    sleep 0.1
  done
  nh_say "sshd does not accept connections on $address:22 of host $host:"
  cat "$d/sshd.log"
  return 1
}
