// Search summary, flip torsion list and conformation codes.
#include "mechanics/conformers/search_reports.h"

#include <cmath>

#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/conformers/search_size.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/molecule/mm_reports.h"
#include "runtime/messages.h"

using namespace zq::conformers;  // the shared neighbour and bond-list helpers

namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr uint32_t kConfUserFlips = 0x40000;

double dihedralDegrees(const double* xyz, int a, int b, int c, int d) {
    return zq::geometry::getDihedral(xyz + 3 * a, xyz + 3 * b, xyz + 3 * c, xyz + 3 * d) * kDegPerRad;
}

// The held or biased record's dihedral (1-based atoms) in degrees.
double recordDegrees(const double* xyz, const MmConstraint& r) {
    return dihedralDegrees(xyz, r.atoms[0] - 1, r.atoms[1] - 1, r.atoms[2] - 1, r.atoms[3] - 1);
}

// The torsion's outer atom at end: a neighbour already met in an earlier torsion, else the heaviest (the
// first of equals); -1 without other neighbours.
int outerAtom(const MmMolecule* mol, const std::vector<FlipTorsion>& earlier, int end, int partner) {
    const auto used = [&](int x) {
        for (const FlipTorsion& t : earlier)
            if (t.a == x || t.b == x || t.c == x || t.d == x) return true;
        return false;
    };
    int heaviest = -1;
    for (int32_t k : atomBonds(mol, end)) {
        const int x = otherBondAtom(mol->bonds[static_cast<size_t>(k)], end);
        if (x == partner) continue;
        if (used(x)) return x;
        if (heaviest < 0 ||
            mol->atomicNumber[static_cast<size_t>(x)] > mol->atomicNumber[static_cast<size_t>(heaviest)])
            heaviest = x;
    }
    return heaviest;
}

// Position bits of the ring atom at index k of a path of m atoms.
int positionBits(int k, int m) {
    int bits = 0;
    if (k < 4) bits |= 0x10 << k;
    if (k == m - 1) bits |= 0x100;
    if (k == m - 2) bits |= 0x200;
    if (k == m - 3) bits |= 0x400;
    return bits;
}

const char* label(MmMolecule* mol, int atom) {
    return atom >= 0 && atom < mol->nAtoms ? mmAtomLabel(mol, atom) : "";
}

void printListing(MmMolecule* mol, const std::vector<FlipTorsion>& torsions, const std::vector<int>& folds) {
    printMsg("\n Bonds:\n");
    int number = 0;
    for (size_t i = 0; i < torsions.size(); ++i) {
        const FlipTorsion& t = torsions[i];
        static const char* const kGroup[4] = {"      ", "  [   ", "  ... ", "    ] "};
        printMsg("%s", kGroup[t.flags & kTorsionGroupMask]);
        if (t.flags & kTorsionRepeated)
            printMsg("%3s : ", "  .");
        else
            printMsg("%3d : ", ++number);
        if (t.flags == kTorsionOutOfPlane)
            printMsg(" %4s : %4s ", label(mol, t.c), label(mol, t.d));
        else
            printMsg(" %4s - %4s ", label(mol, t.b), label(mol, t.c));
        if (folds[i] > 0)
            printMsg(" %2d ", folds[i]);
        else
            printMsg(" %2s ", " ");
        static const struct {
            int bit;
            const char* tag;
        } kTags[] = {{0x10, "  C"},  {0x20, "  N"},  {0x40, " N2"},  {0x80, " N3"},
                     {0x100, "  P"}, {0x200, " P1"}, {0x400, " P2"}, {0x1000, " +-"}};
        for (const auto& tag : kTags)
            if (t.flags & tag.bit) printMsg("%s", tag.tag);
        printMsg("\n");
    }
    if (mol->nPyramidBias > 0) {
        printMsg("  Trigonal Biased Centers:\n");
        for (int k = 0; k < mol->nPyramidBias; ++k) {
            const MmConstraint& r = mol->pyramidBias[static_cast<size_t>(k)];
            printMsg(" %4s ( %4s %4s %4s ) '%c'\n", label(mol, r.atoms[2] - 1), label(mol, r.atoms[0] - 1),
                     label(mol, r.atoms[1] - 1), label(mol, r.atoms[3] - 1), r.target > 0.0 ? '+' : '-');
        }
    }
    if (mol->nFixedDihedrals > 0) {
        printMsg("  Double Bonds not to be flipped:\n");
        for (int k = 0; k < mol->nFixedDihedrals; ++k) {
            const MmConstraint& r = mol->fixedDihedrals[static_cast<size_t>(k)];
            printMsg(" %4s ( %4s %4s %4s %4s ) '%c'\n", label(mol, r.atoms[3] - 1),
                     label(mol, r.atoms[0] - 1), label(mol, r.atoms[1] - 1), label(mol, r.atoms[2] - 1),
                     label(mol, r.atoms[3] - 1), r.target >= 90.0 ? 't' : 'c');
        }
    }
    printMsg("\n\n");
}

}  // namespace

const char* dihedralCode(double phi) {
    if (phi < -180.0) phi += 360.0;
    // Above 180 the angle wraps to the negative side (360 - phi would mirror it).
    if (phi > 180.0) phi -= 360.0;
    static const double kBounds[] = {-180.5, -165, -135, -105, -75, -45,   -15, 15,
                                     45,     75,   105,  135,  165, 180.5, 9000};
    static const char* const kLabels[] = {"t?", "t ", "t-", "l-", "p-", "g-", "c-", "c ",
                                          "c+", "g+", "p+", "l+", "t+", "t ", "t?"};
    for (size_t k = 0; k < sizeof kBounds / sizeof kBounds[0]; ++k)
        if (phi < kBounds[k]) return kLabels[k];
    return "??";
}

std::vector<FlipTorsion> buildFlipTorsionList(MmMolecule* mol, bool listing) {
    std::vector<FlipTorsion> torsions;
    std::vector<int> folds;
    for (int k = 0; k < mol->nRingFlips && k < static_cast<int>(mol->flipAtoms.size()); ++k) {
        const int ring = findRingStartingAt(mol, mol->flipAtoms[static_cast<size_t>(k)]);
        if (ring < 0) continue;
        const std::vector<int32_t>& p = mol->confRings[static_cast<size_t>(ring)].atoms;
        const int m = static_cast<int>(p.size());
        for (int i = 0; i < m; ++i) {
            FlipTorsion t;
            t.a = p[static_cast<size_t>(i == 0 ? m - 1 : i - 1)];
            t.b = p[static_cast<size_t>(i)];
            t.c = p[static_cast<size_t>((i + 1) % m)];
            t.d = p[static_cast<size_t>((i + 2) % m)];
            t.flags = (i == 0 ? kTorsionGroupFirst : kTorsionGroupInner) | positionBits(i, m);
            if (i == m - 1) t.flags |= kTorsionGroupMask;
            torsions.push_back(t);
            folds.push_back(0);
        }
    }
    const size_t ringTorsions = torsions.size();
    for (int k = 0; k < mol->nRotBonds && k < static_cast<int>(mol->rotBonds.size()); ++k) {
        const MmBond& bond = mol->bonds[static_cast<size_t>(mol->rotBonds[static_cast<size_t>(k)])];
        FlipTorsion t;
        t.b = bond.atomA;
        t.c = bond.atomB;
        t.a = outerAtom(mol, torsions, t.b, t.c);
        t.d = outerAtom(mol, torsions, t.c, t.b);
        torsions.push_back(t);
        folds.push_back(bond.foldCount);
    }
    for (int k = 0; k < mol->nPyramidFlips && k < static_cast<int>(mol->pyramidFlips.size()); ++k) {
        const MmConstraint& r = mol->pyramidFlips[static_cast<size_t>(k)];
        torsions.push_back(
            {kTorsionOutOfPlane, r.atoms[0] - 1, r.atoms[1] - 1, r.atoms[2] - 1, r.atoms[3] - 1});
        folds.push_back(0);
    }
    for (size_t i = 0; i < ringTorsions; ++i)
        for (size_t j = 0; j < i; ++j) {
            const FlipTorsion &t = torsions[i], &u = torsions[j];
            if ((t.b == u.b && t.c == u.c) || (t.b == u.c && t.c == u.b)) {
                torsions[i].flags |= kTorsionRepeated;
                break;
            }
        }
    if (listing) printListing(mol, torsions, folds);
    return torsions;
}

std::string buildConformationCode(const MmMolecule* mol, const std::vector<FlipTorsion>& torsions,
                                  const double* coords) {
    std::string code;
    for (const FlipTorsion& t : torsions) {
        if (t.flags & kTorsionRepeated) continue;
        if (t.a < 0 || t.d < 0) {  // a bond end without another neighbour has no dihedral
            code += "??";
            continue;
        }
        const double phi = dihedralDegrees(coords, t.a, t.b, t.c, t.d);
        if (t.flags == kTorsionOutOfPlane)
            code += phi > 0.0 ? "+ " : "- ";
        else
            code += dihedralCode(phi);
    }
    for (int k = 0; k < mol->nPyramidBias; ++k) code += "? ";
    for (int k = 0; k < mol->nFixedDihedrals && k < static_cast<int>(mol->fixedDihedrals.size()); ++k)
        code += dihedralCode(recordDegrees(coords, mol->fixedDihedrals[static_cast<size_t>(k)]));
    return code;
}

std::vector<FlipTorsion> printSearchSummary(MmMolecule* mol, int windowSize) {
    const bool summary = mol->printLevel >= 2;
    if (summary) {
        double factor = 1.0;
        char unit[zq::molecule::kEnergyUnitLabelSize] = "";
        zq::molecule::getEnergyUnitLabel(mol->flags2, &factor, nullptr, nullptr, unit);
        printMsg("\n");
        printMsg("   Energy Window     :%10.3g %s\n", mol->energyWindow * factor, unit);
        printMsg("   Rotatable Bonds   : %5d\n", mol->nRotBonds);
        printMsg("   Osowa Wag Atoms   : %5d\n", mol->nRingFlips);
        if (mol->nPyramidFlips != 0) printMsg("   Trigonal Pyramidal: %5d\n", mol->nPyramidFlips);
        printMsg("   Syst. Conformers  :%6.0f\n", countConformers(mol, 2));
        if (windowSize > 0) {
            printMsg("   Max Steps         : %5d\n", mol->maxIterations);
            printMsg("   Local Window Size : %5d\n", windowSize);
        }
        printMsg("\n");
    }
    if (mol->printLevel >= 1) {
        if (mol->flags3 & kConfUserFlips)
            printMsg("Using rotatable bonds from user input\n");
        else if (mol->confSelectionRule == 0)
            printMsg("Using rotatable bonds from default rule set.\n");
        else if (mol->confSelectionRule == 2)
            printMsg("Using rotatable bonds from rule normal set. \n");
        else if (mol->confSelectionRule == 3)
            printMsg("Using rotatable bonds from rule trimmed set.\n");
        else
            printMsg("Using rotatable bonds from rule set %d\n", mol->confSelectionRule);
    }
    return buildFlipTorsionList(mol, summary);
}
