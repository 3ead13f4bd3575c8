#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine. Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

APT_PACKAGES=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qtkeychain-qt6-dev
  libcurl4-openssl-dev libbrotli-dev nlohmann-json3-dev libssl-dev openssl curl
  libgtest-dev googletest
  xvfb xauth openbox python3-xlib dbus-daemon
  mkcert libnss3-tools
  fonts-dejavu-core
  clang-format desktop-file-utils appstream dpkg-dev
  black flake8
  clang-14 libclang-rt-14-dev
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "setup: Node.js 20 (20.19 or later) and npm 11 are required on PATH" >&2
  exit 1
fi
# The interface toolchain (Vite 8) needs Node 20.19 or later within Node 20.
node_version=$(node -p 'process.versions.node')
IFS=. read -r node_major node_minor _ <<<"$node_version"
if [ "$node_major" -ne 20 ] || [ "$node_minor" -lt 19 ]; then
  echo "setup: Node.js $node_version found; this project needs Node.js 20.19 or a later 20.x" >&2
  exit 1
fi
# Node packages for the interface, the devserver and the end-to-end tests (one lock file).
if [ ! -d "$here/node_modules" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  # better-sqlite3 (devserver) is built from source against the installed Node headers; without
  # this node-gyp tries to download them, which fails here and for users whose npm has no nodedir.
  node_prefix=$(cd "$(dirname "$(readlink -f "$(command -v node)")")/.." && pwd)
  if [ ! -f "$node_prefix/include/node/node.h" ]; then
    echo "setup: the Node.js headers ($node_prefix/include/node/node.h) are missing; the native module" >&2
    echo "       better-sqlite3 is built against them. Install the Node.js package that ships them" >&2
    echo "       (Debian: nodejs from the distribution, which includes /usr/include/node) and retry." >&2
    exit 1
  fi
  (cd "$here" && npm_config_nodedir="$node_prefix" npm ci --no-audit --no-fund)
fi

# Development TLS: a local CA trusted by libcurl (system store) and by the browser view (NSS).
"$here/scripts/dev-certs.sh"
