#!/usr/bin/env bash
# Makes the development CA and the localhost certificate for the devserver, and trusts the CA
# in the system store (libcurl) and in the user's NSS database (Qt WebEngine). Idempotent.
# The CA is one per user (mkcert's own folder), so every checkout of the project shares it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/env.sh"
certs="$QIR_CERT_DIR"
mkdir -p "$certs" "$CAROOT"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ! -f "$CAROOT/rootCA.pem" ]; then
  CAROOT="$CAROOT" mkcert -install >/dev/null 2>&1 || true
fi
# System store: libcurl in the host and curl on the command line.
if ! cmp -s "$CAROOT/rootCA.pem" /usr/local/share/ca-certificates/qir-dev-ca.crt 2>/dev/null; then
  as_root cp "$CAROOT/rootCA.pem" /usr/local/share/ca-certificates/qir-dev-ca.crt
  as_root update-ca-certificates >/dev/null 2>&1
fi
# The user's NSS database: the browser view.
"$here/scripts/trust-nss.sh" "$HOME"
if [ ! -f "$certs/localhost.pem" ] || ! openssl verify -CAfile "$CAROOT/rootCA.pem" "$certs/localhost.pem" >/dev/null 2>&1; then
  CAROOT="$CAROOT" mkcert -cert-file "$certs/localhost.pem" -key-file "$certs/localhost-key.pem" localhost 127.0.0.1 ::1 >/dev/null 2>&1
fi
echo "setup: development certificates in $certs (CA $CAROOT/rootCA.pem)"
