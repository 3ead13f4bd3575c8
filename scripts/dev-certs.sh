#!/usr/bin/env bash
# Makes the development CA and the localhost certificate for the devserver, and trusts the CA
# in the system store (libcurl) and in the user's NSS database (Qt WebEngine). Idempotent.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
certs="${QIR_CERT_DIR:-$here/.certs}"
mkdir -p "$certs"
export CAROOT="${CAROOT:-$certs/ca}"
mkdir -p "$CAROOT"

nssdb="$HOME/.pki/nssdb"
if [ ! -f "$nssdb/cert9.db" ]; then
  mkdir -p "$nssdb"
  timeout 10 certutil -N -d "sql:$nssdb" --empty-password </dev/null
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -E "$@"; fi
}

if [ ! -f "$CAROOT/rootCA.pem" ]; then
  mkcert -install >/dev/null 2>&1 || true
fi
# System store (libcurl, Node with NODE_EXTRA_CA_CERTS) and NSS (the browser view).
if [ ! -f /usr/local/share/ca-certificates/qir-dev-ca.crt ] || ! cmp -s "$CAROOT/rootCA.pem" /usr/local/share/ca-certificates/qir-dev-ca.crt; then
  as_root cp "$CAROOT/rootCA.pem" /usr/local/share/ca-certificates/qir-dev-ca.crt
  as_root update-ca-certificates >/dev/null
fi
if ! certutil -L -d "sql:$nssdb" -n qir-dev-ca >/dev/null 2>&1; then
  certutil -A -d "sql:$nssdb" -n qir-dev-ca -t "C,," -i "$CAROOT/rootCA.pem"
fi
if [ ! -f "$certs/localhost.pem" ]; then
  mkcert -cert-file "$certs/localhost.pem" -key-file "$certs/localhost-key.pem" localhost 127.0.0.1 ::1 >/dev/null 2>&1
fi
echo "setup: development certificates in $certs (CA $CAROOT/rootCA.pem)"
