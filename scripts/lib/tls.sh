# The pair's TLS certificates for MariaDB: one certificate authority for the
# pair, made once beside the secrets (and copied with them to the second
# host), and each host's own server certificate signed by it for the host's
# site address and 127.0.0.1. Both databases present their certificate; a
# replica and the administration tool accept the peer only with a
# certificate of this authority for the address they connect to.
# Sourced by scripts/run and scripts/lib/pair.sh. Keys are written by openssl
# itself into files only their owner reads; no key or password is ever on a
# command line.

TLS_CA_NAME="feldrund pair CA"
# The server certificates are made again well before they run out.
TLS_CERT_DAYS=825
TLS_RENEW_SECONDS=$((30 * 24 * 3600))

# tls_pair_ca KEY PEM: the pair's certificate authority, made once when KEY
# is missing (KEY 0600, PEM 0600 as everything beside the secrets).
tls_pair_ca() {
  local key=$1 pem=$2
  if [ ! -f "$key" ] || [ ! -f "$pem" ]; then
    rm -f "$key" "$pem"
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -days 7300 \
      -config /dev/null -subj "/CN=$TLS_CA_NAME" -keyout "$key" -out "$pem" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign) 2>/dev/null || {
      echo "openssl could not make the pair's certificate authority $pem" >&2
      rm -f "$key" "$pem"
      return 1
    }
  fi
  chmod 600 "$key" "$pem"
}

# tls_link_key KEY DEST: the pair's link key, with which the two servers
# prove themselves to each other on their link, derived from the authority's
# key KEY (both hosts of a pair hold it, so nothing more is copied between
# them; another pair's authority gives another key). Root's, 0600; written
# only when it changed.
tls_link_key() {
  local key=$1 dest=$2 derived
  openssl pkey -in "$key" -noout 2>/dev/null || {
    echo "openssl cannot read the pair's certificate authority key $key" >&2
    return 1
  }
  derived=$({ printf 'feldrund pair link key\n'; openssl pkey -in "$key" -outform DER 2>/dev/null; } |
    openssl dgst -sha256 -r | cut -d' ' -f1)
  if [ "${#derived}" != 64 ]; then
    echo "openssl could not derive the pair's link key from $key" >&2
    return 1
  fi
  mkdir -p "$(dirname "$dest")"
  if [ ! -f "$dest" ] || [ "$(cat "$dest")" != "$derived" ]; then
    (umask 077 && printf '%s\n' "$derived" >"$dest.tmp") || return 1
    chown root:root "$dest.tmp" 2>/dev/null || true
    chmod 600 "$dest.tmp"
    mv -f "$dest.tmp" "$dest"
  fi
  chmod 600 "$dest"
}

# tls_install_ca PEM DEST: the authority's certificate (public) where the
# server, the tool and MariaDB read it: root's, mode 0644 in a folder 0755.
tls_install_ca() {
  local pem=$1 dest=$2
  mkdir -p "$(dirname "$dest")"
  chown root:root "$(dirname "$dest")"
  chmod 755 "$(dirname "$dest")"
  if [ ! -f "$dest" ] || ! cmp -s "$pem" "$dest"; then
    install -m 644 -o root -g root "$pem" "$dest.tmp"
    mv -f "$dest.tmp" "$dest"
  fi
  chmod 644 "$dest"
}

# tls_server_current DIR CA_PEM ADDRESS: true when DIR holds a key and a
# certificate that belong together, signed by CA_PEM, for exactly ADDRESS and
# 127.0.0.1, and good for a while yet.
tls_server_current() {
  local dir=$1 ca=$2 address=$3 names wanted
  [ -f "$dir/server.key" ] && [ -f "$dir/server.pem" ] || return 1
  openssl verify -CAfile "$ca" "$dir/server.pem" >/dev/null 2>&1 || return 1
  openssl x509 -in "$dir/server.pem" -noout -checkend "$TLS_RENEW_SECONDS" >/dev/null 2>&1 || return 1
  names=$(openssl x509 -in "$dir/server.pem" -noout -ext subjectAltName 2>/dev/null | sed -n '2p' | tr -d ' ')
  wanted="IPAddress:$address"
  [ "$address" = 127.0.0.1 ] || wanted="$wanted,IPAddress:127.0.0.1"
  [ "$names" = "$wanted" ] || return 1
  [ "$(openssl x509 -in "$dir/server.pem" -noout -pubkey 2>/dev/null)" = \
    "$(openssl pkey -in "$dir/server.key" -pubout 2>/dev/null)" ]
}

# tls_server_files CA_KEY CA_PEM DIR ADDRESS OWNER: this host's key
# (DIR/server.key) and certificate (DIR/server.pem) for ADDRESS, signed by
# the pair's authority; made when missing and made again when the address or
# the authority changed or they run out soon. The files are OWNER's (the user
# mariadbd runs as), mode 0600; DIR, a folder of their own, stays root's so
# that no other account can put a link where root writes (mode 0710 with
# OWNER's group, 0700 when OWNER is root). Prints "changed" when it made new
# ones.
tls_server_files() {
  local ca_key=$1 ca=$2 dir=$3 address=$4 owner=$5 names group mode=710
  group=$(id -gn "$owner") || return 1
  [ "$owner" = root ] && mode=700
  if [ -L "$dir" ] || { [ -e "$dir" ] && [ ! -d "$dir" ]; }; then
    echo "$dir is not a folder: the server certificate is not made there" >&2
    return 1
  fi
  mkdir -p "$dir"
  chown root:"$group" "$dir"
  chmod "$mode" "$dir"
  if ! tls_server_current "$dir" "$ca" "$address"; then
    names="IP:$address"
    [ "$address" = 127.0.0.1 ] || names="$names,IP:127.0.0.1"
    rm -f "$dir/server.key.tmp" "$dir/server.pem.tmp"
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -days "$TLS_CERT_DAYS" \
      -config /dev/null -subj "/CN=$address" -CA "$ca" -CAkey "$ca_key" \
      -keyout "$dir/server.key.tmp" -out "$dir/server.pem.tmp" \
      -addext basicConstraints=critical,CA:FALSE -addext keyUsage=critical,digitalSignature \
      -addext extendedKeyUsage=serverAuth -addext "subjectAltName=$names") 2>/dev/null || {
      echo "openssl could not make the server certificate for $address in $dir" >&2
      rm -f "$dir/server.key.tmp" "$dir/server.pem.tmp"
      return 1
    }
    mv -f "$dir/server.key.tmp" "$dir/server.key"
    mv -f "$dir/server.pem.tmp" "$dir/server.pem"
    echo changed
  fi
  chown "$owner:$group" "$dir/server.key" "$dir/server.pem"
  chmod 600 "$dir/server.key" "$dir/server.pem"
}
