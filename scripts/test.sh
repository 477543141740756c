#!/usr/bin/env bash
# Sets up the machine, builds and runs every test:
#   1. formatting of the project's own sources,
#   2. unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
#   3. end-to-end tests: the real program under Xvfb (and a headless Wayland compositor) against
#      a local HTTPS fake service, then the Debian package built, linted, installed and removed,
#   4. the fuzz targets, each for a short fixed time on its checked-in corpus (scripts/fuzz.sh),
#   5. the Windows build: cross-built with mingw-w64, its unit and end-to-end tests under Wine
#      (scripts/test-windows.sh).
# A missing tool is a failure, never a skip.
#   bash scripts/test.sh [--linux-only]    (--linux-only: stop before the Windows stage)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
# End-to-end modules run side by side, each in a network namespace of its own; each runs a web
# engine, so fewer of them than cores.
e2e_jobs=${E2E_JOBS:-4}
linux_only=0
for argument in "$@"; do
  case $argument in
    --linux-only) linux_only=1 ;;
    *) echo "usage: bash scripts/test.sh [--linux-only]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh

echo "== formatting"
bash scripts/check-format.sh

echo "== unit tests (address and undefined-behaviour sanitizers)"
cmake -S . -B build/unit -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVELLE_SANITIZE=ON \
  -DCORVELLE_BUILD_APP=OFF -DCORVELLE_BUILD_TESTS=ON
cmake --build build/unit -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/unit --output-on-failure -j "$jobs" -L unit

echo "== end-to-end tests"
bash tests/e2e/make-test-ca.sh build/test-ca
# The update tests sign releases with a throw-away key that the test builds carry.
bash tests/e2e/make-test-update-key.sh build/test-update-key
# Both trees compile the same sources with the same options but for the version: through ccache
# the second one compiles the one file that sees the version and takes every other object from
# the first (the cache keys paths relative to the worktree and ignores the build folder).
export CCACHE_DIR="$root/build/ccache" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
e2e_options=(
  -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  -DCORVELLE_SERVICE_ORIGIN=https://localhost:18443
  -DCORVELLE_TEST_CA_FILE="$root/build/test-ca/ca.pem"
  -DCORVELLE_TEST_SERVER_CERT_FILE="$root/build/test-ca/server.pem"
  -DCORVELLE_UPDATE_PUBKEY_FILE="$root/build/test-update-key/update.pub"
  -DCORVELLE_BUILD_TESTS=ON
  -DCORVELLE_E2E_NEXT_PROGRAM="$root/build/e2e-next/src/corvelle"
  -DCORVELLE_E2E_UPDATE_SECRET_KEY="$root/build/test-update-key/update.key"
)
cmake -S . -B build/e2e "${e2e_options[@]}"
cmake --build build/e2e -j "$jobs" --target corvelle corvelle-tool
# The next release that the update tests publish: the same program, version 0.2.0.
cmake -S . -B build/e2e-next "${e2e_options[@]}" -DCORVELLE_VERSION=0.2.0
cmake --build build/e2e-next -j "$jobs" --target corvelle
ctest --test-dir build/e2e --output-on-failure -j "$e2e_jobs" -L e2e

echo "== Debian package"
# Built from the end-to-end tree, so that the installed program talks to the fake service; the
# case installs it into this machine with apt-get and removes it again.
bash scripts/build-deb.sh --from build/e2e --out build/deb-out
deb=$(ls -t build/deb-out/corvelle_*.deb | head -n 1)
(cd tests/e2e && CORVELLE_DEB="$root/$deb" \
  CORVELLE_TEST_CA_DIR="$root/build/test-ca" CORVELLE_SERVICE_ORIGIN=https://localhost:18443 \
  CORVELLE_E2E_ARTIFACTS="$root/build/e2e/tests/e2e/artifacts" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m unittest -v test_debian_package)

echo "== fuzz targets"
bash scripts/fuzz.sh

if [ "$linux_only" -eq 1 ]; then
  echo "== Windows stage left out (--linux-only)"
  exit 0
fi
echo "== Windows build, tests under Wine"
bash scripts/test-windows.sh
