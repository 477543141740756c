#!/usr/bin/env bash
# Runs one Windows program under Wine and passes its exit status through. The Windows build's
# CTest emulator. Wine also starts Linux programs and then answers 0 whatever they did, so anything
# that is not a Windows (PE) executable is refused here rather than passed silently.
set -euo pipefail
program=${1:?usage: wine-run.sh PROGRAM.exe [ARGS...]}
if [ ! -f "$program" ] || [ "$(head -c 2 "$program" 2>/dev/null)" != "MZ" ]; then
  echo "wine-run: $program is not a Windows executable; only .exe test programs run through Wine" >&2
  exit 125
fi
: "${WINEPREFIX:?wine-run: WINEPREFIX is not set (scripts/test-windows.sh sets it up)}"
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@"
