#!/usr/bin/env bash
# MMFF94 energy+gradient speed beside RDKit's on the same geometries (not a CI test): the cdk2 (47) and egfr
# (365) ligand sets of Debian's rdkit-data, and ubiquitin (1UBQ with hydrogens added by Open Babel).
# Installs python3-rdkit, rdkit-data and openbabel with apt when missing; builds a Release tree in build-bench.
# Both programs' energies of every molecule are compared first (tools/mmff_energies_agree.py): only a file
# whose energies agree is timed, and the script ends with status 1 when any file's energies differ. RDKit's
# known, explained differences (tools/README.md: a molecule recorded in data/mmff_rdkit_known_differences.tsv,
# and the torsions RDKit leaves out of large molecules) are printed with their reason and timed all the same.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
/usr/bin/python3 -c "import rdkit" 2>/dev/null || need+=(python3-rdkit)
[ -f /usr/share/RDKit/Contrib/PBF/testData/egfr.sdf ] || need+=(rdkit-data)
command -v obabel >/dev/null || need+=(openbabel)
if [ ${#need[@]} -gt 0 ]; then apt-get update -qq && apt-get install -y -qq "${need[@]}"; fi
bash tools/install_deps.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp /usr/share/RDKit/Contrib/Fastcluster/testdata/cdk2.sdf "$work/cdk2.sdf"
cp /usr/share/RDKit/Contrib/PBF/testData/egfr.sdf "$work/egfr.sdf"
obabel mechanics/energy/bench/mmff_energy/data/1UBQ.pdb -h -O "$work/ubiquitin.sdf" 2>/dev/null

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON > /dev/null
cmake --build build-bench --target mmff_energy_bench > /dev/null
all=("$work/cdk2.sdf" "$work/egfr.sdf" "$work/ubiquitin.sdf")
echo "== energies (kcal/mol) of both programs, molecule by molecule"
ZQ_BENCH_SDF="$(IFS=:; echo "${all[*]}")" ZQ_BENCH_ENERGIES="$work/ours.txt" \
    build-bench/bin/mmff_energy_bench --benchmark_filter=NONE > /dev/null
/usr/bin/python3 tools/rdkit_mmff_timing.py --energies "$work/rdkit.txt" "${all[@]}"
status=0
/usr/bin/python3 tools/mmff_energies_agree.py --known tools/data/mmff_rdkit_known_differences.tsv \
    "$work/ours.txt" "$work/rdkit.txt" "$work/agreed.txt" || status=1
timed=()
while read -r name; do timed+=("$work/$name"); done < "$work/agreed.txt"
if [ ${#timed[@]} -eq 0 ]; then
  echo "No file's energies agree: nothing timed." >&2
  exit 1
fi
echo "== this project (ms per pass: energy and gradient of every molecule)"
ZQ_BENCH_SDF="$(IFS=:; echo "${timed[*]}")" build-bench/bin/mmff_energy_bench --benchmark_min_time=2
echo "== RDKit MMFF94 (file molecules atoms ms-per-pass)"
/usr/bin/python3 tools/rdkit_mmff_timing.py "${timed[@]}"
exit "$status"
