#!/usr/bin/env bash
# Installs, by Debian package name, everything the builds, tests and demo use. Idempotent.
set -euo pipefail
packages=(
  cmake make ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  googletest librapidxml-dev libmsgpack-dev libssl-dev nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
  wine wine64 wine32:i386
  python3 openssl ca-certificates osslsigncode
)
# The shipped programs are 32-bit: their tests run under the 32-bit Wine loader (WOW64).
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# 32-bit programs: natively where the kernel runs them; where it refuses them ("Exec format error",
# IA-32 emulation off on the host), through qemu-user registered with binfmt_misc for i386 ELF.
# Only the backports suite's qemu (10.x) is fast enough for Wine; bookworm's own 7.2 takes minutes
# per process. That suite is added with the URIs and keyring of the machine's own Debian source.
wine32=/usr/lib/wine/wine
binfmt=/proc/sys/fs/binfmt_misc
qemu=/usr/bin/qemu-i386-static
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# "URIS|SIGNED_BY" of the machine's Debian source entry for its own release (deb822 or one-line).
debian_source() {  # codename
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk -v rel="$1" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " rel " ") && uris != "") {
          print uris "|" signed; found = 1; exit
        }
        types = suites = uris = signed = ""
      }
      /^[[:space:]]*$/ { flush(); next }
      /^[[:space:]]*#/ { next }
      { key = $1; sub(/:$/, "", key); val = $0; sub(/^[^:]*:[[:space:]]*/, "", val) }
      key == "Types" { types = val } key == "Suites" { suites = val }
      key == "URIs" { uris = val } key == "Signed-By" { signed = val }
      END { if (!found) flush() }' "$f" | head -1 | grep . && return 0
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk -v rel="$1" '
      $1 == "deb" {
        signed = ""; i = 2
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) {
            if ($i ~ /^\[?signed-by=/) { signed = $i; sub(/^\[?signed-by=/, "", signed); sub(/\]$/, "", signed) }
            if ($i ~ /\]$/) { i++; break }
          }
        }
        if ($(i + 1) == rel) { print $i "|" signed; exit }
      }' "$f" | head -1 | grep . && return 0
  done
  return 1
}

# An enabled handler for i386 ELF programs, whoever registered it.
i386_handler_registered() {
  local h
  for h in "$binfmt"/*; do
    case ${h##*/} in register | status) continue ;; esac
    [ -f "$h" ] && [ "$(head -1 "$h")" = enabled ] &&
      grep -Eq '^magic 7f454c46010101(00)*02000300$' "$h" && return 0
  done
  return 1
}

if loader_says=$("$wine32" --version 2>&1); then
  : # 32-bit programs run natively
elif ! grep -q 'Exec format error' <<<"$loader_says"; then
  # Not the kernel: the test script reports why the loader fails.
  :
else
  did=()
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  if ! dpkg-query -W -f='${Status} ${Version}' qemu-user-static 2>/dev/null |
       grep -Eq 'install ok installed (1:)?([89]|[1-9][0-9])\.'; then
    list=/etc/apt/sources.list.d/brivo-$codename-backports.sources
    if ! grep -rqs "$codename-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
      src=$(debian_source "$codename") || {
        echo "32-bit programs: no Debian apt source for $codename found to add $codename-backports from" >&2
        exit 1
      }
      {
        echo "Types: deb"
        echo "URIs: ${src%%|*}"
        echo "Suites: $codename-backports"
        echo "Components: main"
        [ -z "${src#*|}" ] || echo "Signed-By: ${src#*|}"
      } >"$list"
      did+=("added the $codename-backports suite ($list)")
    fi
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      -t "$codename-backports" qemu-user-static >/dev/null
    did+=("installed qemu-user-static $(dpkg-query -W -f='${Version}' qemu-user-static) from $codename-backports")
  fi
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    did+=("mounted binfmt_misc")
  fi
  if ! i386_handler_registered; then
    printf ':qemu-i386:M::%s:%s:%s:F' "$i386_magic" "$i386_mask" "$qemu" >"$binfmt/register"
    did+=("registered $qemu for i386 programs")
  fi
  if ((${#did[@]})); then
    (IFS=';'; echo "32-bit programs (refused by this kernel) run through qemu-user:${did[*]/#/ }")
  fi
fi
