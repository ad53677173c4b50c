#!/usr/bin/env bash
# Installs what is missing, builds every configuration CI needs and runs every test:
#   native-asan  the platform-free core under ASan+UBSan
#   fuzz         the fuzzers (optimised, ASan+UBSan) and their short runs
#   win32        the shipped i686 programs and every test, run as WOW64 processes under the 32-bit
#                Wine loader in a throwaway win64 prefix (syswow64, the 32-bit registry view and
#                file-system redirection, as on 64-bit Windows)
#   release      the two shipped programs built again in a second folder: byte-identical to the
#                first build's, then signed with the test PKI's code-signing certificate and
#                the signatures verified against its root
#   bench        the native benchmarks (built and run once, briefly)
# 32-bit programs run natively or, where the kernel refuses them, through the qemu-user handler that
# scripts/install-deps.sh registers; a machine where neither works fails with the reason.
# The x86_64 build is not shipped and its suite is a subset of the i686 one (no test runs on
# x86_64 only): BRIVO_TEST_WIN64=1 adds it, for a quick local comparison.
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
  case $dir in build/win*) repeat=(--repeat until-pass:2) ;; esac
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
  # Each build's own helper, under the loader of that build.
  local loader=$WINE64
  [ "$1" = win32 ] && loader=$WINE32
  standins_trust_ca "$root/.wine-test/pki" "$root/build/$1/tools/testservers/brivo_trust_ca.exe" \
    "$loader"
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

# build_preset PRESET [NICE [CONFIGURE ARGUMENTS...]]: configure and build one preset; the outcome
# goes into the summary.
build_preset() {
  local preset=$1 niceness=${2:-0} t0
  shift; (($# == 0)) || shift
  echo "=== build $preset"
  t0=$(date +%s)
  cmake --preset "$preset" "$@" >/dev/null
  if nice -n "$niceness" cmake --build --preset "$preset" -j "$jobs"; then
    step_result "build $preset" passed $(( $(date +%s) - t0 ))
  else
    step_result "build $preset" FAILED $(( $(date +%s) - t0 ))
    status=1
  fi
  echo "=== build $preset: $(( $(date +%s) - t0 )) s"
}

# The i686 suite is the longest step and leaves a core idle while its serial tests run, so it runs
# in the background as soon as its build is done; everything native is built and run meanwhile,
# the compilers at a lower priority so that the Windows tests keep their pace.
# The release tool first, natively: the Windows test builds make the update server trees their
# end-to-end tests serve with it (`publish build`).
echo "=== build publish (native-asan), for the Windows tests' update server trees"
t0=$(date +%s)
publish_tool=$root/build/native-asan/tools/publish/publish
if cmake --preset native-asan >/dev/null &&
   cmake --build --preset native-asan -j "$jobs" --target publish; then
  step_result "build publish (native)" passed $(( $(date +%s) - t0 ))
else
  step_result "build publish (native)" FAILED $(( $(date +%s) - t0 ))
  status=1
fi
windows_configure=(-DBRIVO_PUBLISH_TOOL="$publish_tool")

build_preset win32 0 "${windows_configure[@]}"
bg_pid="" bg_out=$root/.wine-test/win32-suite
mkdir -p "$root/.wine-test"
refusal=$(i686_refusal)
if [ -z "$refusal" ]; then
  echo "=== tests: Windows i686 (WOW64), in the background (its output follows at the end)"
  (
    trap 'exit 143' TERM INT
    summary=() passed=0 failed=0 skipped=0 status=0
    windows_tests win32 "Windows i686 (WOW64)"
    { declare -p summary | sed 's/^declare -a summary=/bg_summary=/'
      echo "bg_passed=$passed bg_failed=$failed bg_skipped=$skipped bg_status=$status"; } >"$bg_out.result"
  ) >"$bg_out.log" 2>&1 &
  bg_pid=$!
  trap '[ -z "$bg_pid" ] || kill "$bg_pid" 2>/dev/null; wait' EXIT
else
  echo "=== Windows i686 (WOW64) tests cannot start: $refusal" >&2
  step_result "Windows i686 (WOW64)" FAILED 0 "$refusal"
  status=1
fi

# The shipped programs once more, from scratch in a second folder (no compiler cache): the same
# bytes prove the build reproducible. Then that copy is signed the way a release build is (the
# signing settings name the test PKI's code-signing certificate) and the signatures verified.
shipped=(BrivoPlayerFeedbackService BrivoPlayerUpdateService)
shipped_files=(feedback/service/BrivoPlayerFeedbackService.exe update/service/BrivoPlayerUpdateService.exe)
echo "=== release: the shipped programs rebuilt in build/win32-release"
t0=$(date +%s)
release=build/win32-release
rm -rf "$release"
outcome=passed detail=""
if cmake --preset win32 -B "$release" -DBRIVO_TESTS=OFF -DCMAKE_C_COMPILER_LAUNCHER= \
     -DCMAKE_CXX_COMPILER_LAUNCHER= -DBRIVO_SIGN_CERT= -DBRIVO_SIGN_KEY= >/dev/null &&
   nice -n 10 cmake --build "$release" -j "$jobs" --target "${shipped[@]}"; then
  for f in "${shipped_files[@]}"; do
    if cmp "build/win32/$f" "$release/$f"; then
      echo "identical: $f ($(sha256sum <"$release/$f" | cut -c1-16)...)"
    else
      outcome=FAILED detail="$detail ${f##*/} differs"
    fi
  done
else
  outcome=FAILED detail=" build failed"
fi
[ "$outcome" = passed ] || status=1
step_result "reproducible i686 programs" "$outcome" $(( $(date +%s) - t0 )) "${detail# }"

echo "=== release: signed with the test PKI's code-signing certificate"
t0=$(date +%s)
outcome=passed detail=""
signpki=$root/.wine-test/signpki
if sh tools/testpki/make-testpki.sh "$signpki" >/dev/null &&
   cat "$signpki/leaf.pem" "$signpki/inter.pem" >"$signpki/signing-chain.pem" &&
   cmake "$release" -DBRIVO_SIGN_CERT="$signpki/signing-chain.pem" \
     -DBRIVO_SIGN_KEY="$signpki/leaf.key" >/dev/null &&
   cmake --build "$release" -j "$jobs" --target "${shipped[@]/#/sign_}"; then
  for f in "${shipped[@]/%/.exe}"; do
    f=signed/$f
    if ! osslsigncode verify -CAfile "$signpki/root.pem" -in "$release/$f"; then
      outcome=FAILED detail="$detail ${f##*/}: signature not verified"
    fi
    # The check can fail: another root, or one changed byte of the program, must not verify.
    if osslsigncode verify -CAfile "$signpki/other.pem" -in "$release/$f" >/dev/null 2>&1; then
      outcome=FAILED detail="$detail ${f##*/}: verified against the wrong root"
    fi
    cp "$release/$f" "$signpki/changed.exe"
    printf 'X' | dd of="$signpki/changed.exe" bs=1 seek=1024 conv=notrunc status=none
    if osslsigncode verify -CAfile "$signpki/root.pem" -in "$signpki/changed.exe" >/dev/null 2>&1; then
      outcome=FAILED detail="$detail ${f##*/}: a changed program verified"
    fi
  done
else
  outcome=FAILED detail="signing build failed"
fi
[ "$outcome" = passed ] || status=1
step_result "signed i686 programs" "$outcome" $(( $(date +%s) - t0 )) "${detail# }"

build_preset native-asan 10
echo "=== tests: native (ASan+UBSan)"
run_ctest "native (ASan+UBSan)" build/native-asan

build_preset fuzz 10
echo "=== tests: short fuzz runs (ASan+UBSan, -O1)"
run_ctest "short fuzz runs" build/fuzz

build_preset bench 10
echo "=== benchmarks (short run)"
t0=$(date +%s)
bench_status=passed
for b in build/bench/bin/*_bench; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.05 || { bench_status=FAILED; status=1; }
done
step_result "benchmarks (short run)" "$bench_status" $(( $(date +%s) - t0 ))

if [ -n "$bg_pid" ]; then
  echo "=== waiting for the Windows i686 (WOW64) suite"
  wait "$bg_pid" || true
  bg_pid=""
  cat "$bg_out.log"
  if [ -f "$bg_out.result" ]; then
    . "$bg_out.result"
    summary+=("${bg_summary[@]}")
    passed=$((passed + bg_passed)) failed=$((failed + bg_failed)) skipped=$((skipped + bg_skipped))
    ((bg_status == 0)) || status=1
  else
    step_result "Windows i686 (WOW64)" FAILED 0 "the background run ended without a result"
    status=1
  fi
  rm -f "$bg_out.log" "$bg_out.result"
fi

# The x86_64 suite, for a local comparison only: its stand-ins take the same port as the i686 run's.
if [ "${BRIVO_TEST_WIN64:-0}" = 1 ]; then
  build_preset win64 0 "${windows_configure[@]}"
  windows_tests win64 "Windows x86_64 (wine64)"
fi

echo
echo "=== summary (all in $(( $(date +%s) - start )) s)"
printf '%s\n' "${summary[@]}"
echo "tests: $passed passed, $failed failed, $skipped skipped"
exit $status
