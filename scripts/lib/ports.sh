# Who listens on a TCP port: the listening sockets of the port (IPv4 and
# IPv6, any local address) and the processes that hold them open. Sourced by
# scripts/run, which uses them for the server's port: a process that holds it
# would take the clients' logins. Reading another process's descriptors needs
# root.

# port_listeners PORT: "INODE UID" of each socket listening on TCP PORT,
# whatever its address. Read from the kernel's socket table over netlink (ss),
# filtered by the port in the kernel: one short answer. /proc/net/tcp is read
# in pieces, between which the table changes, so a listener can be missed
# while other sockets come and go; it is read only where ss is missing.
port_listeners() {
  local hex file files=()
  if command -v ss >/dev/null 2>&1; then
    ss -Htlne "sport = :$1" 2>/dev/null |
      awk '{ino = ""; uid = 0
            for (i = 1; i <= NF; i++) {
              if ($i ~ /^ino:[0-9]+$/) ino = substr($i, 5)
              if ($i ~ /^uid:[0-9]+$/) uid = substr($i, 5)
            }
            if (ino != "") print ino, uid}'
    return 0
  fi
  hex=$(printf '%04X' "$1")
  for file in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$file" ] && files+=("$file")
  done
  [ "${#files[@]}" -gt 0 ] || return 0
  awk -v port="$hex" '$4 == "0A" && substr($2, length($2) - 3) == port {print $10, $8}' "${files[@]}"
}

# socket_held_by PID INODE: true when PID has the socket INODE open.
socket_held_by() {
  [ -n "$(find "/proc/$1/fd" -mindepth 1 -maxdepth 1 -lname "socket:\[$2\]" -print -quit 2>/dev/null)" ]
}

# socket_pids INODE: the pids that have the socket INODE open, one a line.
socket_pids() {
  { find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -lname "socket:\[$1\]" 2>/dev/null || true; } |
    cut -d/ -f3 | sort -un
}

# user_name UID: the user's name, else "uid UID".
user_name() {
  local name
  name=$(getent passwd "$1" | cut -d: -f1) || true
  echo "${name:-uid $1}"
}

# process_user PID: the user PID runs as (the real uid of /proc/PID/status);
# empty when it has ended.
process_user() {
  local uid
  uid=$(awk '$1 == "Uid:" {print $2}' "/proc/$1/status" 2>/dev/null) || true
  [ -z "$uid" ] || user_name "$uid"
}

# port_strangers PORT [PID]: who holds a socket listening on TCP PORT that PID
# (without PID: any process) does not hold, one a line: "pid N of user U", or
# "a socket of user U (inode I) that no process shows" where no process has
# it open (one in flight between processes, or of a process this /proc does
# not show). Nothing when PID alone listens there, or no one.
port_strangers() {
  local port=$1 own=${2:-} inode uid pid user named
  while read -r inode uid; do
    [ -n "$inode" ] || continue
    if [ -n "$own" ] && socket_held_by "$own" "$inode"; then
      continue
    fi
    named=""
    for pid in $(socket_pids "$inode"); do
      user=$(process_user "$pid")
      [ -n "$user" ] || continue
      echo "pid $pid of user $user"
      named=1
    done
    [ -n "$named" ] || echo "a socket of user $(user_name "$uid") (inode $inode) that no process shows"
  done < <(port_listeners "$port") | awk '!seen[$0]++'
}

# port_listened_by PORT PID: true when PID holds a socket listening on TCP
# PORT. A reading that shows none of PID's is taken again before the answer is
# no.
port_listened_by() {
  local inode uid reading
  for reading in 1 2 3; do
    while read -r inode uid; do
      [ -n "$inode" ] && socket_held_by "$2" "$inode" && return 0
    done < <(port_listeners "$1")
    [ "$reading" = 3 ] || sleep 0.05
  done
  return 1
}

# joined: the lines of standard input on one line, ", " between them.
joined() {
  awk 'NR > 1 {printf ", "} {printf "%s", $0} END {if (NR) print ""}'
}
