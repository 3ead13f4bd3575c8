#!/usr/bin/env bash
# Creates the NSS database of the given home (if missing) and trusts the development CA in it.
# Usage: trust-nss.sh HOME
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/env.sh"
home="${1:?home folder}"
nssdb="$home/.pki/nssdb"
if [ ! -f "$nssdb/cert9.db" ]; then
  mkdir -p "$nssdb"
  timeout 10 certutil -N -d "sql:$nssdb" --empty-password </dev/null
fi
fp=$(openssl x509 -in "$CAROOT/rootCA.pem" -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :)
nick="qir-dev-ca-${fp:0:12}"
if ! certutil -L -d "sql:$nssdb" -n "$nick" >/dev/null 2>&1; then
  certutil -A -d "sql:$nssdb" -n "$nick" -t "C,," -i "$CAROOT/rootCA.pem"
fi
