#!/usr/bin/env bash
# Start-up benchmark: the time from process start to the start page's first paint, and the
# resident memory of the program's own process once the page has settled, each against a minimal
# WebKitGTK window (minimal_webkit.c) that shows the same page with the same marker script.
#
# Everything runs without a network (a network namespace with only loopback up), so the start
# page stays on its offline notice, and on a private Xvfb without a window manager. Runs alternate
# between the two programs, each in fresh user folders, so both start with an empty web profile.
#
# usage: bench/startup/run.sh [RUNS]    (default 15; needs root for the network namespace)
# environment: CORVELLE_STARTUP_BUILD   build folder (default: build/bench-startup in the repository)
#              CORVELLE_STARTUP_SETTLE  ms between the first paint and the memory reading (2000)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${CORVELLE_STARTUP_BUILD:-$root/build/bench-startup}"
runs="${1:-15}"
settle="${CORVELLE_STARTUP_SETTLE:-2000}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [RUNS]" >&2
  exit 2
fi

if [ "${CORVELLE_STARTUP_OFFLINE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh: needs root, to take the runs off the network with a network namespace" >&2
    exit 1
  fi
  mkdir -p "$build"
  if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCORVELLE_BUILD_APP=ON -DCORVELLE_BUILD_TESTS=OFF -DCORVELLE_BUILD_BENCHMARKS=ON &&
    cmake --build "$build" -j2 --target corvelle minimal_webkit first_paint; } \
    >"$build/startup_build.log" 2>&1; then
    tail -n 40 "$build/startup_build.log" >&2
    echo "run.sh: the build failed (whole log: $build/startup_build.log)" >&2
    exit 1
  fi
  exec env CORVELLE_STARTUP_OFFLINE=1 unshare --net -- bash "$0" "$@"
fi

# From here on: inside the network namespace.
ip link set lo up
program="$build/src/corvelle"
minimal="$build/bench/startup/minimal_webkit"
observer="$build/bench/startup/first_paint"
page="$root/desktop/shell/index.html"

work="$(mktemp -d /tmp/corvelle-startup.XXXXXX)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A private X server, numbered by itself; black background so no pixel starts out as the page's.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -br -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if ! [ -s "$work/display" ]; then
  echo "run.sh: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
display=":$(tr -d '[:space:]' <"$work/display")"

# One line a run, kept for a later look: KIND paint_ms=... pid=... cpu_ms=... and so on.
results="$build/startup_bench.txt"
: >"$results"
# One measured start of KIND (program or minimal), in user folders of its own.
measure() {
  local kind="$1" counted="$2" home
  home="$(mktemp -d "$work/run.XXXXXX")"
  mkdir -p "$home/config" "$home/data" "$home/cache"
  local command=("$program")
  if [ "$kind" = minimal ]; then
    command=("$minimal" "$page")
  fi
  local line
  line="$(env -i PATH="$PATH" LANG=C.UTF-8 HOME="$home" DISPLAY="$display" GDK_BACKEND=x11 \
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" NO_AT_BRIDGE=1 \
    LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    "$observer" --settle-ms "$settle" -- "${command[@]}" 2>"$home/stderr")" || {
    echo "run.sh: the $kind run failed:" >&2
    cat "$home/stderr" >&2
    exit 1
  }
  rm -rf "$home"
  if [ "$counted" = 1 ]; then
    echo "$kind $line" >>"$results"
  fi
  sleep 0.5
}

echo "start-up benchmark: $runs runs each, offline, Xvfb $display, settle ${settle} ms" >&2
# One round of each first, not counted, so that both find the files they read in the page cache.
measure program 0
measure minimal 0
for round in $(seq 1 "$runs"); do
  if [ $((round % 2)) = 1 ]; then
    measure program 1
    measure minimal 1
  else
    measure minimal 1
    measure program 1
  fi
  echo "  round $round/$runs done" >&2
done

python3 - "$results" <<'PY'
import random
import statistics
import sys

rows = {"program": [], "minimal": []}
order = []
for line in open(sys.argv[1]):
    kind, *fields = line.split()
    rows[kind].append({key: float(value) for key, value in (f.split("=") for f in fields)})
    order.append(kind)


def column(kind, key):
    return [row[key] for row in rows[kind]]


def median(kind, key):
    return statistics.median(column(kind, key))


names = {"program": "corvelle", "minimal": "minimal WebKitGTK"}
print(f"{'':18} {'paint ms':>9} {'min':>7} {'max':>7} {'CPU ms':>7} {'engine CPU':>10} "
      f"{'RSS MiB':>8} {'HWM MiB':>8} {'engine RSS':>10}")
for kind in ("program", "minimal"):
    paint = column(kind, "paint_ms")
    print(f"{names[kind]:18} {statistics.median(paint):9.1f} {min(paint):7.1f} {max(paint):7.1f} "
          f"{median(kind, 'cpu_ms'):7.1f} {median(kind, 'helpers_cpu_ms'):10.1f} "
          f"{median(kind, 'rss_kb') / 1024:8.1f} {median(kind, 'hwm_kb') / 1024:8.1f} "
          f"{median(kind, 'helpers_rss_kb') / 1024:10.1f}")
runs = len(rows["program"])
print(f"medians of {runs} runs each. paint: process start to the first paint of the start page; "
      "CPU: used by the\nprogram's own process up to the paint; RSS (2 s after the paint) and "
      "peak HWM: the program's own\nprocess; engine: its web engine processes (CPU to the paint, "
      "RSS after settling), for information.")


# How far the ratio of medians could move with other draws of the same rounds: a bootstrap over
# rounds (each round keeps its pair together), fixed seed so a result file always reads the same.
def interval(key, draws=2000):
    generator = random.Random(1)
    pairs = list(zip(column("program", key), column("minimal", key)))
    ratios = []
    for _ in range(draws):
        sample = [generator.choice(pairs) for _ in pairs]
        ratios.append(statistics.median(p for p, _ in sample) /
                      statistics.median(m for _, m in sample))
    ratios.sort()
    return ratios[int(draws * 0.025)], ratios[int(draws * 0.975) - 1]


target = 1.05
print()
for label, key in (("first paint", "paint_ms"), ("resident memory (VmRSS)", "rss_kb"),
                   ("peak memory (VmHWM)", "hwm_kb")):
    ratio = median("program", key) / median("minimal", key)
    low, high = interval(key)
    verdict = "within" if ratio <= target else "ABOVE"
    print(f"ratio corvelle/minimal, {label}: {ratio:.3f} ({verdict} the {target} target; "
          f"95% interval {low:.3f} to {high:.3f})")
# Load from elsewhere on the machine drifts slowly; the two runs of one round share it, so the
# median of the rounds' own ratios is the steadier figure on a busy machine.
paired = [p["paint_ms"] / m["paint_ms"] for p, m in zip(rows["program"], rows["minimal"])]
cpu = median("program", "cpu_ms") / median("minimal", "cpu_ms")
print(f"for comparison: median of the per-round first-paint ratios {statistics.median(paired):.3f}; "
      f"CPU to the paint {cpu:.3f}")
PY
