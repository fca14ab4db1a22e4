#!/usr/bin/env bash
# Builds tools/pbc_frames.cpp against a Release tree's libraries and runs it with the given arguments:
#   bash tools/pbc_frames.sh BUILD_DIR frames mechanics/driver/tests/data/pbc_water_frames.txt
#   bash tools/pbc_frames.sh BUILD_DIR rebuilds 20 200 100
#   bash tools/pbc_frames.sh BUILD_DIR --build-only OUT      (only builds it, as OUT)
# The stored frames come from the code before the cell-sorted lists (the landed reference); remaking them
# with newer code only repeats that code's own values.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
shift
cmake --build "$build" --target zq_engine zq_dynamics zq_driver zq_conformers zq_properties zq_pharmacophore >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
libs=()
for m in engine dynamics driver conformers properties pharmacophore energy nonbonded forcefield alignment molecule \
         geometry; do
  libs+=("$build/mechanics/$m/libzq_$m.a")
done
g++ -O2 -std=c++17 -I"$root" "$root/tools/pbc_frames.cpp" -o "$work/pbc_frames" \
    -Wl,--start-group "${libs[@]}" "$build/runtime/libzq_runtime.a" -Wl,--end-group -lrt -ldl -lpthread
if [ "${1:-}" = "--build-only" ]; then
  cp "$work/pbc_frames" "$2"
  exit 0
fi
ZQ_DATA_ROOT="$root/data" "$work/pbc_frames" "$@"
