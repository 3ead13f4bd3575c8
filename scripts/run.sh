#!/usr/bin/env bash
# Sets up what is missing, builds everything, starts the development server with demo data and
# opens the desktop window (under the user's display, or under Xvfb when there is none).
# The server stops when the window is closed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh"
source "$here/scripts/env.sh"

build="$here/build"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"

app="$build/host/src/app/qir-desktop"
[ -x "$app" ] || { echo "run: $app was not built" >&2; exit 1; }

port=3010
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "run: port $port is already taken; stop what listens there (an earlier devserver?) and retry" >&2
  exit 1
fi

# In its own process group, so stopping it reaches the server process under npm as well.
setsid npm run devserver -- --demo &
server_pid=$!
stop_server() {
  kill -TERM -- "-$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT INT TERM

for _ in $(seq 1 300); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then echo "run: the devserver did not start" >&2; exit 1; fi
  sleep 0.2
done

if [ -n "${DISPLAY:-}" ]; then
  "$app"
else
  echo "run: no DISPLAY, opening the window under Xvfb"
  xvfb-run -a -s "-screen 0 1600x1000x24" "$app"
fi
