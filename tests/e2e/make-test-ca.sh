#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate signed by it for the local
# fake service of the end-to-end tests: OUTDIR/ca.pem, ca.key, server.pem, server.key.
# The server certificate names 127.0.0.1 (as an IP address), localhost and www.localhost, so
# that a test build may use either https://127.0.0.1:PORT or https://localhost:PORT as its
# service origin (the latter also serves the www. form of the service host).
# Existing files are kept, so a test build configured against ca.pem stays valid; a server
# certificate that no longer verifies or lacks one of the names is made anew from the same CA.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
cd "$out"

names="IP:127.0.0.1,DNS:localhost,DNS:www.localhost"

if [ ! -s ca.pem ] || [ ! -s ca.key ]; then
  rm -f ca.pem ca.key server.pem server.key
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -subj "/CN=Corvelle end-to-end test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout ca.key -out ca.pem 2>/dev/null
fi

server_is_current() {
  [ -s server.pem ] && [ -s server.key ] || return 1
  openssl verify -CAfile ca.pem server.pem >/dev/null 2>&1 || return 1
  local present
  present=$(openssl x509 -in server.pem -noout -ext subjectAltName 2>/dev/null | tr -d ' \n')
  local name
  for name in 127.0.0.1 DNS:localhost DNS:www.localhost; do
    case "$present" in *"$name"*) ;; *) return 1 ;; esac
  done
}

if ! server_is_current; then
  rm -f server.pem server.key
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cat >"$work/extensions" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$names
EXT
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
    -keyout server.key -out "$work/server.csr" 2>/dev/null
  openssl x509 -req -in "$work/server.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
    -CAserial "$work/ca.srl" -sha256 -days 3650 -extfile "$work/extensions" \
    -out server.pem 2>/dev/null
fi

openssl verify -CAfile ca.pem server.pem >/dev/null
