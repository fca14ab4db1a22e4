#!/usr/bin/env bash
# Peer check of the point-group labels: runs Open Babel's point-group finder (obsym) over the xyz test
# molecules of mechanics/geometry/tests/data and stores its labels in openbabel_point_groups.txt there.
# Needs Open Babel (apt-get install -y openbabel) and g++; the tests read only the stored file.
#
# Open Babel 3.1.1 (Debian 12) needs two work-arounds, neither of which changes a point group:
# - obsym crashes measuring distances from a scratch atom that has no molecule (openbabel issue 2286); a
#   small preloaded library measures that distance without asking the molecule.
# - its centre estimate takes the last atom's x + y + z over N as x and zero as y and z; the molecule is given
#   with the atom at its centroid last, or with a helium atom appended at the centroid (a point that every
#   operation fixes). Its infinity-axis search mixes y and z, so linear molecules are stored along x.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/mechanics/geometry/tests/data
out=$data/openbabel_point_groups.txt

command -v obsym >/dev/null || { echo "obsym not found: apt-get install -y openbabel" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/distance_shim.cpp" <<'EOF'
// Distance between two atoms without the molecule's periodicity test (the scratch atom has no molecule).
#include <cmath>
namespace OpenBabel {
struct vector3 { double x, y, z; };
class OBAtom {
  public:
    vector3& GetVector();
    double GetDistance(OBAtom* other);
};
double OBAtom::GetDistance(OBAtom* other) {
    const vector3 p = GetVector();
    const vector3& q = other->GetVector();
    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
}
}  // namespace OpenBabel
EOF
g++ -O2 -shared -fPIC -o "$work/distance_shim.so" "$work/distance_shim.cpp"

# Reorders (or completes) an xyz molecule so that its last atom sits at the centroid.
centroid_last() {
    awk 'NR == 1 { n = $1 }
         NR == 2 { title = $0 }
         NR > 2 && NR <= n + 2 { i = NR - 2; line[i] = $0; x[i] = $2; y[i] = $3; z[i] = $4; cx += $2; cy += $3; cz += $4 }
         END {
             cx /= n; cy /= n; cz /= n; c = 0
             for (i = 1; i <= n; i++) if ((x[i] - cx) ^ 2 + (y[i] - cy) ^ 2 + (z[i] - cz) ^ 2 < 1e-12) c = i
             print (c ? n : n + 1); print title
             for (i = 1; i <= n; i++) if (i != c) print line[i]
             if (c) print line[c]; else printf "He %.10f %.10f %.10f\n", cx, cy, cz
         }' "$1"
}

{
    echo "# Point groups of the xyz molecules in this folder according to $(obabel -V | cut -d' ' -f1-3),"
    echo "# written by tools/peer_point_groups.sh. Format: file label."
    for f in "$data"/*.xyz; do
        centroid_last "$f" >"$work/molecule.xyz"
        label=$(LD_PRELOAD="$work/distance_shim.so" obsym "$work/molecule.xyz" 2>&1 |
                sed -n 's/.*Point Group: *\([^ ]*\).*/\1/p' | head -n 1)
        echo "$(basename "$f") ${label:-?}"
    done
} >"$out"
echo "wrote $out"
