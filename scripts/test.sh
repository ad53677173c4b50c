#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
#   native-asan  the platform-free core under ASan+UBSan, with short fuzz runs
#   win64        every program and test, run under wine64 in a throwaway prefix
#   win32        the shipped i686 programs, warning-free (built, not run)
#   bench        the native benchmarks (built and run once, briefly)
# Exits non-zero when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
. scripts/wine-env.sh

jobs=$(nproc)
start=$(date +%s)
status=0

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

for preset in native-asan win64 win32 bench; do
  echo "=== build $preset"
  build "$preset"
done

echo "=== tests: native (ASan+UBSan)"
ctest --test-dir build/native-asan --output-on-failure -j "$jobs" || status=1

echo "=== tests: Windows x86_64 under wine64"
wine_prefix_create "$root/.wine-test/prefix"
trap wine_prefix_destroy EXIT
# --- HTTPS stand-ins for the maker's servers (tools/testservers/README.md) ---
. scripts/standins.sh
standins_make_pki "$root/.wine-test/pki"
standins_trust_ca "$root/.wine-test/pki" build/win64/tools/testservers/brivo_trust_ca.exe
standins_start "$root/.wine-test/standin" "$root/.wine-test/pki"
trap 'standins_stop; wine_prefix_destroy' EXIT
# --- end of the stand-ins block ---
ctest --test-dir build/win64 --output-on-failure -j "$jobs" || status=1
standins_stop
wine_prefix_destroy
trap - EXIT

echo "=== benchmarks (short run)"
for b in build/bench/bin/*_bench; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.05 || status=1
done

echo "=== done in $(( $(date +%s) - start )) s"
exit $status
