# Sourced by the test and demo scripts: the loopback HTTPS stand-ins for the maker's servers
# (tools/testservers/README.md says how tests script them).
#   standins_make_pki DIR          a test CA and a server certificate for localhost/127.0.0.1,
#                                  plus an untrusted CA and certificate for 127.0.0.2
#   standins_start STATE PKI       starts the server on 127.0.0.1:443 (and 127.0.0.2:443) and
#                                  waits until it listens; exports BRIVO_STANDIN_STATE/_PID
#   standins_trust_ca PKI EXE [LOADER]  trusts the test CA inside $WINEPREFIX only, with the
#                                  helper program EXE run by LOADER (default: the 64-bit wine)
#   standins_stop                  ends the server by its PID
# The server holds /tmp/brivo-443.lock while it lives: do not wrap these in another flock of it.
_standins_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

standins_make_pki() {
  local dir=$1
  rm -rf "$dir" && mkdir -p "$dir" || return 1
  (
    set -e
    cd "$dir"
    ca() {  # name subject
      openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 \
        -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    }
    leaf() {  # name ca san
      openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=localhost" 2>/dev/null
      printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$3" >"$1.ext"
      openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
        -out "$1.pem" -days 2 -sha256 -extfile "$1.ext" 2>/dev/null
    }
    ca ca "Brivo Test Root CA"
    leaf server ca "DNS:localhost,IP:127.0.0.1"
    # Signed by a CA that no prefix trusts: the client must refuse it.
    ca rogue-ca "Brivo Untrusted Test CA"
    leaf untrusted rogue-ca "DNS:localhost,IP:127.0.0.2"
  )
  local f
  for f in ca.pem server.pem server.key untrusted.pem untrusted.key; do
    [ -s "$dir/$f" ] || { echo "standins: making the test PKI in $dir failed ($f)" >&2; return 1; }
  done
}

standins_start() {
  local state=$1 pki=$2 i pid
  rm -rf "$state" && mkdir -p "$state" || return 1
  python3 "$_standins_root/tools/testservers/standin_server.py" --state "$state" \
    --cert "$pki/server.pem" --key "$pki/server.key" \
    --untrusted-cert "$pki/untrusted.pem" --untrusted-key "$pki/untrusted.key" \
    >>"$state/server.log" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$state/server.pid"
  # Bounded: the port lock may be held by another run for up to 15 minutes.
  for ((i = 0; i < 9300; i++)); do
    if [ -f "$state/ready" ]; then
      export BRIVO_STANDIN_STATE="$state" BRIVO_STANDIN_PID="$pid"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "standins: the server did not start; its log:" >&2
  tail -n 20 "$state/server.log" >&2
  kill "$pid" 2>/dev/null || true
  return 1
}

standins_trust_ca() {
  local pki=$1 exe=$2 loader=${3:-/usr/lib/wine/wine64}
  : "${WINEPREFIX:?standins_trust_ca needs WINEPREFIX: the CA is trusted in that prefix only}"
  "$loader" "$exe" "$(winepath_of "$pki/ca.pem")" || {
    echo "standins: trusting the test CA in $WINEPREFIX failed" >&2
    return 1
  }
}

# A Linux path as the prefix's Z: drive shows it.
winepath_of() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

standins_stop() {
  local pid=${BRIVO_STANDIN_PID:-} i
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  unset BRIVO_STANDIN_PID
  return 0
}
