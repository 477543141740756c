#!/usr/bin/env bash
# Sets up the machine, builds and runs every test:
#   1. formatting of the project's own sources,
#   2. unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
#   3. end-to-end tests: the real program under Xvfb against a local HTTPS fake service.
# A missing tool is a failure, never a skip.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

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
cmake -S . -B build/e2e -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVELLE_BUILD_TESTS=ON \
  -DCORVELLE_SERVICE_ORIGIN=https://localhost:18443 \
  -DCORVELLE_TEST_CA_FILE="$root/build/test-ca/ca.pem" \
  -DCORVELLE_TEST_SERVER_CERT_FILE="$root/build/test-ca/server.pem"
cmake --build build/e2e -j "$jobs" --target corvelle corvelle-tool
ctest --test-dir build/e2e --output-on-failure -L e2e
