#!/usr/bin/env bash
# Close benchmark: the time from the window's close request to the end of the process for a clean
# page, and whether that page's pagehide beacon reached the service first. Pass one or more
# builds of the program to compare (an older one beside a newer one, say); runs alternate
# between them. Each build is a test build as scripts/test.sh makes build/e2e (the service origin
# https://localhost:18443 and the test CA of build/test-ca); the fake service and a private Xvfb
# with openbox are started here, so run it where port 18443 is free (or in a network namespace
# of its own).
#
# usage: bench/close/run.sh [-n RUNS] BINARY...    (default 15 runs of each)
# environment: CORVELLE_CLOSE_CA_DIR   the test CA folder (default: build/test-ca)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs=15
if [[ "${1:-}" == "-n" ]]; then
  runs="$2"
  shift 2
fi
if [[ $# -eq 0 || ! "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [-n RUNS] BINARY..." >&2
  exit 2
fi
ca_dir="${CORVELLE_CLOSE_CA_DIR:-$root/build/test-ca}"
binaries=()
for binary in "$@"; do
  binaries+=(--binary "$(realpath "$binary")")
done
mkdir -p "$root/build"
export CORVELLE_SERVICE_ORIGIN="${CORVELLE_SERVICE_ORIGIN:-https://localhost:18443}"
export CORVELLE_E2E_ARTIFACTS="$root/build/bench-close"
exec /usr/bin/python3 "$here/driver.py" "${binaries[@]}" --ca-dir "$ca_dir" --runs "$runs" \
  --results "$root/build/bench-close/close_bench.txt"
