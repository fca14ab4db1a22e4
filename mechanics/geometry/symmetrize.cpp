// Orbits of equivalent atoms, symmetry-keeping degrees of freedom, exactly symmetric coordinates and the
// printed group symbol.
#include "mechanics/geometry/symmetrize.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "mechanics/geometry/sym_elements.h"
#include "mechanics/geometry/vec_math.h"
#include "runtime/messages.h"

namespace zq::geometry {

namespace {

// Magnitudes closer than this share of the tolerance are made equal (0.005 in single precision).
constexpr double kEqualMagnitudeShare = 0.004999999888241291;
// A representative closer than this to its site is left as it is (exact zeros stay exact); the operations,
// built from a shortened pi, move points by about 1e-15 per unit length anyway.
constexpr double kSiteSlack = 1e-13;

void printText(const char* text) {
    printFStr(text, static_cast<int>(std::strlen(text)));
}
void printLine(const char* text) {
    printFStrLn(text, static_cast<int>(std::strlen(text)));
}

bool validImage(int image, int nAtoms) {
    return image >= 1 && image <= nAtoms;
}

int zeroComponents(const double* p) {
    return (p[0] == 0.0) + (p[1] == 0.0) + (p[2] == 0.0);
}

// out = Oᵀ·p, the image of p under operation O.
void applyOp(const SymmetryOp& op, const double* p, double* out) {
    double q[3];
    for (int r = 0; r < 3; ++r) q[r] = op[3 * r] * p[0] + op[3 * r + 1] * p[1] + op[3 * r + 2] * p[2];
    for (int r = 0; r < 3; ++r) out[r] = q[r];
}

// Contribution of one orbit with site order s to the degrees of freedom; false for a label outside the table.
bool orbitFreedom(const PointGroupLabel& label, int order, int s, int& add) {
    add = 0;
    const bool known = label == "CN " || label == "DN " || label == "S2N" || label == "CS " ||
                       label == "TD " || label == "CNV" || label == "CNH" || label == "DNH" ||
                       label == "DND" || label == "OH " || label == "TH " || label == "DIH" ||
                       label == "CI " || label == "O  " || label == "T  " || label == "IH ";
    if (!known) return false;
    if (s == 1) {
        add = 3;  // a general position
    } else if (label == "CN " || label == "DN " || label == "S2N") {
        add = s == order ? 1 : 0;
    } else if (label == "CS ") {
        add = s == 2 ? 2 : 0;
    } else if (label == "TD ") {
        add = s == 2 ? 2 : (s == 24 ? 0 : 1);
    } else if (label == "CNV" || label == "CNH" || label == "DNH" || label == "DND") {
        add = s == 2 ? 2 : (s == 4 * order ? 0 : 1);
    } else if (label == "OH " || label == "TH ") {
        add = s >= 48 ? 0 : (s == 2 ? 2 : 1);
    }
    return true;
}

// Rigid motions of the whole molecule that keep the group.
int symmetricRigidMotions(const PointGroupLabel& label) {
    if (label == "CI " || label == "CS ") return 3;
    if (label == "CN ") return 2;
    if (label == "CNV" || label == "CNH" || label == "S2N") return 1;
    return 0;
}

}  // namespace

int NumDOF(int nAtoms, int nOps, const PointGroupLabel& label, int order, int& dof, int& nUnique,
           int* uniqueAtoms, const EquivalenceMap& map) {
    nUnique = 0;
    if (label == "CIV" || nOps <= 1) {
        for (int i = 0; i < nAtoms; ++i) uniqueAtoms[i] = i + 1;
        nUnique = nAtoms;
        if (nAtoms <= 1) {
            dof = 0;
        } else {
            dof = label == "CIV" ? nAtoms - 1 : 3 * nAtoms - 6;
        }
        return kNumDofOk;
    }

    // Orbits: the first remaining atom of each orbit, and every later atom whose images meet its images is
    // taken off the list (the rows of the site matrix, without storing it).
    std::vector<int> rows;
    std::vector<char> removed(nAtoms, 0);
    std::vector<char> inRow(nAtoms, 0);
    for (int i = 0; i < nAtoms; ++i) {
        if (removed[i]) continue;
        rows.push_back(i);
        for (int k = 0; k < nOps; ++k) {
            const int image = map.image(i, k);
            if (validImage(image, nAtoms)) inRow[image - 1] = 1;
        }
        for (int j = i + 1; j < nAtoms; ++j) {
            if (removed[j]) continue;
            for (int k = 0; k < nOps; ++k) {
                const int image = map.image(j, k);
                if (validImage(image, nAtoms) && inRow[image - 1]) {
                    removed[j] = 1;
                    break;
                }
            }
        }
        for (int k = 0; k < nOps; ++k) {
            const int image = map.image(i, k);
            if (validImage(image, nAtoms)) inRow[image - 1] = 0;
        }
    }
    nUnique = static_cast<int>(rows.size());

    // Each orbit's lowest atom and its site order (operations that leave it in place).
    std::vector<int> siteOrder(rows.size(), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        int lowest = 0;
        for (int k = 0; k < nOps; ++k) {
            const int image = map.image(rows[r], k);
            if (validImage(image, nAtoms) && (lowest == 0 || image < lowest)) lowest = image;
        }
        if (lowest == 0) {
            printLine("***ERROR***  Inexplicable error in NumDOF");
            return kNumDofBadOrbit;
        }
        for (int k = 0; k < nOps; ++k) siteOrder[r] += map.image(rows[r], k) == lowest ? 1 : 0;
        uniqueAtoms[r] = lowest;
    }

    int sum = 0;
    for (int s : siteOrder) {
        int add = 0;
        if (!orbitFreedom(label, order, s, add)) {
            printText("This Point Group symmetry not yet coded ");
            printFStrLn(label.text, 3);
            return kNumDofUnknownLabel;
        }
        sum += add;
    }
    dof = label == "DIH" ? nAtoms / 2 : sum - symmetricRigidMotions(label);
    return kNumDofOk;
}

void expandUniqueAtoms(int nAtoms, int nUnique, const int* uniqueAtoms, int nOps, const EquivalenceMap& map,
                       const SymmetryOpList& ops, double* coords) {
    std::vector<char> produced(nAtoms, 0);
    for (int u = 0; u < nUnique; ++u) {
        if (validImage(uniqueAtoms[u], nAtoms)) produced[uniqueAtoms[u] - 1] = 1;
    }
    for (int u = 0; u < nUnique; ++u) {
        const int rep = uniqueAtoms[u];
        if (!validImage(rep, nAtoms)) continue;
        const double* p = coords + 3 * (rep - 1);
        for (int k = 0; k < nOps && k < kMaxSymOps; ++k) {
            const int j = map.image(rep - 1, k);
            if (!validImage(j, nAtoms) || produced[j - 1]) continue;
            applyOp(ops[k], p, coords + 3 * (j - 1));
            produced[j - 1] = 1;
        }
    }
}

void cleanSymmCoords(int nAtoms, int nUnique, int* uniqueAtoms, int nOps, const EquivalenceMap& map,
                     const SymmetryOpList& ops, double* coords, double tolerance) {
    const int n3 = 3 * nAtoms;
    for (int c = 0; c < n3; ++c) {
        if (std::fabs(coords[c]) < tolerance * 0.5) coords[c] = 0.0;
    }
    if (nUnique == nAtoms || nUnique == 0) return;
    nOps = nOps < kMaxSymOps ? nOps : kMaxSymOps;

    // Magnitudes that differ by a sliver of the tolerance become equal, keeping their signs.
    const double sliver = tolerance * kEqualMagnitudeShare;
    for (int c = 0; c < n3; ++c) {
        if (coords[c] == 0.0) continue;
        const double v = std::fabs(coords[c]);
        for (int w = 3 * (c / 3); w < n3; ++w) {
            if (std::fabs(std::fabs(coords[w]) - v) < sliver) coords[w] = std::copysign(v, coords[w]);
        }
    }

    // Representatives: the orbit member with the most zero components (the current one on ties).
    std::vector<int> members;
    for (int u = 0; u < nUnique; ++u) {
        const int rep = uniqueAtoms[u];
        if (!validImage(rep, nAtoms)) continue;
        members.assign(1, rep);
        for (int k = 0; k < nOps; ++k) {
            const int image = map.image(rep - 1, k);
            if (!validImage(image, nAtoms)) continue;
            bool known = false;
            for (int m : members) known = known || m == image;
            if (!known) members.push_back(image);
        }
        int best = rep;
        int bestZeros = zeroComponents(coords + 3 * (rep - 1));
        for (int m : members) {
            const int zeros = zeroComponents(coords + 3 * (m - 1));
            if (zeros > bestZeros) {
                best = m;
                bestZeros = zeros;
            }
        }
        uniqueAtoms[u] = best;

        // Put the representative exactly on its site: the mean of its images under the operations that
        // keep it in place. Otherwise a representative slightly off its mirror or axis would leave the
        // rebuilt orbit only nearly symmetric.
        double* p = coords + 3 * (best - 1);
        double sum[3] = {0.0, 0.0, 0.0};
        int count = 0;
        for (int k = 0; k < nOps; ++k) {
            if (map.image(best - 1, k) != best) continue;
            double q[3];
            applyOp(ops[k], p, q);
            for (int r = 0; r < 3; ++r) sum[r] += q[r];
            ++count;
        }
        double drift = 0.0;
        for (int r = 0; r < 3; ++r) drift = std::fmax(drift, std::fabs(sum[r] / count - p[r]));
        if (drift > kSiteSlack) {
            for (int r = 0; r < 3; ++r) p[r] = sum[r] / count;
        }
    }
    expandUniqueAtoms(nAtoms, nUnique, uniqueAtoms, nOps, map, ops, coords);
}

void finishPointGroup(int nAtoms, double* coords, const double* orient, int nOps, SymmetryOpList& ops,
                      const PointGroupLabel& label, int order, int& nUnique, int& dof, double tolerance,
                      const EquivalenceMap& map, int* uniqueAtoms) {
    NumDOF(nAtoms, nOps, label, order, dof, nUnique, uniqueAtoms, map);
    cleanSymmCoords(nAtoms, nUnique, uniqueAtoms, nOps, map, ops, coords, tolerance);

    double orientT[9];
    transposeMat3(orient, orientT);
    for (int k = 0; k < nOps && k < kMaxSymOps; ++k) {
        double left[9];
        matMul3(orientT, ops[k].data(), left);
        matMul3(left, orient, ops[k].data());
    }
    for (int i = 0; i < nAtoms; ++i) mulMat3Vec3(coords + 3 * i, orientT, coords + 3 * i);
}

char normPointGroupLabel(PointGroupLabel& label, int order) {
    label.text[3] = '\0';
    int n = order;
    if (label == "S2N") {
        label = PointGroupLabel("SN ");
        n *= 2;
    }
    if (label == "CN " || label == "DN " || label == "CNV" || label == "DNH" || label == "CNH" ||
        label == "DND" || label == "SN ") {
        // Orders found by the search stay below 21 (41 for S2N); others keep the family's N.
        if (n >= 0 && n <= 9) {
            label.text[1] = static_cast<char>('0' + n);
        } else if (n >= 10 && n <= 99) {
            label.text[1] = static_cast<char>('0' + n / 10);
            label.text[2] = static_cast<char>('0' + n % 10);
        }
    } else if (label == "CS " || label == "CI " || label == "TD " || label == "OH " || label == "KH " ||
               label == "CIV" || label == "DIH") {
        label.text[1] = static_cast<char>(std::tolower(static_cast<unsigned char>(label.text[1])));
    }
    label.text[2] = static_cast<char>(std::tolower(static_cast<unsigned char>(label.text[2])));
    return label.text[2];
}

char normPointGroup(PointGroupLabel& label, int order) {
    return normPointGroupLabel(label, order);
}

void normPointGroupIfOk(PointGroupLabel& label, int order, int status) {
    if (status == 0 || status == 3) normPointGroup(label, order);
}

}  // namespace zq::geometry
