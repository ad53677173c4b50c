#!/usr/bin/env bash
# The demo: the whole system in a throwaway Wine prefix, with HTTPS stand-ins for the maker's
# servers on loopback. The feedback service, installed under a path with spaces, collects a
# player's report; the next day's pass aggregates and posts it. The update service is installed,
# started as its task does, and downloads, verifies and starts a (stub) installer. Both are
# uninstalled, and tvs.cfg is read and changed the way the services do. Everything it starts is
# ended when it finishes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
. scripts/wine-env.sh

# The shipped form: the i686 programs, WOW64 processes of a 64-bit Windows prefix, installed under
# "Program Files (x86)" (through qemu-user where the kernel refuses 32-bit programs; see
# scripts/install-deps.sh).
preset=win32 arch=i686 loader=$WINE32 program_files='Program Files (x86)'
if ! refusal=$("$WINE32" --version 2>&1); then
  echo "demo: the 32-bit Wine loader does not start: $(sed -E 's/^.*: line [0-9]+: //' <<<"$refusal")" >&2
  exit 1
fi
build=build/$preset

targets=(BrivoPlayerFeedbackService BrivoPlayerUpdateService svcinfo tvscfg brivo_trust_ca
         feedback_idle_process brivo_player tavodump installlog stub_installer)
echo "=== building ${targets[*]} ($arch)"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target "${targets[@]}" >/dev/null

# The update service of this demo trusts a demo PKI's root instead of the maker's: a build of its
# own, beside the regular one, with only the trust anchor changed.
pkgpki="$root/.wine-demo/pkgpki"
rm -rf "$pkgpki"
sh tools/testpki/make-testpki.sh "$pkgpki" >/dev/null
echo "=== building the update service with the demo PKI's root as its trust anchor"
cmake --preset "$preset" -B "build/demo-$preset" -DBRIVO_TESTS=OFF \
      -DBRIVO_TRUST_ANCHOR="$pkgpki/root.der" -DBRIVO_UPDATE_SERVER_DOMAIN=localhost >/dev/null
cmake --build "build/demo-$preset" -j "$(nproc)" --target BrivoPlayerUpdateService >/dev/null

# The update server's tree is made as a release is: by the release tool, from a description.
echo "=== building the release tool publish (native)"
cmake --preset native -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
      >/dev/null
cmake --build --preset native -j "$(nproc)" --target publish >/dev/null
publish=$root/build/native/tools/publish/publish

wine_prefix_create "$root/.wine-demo/prefix"
trap wine_prefix_destroy EXIT
# Our programs under the loader of their build; Wine's own tools (sc) under wine64.
W() { "$loader" "$@"; }
step() { printf '\n=== %s\n' "$*"; }

step "Stand-ins for the maker's servers: HTTPS on 127.0.0.1:443, their test CA trusted in this prefix only"
. scripts/standins.sh
standins_make_pki "$root/.wine-demo/pki"
standins_trust_ca "$root/.wine-demo/pki" "$build/tools/testservers/brivo_trust_ca.exe" "$loader"
standins_start "$root/.wine-demo/standin" "$root/.wine-demo/pki"
trap 'standins_stop; wine_prefix_destroy' EXIT
threshold_dir="$BRIVO_STANDIN_STATE/files/pub/brivoplayer/bpfeedbackservicefiles"
mkdir -p "$threshold_dir"
printf 'ThresholdValue=10000' >"$threshold_dir/thresholdfile.txt"
echo "the download server's threshold file says: $(cat "$threshold_dir/thresholdfile.txt")"

dir_win="C:\\$program_files\\Velmont\\Brivo Player"
dir_unix="$WINEPREFIX/drive_c/$program_files/Velmont/Brivo Player"
mkdir -p "$dir_unix"
cp $build/feedback/service/BrivoPlayerFeedbackService.exe \
   "build/demo-$preset/update/service/BrivoPlayerUpdateService.exe" \
   $build/tools/svcinfo/svcinfo.exe $build/tools/tvscfg/tvscfg.exe "$dir_unix/"
feedback="$dir_win\\BrivoPlayerFeedbackService.exe"
update="$dir_win\\BrivoPlayerUpdateService.exe"
svcinfo="$dir_win\\svcinfo.exe"
tvscfg="$dir_win\\tvscfg.exe"

wait_state() {  # service, state word, seconds
  for _ in $(seq 1 $(( $3 * 5 ))); do
    W "$svcinfo" "$1" 2>/dev/null | grep -q "state        $2" && return 0
    sleep 0.2
  done
  echo "demo: $1 did not reach the state '$2' within $3 s; the manager holds:" >&2
  W "$svcinfo" "$1" >&2 || true
  return 1
}

stop_service() {
  "$WINE64" sc stop "$1" >/dev/null 2>&1 || true
  wait_state "$1" stopped 20
}

step "Feedback service ($arch): an interactive user logs on (a stand-in shell named explorer.exe)"
mkdir -p "$WINEPREFIX/drive_c/fakeshell"
cp $build/feedback/testing/feedback_idle_process.exe "$WINEPREFIX/drive_c/fakeshell/explorer.exe"
cp $build/tools/player/brivo_player.exe $build/tools/tavodump/tavodump.exe \
   $build/tools/installlog/installlog.exe "$dir_unix/"
W 'C:\fakeshell\explorer.exe' 300 >/dev/null 2>&1 &
shell_pid=$!
trap 'kill $shell_pid 2>/dev/null || true; standins_stop; wine_prefix_destroy' EXIT

step "Feedback service: -install writes consent and a random throttle, registers the service and starts it"
# The player's installer makes the configuration folder and tvs.cfg before the services come.
cfg_unix="$WINEPREFIX/drive_c/windows/syswow64/Tessal/Brivo/tvs.cfg"
mkdir -p "$(dirname "$cfg_unix")"
printf 'AutoUpdateDisable=0\r\n' >"$cfg_unix"
W "$feedback" -install
wait_state VelmontBrivoPlayerFeedbackSvc running 60
W "$svcinfo" VelmontBrivoPlayerFeedbackSvc
echo "tvs.cfg as -install left it:"
tr -d '\r' <"$cfg_unix" | sed 's/^/    /'

step "Feedback service: it fetches the threshold, takes part, and publishes its port for players"
player_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Tessaline/Brivo Player"
for _ in $(seq 1 450); do [ -s "$player_dir/.feedback.cfg" ] && break; sleep 0.2; done
echo "requests the stand-ins saw:"
sed 's/^/    /' "$BRIVO_STANDIN_STATE/counts.txt"
echo "port file (hidden, no line end): $(cat "$player_dir/.feedback.cfg")"

step "A player sends its usage report to the running service, which stores it in the user's profile"
cp tools/player/sample_report.txt "$WINEPREFIX/drive_c/sample_report.txt"
echo "the report description the player encodes:"
sed 's/^/    /' tools/player/sample_report.txt | head -12
W "$dir_win\brivo_player.exe" --items 'C:\sample_report.txt' --chunk 7
dumps="$player_dir/FeedbackData/Intermediate"
for _ in $(seq 1 100); do [ -n "$(find "$dumps" -type f -size +0 2>/dev/null)" ] && break; sleep 0.2; done
echo "dump files in today's dated folder:"
(cd "$dumps" && find . -type f -printf '    %p  %s bytes\n')
first_dump=$(find "$dumps" -type f | head -1)
cp "$first_dump" "$WINEPREFIX/drive_c/dump.bin"
echo "the stored dump, decoded by the support tool tavodump:"
W "$dir_win\tavodump.exe" 'C:\dump.bin' | tr -d '\r' | sed 's/^/    /' | head -40

step "The next day: the sender aggregates yesterday's reports, posts them and marks the file sent"
echo "    (the sender runs a pass when the service starts and then every two hours; the demo moves"
echo "    today's dated folder back one day and restarts the service instead of waiting for midnight)"
stop_service VelmontBrivoPlayerFeedbackSvc
today_dir=$(find "$dumps" -mindepth 1 -maxdepth 1 -type d | head -1)
IFS=- read -r dd mm yyyy <<<"$(basename "$today_dir")"
yesterday=$(date -d "$yyyy-$mm-$dd -1 day" +%d-%m-%Y)
mv "$today_dir" "$dumps/$yesterday"
echo "dump files now in the folder of $yesterday:"
(cd "$dumps" && find . -type f -printf '    %p  %s bytes\n')
"$WINE64" sc start VelmontBrivoPlayerFeedbackSvc >/dev/null
wait_state VelmontBrivoPlayerFeedbackSvc running 60
feedback_data="$player_dir/FeedbackData"
aggregate=
for _ in $(seq 1 450); do
  aggregate=$(find "$feedback_data" -maxdepth 1 -type f -name 'FeedbackData*.txt' | head -1)
  [ -n "$aggregate" ] && head -c 14 "$aggregate" | grep -q '^#status=true' && break
  sleep 0.2
done
[ -n "$aggregate" ] || { echo "demo: no aggregate file was written" >&2; exit 1; }
echo "the aggregate file the user can read ($(basename "$aggregate"), marked sent in its first line):"
tr -d '\r' <"$aggregate" | sed 's/^/    /'
[ -e "$dumps/$yesterday" ] && echo "yesterday's dumps are still there" || echo "yesterday's dumps and their folder were deleted"
echo "the requests the analytics stand-in received, decoded:"
python3 - "$BRIVO_STANDIN_STATE/records" <<'PY'
import os, sys, xml.dom.minidom
records = sys.argv[1]
for name in sorted(os.listdir(records)):
    with open(os.path.join(records, name), "rb") as f:
        head, _, body = f.read().partition(b"\n\n")
    first = head.split(b"\n", 1)[0].decode()
    if not first.startswith("POST "):
        continue
    print("    " + first)
    pretty = xml.dom.minidom.parseString(body).toprettyxml(indent="  ")
    for line in pretty.splitlines()[1:]:
        if line.strip():
            print("      " + line)
PY

step "Feedback service: a stop control ends it (stop pending, then stopped) and removes the port file"
stop_service VelmontBrivoPlayerFeedbackSvc
W "$svcinfo" VelmontBrivoPlayerFeedbackSvc | grep state
[ -e "$player_dir/.feedback.cfg" ] && echo "port file still there" || echo "port file removed"

step "Feedback service: -uninstall removes it, resets the analytics settings and the user's data"
W "$feedback" -uninstall
W "$svcinfo" VelmontBrivoPlayerFeedbackSvc || true
tr -d '\r' <"$cfg_unix" | sed 's/^/    /'
[ -e "$player_dir/FeedbackData" ] && echo "feedback data still there" || echo "feedback data removed"
kill "$shell_pid" 2>/dev/null || true

step "Update service: -install registers it (on demand) without starting it, and its hourly task"
# Wine stubs parts of the Task Scheduler 2.0 interfaces; the update service alone is shown
# Windows XP here, so it takes the 1.0 interfaces, which Wine implements.
"$WINE64" reg add 'HKCU\Software\Wine\AppDefaults\BrivoPlayerUpdateService.exe' /v Version /d winxp /f >/dev/null
W "$update" -install
W "$svcinfo" VelmontBrivoPlayerUpdateSvc

step "Update server stand-in: the player's Plugin 31.0.0.5 is installed; publish builds the README's example release"
# The README's worked example is the release published here, as it stands there. Its signer's
# files are the demo PKI's (made here; the demo's update service carries its root as the trust
# anchor and the stand-in as its update server, where the shipped build carries the maker's), and
# every installer it names is the stub installer.
release="$root/.wine-demo/release"
rm -rf "$release"
mkdir -p "$release"
installer="$root/$build/tools/stub-installer/stub_installer.exe"
python3 - "$root/README.md" "$release" "$pkgpki" "$installer" <<'PY'
import json, shutil, sys
readme, release, pki, installer = sys.argv[1:5]
section = open(readme).read().split("## Publishing an update", 1)[1]
text = next(b.split("\n", 1)[1] for b in section.split("```")[1::2]
            if b.startswith("json") and '"channels"' in b)
open(f"{release}/release.json", "w").write(text)
description = json.loads(text)
signing = description["signing"]
shutil.copy(f"{pki}/leaf.key", f"{release}/{signing['key']}")
shutil.copy(f"{pki}/leaf.pem", f"{release}/{signing['certificate']}")
shutil.copy(f"{pki}/inter.pem", f"{release}/{signing['chain'][0]}")
def named(j):
    if isinstance(j, dict):
        for k, v in j.items():
            if k in ("installer", "file32", "file64") and isinstance(v, str):
                yield k, v
            else:
                yield from named(v)
    elif isinstance(j, list):
        for v in j:
            yield from named(v)
for kind, name in named(description):
    if kind == "installer":
        shutil.copy(installer, f"{release}/{name}")
    else:
        open(f"{release}/{name}", "w").write(f"an earlier player's {name}\n")
PY
"$publish" build --anchor "$pkgpki/root.der" "$release/release.json" "$release/tree" | sed 's/^/    /'
echo "what one update check of this machine will do, by the service's own code (publish simulate):"
cat >"$release/fleet.json" <<'JSON'
{"kinds": [{"name": "this machine (64-bit Windows 10, Plugin 31.0.0.5)",
            "flavours": {"Plugin": {"version": "31.0.0.5"}}}]}
JSON
"$publish" simulate --anchor "$pkgpki/root.der" "$release/tree" "$release/fleet.json" |
  grep -v '^    log' | sed 's/^/    /'
cp -r "$release/tree/pub" "$BRIVO_STANDIN_STATE/files/"
"$WINE64" reg add 'HKLM\Software\Tessaline\BrivoPlayerPlugin' /v Version /d 31.0.0.5 /reg:32 /f >/dev/null
printf 'SilentAutoUpdateEnable=1\r\nSilentAutoUpdateVerboseLogging=1\r\n' >>"$cfg_unix"
echo "tvs.cfg now:"
tr -d '\r' <"$cfg_unix" | sed 's/^/    /'

step "Update service: run without arguments, as its task does; the dispatcher refuses a"
echo "    console process (~10 s under Wine) and the program asks the manager to start the service"
W "$update" && echo "exit code 0" || echo "exit code $?"
wait_state VelmontBrivoPlayerUpdateSvc stopped 60
echo "the service ran one update check and has stopped again:"
W "$svcinfo" VelmontBrivoPlayerUpdateSvc | grep state
echo "the install log beside tvs.cfg, read by the support tool installlog:"
cp "$(dirname "$cfg_unix")/BrivoInstall32.log" "$WINEPREFIX/drive_c/install.log"
W "$dir_win\installlog.exe" 'C:\install.log' | tr -d '\r' | sed 's/^/    /'
echo "requests the update stand-in saw:"
grep ' /pub/brivoplayer/update/' "$BRIVO_STANDIN_STATE/counts.txt" | sed 's/^/    /'
# The installer is written to the service's current folder: the system folder on Windows, the
# Windows folder under Wine's service manager.
result=
for _ in $(seq 1 150); do
  result=$(find "$WINEPREFIX/drive_c/windows" -maxdepth 2 -name BrivoPlayerInstaller.exe.result.txt | head -1)
  [ -n "$result" ] && grep -q '^sha256=' "$result" && break
  sleep 0.2
done
echo "the installer it downloaded, verified and started (a stub that records how it was run):"
if [ -n "$result" ]; then
  tr -d '\r' <"$result" | sed 's/^/    /'
  echo "    the package's signed content (the installer publish signed) has sha256=$(sha256sum "$installer" | cut -d' ' -f1)"
else
  echo "demo: the installer did not run" >&2
  exit 1
fi
W "$update" -uninstall

step "tvs.cfg: written by an installer, read and changed by the services' settings library"
W "$tvscfg" path
mkdir -p "$(dirname "$cfg_unix")"
printf '\xef\xbb\xbfAutoUpdateDisable = 0\nSilentAutoUpdateEnable=1\n  EnableLocalAppData=0\n' > "$cfg_unix"
echo "as the installer left it (UTF-8 byte-order mark, blanks, LF line ends):"
od -c "$cfg_unix" | head -5
printf 'SilentAutoUpdateEnable reads "%s"\n' "$(W "$tvscfg" get SilentAutoUpdateEnable | tr -d '\r')"
W "$tvscfg" set SilentAutoUpdateEnable 0
W "$tvscfg" set DisableAnalytics 1
echo "after two changes (no mark, CR LF, the new key appended, saved atomically):"
od -c "$cfg_unix" | head -6

step "demo finished; ending every Wine process of the prefix"
