#!/usr/bin/env bash
# App-page benchmark: start-up as the user feels it. The time from exec to the moment the service's
# app page has run its first script (the fake service receives the page agent's POST /report),
# going through the built-in start page, and the resident memory (VmRSS, VmHWM) of the program's
# own process after a short settle; each against a minimal WebKitGTK window that loads the app page
# directly (minimal_webkit.c --url) with the same profile kind, window size, marker script and
# up-front acceptance of the test server certificate.
#
# A test build (Release) points the program at the e2e fake service (tests/e2e/fake_service.py) on
# https://localhost:PORT with the e2e test CA (tests/e2e/make-test-ca.sh). Runs alternate between
# the two programs, each in fresh user folders, on a private Xvfb; the driver (driver.py) prints
# medians, the ratios with a bootstrap interval and the load average seen during the runs.
#
# usage: bench/app_ready/run.sh [RUNS]    (default 15)
# environment: CORVELLE_APP_READY_BUILD   build folder (default: build/bench-app-ready)
#              CORVELLE_APP_READY_PORT    the fake service's port (default 18463, not the e2e one)
#              CORVELLE_APP_READY_SETTLE  ms between the first script and the memory reading (2000)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${CORVELLE_APP_READY_BUILD:-$root/build/bench-app-ready}"
port="${CORVELLE_APP_READY_PORT:-18463}"
settle="${CORVELLE_APP_READY_SETTLE:-2000}"
runs="${1:-15}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [RUNS]" >&2
  exit 2
fi

ca_dir="$build/test-ca"
origin="https://localhost:$port"
mkdir -p "$build"
if ! { bash "$root/tests/e2e/make-test-ca.sh" "$ca_dir" &&
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCORVELLE_BUILD_APP=ON -DCORVELLE_BUILD_TESTS=OFF -DCORVELLE_BUILD_BENCHMARKS=ON \
    -DCORVELLE_SERVICE_ORIGIN="$origin" -DCORVELLE_TEST_CA_FILE="$ca_dir/ca.pem" \
    -DCORVELLE_TEST_SERVER_CERT_FILE="$ca_dir/server.pem" &&
  cmake --build "$build" -j2 --target corvelle minimal_webkit; } >"$build/app_ready_build.log" 2>&1
then
  tail -n 40 "$build/app_ready_build.log" >&2
  echo "run.sh: the build failed (whole log: $build/app_ready_build.log)" >&2
  exit 1
fi

# One line a run, kept for a later look: KIND ready_ms=... request_ms=... rss_kb=... and so on.
exec /usr/bin/python3 "$here/driver.py" --program "$build/src/corvelle" \
  --minimal "$build/bench/startup/minimal_webkit" --ca-dir "$ca_dir" --origin "$origin" \
  --runs "$runs" --settle-ms "$settle" --results "$build/app_ready_bench.txt"
