#!/usr/bin/env bash
# Runs one end-to-end module in a network namespace of its own: only the loopback interface, with
# a default route on it so that the system counts as online, as on a machine with a network.
# Every module serves the fake service on the same fixed port, so this is what lets ctest run
# modules side by side. The offline cases make a further namespace of their own inside this one.
#   tests/e2e/isolated.sh COMMAND [ARGS...]
set -euo pipefail
[ $# -gt 0 ] || { echo "isolated.sh: no command given" >&2; exit 2; }
command -v unshare >/dev/null || { echo "isolated.sh: unshare (util-linux) is missing" >&2; exit 1; }
command -v ip >/dev/null || { echo "isolated.sh: ip (iproute2) is missing" >&2; exit 1; }
exec unshare --net -- bash -c 'ip link set lo up && ip route add default dev lo && exec "$@"' \
  isolated "$@"
