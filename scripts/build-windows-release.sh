#!/usr/bin/env bash
# Builds the Windows release and lays it out in build/windows-release/dist:
#   corvelle.exe                 the program (stripped), its package-kind code set to NSS
#   WebView2Loader.dll           the WebView2 loader the program loads beside itself
#   WebView2Loader-LICENSE.txt   the WebView2 SDK's licence, which ships with the loader
#   corvelle-tool.exe            the maintainers' tool (stripped)
#   Corvelle-VERSION-setup.exe   the installer (packaging/win32/corvelle.nsi), at most 3 MB
# and, with --secret-key and --url, the installer's signature and desktop.json beside them.
#
# usage: bash scripts/build-windows-release.sh [--build-dir DIR] [--skip-setup]
#          [--secret-key PATH --url URL [--pubkey FILE] [--tool PATH]] [-DNAME=VALUE ...]
#
#   --build-dir   the build folder (default build/windows-release); the release lands in DIR/dist
#   --skip-setup  do not run the set-up scripts (packages, third-party libraries, SDK): a caller
#                 that has just run them, such as scripts/test-windows.sh
#   --secret-key, --url, --pubkey, --tool
#                 sign the installer for the update endpoint with scripts/sign-release.sh
#                 (platform windows-x86_64-nsis); --url is where the installer will be served
#   -DNAME=VALUE  passed to CMake as it is: the end-to-end tests build a test configuration
#                 (service origin, test CA, update key, version, compiler launcher) through here.
#                 A release keeps the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
build=$root/build/windows-release
sdk=${CORVELLE_WEBVIEW2_SDK:-$root/build/windows-deps/webview2}
setup=1
secret_key="" url="" pubkey="" tool=""
cmake_options=()

fail() {
  echo "build-windows-release: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir | --secret-key | --url | --pubkey | --tool)
      [ $# -ge 2 ] || fail "$1 needs a value"
      case "$1" in
        --build-dir) build=$(realpath -m "$2") ;;
        --secret-key) secret_key=$2 ;;
        --url) url=$2 ;;
        --pubkey) pubkey=$2 ;;
        --tool) tool=$2 ;;
      esac
      shift 2
      ;;
    --skip-setup) setup=0; shift ;;
    -D?*) cmake_options+=("$1"); shift ;;
    *) fail "unknown argument '$1'" ;;
  esac
done
if [ -n "$secret_key" ] || [ -n "$url" ]; then
  [ -n "$secret_key" ] && [ -n "$url" ] || fail "signing needs both --secret-key and --url"
fi
dist=$build/dist

if [ "$setup" -eq 1 ]; then
  bash scripts/install-windows-deps.sh
  bash scripts/build-windows-deps.sh
  bash scripts/fetch-webview2-sdk.sh
fi
command -v makensis >/dev/null || fail "makensis is missing (scripts/install-windows-deps.sh)"

echo "== Windows release build in $build"
# Smallest code: the release is downloaded by every user and updated in full.
nice -n 10 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" \
  -DCORVELLE_BUILD_APP=ON -DCORVELLE_BUILD_TESTS=OFF -DCORVELLE_WEBVIEW2_SDK="$sdk" \
  ${cmake_options[@]+"${cmake_options[@]}"}
nice -n 10 cmake --build "$build" -j "$jobs" --target corvelle corvelle-tool
version=$(sed -n 's/^CORVELLE_VERSION:STRING=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no CORVELLE_VERSION in $build/CMakeCache.txt"

rm -rf "$dist"
mkdir -p "$dist"
x86_64-w64-mingw32-strip -o "$dist/corvelle.exe" "$build/src/corvelle.exe"
x86_64-w64-mingw32-strip -o "$dist/corvelle-tool.exe" "$build/tools/corvelle-tool.exe"
cp "$sdk/bin/WebView2Loader.dll" "$dist/WebView2Loader.dll"
cp "$sdk/LICENSE.txt" "$dist/WebView2Loader-LICENSE.txt"
# The installed program reports itself as installed by the NSIS installer to the update endpoint.
python3 packaging/set-package-kind.py "$dist/corvelle.exe" NSS

# The program is downloaded whole at every update: it stays within 4 MiB.
size=$(stat -c %s "$dist/corvelle.exe")
limit=$((4 * 1024 * 1024))
if [ "$size" -gt "$limit" ]; then
  fail "corvelle.exe is $size bytes, more than the $limit allowed"
fi
echo "corvelle.exe: $size bytes stripped (limit $limit)"

echo "== installer"
installer=$dist/Corvelle-$version-setup.exe
# The version resource wants four numbers: the release's own three and 0, as the program's.
numeric=$(printf '%s' "$version" | sed -E 's/^([0-9]+\.[0-9]+\.[0-9]+).*/\1.0/')
# The installer and its uninstaller show the program's own icon, rendered by the build.
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DVERSION_NUMERIC="$numeric" \
  -DDIST="$dist" -DICON="$build/src/win32/corvelle.ico" -DOUTFILE="$installer" \
  packaging/win32/corvelle.nsi
# Downloaded by every new user and at every update: it stays within 3 MB.
installer_size=$(stat -c %s "$installer")
installer_limit=3000000
if [ "$installer_size" -gt "$installer_limit" ]; then
  fail "$(basename "$installer") is $installer_size bytes, more than the $installer_limit allowed"
fi
echo "$(basename "$installer"): $installer_size bytes (limit $installer_limit)"

if [ -n "$secret_key" ]; then
  echo "== signature and update manifest"
  sign=(bash scripts/sign-release.sh --secret-key "$secret_key" --package "$installer"
    --version "$version" --url "$url" --out "$dist" --platform windows-x86_64-nsis)
  [ -z "$pubkey" ] || sign+=(--pubkey "$pubkey")
  [ -z "$tool" ] || sign+=(--tool "$tool")
  "${sign[@]}"
fi

echo "== $dist"
ls -l "$dist"
