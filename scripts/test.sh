#!/usr/bin/env bash
# Installs what is needed, builds what the chosen layers need and runs their tests. Every step
# prints its count and time; the run ends with one line "N passed, N failed" over all steps.
#
#   scripts/test.sh [LAYER...]    no layer: all of them, in this order
#
#   host       CMake build; host tests (CTest), fuzz targets (5 s each), the installable package
#   checks     type-check (client, devserver, e2e/bench/scripts), ESLint, layering rules, Prettier,
#              clang-format, black, flake8: one test each
#   client     interface unit tests and contract tests (vitest projects client and contract)
#   devserver  devserver tests (vitest project devserver)
#   e2e        CMake build; end-to-end scenarios against the real window (vitest project e2e)
#
# QIR_BUILD_DIR: the CMake build folder (default build/); QIR_DESKTOP_EXE then defaults to its window.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

all_layers=(host checks client devserver e2e)
layers=()
for arg in "$@"; do
  case "$arg" in
    host | checks | client | devserver | e2e) layers+=("$arg") ;;
    -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "unknown layer '$arg' (one of: ${all_layers[*]})" >&2; exit 2 ;;
  esac
done
[ ${#layers[@]} -gt 0 ] || layers=("${all_layers[@]}")
wants() { local l; for l in "${layers[@]}"; do [ "$l" = "$1" ] && return 0; done; return 1; }

"$here/scripts/setup.sh" || { echo "0 passed, 1 failed"; exit 1; }
source "$here/scripts/env.sh"

jobs=$(nproc 2>/dev/null || echo 2)
build="${QIR_BUILD_DIR:-$here/build}"
[ -z "${QIR_BUILD_DIR:-}" ] || export QIR_DESKTOP_EXE="${QIR_DESKTOP_EXE:-$build/host/src/app/qir-desktop}"
out="$here/.test-output"
mkdir -p "$out"
total_pass=0
total_fail=0
step_start=$SECONDS
start() { step_start=$SECONDS; }
count() { # name status passed failed
  total_pass=$((total_pass + $3)); total_fail=$((total_fail + $4))
  echo "== $1: $3 passed, $4 failed (status $2, $((SECONDS - step_start)) s)"
}
# One check counted as one test: name, status.
check() { if [ "$2" -eq 0 ]; then count "$1" 0 1 0; else count "$1" "$2" 0 1; fi; }
# The counts of a runner that ends its output with "N passed, N failed": name, status, log.
count_summary() {
  local last p f
  last=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$3" | tail -1)
  if [ -z "$last" ]; then count "$1" "$2" 0 1; return; fi
  p=${last%% passed*}; f=${last#*, }; f=${f%% failed}
  count "$1" "$2" "$p" "$f"
}

# Build: the CMake build runs the interface build first (the host embeds its output).
build_done=
build_all() {
  [ -z "$build_done" ] || return 0
  start
  if ! { cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build "$build" -j "$jobs"; }; then
    echo "build failed ($((SECONDS - step_start)) s)"
    echo "${total_pass} passed, $((total_fail + 1)) failed"
    exit 1
  fi
  echo "== build: done ($((SECONDS - step_start)) s)"
  build_done=1
}

run_host() {
  build_all
  # Host tests.
  start
  local log="$out/ctest.log" st line f n
  (cd "$build" && ctest --output-on-failure -j "$jobs" 2>&1) | tee "$log"
  st=${PIPESTATUS[0]}
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
    n=$(echo "$line" | sed -E 's/.* tests failed out of ([0-9]+).*/\1/')
    count host "$st" $((n - f)) "$f"
  else
    count host "$st" 0 1
  fi

  # Fuzzing: each libFuzzer target of the host runs a few seconds on its seed corpus (one test
  # per target; longer runs by hand with scripts/fuzz -t SECONDS).
  start
  log="$out/fuzz.log"
  "$here/scripts/fuzz" -t 5 >"$log" 2>&1
  st=$?
  grep -E '^fuzz .*(FAILED|failed|unknown)' "$log"
  count_summary fuzz "$st" "$log"

  # The installable package, made from the build above: files in place, desktop entry and
  # metainfo valid, and the unpacked executable starts for an ordinary user with the sandbox on.
  start
  log="$out/package.log"
  { deb=$("$here/scripts/package" "$build") && /usr/bin/python3 "$here/host/tests/package_test.py" "$deb"; } 2>&1 | tee "$log"
  check package "${PIPESTATUS[0]}"
}

run_checks() {
  local part log st
  # Type-check, one step per part (settings in tsconfig.<part>.json).
  for part in client devserver tools; do
    start
    log="$out/typecheck-$part.log"
    npx tsc --noEmit -p "tsconfig.$part.json" 2>&1 | tee "$log"
    st=${PIPESTATUS[0]}
    [ "$part" = tools ] && part=e2e/bench/scripts
    check "typecheck $part" "$st"
  done

  # ESLint over every TypeScript and JavaScript file (settings in eslint.config.js).
  start
  log="$out/eslint.log"
  npm run --silent lint 2>&1 | tee "$log"
  check eslint "${PIPESTATUS[0]}"

  # Layering of the interface and the devserver: one check, named in its output by the rule broken.
  start
  log="$out/layers.log"
  npm run --silent lint:layers 2>&1 | tee "$log"
  check layers "${PIPESTATUS[0]}"

  # TypeScript and JavaScript formatting (Prettier, settings in .prettierrc.json): lists the files that differ.
  start
  log="$out/prettier.log"
  npm run --silent format:check >"$log" 2>&1
  st=$?
  [ "$st" -eq 0 ] || grep -E '^\[warn\]' "$log"
  check prettier "$st"

  # C++ formatting of the host: lists the files that differ from .clang-format.
  start
  log="$out/clang-format.log"
  git -C "$here" ls-files -z 'host/*.cpp' 'host/*.h' | xargs -0 clang-format --dry-run --Werror >"$log" 2>&1
  st=$?
  [ "$st" -eq 0 ] || grep -o '^[^:]*: error' "$log" | sort -u
  check clang-format "$st"

  # Python formatting (black, settings in pyproject.toml): lists the files that differ.
  start
  log="$out/black.log"
  black --check . >"$log" 2>&1
  st=$?
  [ "$st" -eq 0 ] || grep -E '^would reformat' "$log"
  check black "$st"

  # Python lint (flake8, settings in .flake8).
  start
  log="$out/flake8.log"
  flake8 2>&1 | tee "$log"
  check flake8 "${PIPESTATUS[0]}"
}

# A vitest project, counted test by test.
run_vitest() {
  start
  local project=$1 log="$out/vitest-$1.log" st last p f
  node scripts/vitest-summary.mjs --project "$project" 2>&1 | tee "$log"
  st=${PIPESTATUS[0]}
  last=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
  if [ -n "$last" ]; then p=${last%% passed*}; f=${last#*, }; f=${f%% failed}; else p=0; f=1; fi
  if [ "$st" -ne 0 ] && [ "$f" -eq 0 ]; then
    # No test files yet for a project counts as nothing run, not as a failure.
    if grep -q 'No test files found' "$log"; then count "$project" 0 0 0; return; fi
    f=1
  fi
  count "$project" "$st" "$p" "$f"
}

for layer in "${all_layers[@]}"; do
  wants "$layer" || continue
  case "$layer" in
    host) run_host ;;
    checks) run_checks ;;
    client) run_vitest client; run_vitest contract ;;
    devserver) run_vitest devserver ;;
    e2e) build_all; run_vitest e2e ;;
  esac
done

echo "${total_pass} passed, ${total_fail} failed"
[ "$total_fail" -eq 0 ] && [ "$total_pass" -gt 0 ]
