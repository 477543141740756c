#!/usr/bin/env bash
# Close-to-exit time of the Windows program for a page without unsaved work, under Wine with the
# stand-in runtime (see run.py). Build the Windows test tree first (scripts/test-windows.sh).
#   bash bench/windows_close/run.sh [RUNS] [BASELINE_EXE]     (default 20 runs)
# environment: CORVELLE_WINDOWS_BUILD   the Windows build folder (default: build/windows)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${CORVELLE_WINDOWS_BUILD:-$root/build/windows}"
runs="${1:-20}"
export CORVELLE_WEBVIEW2_STANDIN="$build/webview2-standin"
export CORVELLE_E2E_ARTIFACTS="${CORVELLE_E2E_ARTIFACTS:-$build/bench-close-artifacts}"
# The harness's X server and Wine prefix are private; the ports it never uses.
exec python3 "$root/bench/windows_close/run.py" "$runs" "$build/src/corvelle.exe" ${2:+"$2"}
