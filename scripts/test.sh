#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
#   native-asan  the platform-free core under ASan+UBSan, with short fuzz runs
#   win64        every program and test as x86_64, run under wine64 in a throwaway win64 prefix
#   win32        the shipped i686 programs and every test, run as WOW64 processes under the 32-bit
#                Wine loader in their own throwaway win64 prefix (syswow64, the 32-bit registry
#                view and file-system redirection, as on 64-bit Windows)
#   bench        the native benchmarks (built and run once, briefly)
# 32-bit programs run natively or, where the kernel refuses them, through the qemu-user handler that
# scripts/install-deps.sh registers; a machine where neither works fails with the reason.
# Exits non-zero when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
. scripts/wine-env.sh

jobs=$(nproc)
start=$(date +%s)
status=0
summary=()       # one line per step, printed at the end
passed=0 failed=0 skipped=0

# step_result NAME OUTCOME SECONDS [DETAIL]
step_result() {
  summary+=("$(printf '%-28s %-8s %5s s  %s' "$1" "$2" "$3" "${4:-}")")
}

# "PASSED FAILED SKIPPED" from ctest's closing lines ("97% tests passed, 3 tests failed out of
# 120", then each skipped test as "  12 - Suite.Name (Skipped)"; ctest counts those as passed).
ctest_counts() {  # log file
  local line skipped
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1 || true)
  [ -n "$line" ] || { echo "0 0 0"; return; }
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$1" || true)
  sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2 \1/' <<<"$line" |
    { read -r total bad; echo "$((total - bad - skipped)) $bad $skipped"; }
}

# run_ctest NAME BUILD_DIR [NOTE]: one ctest run; its outcome and duration go into the summary.
run_ctest() {
  local name=$1 dir=$2 note=${3:+ ($3)} log t0 rc counts ok bad skip
  log=$(mktemp)
  t0=$(date +%s)
  set +e
  # Under Wine a test program now and then fails to start at all (no output, exit within a few
  # milliseconds; seen once in many runs, never twice in a row): a Windows test that fails is run
  # once more, and the first failure stays in the log above the second run.
  local repeat=()
  [ "$dir" = build/native-asan ] || repeat=(--repeat until-pass:2)
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${repeat[@]}" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  read -r ok bad skip < <(ctest_counts "$log")
  rm -f "$log"
  passed=$((passed + ok)) failed=$((failed + bad)) skipped=$((skipped + skip))
  counts="$ok passed, $bad failed, $skip skipped$note"
  local took=$(( $(date +%s) - t0 ))
  echo "=== $name: $counts in $took s"
  if ((rc == 0)); then
    step_result "$name" passed "$took" "$counts"
  else
    step_result "$name" FAILED "$took" "$counts"
    status=1
  fi
}

# Hook points of every Windows ctest run, called with the build's preset name once its prefix
# exists (WINEPREFIX set) and before the prefix is destroyed (again from the exit trap when the run
# ends early, so ending must be safe to repeat). Test services that the Windows tests need are
# started and stopped here: the HTTPS stand-ins for the maker's servers (by PID; see
# tools/testservers/README.md), one test PKI for the whole script, its CA trusted inside each
# prefix only.
. scripts/standins.sh
standins_make_pki "$root/.wine-test/pki"
windows_run_started() {
  # The 64-bit registry's Root store is what 32-bit programs see too: one 64-bit helper serves both.
  standins_trust_ca "$root/.wine-test/pki" "$root/build/win64/tools/testservers/brivo_trust_ca.exe"
  standins_start "$root/.wine-test/standin-$1" "$root/.wine-test/pki"
}
windows_run_ending() {
  standins_stop
}

# windows_tests PRESET NAME: the preset's whole Windows suite in its own throwaway win64 prefix.
windows_tests() {
  local preset=$1 name=$2 t0 made
  echo "=== tests: $name"
  t0=$(date +%s)
  wine_prefix_create "$root/.wine-test/$preset"
  trap 'windows_run_ending '"$preset"'; wine_prefix_destroy' EXIT
  made=$(( $(date +%s) - t0 ))
  echo "=== prefix ready in $made s"
  windows_run_started "$preset"
  run_ctest "$name" "build/$preset" "prefix made in $made s"
  windows_run_ending "$preset"
  wine_prefix_destroy
  trap - EXIT
}

# Empty when this machine runs 32-bit x86 programs; otherwise why it does not.
i686_refusal() {
  local out
  if [ ! -e "$WINE32" ]; then
    echo "the 32-bit Wine loader $WINE32 is missing (package wine32:i386)"
    return
  fi
  if ! out=$("$WINE32" --version 2>&1); then
    # Without the shell's "script: line N:" prefix; the loader's own words otherwise.
    out=$(sed -E 's/^.*: line [0-9]+: //' <<<"${out:-the 32-bit Wine loader does not start}")
    if grep -q "Exec format error" <<<"$out"; then
      out="$out (the kernel refuses 32-bit programs and no binfmt_misc handler runs them: see scripts/install-deps.sh)"
    fi
    echo "$out"
  fi
}

for preset in win64 win32 native-asan bench; do
  echo "=== build $preset"
  t0=$(date +%s)
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== build $preset: $(( $(date +%s) - t0 )) s"
done

echo "=== tests: native (ASan+UBSan)"
run_ctest "native (ASan+UBSan)" build/native-asan

windows_tests win64 "Windows x86_64 (wine64)"

refusal=$(i686_refusal)
if [ -z "$refusal" ]; then
  windows_tests win32 "Windows i686 (WOW64)"
else
  echo "=== Windows i686 (WOW64) tests cannot start: $refusal" >&2
  step_result "Windows i686 (WOW64)" FAILED 0 "$refusal"
  status=1
fi

echo "=== benchmarks (short run)"
t0=$(date +%s)
bench_status=passed
for b in build/bench/bin/*_bench; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.05 || { bench_status=FAILED; status=1; }
done
step_result "benchmarks (short run)" "$bench_status" $(( $(date +%s) - t0 ))

echo
echo "=== summary (all in $(( $(date +%s) - start )) s)"
printf '%s\n' "${summary[@]}"
echo "tests: $passed passed, $failed failed, $skipped skipped"
exit $status
