#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: host (CTest), interface,
# devserver and contract tests (vitest), end-to-end scenarios against the real window.
# Ends with one line "N passed, N failed" over all suites.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh" || { echo "0 passed, 1 failed"; exit 1; }
source "$here/scripts/env.sh"

jobs=$(nproc 2>/dev/null || echo 2)
build="$here/build"
total_pass=0
total_fail=0
count() { # name status passed failed
  total_pass=$((total_pass + $3)); total_fail=$((total_fail + $4))
  echo "== $1: $3 passed, $4 failed (status $2)"
}

# Build: the CMake build runs the interface build first (the host embeds its output).
if ! { cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build "$build" -j "$jobs"; }; then
  echo "build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

# Host tests.
ctest_log="$here/.test-output/ctest.log"
mkdir -p "$here/.test-output"
(cd "$build" && ctest --output-on-failure -j "$jobs" 2>&1) | tee "$ctest_log"
st=${PIPESTATUS[0]}
line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$ctest_log" | tail -1)
if [ -n "$line" ]; then
  f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  n=$(echo "$line" | sed -E 's/.* tests failed out of ([0-9]+).*/\1/')
  count host "$st" $((n - f)) "$f"
else
  count host "$st" 0 1
fi

# Layering of the interface and the devserver: one check, named in its output by the rule broken.
log="$here/.test-output/layers.log"
npm run --silent lint:layers 2>&1 | tee "$log"
st=${PIPESTATUS[0]}
if [ "$st" -eq 0 ]; then count layers 0 1 0; else count layers "$st" 0 1; fi

# C++ formatting of the host: one check, listing the files that differ from .clang-format.
log="$here/.test-output/clang-format.log"
git -C "$here" ls-files -z 'host/*.cpp' 'host/*.h' | (cd "$here" && xargs -0 clang-format --dry-run --Werror) >"$log" 2>&1
st=$?
if [ "$st" -eq 0 ]; then count clang-format 0 1 0; else grep -o '^[^:]*: error' "$log" | sort -u; count clang-format "$st" 0 1; fi

# TypeScript formatting (Prettier, settings in .prettierrc.json): one check, listing the files that differ.
log="$here/.test-output/prettier.log"
npm run --silent format:check >"$log" 2>&1
st=$?
if [ "$st" -eq 0 ]; then count prettier 0 1 0; else grep -E '^\[warn\]' "$log"; count prettier "$st" 0 1; fi

# Fuzzing: each libFuzzer target of the host runs a few seconds on its seed corpus (one test
# per target; longer runs by hand with scripts/fuzz -t SECONDS).
log="$here/.test-output/fuzz.log"
"$here/scripts/fuzz" -t 5 >"$log" 2>&1
st=$?
last=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
if [ -n "$last" ]; then
  grep -E '^fuzz .*(FAILED|failed|unknown)' "$log"
  p=${last%% passed*}; f=${last#*, }; f=${f%% failed}
  count fuzz "$st" "$p" "$f"
else
  count fuzz "$st" 0 1
fi

# The installable package, made from the build above: files in place, desktop entry and
# metainfo valid, and the unpacked executable starts for an ordinary user with the sandbox on.
log="$here/.test-output/package.log"
{ deb=$("$here/scripts/package" "$build") && /usr/bin/python3 "$here/host/tests/package_test.py" "$deb"; } 2>&1 | tee "$log"
st=${PIPESTATUS[0]}
if [ "$st" -eq 0 ]; then count package 0 1 0; else count package "$st" 0 1; fi

# Interface, devserver, contract and end-to-end tests.
for project in client devserver contract e2e; do
  log="$here/.test-output/vitest-$project.log"
  node scripts/vitest-summary.mjs --project "$project" 2>&1 | tee "$log"
  st=${PIPESTATUS[0]}
  last=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
  p=${last%% passed*}; f=${last#*, }; f=${f%% failed}
  [ -n "$last" ] || { p=0; f=1; }
  if [ "$st" -ne 0 ] && [ "$f" -eq 0 ]; then
    # No test files yet for a project counts as nothing run, not as a failure.
    if grep -q 'No test files found' "$log"; then count "$project" 0 0 0; continue; fi
    f=1
  fi
  count "$project" "$st" "$p" "$f"
done

echo "${total_pass} passed, ${total_fail} failed"
[ "$total_fail" -eq 0 ] && [ "$total_pass" -gt 0 ]
