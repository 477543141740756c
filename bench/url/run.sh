#!/usr/bin/env bash
# Builds the URL benchmark (Release), runs it and the same loop in Node.js on one corpus, and
# prints the time per URL of each and the ratio ours/Node (below 1: ours is faster).
#
# usage: bench/url/run.sh [BUILD_DIR]    (default: build/bench-url in the repository)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/bench-url}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVELLE_BUILD_BENCHMARKS=ON \
  -DCORVELLE_BUILD_TESTS=OFF -DCORVELLE_BUILD_APP=OFF >/dev/null
cmake --build "$build" -j2 --target url_bench >/dev/null

corpus="$build/url_corpus.txt"
python3 "$here/make_corpus.py" "$corpus" 20000
# Three rounds, ours and Node's one after the other, so that load from anything else running on
# the machine hits both sides alike; each side's best round counts.
rounds=3
for round in $(seq 1 $rounds); do
  "$build/bench/url/url_bench" "$corpus" --benchmark_min_time=1 --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$build/url_bench.$round.json"
  node "$here/node_bench.js" "$corpus" >"$build/url_bench_node.$round.json"
done

python3 - "$build" "$rounds" <<'PY'
import json
import sys

build, rounds = sys.argv[1], int(sys.argv[2])
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
medians = []
for r in range(1, rounds + 1):
    ours = json.load(open(f"{build}/url_bench.{r}.json"))
    medians.append({b["run_name"]: b for b in ours["benchmarks"] if b.get("aggregate_name") == "median"})
nodes = [json.load(open(f"{build}/url_bench_node.{r}.json")) for r in range(1, rounds + 1)]
median = {name: min((m[name] for m in medians), key=lambda b: b["real_time"]) for name in medians[0]}
node = min(nodes, key=lambda n: n["ns_per_url"])


def per_url(bench, clock):
    return bench[clock] * scale[bench["time_unit"]] / bench["urls"]


full = median["UrlParseAndHref"]
parse_only = median["UrlParseOnly"]
print(f"corpus: {node['urls']} URLs (relative ones parse their base from text, as new URL does)")
print(f"{'':32} {'wall ns/URL':>12} {'CPU ns/URL':>12}")
print(f"{'corvelle parseUrl + href':32} {per_url(full, 'real_time'):12.1f} {per_url(full, 'cpu_time'):12.1f}")
print(f"{'corvelle parseUrl only':32} {per_url(parse_only, 'real_time'):12.1f} {per_url(parse_only, 'cpu_time'):12.1f}")
print(f"{'node ' + node['node'] + ' new URL + href':32} {node['ns_per_url']:12.1f} {node['cpu_ns_per_url']:12.1f}")
print(f"ratio ours/node, parse + href: wall {per_url(full, 'real_time') / node['ns_per_url']:.2f}, "
      f"CPU {per_url(full, 'cpu_time') / node['cpu_ns_per_url']:.2f}")
if full["failures"] or node["failures"]:
    print(f"warning: failures ours={full['failures']:.0f} node={node['failures']}")
if full["href_bytes"] != node["href_bytes"]:
    print(f"note: href bytes differ, ours={full['href_bytes']:.0f} node={node['href_bytes']}")
PY
