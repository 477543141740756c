#!/bin/sh
# Stands in for the system's browser, mail program and other URL handlers in the end-to-end
# tests: registered as the default application for the schemes the program hands to the system,
# it appends every address it is started with to the log file named by its first argument.
# Usage (from a desktop entry): Exec=record-launch.sh LOG %u
log=$1
shift
for uri in "$@"; do
  printf '%s\n' "$uri" >>"$log"
done
