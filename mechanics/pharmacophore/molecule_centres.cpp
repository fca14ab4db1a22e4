// A molecule's own alignment centres: made from its atoms, rings and groups, placed and listed.
#include "mechanics/pharmacophore/molecule_centres.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mechanics/molecule/centre_tables.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/rings.h"
#include "mechanics/molecule/cfd_types.h"
#include "runtime/messages.h"

using zq::molecule::appendCfdCentre;
using zq::molecule::cfdTypeName;
using zq::molecule::createCfdTable;
using zq::molecule::kCfdTypeNameSize;
using zq::molecule::mmAtomLabel;

namespace {

// Work statuses of the atoms.
constexpr int kUnassigned = -10;
constexpr int kIgnoredAtom = 0;
constexpr int kUsed = -1;
constexpr int kInRing = -2;
constexpr int kTerminal = 1;
constexpr int kInTerminalGroup = -3;
constexpr int kEnclosed = -5;
constexpr int kInInternalGroup = -6;

constexpr double kRingRadiusSmall = 2.0;    // Å, rings of three or four atoms
constexpr double kRingRadiusLarge = 2.5;    // Å
constexpr double kTerminalRadius = 2.2;     // Å
constexpr double kPairRadius = 2.5;         // Å, an internal group of two atoms
constexpr double kGroupRadius = 3.0;        // Å, of three or more
constexpr double kDirectionRadius = 2.0;    // Å
constexpr double kDirectionDistance = 2.0;  // Å from the nitrogen

struct Builder {
    MmMolecule* mol;
    CfdCentreTable* table;
    int vocabulary;
    std::vector<int> status;
    std::vector<std::vector<int>> neighbours;

    int element(int a) const { return mol->atomicNumber[static_cast<size_t>(a)]; }
    bool features() const { return vocabulary != 0; }

    // atoms 0-based; a new group, or the last one.
    void add(int type, const std::vector<int>& atoms, double radius, int mode = kCfdCentroid,
             double distance = 0.0, bool sameGroup = false) {
        std::vector<int> oneBased;
        for (int a : atoms) oneBased.push_back(a + 1);
        appendCfdCentre(table, type, nullptr, radius, 0.0, 0, sameGroup ? zq::molecule::kCfdGroupLast : -1,
                        mode, static_cast<int>(oneBased.size()), oneBased.data(), distance);
    }

    int bondOrderSum(int a) const {
        int sum = 0;
        for (int b : mol->atomBondLists[static_cast<size_t>(a)]) {
            const int order = mol->bonds[static_cast<size_t>(b)].order;
            sum += order >= 1 && order <= 3 ? order : order == 5 ? 2 : 4;
        }
        return sum;
    }

    int count(int a, bool (*fits)(int)) const {
        int n = 0;
        for (int b : neighbours[static_cast<size_t>(a)]) n += fits(status[static_cast<size_t>(b)]) ? 1 : 0;
        return n;
    }

    void atomCentres();
    void ringCentres();
    void groupCentres();
    void internalGroups();
};

bool nonzero(int s) {
    return s != 0;
}
bool isTerminal(int s) {
    return s == kTerminal;
}
bool isUnassigned(int s) {
    return s == kUnassigned;
}
bool isOpen(int s) {  // still free for an internal group
    return s == kUnassigned || s > 0;
}
bool isPositive(int s) {
    return s > 0;
}
bool isSettled(int s) {  // ignored, on a centre of its own, or in a ring
    return s == kIgnoredAtom || s == kUsed || s == kInRing;
}

void Builder::atomCentres() {
    for (int a = 0; a < mol->nAtoms; ++a) {
        const int z = element(a);
        int hydrogens = 0, heavy = 0;
        for (int b : neighbours[static_cast<size_t>(a)]) (element(b) == 1 ? hydrogens : heavy)++;
        if (z == 6) continue;
        if (z == 1 || z == 9 || z == 17 || z == 35 || z == 53) {
            if (z == 1 && hydrogens + heavy <= 1) status[static_cast<size_t>(a)] = kIgnoredAtom;
            continue;
        }
        status[static_cast<size_t>(a)] = kUsed;
        if (!features() || (z != 7 && z != 8 && z != 16)) {
            add(z, {a}, 0.0);
            continue;
        }
        int32_t type = (z == 7 || z == 8) && hydrogens > 0 ? kCfdHbCenter : kCfdHbaCenter;
        bool positive = false;
        if (z == 7) {
            const int sum = bondOrderSum(a);
            positive = sum == 3 || (sum > 3 && heavy == 2);
        }
        if (positive) type |= kCfdPos;
        add(type, {a}, 0.0);
        if (positive && vocabulary == 2) {
            std::vector<int> atoms = {a};
            for (int b : neighbours[static_cast<size_t>(a)])
                if (element(b) != 1) atoms.push_back(b);
            add(kCfdDirectionPoint, atoms, kDirectionRadius, kCfdDirection, kDirectionDistance, true);
        }
    }
}

void Builder::ringCentres() {
    const size_t n = static_cast<size_t>(mol->nAtoms);
    std::vector<int> rings(n * zq::molecule::kSmallRingSlots, -1);
    const int failed = getMmSmallRings(mol, rings.data());
    if (failed != 0) printMsg("Problem finding rings, likely internal error [%d]\n", failed);
    for (size_t a = 0; a < n; ++a) {
        const int* ring = rings.data() + a * zq::molecule::kSmallRingSlots;
        if (isSettled(status[a]) || ring[0] < 0) continue;
        std::vector<int> atoms;
        for (int k = 0; k < zq::molecule::kSmallRingSlots && ring[k] >= 0; ++k) {
            const size_t r = static_cast<size_t>(ring[k]);
            if (r >= n || isSettled(status[r])) continue;
            status[r] = kInRing;
            atoms.push_back(ring[k]);
        }
        if (atoms.size() >= 3)
            add(features() ? kCfdHphobeRing : kCfdRingGroup, atoms,
                atoms.size() <= 4 ? kRingRadiusSmall : kRingRadiusLarge);
    }
}

void Builder::groupCentres() {
    const int n = mol->nAtoms;
    for (int a = 0; a < n; ++a)
        if (!isSettled(status[static_cast<size_t>(a)]) && count(a, nonzero) == 1)
            status[static_cast<size_t>(a)] = kTerminal;
    for (int a = 0; a < n; ++a) {
        const int s = status[static_cast<size_t>(a)];
        if (isSettled(s) || s == kTerminal || count(a, isTerminal) == 0) continue;
        std::vector<int> atoms = {a};
        for (int b : neighbours[static_cast<size_t>(a)])
            if (status[static_cast<size_t>(b)] == kTerminal) atoms.push_back(b);
        for (int m : atoms) status[static_cast<size_t>(m)] = kInTerminalGroup;
        add(features() ? kCfdHphobe : kCfdTerminalGroup, atoms, kTerminalRadius);
    }
    for (int a = 0; a < n; ++a) {
        const int s = status[static_cast<size_t>(a)];
        if (s == kTerminal) {
            add(features() ? kCfdHphobe : element(a), {a}, 0.0);
        } else if (!isSettled(s) && s != kInTerminalGroup && count(a, nonzero) > 0 &&
                   count(a, isUnassigned) == 0) {
            status[static_cast<size_t>(a)] = kEnclosed;
        }
    }
}

void Builder::internalGroups() {
    const int n = mol->nAtoms;
    for (int pass = 0; pass <= n; ++pass) {  // every pass settles at least one atom
        int top = 0;
        for (int a = 0; a < n; ++a)
            if (isOpen(status[static_cast<size_t>(a)])) {
                status[static_cast<size_t>(a)] = 1 + count(a, isOpen);
                top = std::max(top, status[static_cast<size_t>(a)]);
            }
        if (top < 2) return;
        int top2 = top;
        for (int a = 0; a < n; ++a) {
            if (status[static_cast<size_t>(a)] != top) continue;
            int above = 0;
            for (int b : neighbours[static_cast<size_t>(a)])
                above += status[static_cast<size_t>(b)] >= top ? 1 : 0;
            if (above > 0) status[static_cast<size_t>(a)] = 10 * top + above;
            top2 = std::max(top2, status[static_cast<size_t>(a)]);
        }
        for (int a = 0; a < n; ++a) {
            if (status[static_cast<size_t>(a)] != top2 || 1 + count(a, isPositive) != top) continue;
            std::vector<int> atoms = {a};
            for (int b : neighbours[static_cast<size_t>(a)])
                if (status[static_cast<size_t>(b)] > 0) atoms.push_back(b);
            for (int m : atoms) status[static_cast<size_t>(m)] = kInInternalGroup;
            if (features()) {
                add(kCfdHphobe, atoms,
                    atoms.size() == 1   ? 0.0
                    : atoms.size() == 2 ? kPairRadius
                                        : kGroupRadius);
            } else if (atoms.size() == 1) {
                add(element(a), atoms, 0.0);
            } else {
                add(kCfdInternalGroup, atoms, atoms.size() == 2 ? kPairRadius : kGroupRadius);
            }
        }
    }
}

}  // namespace

int makeAlignCenters(MmMolecule* mol, std::unique_ptr<CfdCentreTable>* out, int print, int vocabulary) try {
    std::unique_ptr<CfdCentreTable> table = createCfdTable();
    if (mol && mol->nAtoms > 0) {
        Builder b{mol,
                  table.get(),
                  vocabulary,
                  std::vector<int>(static_cast<size_t>(mol->nAtoms), kUnassigned),
                  {}};
        b.neighbours.resize(static_cast<size_t>(mol->nAtoms));
        for (int a = 0; a < mol->nAtoms && a < static_cast<int>(mol->atomBondLists.size()); ++a)
            for (int k : mol->atomBondLists[static_cast<size_t>(a)]) {
                const MmBond& bond = mol->bonds[static_cast<size_t>(k)];
                b.neighbours[static_cast<size_t>(a)].push_back(bond.atomA == a ? bond.atomB : bond.atomA);
            }
        b.atomCentres();
        b.ringCentres();
        b.groupCentres();
        b.internalGroups();
        if (print) printAlignCenters(mol, table.get());
    }
    if (out) *out = std::move(table);
    return 0;
} catch (...) {
    // Without memory no table is handed out; callers find none and say so.
    return 1;
}

int placeCfdCentres(MmMolecule* mol, CfdCentreTable* table, const double* coords) {
    if (!mol || !table) return 0;
    if (!coords) coords = mol->coords.data();
    int unknown = 0;
    const int count = std::min({table->nCentres, static_cast<int>(table->centres.size()),
                                static_cast<int>(table->centreAtoms.size())});
    for (int c = 0; c < count; ++c) {
        const CfdAtomList& list = table->centreAtoms[static_cast<size_t>(c)];
        CfdCentre& centre = table->centres[static_cast<size_t>(c)];
        const int n = std::min(list.atomCount, kMmMaxCentreAtoms);
        if (n <= 0 || list.atoms[0] < 0 || list.listWord == -1) continue;
        auto atom = [&](int k) { return coords + 3 * static_cast<size_t>(list.atoms[k]); };
        auto centroid = [&](int from, double* out) {
            out[0] = out[1] = out[2] = 0.0;
            for (int k = from; k < n; ++k)
                for (int d = 0; d < 3; ++d) out[d] += atom(k)[d] / (n - from);
        };
        double p[3];
        if (list.listWord == kCfdCentroid) {
            centroid(0, p);
        } else if (list.listWord == kCfdDirection) {
            if (n < 2) {
                printMsg("DEBUG: not enough centers\n");
                continue;
            }
            double rest[3], u[3];
            centroid(1, rest);
            for (int d = 0; d < 3; ++d) u[d] = atom(0)[d] - rest[d];
            const double length = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            for (int d = 0; d < 3; ++d)
                p[d] = atom(0)[d] + (length > 0.0 ? list.listValue * u[d] / length : 0.0);
        } else {
            printMsg("DEBUG: unknown mode (%d) in generate Cfd xyz\n", list.listWord);
            ++unknown;
            continue;
        }
        centre.x = p[0];
        centre.y = p[1];
        centre.z = p[2];
    }
    return unknown;
}

void printAlignCenters(MmMolecule* mol, const CfdCentreTable* table) {
    if (!mol || !table) return;
    char name[kCfdTypeNameSize];
    printMsg("\n Alignment Centers used:\n\n");
    const int count = std::min({table->nCentres, static_cast<int>(table->centres.size()),
                                static_cast<int>(table->centreAtoms.size())});
    for (int c = 0; c < count; ++c) {
        const CfdCentre& centre = table->centres[static_cast<size_t>(c)];
        const CfdAtomList& list = table->centreAtoms[static_cast<size_t>(c)];
        printMsg(" %d :  %-16s  %3d ", c + 1, cfdTypeName(centre.type, name), centre.group + 1);
        if (centre.radius >= 0.0) printMsg(" %6.3f %6.3f %2d", centre.radius, centre.weight, centre.priority);
        const int n = std::min(list.atomCount, kMmMaxCentreAtoms);
        if (n > 0 && list.atoms[0] >= 0) {
            printMsg(" {");
            for (int k = 0; k < n; ++k)
                printMsg("%5s ", list.atoms[k] < mol->nAtoms ? mmAtomLabel(mol, list.atoms[k]) : "?");
            printMsg(" }");
            printMsg(" %d", list.listWord);
            if (list.listValue != 0.0) printMsg(" %.2f", list.listValue);
        }
        printMsg("\n");
    }
    printMsg("\n");
}
