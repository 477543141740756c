#!/usr/bin/env bash
# Builds every libFuzzer target (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each for a short fixed time on its checked-in corpus (tests/fuzz/corpus/TARGET), with its
# dictionary where it has one. The targets run side by side; a crash, a sanitizer report or a
# target without a corpus fails the run. What a run finds new stays in build/fuzz/found/TARGET
# (never written into the checked-in corpus); a crashing input is left in build/fuzz/crashes.
#   bash scripts/fuzz.sh [SECONDS]     (default 20 seconds a target)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-${FUZZ_SECONDS:-20}}
jobs=${JOBS:-$(nproc)}
build=$root/build/fuzz

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCORVELLE_BUILD_APP=OFF -DCORVELLE_BUILD_TESTS=ON -DCORVELLE_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target corvelle_fuzzers

mapfile -t targets < <(find "$build/tests/fuzz" -maxdepth 1 -type f -name '*_fuzz' -perm -u+x -printf '%f\n' | sort)
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no fuzz target was built" >&2; exit 1; }

# Every target needs its corpus; checked before any starts.
for target in "${targets[@]}"; do
  if [ -z "$(ls -A "$root/tests/fuzz/corpus/$target" 2>/dev/null)" ]; then
    echo "fuzz: $target has no corpus in tests/fuzz/corpus/$target" >&2
    exit 1
  fi
done

rm -rf "$build/found" "$build/crashes" "$build/logs"
mkdir -p "$build/crashes" "$build/logs"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
for target in "${targets[@]}"; do
  corpus=$root/tests/fuzz/corpus/$target
  dict=()
  [ -f "$root/tests/fuzz/${target%_fuzz}.dict" ] && dict=(-dict="$root/tests/fuzz/${target%_fuzz}.dict")
  mkdir -p "$build/found/$target"
  # The first folder takes what the run finds; the checked-in corpus is only read.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" "${dict[@]}" \
    "$build/found/$target" "$corpus" >"$build/logs/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$target.log")
    echo "fuzz: $target ran ${runs:-?} inputs in ${seconds} s without a fault"
  else
    failed=1
    echo "fuzz: $target FAILED (log: build/fuzz/logs/$target.log)" >&2
    tail -n 40 "$build/logs/$target.log" >&2
  fi
done
exit "$failed"
