// Atom mappings among topologically equivalent atoms, and the three-centre symmetry test.
#include "mechanics/conformers/mappings.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "mechanics/conformers/branches.h"
#include "mechanics/conformers/similarity.h"
#include "mechanics/geometry/point_group.h"
#include "mechanics/geometry/sym_elements.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/pharmacophore/align_transforms.h"
#include "mechanics/pharmacophore/cfd_matching.h"
#include "runtime/messages.h"
#include "runtime/timers.h"

using zq::molecule::mmAtomLabel;
using zq::molecule::mmPrintLevel;
using zq::pharmacophore::AlignTransform;
using zq::pharmacophore::pointTransformOf;

namespace zq::conformers {

namespace {

// Both constants are 1000 but bound different things: kRowCap is the largest row limit handed out,
// kRowProductStop ends the running product in mappingRowLimit.
constexpr int kRowCap = 1000;
constexpr int kRowProductStop = 1000;

int elementOf(const MmMolecule* mol, int atom) {
    return mol->atomicNumber[static_cast<size_t>(atom)];
}

std::vector<int> neighboursOf(const MmMolecule* mol, int atom) {
    std::vector<int> out;
    for (int b : mol->atomBondLists[static_cast<size_t>(atom)]) {
        const MmBond& bond = mol->bonds[static_cast<size_t>(b)];
        out.push_back(bond.atomA == atom ? bond.atomB : bond.atomA);
    }
    return out;
}

int mappingVerbosity(const MmMolecule* mol) {
    // From print level 4 upwards the level is shifted down by 3, so 4 gives verbosity 1 and 5
    // gives 2; below that the similarity setting decides.
    return mmPrintLevel(mol) >= 4 ? mmPrintLevel(mol) - 3 : similarityVerbosity(mol);
}

// All permutations of 0..c-1 in the order of a counter whose first digit runs fastest: the identity last.
std::vector<std::vector<int>> permutationTable(int c) {
    // The counter is permuted in ascending order and each state is stored back to front, so the
    // last state, fully descending, becomes the identity. For c = 3 the table reads 210, 120, 201,
    // 021, 102, 012.
    std::vector<int> reversed(static_cast<size_t>(c));
    for (int i = 0; i < c; ++i) reversed[static_cast<size_t>(i)] = i;
    std::vector<std::vector<int>> table;
    do {
        table.emplace_back(reversed.rbegin(), reversed.rend());
    } while (std::next_permutation(reversed.begin(), reversed.end()));
    return table;
}

}  // namespace

// Multiplies (1 + count) over the slot atoms and returns half of that plus 2. Three mutually
// equivalent atoms have counts 2, 2, 2, so 27 / 2 + 2 = 15 rows. The early stop keeps the product
// small, and it makes the result depend on the order of the counts: ten or more counts of 1 stop
// at 1024 and give 514.
int mappingRowLimit(const std::vector<int>& equivalentCounts) {
    long product = 1;
    for (int count : equivalentCounts) {
        product *= 1 + count;
        if (product > kRowProductStop) break;
    }
    return product / 2 < 998 ? static_cast<int>(product / 2 + 2) : kRowCap;
}

// Pairs equivalent atoms into groups, gives every paired atom a slot, then runs through all
// combinations of the groups' permutations and stores those that carry bonds between slot atoms
// onto bonds. Heavy atoms are paired first because the hydrogen pass looks at whether a hydrogen's
// host already has partners. The identity is never tried or stored, so callers have to treat it
// separately.
int findAtomMappings(MmMolecule* mol) {
    const double start = getCpuTime();
    const int v = mappingVerbosity(mol);
    const int n = mol->nAtoms;
    const bool frozenInUse = (mol->flags & kMmFrozenAtoms) != 0;
    // An atom beyond the end of atomMobility counts as free, and without the kMmFrozenAtoms flag
    // the mobilities are ignored.
    auto frozen = [&](int a) {
        return frozenInUse && a < static_cast<int>(mol->atomMobility.size()) &&
               mol->atomMobility[static_cast<size_t>(a)] == 0;
    };
    std::vector<std::vector<int>> equivalent(static_cast<size_t>(n));
    std::vector<std::vector<int>> groups;
    auto pairUp = [&](int u, int i, std::vector<int>& group) {
        int32_t pair[2] = {u, i};
        const int r = countDistinctBranches(mol, pair, 2, -1);
        if (r == 2) return;
        if (v >= 1)
            printMsg(" SIM: found dup atoms '%s' '%s' (%d)\n", mmAtomLabel(mol, u), mmAtomLabel(mol, i), r);
        // An atom joins a group only when it is first paired. Mutually equivalent atoms 0, 1, 2
        // give the group [0, 1, 2] while u is 0; the later pair (1, 2) just lengthens the partner
        // lists, from which the counts are taken.
        if (equivalent[static_cast<size_t>(i)].empty()) {
            if (group.empty()) group.push_back(u);
            group.push_back(i);
        }
        equivalent[static_cast<size_t>(u)].push_back(i);
        equivalent[static_cast<size_t>(i)].push_back(u);
    };
    bool any = false;
    for (int u = 0; u < n; ++u) {
        if (elementOf(mol, u) <= 1 || frozen(u)) continue;
        std::vector<int> group;
        for (int i = u + 1; i < n; ++i)
            if (elementOf(mol, i) == elementOf(mol, u) && !frozen(i)) pairUp(u, i, group);
        if (!group.empty()) groups.push_back(group);
        any = any || !equivalent[static_cast<size_t>(u)].empty();
    }
    // Hydrogens are considered only on hosts that have partners, so without an equivalent heavy
    // pair there is nothing left to find.
    if (!any) return 0;
    for (int i = 0; i < n; ++i) {
        if (elementOf(mol, i) != 1 || !equivalent[static_cast<size_t>(i)].empty()) continue;
        const std::vector<int> around = neighboursOf(mol, i);
        if (around.size() != 1) continue;
        const int host = around[0];
        // Hydrogens on carbon start no group, which keeps methyl and methylene hydrogens from
        // multiplying the combinations; those on other heavy atoms, such as hydroxyl oxygens, can
        // follow their host.
        if (equivalent[static_cast<size_t>(host)].empty() || elementOf(mol, host) <= 1 ||
            elementOf(mol, host) == 6)
            continue;
        std::vector<int> group;
        for (int y = i + 1; y < n; ++y)
            if (elementOf(mol, y) == 1) pairUp(i, y, group);
        if (!group.empty()) groups.push_back(group);
    }
    if (v >= 1) {
        for (size_t g = 0; g < groups.size(); ++g) {
            printMsg(" SIM: group %2d :", static_cast<int>(g + 1));
            for (int a : groups[g]) printMsg(" %s", mmAtomLabel(mol, a));
            printMsg("\n");
        }
    }

    // slots maps an atom to its column in a row, or -1 when it has no partner; slotAtoms is the
    // inverse, in ascending atom order.
    std::vector<int> slots(static_cast<size_t>(n), -1), slotAtoms, counts;
    for (int a = 0; a < n; ++a) {
        if (equivalent[static_cast<size_t>(a)].empty()) continue;
        slots[static_cast<size_t>(a)] = static_cast<int>(slotAtoms.size());
        slotAtoms.push_back(a);
        counts.push_back(static_cast<int>(equivalent[static_cast<size_t>(a)].size()));
    }
    const int width = static_cast<int>(slotAtoms.size());
    const int rowLimit = mappingRowLimit(counts);

    // Sizes are checked before any table is built: a group of 8 already exceeds the combination limit.
    long combinations = 1;
    for (const auto& g : groups) {
        if (static_cast<int>(g.size()) > kMaxMappingGroup) {
            printMsg("Warning: more symmetry than expected in duplicate checker.\n");
            return 0;
        }
    }
    for (const auto& g : groups) {
        long factorial = 1;
        for (int k = 2; k <= static_cast<int>(g.size()); ++k) factorial *= k;
        // Clamping at one above the limit is enough for the later comparison and keeps the running
        // product bounded. Groups of 5, 4 and 3 give 120 * 24 = 2880, then 17280, which is clamped
        // and rejected.
        combinations = std::min(combinations * factorial, kMaxMappingCombinations + 1);
    }
    if (v >= 1) {
        printMsg(" SIM: orig. Mapping %2d :", 0);
        for (int a : slotAtoms) printMsg(" %3s", mmAtomLabel(mol, a));
        printMsg("\n");
    }
    if (combinations > kMaxMappingCombinations) {
        printMsg(" .. [too many degenerate mappings for full similarity searching] ..\n");
        return 0;
    }
    std::map<int, std::vector<std::vector<int>>> tables;
    for (const auto& g : groups) {
        const int c = static_cast<int>(g.size());
        if (!tables.count(c)) tables[c] = permutationTable(c);
    }

    std::vector<int> counter(groups.size(), 0), row(static_cast<size_t>(width)), rows;
    long long tried = 0;
    int stored = 0;
    // The counter works like an odometer with one digit per group, and it is advanced before use,
    // so the all-zero state is met only after a full round. Groups of 3 and 2 atoms have 6 * 2 =
    // 12 states, of which 11 are tried.
    while (true) {
        size_t g = 0;
        for (; g < groups.size(); ++g) {
            const int size = static_cast<int>(tables[static_cast<int>(groups[g].size())].size());
            if (++counter[g] < size) break;
            counter[g] = 0;
        }
        if (g == groups.size()) break;  // back to the identity
        // Starting from the identity lets a slot that no group overwrites map to itself.
        for (int s = 0; s < width; ++s) row[static_cast<size_t>(s)] = slotAtoms[static_cast<size_t>(s)];
        for (size_t k = 0; k < groups.size(); ++k) {
            const auto& table = tables[static_cast<int>(groups[k].size())];
            // Indexing from the table's end makes digit 0 the identity. Digit 1 of a group [4, 7,
            // 9] picks 102, so the slot of 4 receives 7, the slot of 7 receives 4, and 9 stays.
            const auto& p = table[table.size() - 1 - static_cast<size_t>(counter[k])];
            for (size_t l = 0; l < groups[k].size(); ++l)
                row[static_cast<size_t>(slots[static_cast<size_t>(groups[k][l])])] =
                    groups[k][static_cast<size_t>(p[l])];
        }
        ++tried;
        bool accepted = true;
        for (int s = 0; s < width && accepted; ++s) {
            // Only neighbours that hold a slot are compared; atoms without one map to themselves
            // and take no part in this test.
            std::vector<int> nx, ny;
            for (int a : neighboursOf(mol, slotAtoms[static_cast<size_t>(s)]))
                if (slots[static_cast<size_t>(a)] >= 0) nx.push_back(a);
            for (int a : neighboursOf(mol, row[static_cast<size_t>(s)]))
                if (slots[static_cast<size_t>(a)] >= 0) ny.push_back(a);
            // Equal neighbour counts are needed as well as the image check below: images are
            // distinct, so with equal counts finding each of them in ny means the two neighbour
            // sets agree completely.
            if (nx.size() != ny.size()) {
                accepted = false;
                break;
            }
            // Each neighbour's image must neighbour the image. (Asking instead that each neighbour be the
            // image of one of the image's neighbours holds only for swaps: it lets through permutations of
            // order 3 or 4 that break bonds and turns away some that keep them.)
            for (int a : nx) {
                const int image = row[static_cast<size_t>(slots[static_cast<size_t>(a)])];
                if (std::find(ny.begin(), ny.end(), image) == ny.end()) accepted = false;
            }
        }
        if (!accepted) continue;
        rows.insert(rows.end(), row.begin(), row.end());
        ++stored;
        if (v >= 1) {
            printMsg(" SIM: found Mapping %2d :", stored);
            for (int a : row) printMsg(" %3s", mmAtomLabel(mol, a));
            printMsg(" !! (%llu) \n", static_cast<unsigned long long>(tried));
        }
        // The check follows the insertion, so the row that reaches the limit is kept and the
        // search ends with exactly rowLimit rows.
        if (stored >= rowLimit) {
            printMsg(" Warning: too much degenercy to fully search\n");
            break;
        }
    }
    // Rows lie end to end, so the image for slot s in row r is at r * width + s. Slots and rows
    // are replaced together because a row can only be read through the slots it was built with.
    if (stored > 0) {
        mol->search.simMapWidth = width;
        mol->search.simMapCount = stored;
        mol->search.simMaps = std::move(rows);
        mol->search.simMapSlots = std::move(slots);
    }
    if (v >= 2)
        printMsg(" SIM: Elapsed time = %12.2f (s) [%d of %lld]\n", getCpuTime() - start,
                 mol->search.simMapCount + 1, tried + 1);
    return stored;
}

// Superposes B on A by three atoms, then merges A's non-hydrogen atoms with those moved atoms of B
// that miss their counterpart. If symmetry operations of the merged set tie every such extra point
// to an atom of A, the conformers count as equivalent. Too few atoms or a failed superposition
// gives 0.
int threeCentreSymTest(const MmMolecule* mol, const double* coordsA, const double* coordsB,
                       const int* mapping) {
    const int n = mol->nAtoms;
    const bool slotted = mapping && !mol->search.simMapSlots.empty();
    auto slotOf = [&](int a) { return slotted ? mol->search.simMapSlots[static_cast<size_t>(a)] : -1; };
    auto imageOf = [&](int a) { return slotOf(a) >= 0 ? mapping[slotOf(a)] : a; };
    std::vector<int> chosen;
    auto take = [&](auto fits) {
        for (int a = 0; a < n && chosen.size() < 3; ++a)
            if (fits(a) && std::find(chosen.begin(), chosen.end(), a) == chosen.end()) chosen.push_back(a);
    };
    // The three passes go from best to worst anchor: heavy atoms the mapping cannot move, then any
    // heavy atom, then hydrogens. Each pass only fills places still free, lowest index first.
    take([&](int a) { return elementOf(mol, a) >= 2 && slotOf(a) < 0; });
    take([&](int a) { return elementOf(mol, a) >= 2; });
    take([&](int a) { return elementOf(mol, a) == 1; });
    if (chosen.size() < 3) return 0;

    CfdCentre centres[3];
    for (int k = 0; k < 3; ++k) {
        const double* p = coordsA + 3 * chosen[static_cast<size_t>(k)];
        centres[k] = CfdCentre{
            elementOf(mol, chosen[static_cast<size_t>(k)]), k, p[0], p[1], p[2], kThreeCentreRadius, 1.0, 1};
    }
    PharmRecord* record = getPharm(3, centres, 0, nullptr);
    if (!record) return 0;
    // The same array now takes B's positions while element, index and radius stay, so it must not
    // be overwritten before getPharm has been given A's positions.
    for (int k = 0; k < 3; ++k) {
        const double* p = coordsB + 3 * imageOf(chosen[static_cast<size_t>(k)]);
        centres[k].x = p[0];
        centres[k].y = p[1];
        centres[k].z = p[2];
    }
    int matches = 0, matched = 0;
    double match[16];
    if (getCfdMatches(record, 3, centres, 4, 0, 0, &matches, nullptr) != 0 || matches < 1 ||
        getAlignRotx3(record, 0, nullptr, nullptr, &matched, match, nullptr, nullptr, nullptr) != 0 ||
        matched < 3) {
        releasePharm(record);
        return 0;
    }
    // The record can go here because the transform is read from the local match buffer.
    releasePharm(record);
    const AlignTransform t = pointTransformOf(match);
    const int v = similarityVerbosity(mol);
    if (v >= 4) printMsg("SIM_SYM:  Passed 3center similarity test\n");

    std::vector<double> points;
    std::vector<int> labels, flags;
    for (int m = 0; m < n; ++m) {
        if (elementOf(mol, m) == 1) continue;
        const double* a = coordsA + 3 * m;
        points.insert(points.end(), a, a + 3);
        // An extra point gets the same label as its counterpart in A, while different atoms get
        // different labels. The flag tells them apart: 0 for A, 1 for a point added from B.
        labels.push_back(m + 2);
        flags.push_back(0);
        double moved[3];
        applyRotx(t.data(), coordsB + 3 * imageOf(m), moved);
        // The limit is 0.004 Å on each axis separately: an offset of 0.003 on all three adds no
        // point, 0.005 on one axis does.
        if (std::fabs(moved[0] - a[0]) > kSymTestTolerance / 2 ||
            std::fabs(moved[1] - a[1]) > kSymTestTolerance / 2 ||
            std::fabs(moved[2] - a[2]) > kSymTestTolerance / 2) {
            if (v >= 4)
                printMsg(
                    "SIM_SYM: trying to duplicate atom %s (%d@%d) <% .4f % .4f> <% .4f % .4f> <% .4f % "
                    ".4f>\n",
                    mmAtomLabel(const_cast<MmMolecule*>(mol), m), m, static_cast<int>(labels.size()), a[0],
                    moved[0], a[1], moved[1], a[2], moved[2]);
            points.insert(points.end(), moved, moved + 3);
            labels.push_back(m + 2);
            flags.push_back(1);
        }
    }
    const int count = static_cast<int>(labels.size());
    double centre[3];
    zq::geometry::calcCentroid(count, points.data(), centre);
    zq::geometry::PointGroupLabel group;
    int order = 0, nOps = 0;
    double orient[9];
    std::vector<double> out(points.size());
    zq::geometry::EquivalenceMap images;
    zq::geometry::SymmetryOpList ops;
    zq::geometry::findPointGroupQuiet(count, labels.data(), points.data(), group, order, out.data(), orient,
                                      nOps, images, ops, kSymTestTolerance, true, 1);
    if (nOps > 1) {
        // Operation 0 is skipped, and images count from 1, hence the subtraction; a point with no
        // image or mapped onto itself says nothing about the pairing.
        for (int op = 1; op < nOps; ++op) {
            for (int h = 0; h < count; ++h) {
                const int i = images.image(h, op) - 1;
                if (i < 0 || i == h) continue;
                // Either direction of the pairing clears the extra point by turning its 1 into 10.
                // The value stays nonzero so that later operations still see it as a point from B,
                // and one operation is enough for each point.
                if (flags[static_cast<size_t>(h)] != 0 && flags[static_cast<size_t>(i)] == 0)
                    flags[static_cast<size_t>(h)] = 10;
                else if (flags[static_cast<size_t>(h)] == 0 && flags[static_cast<size_t>(i)] != 0)
                    flags[static_cast<size_t>(i)] = 10;
            }
        }
    } else if (group.text[1] == '1') {
        // With no further operation and a group label whose second character is 1, the answer is 0
        // whatever the flags hold.
        return 0;
    }
    return std::none_of(flags.begin(), flags.end(), [](int f) { return f == 1; }) ? 1 : 0;
}

}  // namespace zq::conformers
