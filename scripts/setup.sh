#!/usr/bin/env bash
# Installs the Debian packages that are missing: those the build and the
# program need and, with --test, those only the tests need as well (clang
# with its sanitizer and libFuzzer runtimes, Xvfb and xauth, Qt's SVG reader
# for the resource viewer's refusal of it, the zone data for the suites' New
# York time, osslsigncode and the openssl tool to sign the signature suite's
# fixtures, the C# compiler, monodis and Mono's System.dll for the .NET
# metadata suites, the mingw-w64 compilers and objdump for the suite that
# compares toolchain-built images and for the demangled-names suite's C++
# DLL); --screenshots adds Xvfb and xauth alone. When every
# package is present this is one dpkg-query and nothing else;
# LUMEN_SKIP_SETUP=1 skips even that. Without dpkg-query (not a Debian
# system) nothing is checked, and CMake reports what it cannot find.
#   usage: scripts/setup.sh [--test] [--screenshots]
set -euo pipefail

if [ "${LUMEN_SKIP_SETUP:-0}" = 1 ]; then exit 0; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins fonts-dejavu-core
  libcapstone-dev libyara-dev libssl-dev zlib1g-dev libdeflate-dev llvm-14-dev
  libfuzzy-dev libtlsh-dev libarchive-dev liblzma-dev
  parallel
)
TEST_PACKAGES=(clang libclang-rt-14-dev xvfb xauth libqt6svg6 tzdata osslsigncode openssl mono-mcs mono-utils libmono-system4.0-cil
  nsis gcab p7zip-full gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686)
SCREENSHOT_PACKAGES=(xvfb xauth)

for arg in "$@"; do
  case "$arg" in
    --test) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
    --screenshots) PACKAGES+=("${SCREENSHOT_PACKAGES[@]}") ;;
    *) echo "usage: scripts/setup.sh [--test] [--screenshots]" >&2; exit 2 ;;
  esac
done

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup: no dpkg-query here; not checking for packages (LUMEN_SKIP_SETUP=1 silences this)" >&2
  exit 0
fi

# One query for all of them; unknown packages are left out of its answer.
declare -A installed=()
while read -r name status; do
  [ "$status" = installed ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)

missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: missing packages and no apt-get to install them: ${missing[*]}" >&2
  exit 1
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
