#!/bin/sh
# Makes the core library's stored engine results (core/tests/data/results): water optimised with MMFF94 and
# its frequencies ("OPT FREQ"), and the molecule folders of a systematic butane conformer search, both by this
# project's ZQMech. Usage: tools/make_core_results_data.sh <build>/bin/ZQMech
set -eu
mech=$(realpath "$1")
out=$(cd "$(dirname "$0")/.." && pwd)/core/tests/data/results
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/water"
cat > "$work/water/input.cur" <<'INPUT'
 OPT FREQ MMFF94 DEFUNITS=KCAL POSTSOLVENT=NONE
water
0 1
  8    0.000000000    0.000000000    0.117300000 "O1" 0
  1    0.000000000    0.757200000   -0.469200000 "H2" 0
  1    0.000000000   -0.757200000   -0.469200000 "H3" 0
ENDCART
BONDS
1 2 1
1 3 1
END
#ENDMOLE
INPUT
(cd "$work/water" && "$mech" "*PATH*$work/water/?NAME?water" -u -i input.cur -o output)
cp "$work/water/archive" "$out/water_opt_freq.archive"
cp "$work/water/input.cur" "$out/water.input"

mkdir -p "$work/butane"
cat > "$work/butane/input.cur" <<'INPUT'
 MMFF94 SEARCHMETHOD=SYST SKIPPROP DEFUNITS=KCAL POSTSOLVENT=NONE
butane
0 1
  6   -1.924000000    0.064000000    0.000000000 "C1" 0
  6   -0.428000000   -0.283000000    0.000000000 "C2" 0
  6    0.428000000    0.983000000    0.000000000 "C3" 0
  6    1.924000000    0.636000000    0.700000000 "C4" 0
  1   -2.520000000   -0.850000000    0.000000000 "H5" 0
  1   -2.180000000    0.660000000    0.880000000 "H6" 0
  1   -2.180000000    0.660000000   -0.880000000 "H7" 0
  1   -0.170000000   -0.880000000    0.880000000 "H8" 0
  1   -0.170000000   -0.880000000   -0.880000000 "H9" 0
  1    0.170000000    1.580000000    0.880000000 "H10" 0
  1    0.170000000    1.580000000   -0.880000000 "H11" 0
  1    2.520000000    1.550000000    0.700000000 "H12" 0
  1    2.180000000    0.040000000    1.580000000 "H13" 0
  1    2.180000000    0.040000000   -0.180000000 "H14" 0
ENDCART
BONDS
1 2 1
2 3 1
3 4 1
1 5 1
1 6 1
1 7 1
2 8 1
2 9 1
3 10 1
3 11 1
4 12 1
4 13 1
4 14 1
END
#ENDMOLE
INPUT
(cd "$work/butane" && "$mech" "*PATH*$work/butane/?NAME?butane" -u -i input.cur -o output)
rm -rf "$out"/butane_Conformer.*
for d in "$work/butane"/Conformer.*; do
  n=$(basename "$d")
  mkdir -p "$out/butane_$n"
  for f in _quorvel input archive proparc; do [ -f "$d/$f" ] && cp "$d/$f" "$out/butane_$n/$f"; done
done
ls "$out"
