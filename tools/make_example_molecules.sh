#!/usr/bin/env bash
# Remakes the installation's molecule folders in data/: Tutorials/Ethanol.quormol, Problems/Benzene.quormol
# and, once the core has its PDB reader (GetFromPDB), Examples/1CRN.quormol and Examples/1UBQ.quormol from
# the PDB entries in core/tests/data/pdb (or the folder given). Existing folders are replaced whole.
#   bash tools/make_example_molecules.sh [BUILD_DIR] [PDB_FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-rel}"
pdb="${2:-$root/core/tests/data/pdb}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zq_core >/dev/null
flags=()
grep -q "GetFromPDB" "$root/core/molecule/molecule.h" && flags+=(-DZQ_WITH_PDB)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -O2 -std=c++17 -I"$root" "${flags[@]}" "$root/tools/make_example_molecules.cpp" -o "$work/make" \
    "$build/core/libzq_core.a" "$build/mechanics/geometry/libzq_geometry.a" "$build/runtime/libzq_runtime.a" \
    -llapacke -lopenblas -lz -ldl -lpthread
mkdir -p "$work/data/Tutorials" "$work/data/Problems" "$work/data/Examples"
(cd "$root" && "$work/make" "$work/data" "$pdb")
for f in "$work"/data/*/*.quormol; do
  rel="${f#$work/data/}"
  rm -rf "$root/data/$rel"
  mkdir -p "$(dirname "$root/data/$rel")"
  cp -r "$f" "$root/data/$rel"
done
