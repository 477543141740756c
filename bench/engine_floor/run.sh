#!/usr/bin/env bash
# Engine-floor benchmark: the program against the least a program embedding the engine must do
# (engine_window.c: a window with one web view on the engine's default context, loading the app
# page directly, with no profile kind, scripts or certificate handling of its own), with a heavy
# app page (a 9,000-word manuscript in a contenteditable and a sizeable script that models it)
# and a tiny one. Measured from outside, in alternating runs with fresh user folders:
#   exec -> the app page's first script, and exec -> the editor ready (set up and painted);
#   the whole process tree's memory counting each physical page once (/proc/PID/pagemap: PSS
#   would move with whatever else maps the same libraries), the main process's VmRSS, and the
#   tree's processor time over an idle period.
# The driver prints medians, ratios with bootstrap intervals and the targets side by side.
#
# Both programs are what a release is: the program is a Release build with no test CA, so both
# trust the local service the same way, through the system's certificate bundle with the
# benchmark's throw-away CA added, bind-mounted in a private mount namespace. Needs root (the
# mount, and page frame numbers in pagemap); run it through a private network namespace, e.g.
# /work/tools/isolated, or on an otherwise idle machine.
#
# usage: bench/engine_floor/run.sh [ROUNDS]    (default 11)
# environment: CORVELLE_FLOOR_BUILD   build folder (default: build/bench-floor)
#              CORVELLE_FLOOR_PORT    the service's port (default 18473)
#              CORVELLE_FLOOR_IDLE    seconds of idle CPU measured per run (default 10; the idle
#                                     target is over 60 s, where the start page's one collection
#                                     after the app page came in weighs less)
#              CORVELLE_FLOOR_LANG    the programs' LANG (default C.UTF-8)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${CORVELLE_FLOOR_BUILD:-$root/build/bench-floor}"
port="${CORVELLE_FLOOR_PORT:-18473}"
idle="${CORVELLE_FLOOR_IDLE:-10}"
inside=0
if [[ "${1:-}" == "--inside" ]]; then
  inside=1
  shift
fi
rounds="${1:-11}"
bundle=/etc/ssl/certs/ca-certificates.crt
if ! [[ "$rounds" =~ ^[1-9][0-9]*$ && "$port" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [ROUNDS]" >&2
  exit 2
fi
[[ "$(id -u)" -eq 0 ]] || { echo "run.sh: needs root (a private mount, pagemap frames)" >&2; exit 1; }
for tool in unshare mount; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done
[[ -f "$bundle" ]] || { echo "run.sh: no system certificate bundle at $bundle" >&2; exit 1; }

if [[ "$inside" -eq 0 ]]; then
  ca_dir="$build/test-ca"
  mkdir -p "$build"
  if ! { bash "$root/tests/e2e/make-test-ca.sh" "$ca_dir" &&
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCORVELLE_BUILD_APP=ON -DCORVELLE_BUILD_TESTS=OFF -DCORVELLE_BUILD_BENCHMARKS=ON \
      -DCORVELLE_SERVICE_ORIGIN="https://localhost:$port" &&
    cmake --build "$build" -j "${JOBS:-2}" --target corvelle engine_window; } \
    >"$build/floor_build.log" 2>&1; then
    tail -n 40 "$build/floor_build.log" >&2
    echo "run.sh: the build failed (whole log: $build/floor_build.log)" >&2
    exit 1
  fi
  cat "$bundle" "$ca_dir/ca.pem" >"$build/ca-bundle.crt"
  exec unshare --mount --propagation private -- bash "$0" --inside "$rounds"
fi

# In the private mount namespace: the system bundle with the throw-away CA.
mount --bind "$build/ca-bundle.crt" "$bundle"
exec /usr/bin/python3 "$here/driver.py" --program "$build/src/corvelle" \
  --floor "$build/bench/engine_floor/engine_window" --cert "$build/test-ca/server.pem" \
  --key "$build/test-ca/server.key" --port "$port" --runs "$rounds" --idle-s "$idle" \
  --results "$build/floor_bench.txt"
