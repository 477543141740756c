#!/usr/bin/env bash
# Second-start benchmark: the time from exec to exit 0 of a start that finds the program already
# running and hands its command line to it (the running copy answers after it has brought its
# window to the front), measured with hyperfine. The second start must never reach the toolkit or
# the web engine: it runs without DISPLAY (a copy that opened a display would fail), and one extra
# run under strace shows every program it executed and every socket it connected to.
#
# A Release build whose service origin is a local port nobody serves, so the running copy stays
# on its start page and no network is used. Runs on a private Xvfb with private user folders.
#
# usage: bench/second_start/run.sh [RUNS]    (default 200)
# environment: CORVELLE_SECOND_START_BUILD   build folder (default: build/bench-second-start)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${CORVELLE_SECOND_START_BUILD:-$root/build/bench-second-start}"
runs="${1:-200}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [RUNS]" >&2
  exit 2
fi
for tool in hyperfine strace Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELLE_BUILD_TESTS=OFF \
  -DCORVELLE_SERVICE_ORIGIN=https://localhost:18479 &&
  cmake --build "$build" -j2 --target corvelle; } >"$build/second_start_build.log" 2>&1; then
  tail -n 40 "$build/second_start_build.log" >&2
  echo "run.sh: the build failed (whole log: $build/second_start_build.log)" >&2
  exit 1
fi
program="$build/src/corvelle"

work="$(mktemp -d /tmp/corvelle-second-start.XXXXXX)"
xvfb_pid=""
program_pid=""
cleanup() {
  [[ -n "$program_pid" ]] && kill -- "-$program_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work"/{home,config,data,cache,runtime}
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" LIBGL_ALWAYS_SOFTWARE=1 \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 GDK_BACKEND=x11

Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp >"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"

DISPLAY="$display" setsid "$program" >"$work/running.log" 2>&1 &
program_pid=$!
for _ in $(seq 300); do
  DISPLAY="$display" xdotool search --onlyvisible --pid "$program_pid" --name '^Corvelle' \
    >/dev/null 2>&1 && break
  sleep 0.1
done
DISPLAY="$display" xdotool search --onlyvisible --pid "$program_pid" --name '^Corvelle' \
  >/dev/null || { echo "run.sh: the running copy shows no window" >&2; exit 1; }

# What one second start does outside its own process.
env -u DISPLAY strace -f -qq -e trace=execve,connect -o "$work/strace.txt" "$program"
engine_execs=$(grep -c 'execve(.*WebKit' "$work/strace.txt" || true)
x_connects=$(grep -c 'connect(.*X11-unix' "$work/strace.txt" || true)
execs=$(grep -c 'execve(' "$work/strace.txt" || true)

env -u DISPLAY hyperfine -N --warmup 10 --runs "$runs" --export-json "$build/second_start.json" \
  "$program"

/usr/bin/python3 - "$build/second_start.json" "$execs" "$engine_execs" "$x_connects" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))["results"][0]
median_ms = result["median"] * 1000
print(f"second start: median {median_ms:.1f} ms, mean {result['mean'] * 1000:.1f} ms "
      f"± {result['stddev'] * 1000:.1f} ms over {len(result['times'])} runs (target: median < 25 ms)")
print(f"programs executed: {sys.argv[2]} (web-engine processes: {sys.argv[3]}); "
      f"X display connections: {sys.argv[4]}")
ok = median_ms < 25 and sys.argv[3] == "0" and sys.argv[4] == "0"
print("target met" if ok else "target MISSED")
PY
