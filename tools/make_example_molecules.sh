#!/usr/bin/env bash
# Remakes the installation's molecule folders in data/: Tutorials/Ethanol.quormol, Problems/Benzene.quormol
# and, once the core has its PDB reader (GetFromPDB), Examples/1CRN.quormol and Examples/1UBQ.quormol from
# the PDB entries in core/tests/data/pdb (or the folder given), with their documents
# Tutorials/Examples/1CRN.quordir and 1UBQ.quordir. Existing folders are replaced whole.
#   bash tools/make_example_molecules.sh [BUILD_DIR] [PDB_FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-rel}"
pdb="${2:-$root/core/tests/data/pdb}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zq_core_sheet zq_core_molecule zq_core_charts zq_core_results zq_core_storage \
    zq_core_base zq_geometry zq_runtime >/dev/null
flags=()
grep -q "GetFromPDB" "$root/core/molecule/molecule.h" && flags+=(-DZQ_WITH_PDB)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -O2 -std=c++17 -I"$root" "${flags[@]}" "$root/tools/make_example_molecules.cpp" -o "$work/make" \
    "$build"/core/sheet/libzq_core_sheet.a "$build"/core/molecule/libzq_core_molecule.a \
    "$build"/core/charts/libzq_core_charts.a "$build"/core/results/libzq_core_results.a \
    "$build"/core/storage/libzq_core_storage.a "$build"/core/base/libzq_core_base.a \
    "$build/mechanics/geometry/libzq_geometry.a" "$build/runtime/libzq_runtime.a" \
    -llapacke -lopenblas -lz -ldl -lpthread
mkdir -p "$work/data/Tutorials/Examples" "$work/data/Problems" "$work/data/Examples"
(cd "$root" && "$work/make" "$work/data" "$pdb")
for f in "$work"/data/*/*.quormol "$work"/data/Tutorials/Examples/*.quordir; do
  rel="${f#$work/data/}"
  rm -rf "$root/data/$rel"
  mkdir -p "$(dirname "$root/data/$rel")"
  cp -r "$f" "$root/data/$rel"
done
