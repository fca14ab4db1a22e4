// Search summary, flip torsion list and conformation codes.
#include "mechanics/conformers/search_reports.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/conformers/search_size.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::mmAtomLabel;
using zq::molecule::mmPrintLevel;

namespace zq::conformers {

namespace {

using zq::units::kDegPerRad;

// Atom indices are 0-based and xyz holds three doubles per atom, so atom 4 starts at xyz + 12.
// There is no range check here: callers test a and d for -1 first, since a negative index would
// read before the array.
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
    // The new torsion is pushed only after both its ends are chosen, so the atom picked for one
    // end does not count as met when the other end is picked. A stored -1 cannot match either,
    // because x is a real atom index.
    const auto used = [&](int x) {
        for (const FlipTorsion& t : earlier)
            if (t.a == x || t.b == x || t.c == x || t.d == x) return true;
        return false;
    };
    int heaviest = -1;
    for (int32_t k : atomBonds(mol, end)) {
        const int x = otherBondAtom(mol->bonds[static_cast<size_t>(k)], end);
        if (x == partner) continue;
        // The first met neighbour in bond order wins at once, even over a heavier one. With a met
        // hydrogen and an unmet carbon at this end, the hydrogen is returned, which ties the
        // dihedral to atoms already in the list.
        if (used(x)) return x;
        // The strict comparison keeps the first of equally heavy neighbours, so the choice depends
        // on the order of the bond list.
        if (heaviest < 0 ||
            mol->atomicNumber[static_cast<size_t>(x)] > mol->atomicNumber[static_cast<size_t>(heaviest)])
            heaviest = x;
    }
    return heaviest;
}

// Position bits of the ring atom at index k of a path of m atoms.
int positionBits(int k, int m) {
    // An atom can carry a bit counted from the start and one from the end. In a path of six, k = 3
    // gives 0x80 and, as m - 3, also 0x400, so 0x480; k = 5 gives just 0x100. The bits stay clear
    // of the group bits 0x3 and of 0x1000 and 0x2000.
    int bits = 0;
    if (k < 4) bits |= 0x10 << k;
    if (k == m - 1) bits |= 0x100;
    if (k == m - 2) bits |= 0x200;
    if (k == m - 3) bits |= 0x400;
    return bits;
}

const char* label(MmMolecule* mol, int atom) {
    // An index outside the molecule gives empty text, which the %4s fields of the listing pad to
    // blanks.
    return atom >= 0 && atom < mol->nAtoms ? mmAtomLabel(mol, atom) : "";
}

// folds runs parallel to torsions, one entry per torsion including the repeated ones, so both must
// be extended together.
void printListing(MmMolecule* mol, const std::vector<FlipTorsion>& torsions, const std::vector<int>& folds) {
    printMsg("\n Bonds:\n");
    int number = 0;
    for (size_t i = 0; i < torsions.size(); ++i) {
        const FlipTorsion& t = torsions[i];
        // Indexed by the two group bits: 0 for torsions outside a ring flip, then 1, 2 and 3 for
        // the opening, inner and closing rows, which draw a bracket around the ring.
        static const char* const kGroup[4] = {"      ", "  [   ", "  ... ", "    ] "};
        printMsg("%s", kGroup[t.flags & kTorsionGroupMask]);
        // Repeated ring bonds stay visible but take no number. printHeader skips them in the same
        // way, so a number in this listing is also the column number in the conformer table.
        if (t.flags & kTorsionRepeated)
            printMsg("%3s : ", "  .");
        else
            printMsg("%3d : ", ++number);
        // The test is on the whole flag word, not on the bit: out-of-plane entries are built with
        // exactly this value, and they show their last two atoms instead of the middle bond.
        if (t.flags == kTorsionOutOfPlane)
            printMsg(" %4s : %4s ", label(mol, t.c), label(mol, t.d));
        else
            printMsg(" %4s - %4s ", label(mol, t.b), label(mol, t.c));
        if (folds[i] > 0)
            printMsg(" %2d ", folds[i]);
        else
            printMsg(" %2s ", " ");
        // The tags spell out the bits set by positionBits, several per row if several are set; the
        // last one marks an out-of-plane flip.
        static const struct {
            int bit;
            const char* tag;
        } kTags[] = {{0x10, "  C"},  {0x20, "  N"},  {0x40, " N2"},  {0x80, " N3"},
                     {0x100, "  P"}, {0x200, " P1"}, {0x400, " P2"}, {0x1000, " +-"}};
        for (const auto& tag : kTags)
            if (t.flags & tag.bit) printMsg("%s", tag.tag);
        printMsg("\n");
    }
    if (mol->search.nPyramidBias > 0) {
        printMsg("  Trigonal Biased Centers:\n");
        for (int k = 0; k < mol->search.nPyramidBias; ++k) {
            const MmConstraint& r = mol->search.pyramidBias[static_cast<size_t>(k)];
            printMsg(" %4s ( %4s %4s %4s ) '%c'\n", label(mol, r.atoms[2] - 1), label(mol, r.atoms[0] - 1),
                     label(mol, r.atoms[1] - 1), label(mol, r.atoms[3] - 1), r.target > 0.0 ? '+' : '-');
        }
    }
    if (mol->search.nFixedDihedrals > 0) {
        printMsg("  Double Bonds not to be flipped:\n");
        for (int k = 0; k < mol->search.nFixedDihedrals; ++k) {
            const MmConstraint& r = mol->search.fixedDihedrals[static_cast<size_t>(k)];
            printMsg(" %4s ( %4s %4s %4s %4s ) '%c'\n", label(mol, r.atoms[3] - 1),
                     label(mol, r.atoms[0] - 1), label(mol, r.atoms[1] - 1), label(mol, r.atoms[2] - 1),
                     label(mol, r.atoms[3] - 1), r.target >= 90.0 ? 't' : 'c');
        }
    }
    printMsg("\n\n");
}

}  // namespace

// The angle is shifted by one turn at most, so callers should pass something within -540 to 540.
// For example, 200 becomes -160 and gives "t-", while 600 becomes 240 and gives "t?".
const char* dihedralCode(double phi) {
    if (phi < -180.0) phi += 360.0;
    // Above 180 the angle wraps to the negative side (360 - phi would mirror it).
    if (phi > 180.0) phi -= 360.0;
    static const double kBounds[] = {-180.5, -165, -135, -105, -75, -45,   -15, 15,
                                     45,     75,   105,  135,  165, 180.5, 9000};
    // kLabels[k] belongs to angles below kBounds[k] and not below the bound before it: 60 is first
    // below 75, at index 9, hence "g+". The two tables must stay equally long, and each label two
    // characters wide, because the conformation code is read by position.
    static const char* const kLabels[] = {"t?", "t ", "t-", "l-", "p-", "g-", "c-", "c ",
                                          "c+", "g+", "p+", "l+", "t+", "t ", "t?"};
    for (size_t k = 0; k < sizeof kBounds / sizeof kBounds[0]; ++k)
        if (phi < kBounds[k]) return kLabels[k];
    // A NaN fails every comparison in the loop and ends up here.
    return "??";
}

const char* dihedralShortCode(double radians, int flags) {
    // This has to come before the sign test, where a NaN would compare false and come out as "-".
    if (!std::isfinite(radians)) return "??";
    if (flags & kTorsionOutOfPlane) return radians > 0.0 ? "+" : "-";
    // remainder removes any number of full turns, unlike the single shift in dihedralCode. 4.0
    // radians are about 229.2 degrees, which become -130.8 and give "l-".
    return dihedralCode(std::remainder(radians * kDegPerRad, 360.0));
}

// The order is ring flips, rotatable bonds, out-of-plane flips. The listing, the conformation code
// and the table columns all follow this order, so changing it changes every one of them.
std::vector<FlipTorsion> buildFlipTorsionList(MmMolecule* mol, bool listing) {
    std::vector<FlipTorsion> torsions;
    std::vector<int> folds;
    for (int k = 0; k < mol->search.nRingFlips && k < static_cast<int>(mol->search.flipAtoms.size()); ++k) {
        const int ring = findRingStartingAt(mol, mol->search.flipAtoms[static_cast<size_t>(k)]);
        // A flip atom without a ring record starting at it adds no torsions, so the list can cover
        // fewer rings than nRingFlips.
        if (ring < 0) continue;
        const std::vector<int32_t>& p = mol->search.confRings[static_cast<size_t>(ring)].atoms;
        const int m = static_cast<int>(p.size());
        for (int i = 0; i < m; ++i) {
            // Torsion i turns about the bond from path atom i to the next, with indices wrapping
            // round the ring. For m = 6, i = 0 gives atoms 5-0-1-2 and i = 5 gives 4-5-0-1, so the
            // closing bond is covered too.
            FlipTorsion t;
            t.a = p[static_cast<size_t>(i == 0 ? m - 1 : i - 1)];
            t.b = p[static_cast<size_t>(i)];
            t.c = p[static_cast<size_t>((i + 1) % m)];
            t.d = p[static_cast<size_t>((i + 2) % m)];
            t.flags = (i == 0 ? kTorsionGroupFirst : kTorsionGroupInner) | positionBits(i, m);
            // Setting both group bits turns the inner value 2 into 3, the closing mark.
            if (i == m - 1) t.flags |= kTorsionGroupMask;
            torsions.push_back(t);
            folds.push_back(0);
        }
    }
    // Remembers where the ring torsions end, since the search for repeats below covers only these.
    const size_t ringTorsions = torsions.size();
    for (int k = 0; k < mol->search.nRotBonds && k < static_cast<int>(mol->search.rotBonds.size()); ++k) {
        const MmBond& bond = mol->bonds[static_cast<size_t>(mol->search.rotBonds[static_cast<size_t>(k)])];
        FlipTorsion t;
        t.b = bond.atomA;
        t.c = bond.atomB;
        // torsions already holds the ring torsions and the earlier rotatable bonds, so the outer
        // atoms chosen here depend on the order of rotBonds.
        t.a = outerAtom(mol, torsions, t.b, t.c);
        t.d = outerAtom(mol, torsions, t.c, t.b);
        torsions.push_back(t);
        folds.push_back(bond.foldCount);
    }
    for (int k = 0; k < mol->search.nPyramidFlips && k < static_cast<int>(mol->search.pyramidFlips.size());
         ++k) {
        const MmConstraint& r = mol->search.pyramidFlips[static_cast<size_t>(k)];
        // Constraint records count atoms from 1, flip torsions from 0.
        torsions.push_back(
            {kTorsionOutOfPlane, r.atoms[0] - 1, r.atoms[1] - 1, r.atoms[2] - 1, r.atoms[3] - 1});
        folds.push_back(0);
    }
    // Two flips in one ring, or in rings sharing a bond, list that bond twice. The later entry is
    // marked whichever way round the bond runs: two corners of the same six-membered ring give
    // twelve torsions, of which the last six are marked. Marked entries are kept, so indices and
    // folds still match.
    for (size_t i = 0; i < ringTorsions; ++i)
        for (size_t j = 0; j < i; ++j) {
            const FlipTorsion &t = torsions[i], &u = torsions[j];
            if ((t.b == u.b && t.c == u.c) || (t.b == u.c && t.c == u.b)) {
                torsions[i].flags |= kTorsionRepeated;
                break;
            }
        }
    // Printing waits until the repeats are marked, because the numbering leaves them out.
    if (listing) printListing(mol, torsions, folds);
    return torsions;
}

std::string buildConformationCode(const MmMolecule* mol, const std::vector<FlipTorsion>& torsions,
                                  const double* coords) {
    std::string code;
    for (const FlipTorsion& t : torsions) {
        if (t.flags & kTorsionRepeated) continue;
        // The placeholder is two characters wide like the other codes, so later positions do not
        // shift.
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
    // Bias centres get a fixed placeholder whatever the coordinates are. Three shown torsions, one
    // bias centre and one held dihedral thus make a code of 3 * 2 + 2 + 2 = 10 characters.
    for (int k = 0; k < mol->search.nPyramidBias; ++k) code += "? ";
    for (int k = 0;
         k < mol->search.nFixedDihedrals && k < static_cast<int>(mol->search.fixedDihedrals.size()); ++k)
        code += dihedralCode(recordDegrees(coords, mol->search.fixedDihedrals[static_cast<size_t>(k)]));
    return code;
}

std::vector<FlipTorsion> printSearchSummary(MmMolecule* mol, int windowSize) {
    const bool summary = mmPrintLevel(mol) >= 2;
    if (summary) {
        double factor = 1.0;
        char unit[zq::molecule::kEnergyUnitLabelSize] = "";
        zq::molecule::getEnergyUnitLabel(mol->flags2, &factor, nullptr, nullptr, unit);
        printMsg("\n");
        printMsg("   Energy Window     :%10.3g %s\n", mol->search.energyWindow * factor, unit);
        printMsg("   Rotatable Bonds   : %5d\n", mol->search.nRotBonds);
        printMsg("   Osowa Wag Atoms   : %5d\n", mol->search.nRingFlips);
        if (mol->search.nPyramidFlips != 0)
            printMsg("   Trigonal Pyramidal: %5d\n", mol->search.nPyramidFlips);
        printMsg("   Syst. Conformers  :%6.0f\n", countConformers(mol, 2));
        if (windowSize > 0) {
            printMsg("   Max Steps         : %5d\n", mol->search.maxIterations);
            printMsg("   Local Window Size : %5d\n", windowSize);
        }
        printMsg("\n");
    }
    if (mmPrintLevel(mol) >= 1) {
        // The flag for user input takes precedence over the rule number, which is then not
        // reported.
        if (mol->flags3 & kMm3FoldsConverted)
            printMsg("Using rotatable bonds from user input\n");
        else if (mol->search.confSelectionRule == 0)
            printMsg("Using rotatable bonds from default rule set.\n");
        else if (mol->search.confSelectionRule == 2)
            printMsg("Using rotatable bonds from rule normal set. \n");
        else if (mol->search.confSelectionRule == 3)
            printMsg("Using rotatable bonds from rule trimmed set.\n");
        else
            printMsg("Using rotatable bonds from rule set %d\n", mol->search.confSelectionRule);
    }
    // The list is built and returned at every print level, as the table functions need it; only
    // its printing depends on the summary.
    return buildFlipTorsionList(mol, summary);
}

namespace {

// The table header is printed in full once per process; later tables get it every 100 lines.
std::atomic<bool> headerPrinted{false};
// Checked against the first header line before a column is added. That line can therefore reach
// 274 characters before the dots are appended.
constexpr size_t kMaxHeaderWidth = 270;

// fmt must hold exactly one conversion for a double; text beyond 63 characters is cut off.
std::string format(const char* fmt, double value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

std::string formatInt(const char* fmt, int value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

void printHeader(MmMolecule* mol, const MmConfList* list, int index, double temperature,
                 const std::vector<FlipTorsion>& torsions, double factor, const char* unit) {
    std::string l1 = " Conf     Energy   ", l2, l3 = "-------------------";
    if (temperature > 0.0) l1 += "  Temp.         ";
    l1 += std::string(13, ' ');
    // A negative step limit is shown by its size. The three formats below all fill eight columns,
    // dropping brackets as the number grows: 500 prints as "( 500)  ", 12345 as "12345)  ".
    const int total = mol->search.maxIterations < 0 ? -mol->search.maxIterations : mol->search.maxIterations;
    l2 = total < 9999     ? formatInt("(%4d)  ", total)
         : total <= 99998 ? formatInt("%5d)  ", total)
                          : formatInt("%6d  ", total);
    // Early headers name the energy unit under "Energy"; from index 6 on, the lowest energy in the
    // list takes that place, or 0 without a list.
    if (index < 6) {
        char text[32];
        std::snprintf(text, sizeof text, "%10s ", unit);
        l2 += text;
    } else {
        const double low = list ? list->lowestEnergy : 0.0;
        const double shown = low * factor;
        // A negative value is weighed ten times because its sign takes up a column. With a factor
        // of 1, -150 counts as 1500 and is printed with two decimals.
        const double magnitude = low < 0.0 ? 10.0 * std::fabs(low) * factor : std::fabs(low);
        l2 += magnitude < 999     ? format("(%8.3f) ", shown)
              : magnitude < 9999  ? format("(%8.2f) ", shown)
              : magnitude < 99999 ? format("(%9.2f)", shown)
                                  : format("%11.2g ", shown);
    }
    if (temperature > 0.0) {
        l2 += "   (K)  Local%  ";
        l3 += "----------------";
    }
    l2 += "   Remark    ";
    l3 += "-------------";
    if (mmPrintLevel(mol) >= 2) {
        l1 += "       Conformation";
        l2 += "    ";
        l3 += "----";
        std::vector<std::string> heads;
        int number = 0;
        for (const FlipTorsion& t : torsions) {
            if (t.flags & kTorsionRepeated) continue;
            ++number;
            const int group = t.flags & kTorsionGroupMask;
            // Each head is four characters wide for numbers that fit, matching the "%3s " cells of
            // printConformerLine. Brackets enclose a ring flip.
            heads.push_back(group == kTorsionGroupFirst  ? formatInt("[%2d ", number)
                            : group == kTorsionGroupMask ? formatInt("%3d]", number)
                                                         : formatInt("%3d ", number));
        }
        // Bias centres and held dihedrals are numbered from 1 again, each group opened by a bar.
        for (int k = 0; k < mol->search.nPyramidBias; ++k)
            heads.push_back(formatInt(k == 0 ? "|%2d " : "%3d ", k + 1));
        for (int k = 0; k < mol->search.nFixedDihedrals; ++k)
            heads.push_back(formatInt(k == 0 ? "|%2d " : "%3d ", k + 1));
        for (const std::string& head : heads) {
            if (l1.size() > kMaxHeaderWidth) {
                l1 += "...", l2 += "...", l3 += "...";
                break;
            }
            l1 += "    ";
            l2 += head;
            l3 += "----";
        }
    }
    printMsg("\n%s\n%s\n%s\n", l1.c_str(), l2.c_str(), l3.c_str());
    headerPrinted = true;
}

// The code of each shown torsion (3 columns each) of coords.
std::vector<std::string> torsionCodes(const std::vector<FlipTorsion>& torsions, const double* coords) {
    std::vector<std::string> codes;
    for (const FlipTorsion& t : torsions) {
        if (t.flags & kTorsionRepeated) continue;
        if (t.a < 0 || t.d < 0) {
            codes.push_back("??");
            continue;
        }
        const double phi = dihedralDegrees(coords, t.a, t.b, t.c, t.d);
        codes.push_back(t.flags == kTorsionOutOfPlane ? (phi > 0.0 ? "+" : "-") : dihedralCode(phi));
    }
    return codes;
}

const char* remarkOf(int result, const MmMolecule* mol, const MmConfList* list, int number) {
    switch (result) {
        case -35:
            return "Duplicate";
        case -34:
            return "Same Min.";
        case -33:
            return "No Minima";
        case -11:
            return "Broke Bond";
        case -9:
            return "Atom Strain";
        case -8:
            return "Ring Strain";
        case -7:
            return "Bond Strain";
        case -6:
            return "Skipped";
        case -5:
            return "Strained";
        case -4:
            // The long text does not fit the remark column, so printConformerLine prints it
            // unpadded at the lower print levels.
            return mmPrintLevel(mol) >= 2 ? "Chiral Err" : "Chirality Different";
        case -3:
            return "Prev. Min.";
        case -2:
            return "";
        default:
            // Equality counts as a new best, so the remark also appears when the list already
            // holds this energy as its lowest. The first conformer does not get it, having nothing
            // to beat.
            return list && mol->energy <= list->lowestEnergy && number > 1 ? "!New Best!" : "";
    }
}

}  // namespace

void testing::resetTableHeader() {
    // The next line with an index below 50 prints the header again; a table resumed later waits
    // for a multiple of 100.
    headerPrinted = false;
}

// Builds the row from left to right as number, energy, optional Monte-Carlo columns, remark and
// torsion codes, and prints it in one go. The energy, pharmacophore score and coordinates are read
// from mol, so mol must still hold the conformer being reported.
void printConformerLine(MmMolecule* mol, const MmConfList* list, int index, double temperature,
                        double acceptance, int result, bool accepted,
                        const std::vector<FlipTorsion>& torsions, const double* reference,
                        const char* extraFormat, double extraValue) {
    double factor = 1.0;
    char unit[zq::molecule::kEnergyUnitLabelSize] = "";
    zq::molecule::getEnergyUnitLabel(mol->flags2, &factor, nullptr, nullptr, unit);
    // The flag is shared by the whole process, so a second search starts without a header and gets
    // one at index 100. If the very first call comes with index 60, its header waits until 100 as
    // well.
    if ((!headerPrinted && index < 50) || (index > 0 && index % 100 == 0))
        printHeader(mol, list, index, temperature, torsions, factor, unit);
    // This follows the header check, so a skipped conformer can still bring out a header that is
    // due.
    if (mmPrintLevel(mol) < 2 && result == kConfSkipped) return;
    const int number = index + 1;
    std::string line = number < 99999 ? formatInt("%5d ", number) : formatInt("%6d", number);
    char text[96];
    if (result == -4 || result == -5 || result == -33) {
        std::snprintf(text, sizeof text, " %10s  ", "Rejected");
    } else if (mol->energy == kNoEnergy && ((mol->flags2 & kMm2AlignPharm) || (mol->flags3 & kMm3UsePharm))) {
        // A structure only scored against the pharmacophore.
        std::snprintf(text, sizeof text, "%12.3f", mol->pharmMatchScore * 100.0);
    } else if (mol->energy == kNoEnergy) {
        std::snprintf(text, sizeof text, " %10s  ", "Rejected!");
    } else {
        const double v = mol->energy * factor;
        // The limits are the widest values that fit ten characters with three decimals. Outside
        // them the padding is given up, and the field stays 13 wide as long as the number fits in
        // twelve.
        std::snprintf(text, sizeof text, v > -99999.999 && v < 999999.999 ? " %10.3f  " : "%12.3f ", v);
    }
    line += text;
    if (temperature > 0.0) {
        std::snprintf(text, sizeof text, "%6.0f  %6.2f%c ", temperature, acceptance, accepted ? '*' : ' ');
        line += text;
    }
    const char* remark = remarkOf(result, mol, list, number);
    std::snprintf(text, sizeof text, result == -4 && mmPrintLevel(mol) < 2 ? "%s" : "%-11s", remark);
    line += text;
    const double* now = mol->coords.data();
    std::vector<std::string> current;
    if (mmPrintLevel(mol) >= 2) {
        std::snprintf(text, sizeof text, " %5s", "");
        line += text;
        current = torsionCodes(torsions, now);
        // The bias and held columns go into a copy, so current keeps just the torsion codes and
        // its indices match those of wanted below.
        std::vector<std::string> columns = current;
        for (int k = 0; k < mol->search.nPyramidBias; ++k)
            columns.push_back(
                recordDegrees(now, mol->search.pyramidBias[static_cast<size_t>(k)]) > 0.0 ? " +" : " -");
        for (int k = 0; k < mol->search.nFixedDihedrals; ++k)
            columns.push_back(
                dihedralCode(recordDegrees(now, mol->search.fixedDihedrals[static_cast<size_t>(k)])));
        for (const std::string& c : columns) {
            std::snprintf(text, sizeof text, "%3s ", c.c_str());
            line += text;
        }
    }
    printMsg("%s", line.c_str());
    // extraFormat is used as a format string and receives one double, so it must contain one
    // matching conversion at most.
    if (extraFormat) printMsg(extraFormat, extraValue);
    printMsg("\n");
    const bool goal = result == -34 || result == -33 || result == -11 || result == -5 || result == -3;
    // The print level test is also what guarantees that current was filled.
    if (mmPrintLevel(mol) >= 2 && reference && goal) {
        // The indent puts the goal codes under the torsion columns: number 6, energy 13, remark 11
        // and gap 6 make 36, as do 19 + 1 + 10 + 1 + 5 here. The Monte-Carlo columns add 16, which
        // turns 19 into 35.
        std::snprintf(text, sizeof text, temperature > 0.0 ? "%35s %-10s %5s" : "%19s %-10s %5s", "...", "",
                      "goal:");
        std::string g = text;
        const std::vector<std::string> wanted = torsionCodes(torsions, reference);
        for (size_t k = 0; k < wanted.size(); ++k) {
            // A dot stands for a torsion that already has the code of the reference, so only the
            // differences stand out.
            std::snprintf(text, sizeof text, "%3s ", wanted[k] == current[k] ? ". " : wanted[k].c_str());
            g += text;
        }
        // These entries come from the targets in the records, not from the reference coordinates;
        // the star tells them apart from measured codes.
        for (int k = 0; k < mol->search.nPyramidBias; ++k)
            g += mol->search.pyramidBias[static_cast<size_t>(k)].target > 0.0 ? "+*" : "-*";
        for (int k = 0; k < mol->search.nFixedDihedrals; ++k)
            g += mol->search.fixedDihedrals[static_cast<size_t>(k)].target >= 90.0 ? "t*" : "c*";
        printMsg("%s\n", g.c_str());
    }
}

void reportSearchStep(MmMolecule* mol, const MmConfList* list, int number, int examined, int found,
                      int result, const double* reference, const std::vector<FlipTorsion>& torsions,
                      const char* extraFormat, double extraValue) {
    if (mmPrintLevel(mol) == 0 || result == kConfSkipped) return;
    if (mmPrintLevel(mol) > 0 || examined < 100) {
        // number counts from 1 while the table index counts from 0. The negative temperature
        // leaves out the Monte-Carlo columns, so the acceptance values passed here are not shown.
        printConformerLine(mol, list, number - 1, -1.0, 0.0, result, false, torsions, reference, extraFormat,
                           extraValue);
        return;
    }
    if (examined == 100) printMsg("\n .... suppressing output\n\n");
    if (examined % 100 == 0) printSearchProgress(mol, number, examined, found);
}

}  // namespace zq::conformers
