#!/usr/bin/env bash
# Remakes the installation's molecule folders in data/: Tutorials/Ethanol.quormol, Problems/Benzene.quormol
# and Examples/1CRN.quormol and Examples/1UBQ.quormol from the PDB entries in core/tests/data/pdb (or the
# folder given), with their documents Tutorials/Examples/1CRN.quordir and 1UBQ.quordir, with the build tree's
# target make_example_molecules. Existing folders are replaced whole.
#   bash tools/make_example_molecules.sh [BUILD_DIR] [PDB_FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-rel}"
pdb="${2:-$root/core/tests/data/pdb}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target make_example_molecules >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/Tutorials/Examples" "$work/data/Problems" "$work/data/Examples"
(cd "$root" && "$build/tools/make_example_molecules" "$work/data" "$pdb")
for f in "$work"/data/*/*.quormol "$work"/data/Tutorials/Examples/*.quordir; do
  rel="${f#$work/data/}"
  rm -rf "$root/data/$rel"
  mkdir -p "$(dirname "$root/data/$rel")"
  cp -r "$f" "$root/data/$rel"
done
