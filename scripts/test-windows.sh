#!/usr/bin/env bash
# The Windows stage: sets up the cross toolchain and Wine, builds the third-party libraries for
# Windows from Debian's sources (cached under build/windows-deps), restores the WebView2 SDK with
# the dotnet CLI (the one tool of this stage that is no Debian package: it must be on PATH),
# cross-builds the program, the portable libraries and their tests and the release builds of the
# installer's cases, and runs the unit and end-to-end tests under Wine in a fresh prefix.
#   bash scripts/test-windows.sh
# Only Windows test programs go through Wine (scripts/wine-run.sh refuses anything else); the
# host-side checks (cmake scripts, node) run on Linux as in the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
# Each end-to-end module runs its own X server, Wine prefix and program. One at a time by default:
# side by side, a fresh prefix's first program now and then fails to start under Wine
# (ShellExecuteEx "Internal error"); E2E_JOBS_WINDOWS=4 runs them side by side.
e2e_jobs=${E2E_JOBS_WINDOWS:-1}
build=$root/build/windows

bash scripts/install-windows-deps.sh
bash scripts/build-windows-deps.sh
bash scripts/fetch-webview2-sdk.sh

# The installer's end-to-end cases install the release build, in the test configuration of the
# Linux end-to-end tests (service origin, test CA, test update key), as 0.1.2 and as 0.2.0.
installers=$root/build/windows-e2e-release
version=$(sed -n 's/^project(corvelle VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
installer=$installers/current/dist/Corvelle-$version-setup.exe
next_installer=$installers/next/dist/Corvelle-0.2.0-setup.exe

echo "== Windows cross build"
nice -n 10 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" \
  -DCORVELLE_BUILD_APP=ON -DCORVELLE_BUILD_TESTS=ON \
  -DCORVELLE_E2E_WINDOWS_INSTALLER="$installer" \
  -DCORVELLE_E2E_WINDOWS_INSTALLER_NEXT="$next_installer" \
  -DCORVELLE_E2E_TEST_CA_DIR="$root/build/test-ca"
nice -n 10 cmake --build "$build" -j "$jobs"

echo "== Windows release builds for the installer's end-to-end cases"
bash tests/e2e/make-test-ca.sh build/test-ca
bash tests/e2e/make-test-update-key.sh build/test-update-key
# Through ccache, as the Linux end-to-end trees: the 0.2.0 build compiles only the file that sees
# the version and takes every other object from the first.
export CCACHE_DIR="$root/build/ccache" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
e2e_release_options=(
  --skip-setup
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  -DCORVELLE_SERVICE_ORIGIN=https://localhost:18443
  -DCORVELLE_TEST_CA_FILE="$root/build/test-ca/ca.pem"
  -DCORVELLE_TEST_SERVER_CERT_FILE="$root/build/test-ca/server.pem"
  -DCORVELLE_UPDATE_PUBKEY_FILE="$root/build/test-update-key/update.pub"
)
JOBS=$jobs bash scripts/build-windows-release.sh --build-dir "$installers/current" \
  "${e2e_release_options[@]}"
JOBS=$jobs bash scripts/build-windows-release.sh --build-dir "$installers/next" \
  "${e2e_release_options[@]}" -DCORVELLE_VERSION=0.2.0

echo "== unit tests under Wine"
export WINEPREFIX=$build/wine-prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko prompt while the prefix is made: the tests use neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# A persistent server for this prefix: each test program then starts in a fraction of a second
# instead of bringing up a server of its own.
# The server and the services wineboot starts keep running: their output goes to a log, not to
# this script's output, which a caller may be reading through a pipe.
wineserver -p >/dev/null 2>&1 </dev/null
xvfb_pid=
trap 'wineserver -k 2>/dev/null || true; [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
# A display of its own for the tests that show windows (the message dialog); Xvfb picks a free
# number and writes it to the given descriptor once it accepts connections.
exec 3>"$build/xvfb-display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$build/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$build/xvfb-display" ] && break
  sleep 0.1
done
if [ ! -s "$build/xvfb-display" ]; then
  echo "test-windows: Xvfb did not start (see $build/xvfb.log)" >&2
  exit 1
fi
export DISPLAY=:$(head -n 1 "$build/xvfb-display")
wine wineboot --init >"$build/wineboot.log" 2>&1 </dev/null
# One desktop for the whole stage. Wine ends the desktop a few seconds after the last program on it
# ends; the next test program that makes a window starts it again with that program's own output
# pipe, and ctest then waits on the pipe until the test's time is up (the program long done).
keeper=$build/tests/unit/support/win32/wine_desktop_keeper.exe
[ -f "$keeper" ] || { echo "test-windows: $keeper was not built" >&2; exit 1; }
wine "$keeper" >"$build/desktop-keeper.log" 2>&1 </dev/null &

# A program that Wine stalls past its time limit gets one more run (--repeat after-timeout); a
# failing case fails the stage.
ctest --test-dir "$build" --output-on-failure -j "$jobs" -L unit --repeat after-timeout:2

echo "== end-to-end tests under Wine (a stand-in WebView2 runtime behind the real loader)"
# Each module runs its own X server and Wine prefix, in a network namespace of its own
# (tests/e2e/isolated.sh).
ctest --test-dir "$build" --output-on-failure -j "$e2e_jobs" -L e2e-windows
