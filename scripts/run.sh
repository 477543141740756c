#!/usr/bin/env bash
# Sets up the machine, builds the desktop program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELLE_BUILD_TESTS=OFF
cmake --build build/release -j "${JOBS:-$(nproc)}" --target corvelle
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: start the program from a desktop session (or under xvfb-run)." >&2
fi
exec build/release/src/corvelle "$@"
