#!/usr/bin/env bash
# Release-verification benchmark: `corvelle-tool verify` (the program's own check of a downloaded
# package) against `minisign -V` on the same 256 MiB package, signed prehashed with a throw-away
# key made here, timed side by side in one hyperfine run, and the peak memory of ours with
# /usr/bin/time. The tool reads the package in pieces through the check's one reused buffer (the
# program's own check, which the program feeds its downloaded buffer in one piece): the peak must
# stay within the package's size and a tenth, and in fact stays near a megabyte.
#
# Targets: median time ours / minisign <= 1.0; peak RSS <= 1.1 x package size.
#
# A Release build of corvelle-tool only (no GTK needed). The package and keys live in a private
# temporary folder, removed at the end.
#
# usage: bench/verify/run.sh [RUNS]    (default 5)
# environment: CORVELLE_VERIFY_BUILD   build folder (default: build/bench-verify)
#              CORVELLE_VERIFY_MIB     package size in MiB (default 256)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${CORVELLE_VERIFY_BUILD:-$root/build/bench-verify}"
runs="${1:-5}"
mib="${CORVELLE_VERIFY_MIB:-256}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ && "$mib" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [RUNS]   (CORVELLE_VERIFY_MIB: a positive number of MiB)" >&2
  exit 2
fi
for tool in hyperfine minisign; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "run.sh: /usr/bin/time is missing (scripts/install-deps.sh)" >&2; exit 1; }

mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELLE_BUILD_APP=OFF \
  -DCORVELLE_BUILD_TESTS=OFF &&
  cmake --build "$build" -j2 --target corvelle-tool; } >"$build/verify_build.log" 2>&1; then
  tail -n 40 "$build/verify_build.log" >&2
  echo "run.sh: the build failed (whole log: $build/verify_build.log)" >&2
  exit 1
fi
ours="$build/tools/corvelle-tool"

work="$(mktemp -d /tmp/corvelle-verify-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/package"
minisign -S -H -s "$work/key.sec" -m "$work/package" -x "$work/package.minisig" \
  -t "$(printf 'timestamp:%s\tfile:package\tversion:1.0.0' "$(date +%s)")" >/dev/null

ours_cmd=("$ours" verify "$work/package" "$work/package.minisig" --pubkey "$work/key.pub" --version 1.0.0)
theirs_cmd=(minisign -V -q -p "$work/key.pub" -m "$work/package" -x "$work/package.minisig")
# Both must accept before their times mean anything.
"${ours_cmd[@]}" >/dev/null || { echo "run.sh: corvelle-tool refused the package" >&2; exit 1; }
"${theirs_cmd[@]}" >/dev/null || { echo "run.sh: minisign refused the package" >&2; exit 1; }

quote() { printf '%q ' "$@"; }
hyperfine -N --warmup 1 --runs "$runs" --export-json "$build/verify.json" \
  -n corvelle-tool "$(quote "${ours_cmd[@]}")" -n minisign "$(quote "${theirs_cmd[@]}")"

/usr/bin/time -v "${ours_cmd[@]}" >/dev/null 2>"$work/ours.time"
/usr/bin/time -v "${theirs_cmd[@]}" >/dev/null 2>"$work/theirs.time"

/usr/bin/python3 - "$build/verify.json" "$work/ours.time" "$work/theirs.time" \
  "$(stat -c %s "$work/package")" <<'PY'
import json, re, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
def peak_kib(path):
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(path).read()).group(1))
ours, theirs = results["corvelle-tool"], results["minisign"]
ratio = ours["median"] / theirs["median"]
size = int(sys.argv[4])
ours_peak, theirs_peak = peak_kib(sys.argv[2]) * 1024, peak_kib(sys.argv[3]) * 1024
memory = ours_peak / size
print(f"package: {size / 2**20:.0f} MiB")
print(f"median: corvelle-tool {ours['median'] * 1000:.0f} ms, minisign {theirs['median'] * 1000:.0f} ms; "
      f"ratio ours/minisign {ratio:.2f} (target <= 1.0)")
# On a shared machine the wall time also counts waiting for a core; the processor time does not.
def cpu_ms(result):
    return (result["user"] + result["system"]) * 1000
print(f"processor time (user + system, mean): corvelle-tool {cpu_ms(ours):.0f} ms, "
      f"minisign {cpu_ms(theirs):.0f} ms; ratio {cpu_ms(ours) / cpu_ms(theirs):.2f}")
print(f"peak RSS: corvelle-tool {ours_peak / 2**20:.1f} MiB = {memory:.3f} x package "
      f"(target <= 1.1); minisign {theirs_peak / 2**20:.1f} MiB")
print("target met" if ratio <= 1.0 and memory <= 1.1 else "target MISSED")
if ratio <= 1.0 and cpu_ms(ours) > cpu_ms(theirs):
    print("note: more processor time than minisign; the wall-time ratio above may owe its margin to "
          "the machine's load rather than to the tool")
PY
