#!/usr/bin/env bash
# Builds tools/pbc_frames.cpp (the build tree's target pbc_frames, made with the tests) and runs it with the
# given arguments:
#   bash tools/pbc_frames.sh BUILD_DIR frames mechanics/driver/tests/data/pbc_water_frames.txt
#   bash tools/pbc_frames.sh BUILD_DIR rebuilds 20 200 100
#   bash tools/pbc_frames.sh BUILD_DIR --build-only OUT      (only builds it, as OUT)
# Timings want a Release tree. The stored frames come from the code before the cell-sorted lists (the landed
# reference); remaking them with newer code only repeats that code's own values.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
shift
cmake --build "$build" --target pbc_frames >/dev/null
if [ "${1:-}" = "--build-only" ]; then
  cp "$build/tools/pbc_frames" "$2"
  exit 0
fi
ZQ_DATA_ROOT="$root/data" "$build/tools/pbc_frames" "$@"
