#!/usr/bin/env bash
# Fails when a C++ source of the project's own differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is missing" >&2; exit 1; }
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | grep -v '^tests/data/')
[ ${#files[@]} -gt 0 ] || { echo "no sources found" >&2; exit 1; }
clang-format --dry-run --Werror "${files[@]}"
echo "formatting: ${#files[@]} files clean"
