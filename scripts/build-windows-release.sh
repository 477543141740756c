#!/usr/bin/env bash
# Builds the Windows release and lays it out in build/windows-release/dist:
#   corvelle.exe                 the program (stripped)
#   WebView2Loader.dll           the WebView2 loader the program loads beside itself
#   WebView2Loader-LICENSE.txt   the WebView2 SDK's licence, which ships with the loader
#   corvelle-tool.exe            the maintainers' tool (stripped)
#   bash scripts/build-windows-release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-2}
build=$root/build/windows-release
dist=$build/dist
sdk=${CORVELLE_WEBVIEW2_SDK:-$root/build/windows-deps/webview2}

bash scripts/install-windows-deps.sh
bash scripts/build-windows-deps.sh
bash scripts/fetch-webview2-sdk.sh

echo "== Windows release build"
# Smallest code: the release is downloaded by every user and updated in full.
nice -n 10 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" \
  -DCORVELLE_BUILD_APP=OFF -DCORVELLE_BUILD_TESTS=OFF -DCORVELLE_WEBVIEW2_SDK="$sdk"
nice -n 10 cmake --build "$build" -j "$jobs" --target corvelle corvelle-tool

rm -rf "$dist"
mkdir -p "$dist"
x86_64-w64-mingw32-strip -o "$dist/corvelle.exe" "$build/src/corvelle.exe"
x86_64-w64-mingw32-strip -o "$dist/corvelle-tool.exe" "$build/tools/corvelle-tool.exe"
cp "$sdk/bin/WebView2Loader.dll" "$dist/WebView2Loader.dll"
cp "$sdk/LICENSE.txt" "$dist/WebView2Loader-LICENSE.txt"

echo "== $dist"
ls -l "$dist"
# The program is downloaded whole at every update: it stays within 4 MiB.
size=$(stat -c %s "$dist/corvelle.exe")
limit=$((4 * 1024 * 1024))
if [ "$size" -gt "$limit" ]; then
  echo "build-windows-release: corvelle.exe is $size bytes, more than the $limit allowed" >&2
  exit 1
fi
echo "corvelle.exe: $size bytes stripped (limit $limit)"
