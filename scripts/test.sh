#!/usr/bin/env bash
# One command for a fresh clone: installs what is missing, builds, and runs every test
# (a plain build, then again under AddressSanitizer and UndefinedBehaviorSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DKVE_WERROR=$werror "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== build"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests"
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DKVE_SANITIZE=address,undefined -DKVE_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -j "$jobs" --output-on-failure

echo "== thread tests under ThreadSanitizer"
build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVE_SANITIZE=thread -DKVE_BUILD_BENCH=OFF \
  -DKVE_BUILD_TOOLS=OFF
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -j "$jobs" --output-on-failure \
  -R '[Tt]hread|[Cc]oncurren'

echo "== layering check"
scripts/check-layers.sh

echo "== format check"
scripts/check-format.sh

echo "== integer-only check"
if grep -rnwE 'float|double' src/; then
  echo "floating point under src/" >&2
  exit 1
fi

if [[ -x scripts/extra-checks.sh ]]; then
  echo "== extra checks"
  scripts/extra-checks.sh
fi
echo "== all tests passed"
