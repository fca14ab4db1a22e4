// Symmetry-adapted coordinates: atom roles, the reduced-coordinate list, site kinds and degrees of freedom.
#include "mechanics/driver/sym_coords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::mmPrintLevel;

namespace zq::driver {
namespace {

// Sorts the atoms into roles and writes a reduced list in which the varied atoms come first and
// the remaining ones follow. setupSymmCoords() drives it: it picks the symmetry, sizes the arrays,
// settles the unique atoms, assigns roles, lists varied and then derived entries, and finally
// links terminal atoms to their neighbours' entries. Two arrays tie the steps together:
// atomCoordClass holds role, link and entry number per atom, coordClass holds kind, atom and link
// per entry. The order matters, since entry numbers exist only after listing. The degrees of
// freedom are summed while the varied entries are written.
constexpr int kEquivWidth = 48;  // equivalence-map entries per atom
constexpr int kRigidBodyUnsupported = 6;
using zq::molecule::BondConnectionTable;
using zq::molecule::getIcNeighbours;
using zq::molecule::kIcBadArgument;
using zq::molecule::kIcMaxListed;
using zq::units::kPi;

// Flags that a point-group label selects; M is a multiplicity compared with the site order.
struct LabelRow {
    // siteKind() can return kSitePoint only when a is set and kSitePlane only when p is set. With
    // b set, s is also tested against the axis order, or against 3 when p is set too.
    bool a, b, l, p, i;
    int m;
    bool h;
    // Rigid-body motions that keep the symmetry, taken off the degrees of freedom at the end: 6
    // without symmetry, 1 for C2V, where only a shift along the axis remains.
    int rigidBodyCount;
};

constexpr LabelRow kNoSymmetryRow = {false, false, false, false, false, 0, false, 6};

// The tests are exact and case-sensitive: the search's raw "DIH" takes the row of its third character.
bool labelRow(const char* g, LabelRow* row) {
    // Each further character is read only if the one before it is not the terminator, so a
    // one-letter label is not read past its end.
    const char c0 = g[0], c1 = c0 ? g[1] : '\0', c2 = c1 ? g[2] : '\0';
    switch (c0) {
        case 'C':
            // The second character is settled before the third, so CI and CS do not fall into the
            // general rows. The digit itself is not tested: C2V and C3V share a row and differ
            // later through the operation count and the axis order.
            if (c1 == 'I') {
                *row = c2 == 'V' ? LabelRow{false, true, true, true, false, 1, true, 0}
                                 : LabelRow{false, false, false, false, true, 0, false, 3};
            } else if (c1 == 'S') {
                *row = {false, false, false, true, false, 0, false, 3};
            } else if (c2 == 'V') {
                *row = {false, true, false, true, false, 0, false, 1};
            } else if (c2 == 'H') {
                *row = {false, true, false, true, false, 0, true, 0};
            } else {
                *row = {false, true, false, false, false, 0, false, 2};
            }
            return true;
        case 'D':
            if (c1 == 'i') {
                *row = {true, true, true, false, true, 1, false, 0};
            } else if (c2 == 'D') {
                *row = {true, true, false, true, false, 1, false, 0};
            } else if (c2 == 'H') {
                *row = {true, true, false, true, false, 1, true, 0};
            } else {
                *row = {true, true, false, false, false, 1, false, 0};
            }
            return true;
        case 'S':
            *row = {true, true, false, true, false, 0, false, 0};
            return true;
        case 'T':
            if (c1 == 'H') {
                *row = {true, true, false, true, true, 3, false, 0};
            } else if (c1 == 'D') {
                *row = {true, true, false, true, false, 4, false, 0};
            } else {
                *row = {true, true, false, true, false, 1, false, 0};
            }
            return true;
        case 'O':
            *row = c1 == 'H' ? LabelRow{true, true, false, true, true, 1, false, 0}
                             : LabelRow{true, true, false, false, false, 1, false, 0};
            return true;
        case 'I':
            *row = {true, true, false, true, false, 1, false, 0};
            return true;
        case 'K':
            *row = {true, false, false, false, true, 0, false, 3};
            return true;
        default:
            *row = kNoSymmetryRow;
            return false;
    }
}

// Site kind of a unique atom with site order s; 0 for a general position.
int siteKind(int s, int opCount, int order, const LabelRow& f) {
    auto plane = [&]() { return s == 2 ? kSitePlane : (s > 2 ? kSiteAxis : 0); };
    auto multiplicity = [&]() {
        if (f.m <= s) return static_cast<int>(kSiteAxis);
        if (f.p) return s > 2 ? static_cast<int>(kSiteAxis) : (s == 2 ? static_cast<int>(kSitePlane) : 0);
        return 0;
    };
    auto order1 = [&]() { return s == 2 ? static_cast<int>(kSiteAxis) : (f.m > 1 ? multiplicity() : 0); };
    auto order2 = [&]() {
        if (f.m > 1) return multiplicity();
        return s > 2 ? static_cast<int>(kSiteAxis) : (s == 2 ? static_cast<int>(kSitePlane) : 0);
    };
    auto axis = [&]() {
        // Without p there are no planes. For a D3 label with order 3, s = 3 is the main axis
        // through the first test, and s = 2 a two-fold axis through order1(); both give kSiteAxis.
        if (f.b && !f.p) return s == order ? static_cast<int>(kSiteAxis) : (f.m ? order1() : 0);
        // With C2V, four operations and m = 0, an atom fixed by all four has s = 4 and lies on the
        // axis. One fixed by the identity and one mirror has s = 2, reaches plane() and gives
        // kSitePlane.
        if (f.b && f.p) return s >= 3 ? static_cast<int>(kSiteAxis) : (f.m ? order2() : plane());
        if (!f.m) return f.p ? plane() : 0;
        return f.p ? order2() : order1();
    };
    // s equal to opCount means that every operation leaves the atom in place. That pins it to a
    // point only for rows with a set; under C2V such an atom can still slide along the axis, so
    // axis() decides.
    auto centre = [&]() { return f.a && s == opCount ? static_cast<int>(kSitePoint) : axis(); };
    if (f.i) {
        if (s == opCount) return f.a ? static_cast<int>(kSitePoint) : axis();
        --s;
    }
    return centre();
}

int verbosityOf(const MmForceField& ff) {
    const int level = ff.molecule ? mmPrintLevel(ff.molecule) : mmPrintLevel(&ff);
    // A print level of 4 gives 1, 5 gives 2, and from 2 on the operation matrices are printed too.
    // Below 4 the bytes of the flag word decide: 0x02000001 has a low byte of 1 and a top byte of
    // 2, which gives 3.
    if (level >= 4) return level - 3;
    const uint32_t w = ff.molecule ? ff.molecule->debugPrintFlags : ff.debugLevels;
    if (w == 0) return 0;
    if ((w & 0xff) == 1) return static_cast<int>(w >> 24) + 1;
    if (((w >> 8) & 0xff) == 1) return 1;
    if (((w >> 16) & 0xff) == 1) return 1;
    return 0;
}

// Bonded neighbours (0-based) of an atom from the connection table.
std::vector<int> neighboursOf(const BondConnectionTable* table, int atom) {
    std::vector<int> out;
    // A null table or a rejected atom yields an empty list, so callers see an atom without
    // neighbours instead of an error.
    if (!table) return out;
    int one = atom + 1, count = 0;
    int list[kIcMaxListed + 1] = {};
    if (getIcNeighbours(table, &one, &count, list) == kIcBadArgument) return out;
    for (int k = 0; k < count && k < kIcMaxListed; ++k)
        if (list[k] > 0) out.push_back(list[k] - 1);
    return out;
}

// Image (0-based, -1 none) of atom a under operation k.
int imageOf(const MmMolecule& mol, int a, int k) {
    // The map has one row of 48 entries per atom with 1-based images. Atom 2 under operation 5 is
    // slot 2*48 + 5 = 101; a stored 8 is returned as 7 and a stored 0 as -1.
    const size_t at = static_cast<size_t>(a) * kEquivWidth + static_cast<size_t>(k);
    if (a < 0 || k < 0 || k >= kEquivWidth || at >= mol.equivalenceMap.size()) return -1;
    return mol.equivalenceMap[at] - 1;
}

// Unique atoms: hydrogens to the end, then each position takes the representative best joined to the
// atoms before it.
void orderUniqueAtoms(MmMolecule& mol, const MmForceField& ff, int opCount) {
    const int count = std::min<int>(mol.uniqueAtomCount, static_cast<int>(mol.uniqueAtoms.size()));
    if (count <= 0) return;
    int32_t* u = mol.uniqueAtoms.data();
    auto isH = [&](int atom1) {
        const int a = atom1 - 1;
        return a >= 0 && a < ff.nAtoms && ff.element && ff.element[a] == 1;
    };
    int collected = isH(u[count - 1]) ? 1 : 0;
    // Walking backwards keeps unvisited slots in place while the tail shifts left. C, H, O, H
    // becomes C, O, H, H with collected = 2. Slot 0 is not visited, so a hydrogen there stays when
    // the list has more than one atom.
    for (int p = count - 2; p >= 1; --p) {
        if (!isH(u[p])) continue;
        const int32_t h = u[p];
        std::memmove(u + p, u + p + 1, sizeof(int32_t) * static_cast<size_t>(count - 1 - p));
        u[count - 1] = h;
        ++collected;
    }
    const int k = count - collected;
    const BondConnectionTable* table = ff.icTable ? ff.icTable : mol.ic.get();
    // Counts how many neighbours of atom0 already stand in slots 0 to p-1. The break counts each
    // neighbour once even if the list held it twice.
    auto before = [&](int atom0, int p) {
        int c = 0;
        for (int nb : neighboursOf(table, atom0))
            for (int q = 0; q < p; ++q)
                if (u[q] == nb + 1) {
                    ++c;
                    break;
                }
        return c;
    };
    // At p = 0 nothing is placed yet and all counts are 0, so the swaps run through every slot
    // below k: A, B, C becomes C, A, B. Later slots stop at the first candidate joined to an
    // earlier atom.
    for (int p = 0; p < count; ++p) {
        int q = p + 1;
        for (;;) {
            const int a = u[p] - 1;
            int best = before(a, p), candidate = a;
            for (int op = 0; op < opCount; ++op) {
                const int b = imageOf(mol, a, op);
                if (b < 0 || b == a) continue;
                const int c = before(b, p);
                // The strict comparison keeps the present representative on a tie; an image
                // replaces it only when it has more neighbours among the placed atoms.
                if (c > best) {
                    best = c;
                    candidate = b;
                }
            }
            // q grows with each swap and stops at k, so the loop ends and the gathered hydrogens
            // are not pulled forward. If no candidate is joined, the last one tried stays.
            if (best == 0 && q < k) {
                std::swap(u[p], u[q]);
                ++q;
                continue;
            }
            u[p] = candidate + 1;
            break;
        }
    }
}

// Short name of a symmetry operation (column-major 3×3), for the printout only.
std::string opLabel(const double* m) {
    auto at = [&](int r, int c) { return m[3 * c + r]; };
    auto near = [](double x, double y) { return std::fabs(x - y) < 1e-5; };
    const double det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                       at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                       at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
    bool diagonal = true;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (r != c && !near(at(r, c), 0.0)) diagonal = false;
    const double d[3] = {at(0, 0), at(1, 1), at(2, 2)};
    if (diagonal) {
        // For a diagonal matrix the signs decide: diag(1, 1, -1) is the mirror "Mz" and diag(-1,
        // -1, 1) the two-fold rotation "Cz2".
        const int neg = (d[0] < 0) + (d[1] < 0) + (d[2] < 0);
        if (neg == 0) return "1";
        if (neg == 3) return "i";
        const char* axes = "xyz";
        for (int x = 0; x < 3; ++x) {
            if (neg == 1 && d[x] < 0) return std::string("M") + axes[x];
            if (neg == 2 && d[x] > 0) return std::string("C") + axes[x] + "2";
        }
    }
    const double trace = d[0] + d[1] + d[2];
    // A mirror in any orientation has trace 1 and a two-fold rotation trace -1, so these two are
    // recognised without finding the axis.
    if (det < 0 && near(trace, 1.0)) return "Md";
    if (det > 0 && near(trace, -1.0)) return "C2d";
    // Rotation (or rotation-reflection) about a coordinate axis.
    for (int x = 0; x < 3; ++x) {
        const int y = (x + 1) % 3, z = (x + 2) % 3;
        if (!near(at(x, y), 0.0) || !near(at(x, z), 0.0) || !near(at(y, x), 0.0) || !near(at(z, x), 0.0))
            continue;
        if (!near(std::fabs(at(x, x)), 1.0)) continue;
        const double s = det < 0 ? -1.0 : 1.0;  // proper part of an improper operation
        const double angle = std::atan2(s * at(z, y), s * at(y, y));
        const double turn = std::fabs(angle) / (2.0 * kPi);
        // Trying n upwards finds the fraction in lowest terms: a turn of 0.4 matches 2/5 before
        // 4/10, so 144 degrees about z is "Rz52". A negative angle gets a prime, so -120 degrees
        // is "Rz3'".
        for (int n = 3; n <= 10; ++n)
            for (int k = 1; k < n; ++k)
                if (std::fabs(turn - static_cast<double>(k) / n) < 1e-5) {
                    std::string out = std::string(det < 0 ? "S" : "R") + "xyz"[x] + std::to_string(n);
                    if (k > 1) out += std::to_string(k);
                    if (angle < 0) out += "'";
                    return out;
                }
    }
    return "?";
}

std::string cut3(const std::string& s) {
    return s.substr(0, 3);
}

void printTable(const MmForceField& ff, const MmMolecule& mol, int verbosity, int entries, int varied,
                int opCount, bool placedDummies) {
    const double* ops = mol.symmetryOps.data();
    const bool haveOps = mol.symmetryOps.size() >= 9 * static_cast<size_t>(opCount);
    std::vector<std::string> names(static_cast<size_t>(opCount), "?");
    for (int k = 0; k < opCount && haveOps; ++k) names[k] = opLabel(ops + 9 * k);
    if (verbosity > 1 && haveOps) {
        for (int k = 0; k < opCount; ++k) {
            const double* m = ops + 9 * k;
            printMsg(" %3d ) %8.5f %8.5f %8.5f %s\n", k + 1, m[0], m[1], m[2], names[k].c_str());
            printMsg("       %8.5f %8.5f %8.5f\n", m[3], m[4], m[5]);
            printMsg("       %8.5f %8.5f %8.5f\n", m[6], m[7], m[8]);
        }
    }
    std::string header = "      (    crdMap   )";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%21s", " ");
    header += buf;
    for (int k = 0; k < opCount; ++k) {
        std::snprintf(buf, sizeof buf, " %3s", cut3(names[k]).c_str());
        header += buf;
    }
    printMsg("%s\n", header.c_str());
    // Rows end at the smallest of these limits. Once dummies have been placed, the varied entries
    // are a limit as well, so derived entries are then left out of the table.
    const int last = std::min({entries, ff.nAtoms, mol.uniqueAtomCount > 0 ? mol.uniqueAtomCount : entries,
                               placedDummies ? varied : entries});
    for (int e = 0; e < last; ++e) {
        const int kind = ff.coordClass[3 * e], atom = ff.coordClass[3 * e + 1],
                  link = ff.coordClass[3 * e + 2];
        const std::string label = atomLabelOf(ff, atom);
        std::string line;
        if (!label.empty()) {
            std::snprintf(buf, sizeof buf, " %3d: (%3d %5s %3d) ", e + 1, kind, label.c_str(), link + 1);
        } else {
            std::snprintf(buf, sizeof buf, " %3d: (%3d %5d %3d) ", e + 1, kind, atom + 1, link + 1);
        }
        line = buf;
        if (kind == kEntryUnique && e < varied) {
            const int u = link;
            // The byte packs what listVariedEntries() stored: bits 0 to 2 mark a zero x, y or z,
            // and the upper four bits hold the site kind.
            const uint8_t f = static_cast<size_t>(u) < ff.frozenAxes.size() ? ff.frozenAxes[u] : 0;
            line += (f & 1) ? " x=0" : "    ";
            line += (f & 2) ? " y=0" : "    ";
            line += (f & 4) ? " z=0" : "    ";
            const int v = f >> 4;
            line += v == kSitePoint ? " O " : v == kSiteAxis ? " C " : v == kSitePlane ? " s " : "   ";
            if (opCount > 1) {
                line += " --> ";
                for (int k = 0; k < opCount; ++k) {
                    const size_t slot = static_cast<size_t>(u) * opCount + k;
                    const int b = slot < ff.symImage.size() ? ff.symImage[slot] : -1;
                    std::snprintf(buf, sizeof buf, " %3s", b >= 0 ? cut3(atomLabelOf(ff, b)).c_str() : ".");
                    line += buf;
                }
            }
            const double mult =
                static_cast<size_t>(u) < ff.symMultiplicity.size() ? ff.symMultiplicity[u] : 1.0;
            std::snprintf(buf, sizeof buf, " <%5.2f> \n", mult);
            line += buf;
        } else {
            line += "\n";
        }
        printMsg("%s", line.c_str());
    }
}

// Symmetry in force, the label row and the operation count.
bool chooseSymmetry(MmForceField& ff, const MmMolecule* mol, uint32_t runFlags, LabelRow* row, int* opCount) {
    // The character after "C1" must be a blank or the terminator, otherwise labels that merely
    // begin with C1 would be taken as no symmetry.
    const bool isC1 = mol && std::strncmp(mol->pointGroup, "C1", 2) == 0 &&
                      (mol->pointGroup[2] == ' ' || mol->pointGroup[2] == '\0');
    const bool useSymmetry = mol && !(runFlags & kMmNoSymmetry) && !isC1 && mol->symmetryCount != 1;
    if (isC1 || (mol && mol->symmetryCount == 1)) ff.nSymOps = 1;
    if (useSymmetry) {
        *opCount = std::clamp(mol->symmetryCount, 1, kEquivWidth);
        ff.nSymUnique = mol->uniqueAtomCount;
        ff.nSymOps = *opCount;
        ff.symWork = 1;
        // An unknown label does not switch symmetry off: images still follow their unique atoms,
        // but with all row flags false siteKind() returns 0, so each unique atom counts three
        // degrees of freedom.
        if (!labelRow(mol->pointGroup, row)) {
            // The buffer is one byte longer than the copied field and zero-filled, so %s finds a
            // terminator even when the label fills the field.
            char label[kMmPointGroupSize + 1] = {};
            std::memcpy(label, mol->pointGroup, kMmPointGroupSize);
            printMsg("Unsupported Space Group '%s'\n", label);
            *row = kNoSymmetryRow;
            row->rigidBodyCount = kRigidBodyUnsupported;
        }
    } else {
        ff.symWork = 0;
    }
    return useSymmetry;
}

// Symmetry arrays, released and made again on every set-up.
int allocateSymmetryArrays(MmForceField& ff, const MmMolecule* mol, int opCount, bool useSymmetry) {
    const int n = ff.nAtoms;
    try {
        ff.symImage.clear();
        ff.frozenAxes.clear();
        ff.symMultiplicity.clear();
        ff.symRotation.clear();
        // One row of opCount images per unique atom, sized by the full atom count because there
        // cannot be more unique atoms than that. The -1 marks an operation that gives no new
        // image.
        ff.symImage.assign(static_cast<size_t>(opCount) * std::max(n, 1), -1);
        ff.frozenAxes.assign(static_cast<size_t>(std::max(n, 1)), 0);
        ff.symMultiplicity.assign(static_cast<size_t>(std::max(n, 1)), 0.0);
        const int firstUnique = useSymmetry ? std::min(std::max(mol->uniqueAtomCount, 1), std::max(n, 1)) : 1;
        std::fill(ff.symMultiplicity.begin(), ff.symMultiplicity.begin() + firstUnique, 1.0);
        // The operations as the point-group code keeps them; the reduced-coordinate expansion reads the same
        // nine reals.
        if (useSymmetry && mol->symmetryOps.size() >= 9 * static_cast<size_t>(opCount))
            ff.symRotation.assign(mol->symmetryOps.begin(), mol->symmetryOps.begin() + 9 * opCount);
    } catch (const std::bad_alloc&) {
        printMsg("Error allocating memory for symetry in 'internal' coords\n");
        return kSymCoordsNoMemory;
    }
    return kSymCoordsOk;
}

// The molecule's unique atoms and the other images of each.
void markUniqueAtoms(const MmMolecule& mol, int n, int opCount, std::vector<char>& isUnique,
                     std::vector<char>& isImage) {
    const int count = std::min<int>(mol.uniqueAtomCount, static_cast<int>(mol.uniqueAtoms.size()));
    for (int q = 0; q < count; ++q) {
        const int a = mol.uniqueAtoms[q] - 1;
        if (a >= 0 && a < n) isUnique[a] = 1;
    }
    // An atom can end up with both marks. assignAtomRoles() tests isUnique first, so a
    // representative is not demoted to an image.
    for (int q = 0; q < count; ++q) {
        const int a = mol.uniqueAtoms[q] - 1;
        for (int k = 0; k < opCount; ++k) {
            const int b = imageOf(mol, a, k);
            if (b >= 0 && b < n && b != a) isImage[b] = 1;
        }
    }
}

// First pass: the role of every atom.
void assignAtomRoles(MmForceField& ff, const MmMolecule* mol, bool frozen, bool terminalReduction,
                     const std::vector<char>& isUnique, const std::vector<char>& isImage) {
    const int n = ff.nAtoms;
    const int32_t* mobility =
        ff.atomFree ? ff.atomFree : (mol && !mol->atomMobility.empty() ? mol->atomMobility.data() : nullptr);
    const BondConnectionTable* table = ff.icTable ? ff.icTable : (mol ? mol->ic.get() : nullptr);
    const int nStretch =
        std::min<int>(ff.nBondTerms + ff.nHarmBondTerms, static_cast<int>(ff.bondAtoms.size() / 2));
    int32_t* map = ff.atomCoordClass.data();
    for (int i = 0; i < n; ++i) {
        // The order of the tests is the precedence: frozen and rigid atoms, placed dummies, unique
        // atoms, images, terminal atoms, and free for what is left. The third value is
        // provisional, as ReducedList::add() overwrites it with the entry number.
        int32_t* m = map + 3 * i;
        m[0] = kSymFree;
        m[1] = -4;
        m[2] = -5;
        if (frozen && mobility) {
            if (mobility[i] == 0) {
                m[0] = kSymFrozen;
                m[1] = -1;
                m[2] = -2;
                continue;
            }
            // A mobility of 1 is an ordinary atom and falls through; from 2 on it names a rigid
            // group, so 3 becomes group 2.
            if (mobility[i] >= 2) {
                m[0] = kSymRigid;
                m[1] = mobility[i] - 1;
                m[2] = -3;
                printMsg("DEBUG: groups not yet fully implemented (no na)\n");
                continue;
            }
        }
        const std::vector<int> nbs = neighboursOf(table, i);
        int c = static_cast<int>(nbs.size());
        const int first = c > 0 ? nbs[0] : -1;
        // In a diatomic each atom has only the other as neighbour. Atom 0 becomes terminal on atom
        // 1; without this line atom 1 would become terminal on atom 0 and neither would carry the
        // other. Any count other than 1 would serve.
        if (c == 1 && first < i && map[3 * first] == kSymTerminal) c = 200;
        if (ff.element && ff.element[i] == 0) {
            bool placed = false;
            for (int k = 0; k < ff.nCentroidGroups; ++k) {
                if (kFfCentroidWidth * static_cast<size_t>(k + 1) > ff.centroidGroups.size()) break;
                if (ff.centroidGroups[kFfCentroidWidth * static_cast<size_t>(k)] != i) continue;
                // A centroid dummy is derived from its group only when its constant is zero or
                // negative. With a positive one it takes an ordinary role below.
                if (static_cast<size_t>(k) < ff.centroidK.size() && ff.centroidK[k] <= 0.0) {
                    m[0] = kSymPlacedDummy;
                    m[1] = k;
                    m[2] = -6;
                    placed = true;
                }
                break;
            }
            if (placed) continue;
        }
        if (isUnique[i]) {
            m[0] = kSymUnique;
            m[1] = -5;
            m[2] = i;
        } else if (isImage[i]) {
            m[0] = kSymImage;
            m[1] = -6;
            m[2] = i;
        } else if (c == 1 && terminalReduction) {
            m[0] = kSymTerminal;
            m[1] = first;
            // The pair is looked up with the lower index first. If it is not found, the atom stays
            // terminal and only the warning tells of it.
            const int lo = std::min(i, first), hi = std::max(i, first);
            int found = -1;
            for (int s = 0; s < nStretch; ++s)
                if (ff.bondAtoms[2 * s] == lo && ff.bondAtoms[2 * s + 1] == hi) {
                    found = s;
                    break;
                }
            if (found >= 0) {
                m[2] = found;
            } else {
                printMsg("Warning: Can't find bond between %d and %d\n", lo + 1, hi + 1);
            }
        }
    }
}

// The reduced-coordinate list being written, and the atom map's link to each atom's entry.
struct ReducedList {
    // Both pointers refer to arrays owned by the force field, which must hold three values per
    // atom and must not be resized while the list is in use. Each role is listed in one place
    // only, so the entries cannot outnumber the atoms.
    int32_t* rv;
    int32_t* map;
    int entries = 0;

    void add(int kind, int atom, int link) {
        rv[3 * entries] = kind;
        rv[3 * entries + 1] = atom;
        rv[3 * entries + 2] = link;
        map[3 * atom + 2] = entries;
        ++entries;
    }
};

// Reduced-coordinate list: terminal atoms, then free and unique atoms (varied); the degrees of freedom they
// carry.
int listVariedEntries(MmForceField& ff, const MmMolecule* mol, ReducedList& list, int opCount,
                      const LabelRow& row) {
    const int n = ff.nAtoms;
    const int32_t* map = list.map;
    int d = 0;
    for (int i = 0; i < n; ++i)
        if (map[3 * i] == kSymTerminal) {
            // The neighbour is coded as a negative kind: atom 0 as -1, atom 4 as -5. The link
            // stays -1 because the neighbour may not have an entry yet; linkTerminalEntries()
            // fills it in.
            list.add(-1 - map[3 * i + 1], i, -1);
            d += 3;
        }
    const double tolerance = mol ? mol->options.symmetryTolerance * 0.001 : 1e-5;
    int ordinal = 0;
    for (int i = 0; i < n; ++i) {
        if (map[3 * i] == kSymFree) {
            list.add(kEntryFree, i, -1);
            d += 3;
        } else if (map[3 * i] == kSymUnique) {
            // The number follows ascending atom index, not the order of mol.uniqueAtoms. It is the
            // row in symImage, frozenAxes and symMultiplicity and is stored as the entry's link.
            const int u = ordinal++;
            list.add(kEntryUnique, i, u);
            if (static_cast<size_t>(u) >= ff.symMultiplicity.size()) {
                d += 3;
                continue;
            }
            ff.symMultiplicity[u] = 1.0;
            int s = 0;
            int32_t* imgRow = ff.symImage.data() + static_cast<size_t>(u) * opCount;
            // s counts the operations that fix the atom, while the multiplicity is 1 plus the
            // distinct images. A hydrogen of water in its C2V plane has s = 2 and meets its
            // partner twice; the partner is stored once and the multiplicity is 2.
            for (int k = 0; k < opCount; ++k) {
                const int b = imageOf(*mol, i, k);
                imgRow[k] = -1;
                if (b == i) {
                    ++s;
                } else if (b >= 0 && std::find(imgRow, imgRow + k, b) == imgRow + k) {
                    imgRow[k] = b;
                    ff.symMultiplicity[u] += 1.0;
                }
            }
            ff.frozenAxes[u] = 0;
            // The identity alone gives s = 1, which is a general position with three free
            // coordinates.
            if (s < 2) {
                d += 3;
                continue;
            }
            const int v = siteKind(s, opCount, mol->pointGroupOrder, row);
            if (!v) {
                d += 3;
                continue;
            }
            uint8_t flags = 0;
            // A coordinate counts as held at zero only if it is within the tolerance now, which
            // presumes a geometry oriented along the symmetry elements. An atom on the z axis sets
            // the x and y bits, 1 + 2 = 3.
            for (int x = 0; x < 3; ++x)
                if (std::fabs(ff.fullCoords[3 * i + x]) < tolerance) flags |= static_cast<uint8_t>(1 << x);
            ff.frozenAxes[u] = static_cast<uint8_t>(flags + 16 * v);
            // An atom on an axis can move along it, one in a plane has two directions, and one at
            // a point has none.
            d += v == kSiteAxis ? 1 : (v == kSitePlane ? 2 : 0);
        }
    }
    for (int i = 0; i < n; ++i)
        if (map[3 * i] == kSymRigid) printMsg("DEBUG: groups not yet fully implemented\n");
    return d;
}

// Then the derived atoms: placed dummies, frozen atoms, images and rigid-group atoms. True when a dummy was
// placed.
bool listDerivedEntries(int n, ReducedList& list) {
    bool placedDummies = false;
    for (int i = 0; i < n; ++i) {
        switch (list.map[3 * i]) {
            case kSymPlacedDummy:
                list.add(kEntryPlacedDummy, i, -1);
                placedDummies = true;
                break;
            case kSymFrozen:
                list.add(kEntryFrozen, i, -1);
                break;
            case kSymImage:
                list.add(kEntryImage, i, -1);
                break;
            case kSymRigid:
                list.add(kEntryRigid, i, -1);
                break;
            default:
                break;
        }
    }
    return placedDummies;
}

// Links of terminal atoms: the entry of the neighbour, which may be a derived entry (a rigid-group atom
// among them).
void linkTerminalEntries(int n, ReducedList& list) {
    int32_t* rv = list.rv;
    const int32_t* map = list.map;
    for (int e = 0; e < list.entries; ++e) {
        if (rv[3 * e] >= 0) continue;
        const int nb = -1 - rv[3 * e];
        if (nb < 0 || nb >= n) continue;
        if (map[3 * nb] == kSymRigid) {
            printMsg("DEBUG: frozen atoms & rigid groups not yet fully implemented\n");
            printMsg("DEBUG: ..terminal atoms may be attached to these\n");
        }
        // The neighbour's third map value is its entry number only after both listing passes, so
        // this must run last. For a neighbour in entry 5 the link becomes 5.
        rv[3 * e + 2] = map[3 * nb + 2];
    }
}

}  // namespace

int setupSymmCoords(MmForceField* ff, double* coords, int* dof) {
    if (!ff || !coords) return kSymCoordsOk;
    const int n = ff->nAtoms;
    MmMolecule* mol = ff->molecule;
    const size_t n3 = 3 * static_cast<size_t>(std::max(n, 0));
    ff->nCoords = static_cast<int32_t>(n3);
    try {
        // The arrays only grow here, so a later call with fewer atoms keeps the larger storage,
        // and 3n rather than the vector size marks the valid part.
        if (ff->atomCoordClass.size() < n3) ff->atomCoordClass.resize(n3);
        if (ff->coordClass.size() < n3) ff->coordClass.resize(n3);
        if (ff->fullCoords.size() < n3) ff->fullCoords.resize(n3);
    } catch (const std::bad_alloc&) {
        printMsg("Error allocating memory for symetry in 'internal' coords\n");
        return kSymCoordsNoMemory;
    }
    // The full geometry is saved before anything else, since the zero-axis test in
    // listVariedEntries() and the final gather both read this copy.
    std::copy(coords, coords + n3, ff->fullCoords.begin());
    const int verbosity = verbosityOf(*ff);
    const uint32_t runFlags = ff->molFlags;
    const bool terminalReduction = !(runFlags & kMmNoTermZmat);
    const bool frozen = (runFlags & kMmFrozenAtoms) != 0;

    LabelRow row = kNoSymmetryRow;
    int opCount = 1;
    const bool useSymmetry = chooseSymmetry(*ff, mol, runFlags, &row, &opCount);
    if (allocateSymmetryArrays(*ff, mol, opCount, useSymmetry) != kSymCoordsOk) return kSymCoordsNoMemory;

    // Must come before the marking, because it may replace a representative by one of its images;
    // marks made earlier would name the wrong atoms as unique.
    if (useSymmetry) orderUniqueAtoms(*mol, *ff, opCount);
    std::vector<char> isUnique(static_cast<size_t>(n), 0), isImage(static_cast<size_t>(n), 0);
    if (useSymmetry) markUniqueAtoms(*mol, n, opCount, isUnique, isImage);
    assignAtomRoles(*ff, mol, frozen, terminalReduction, isUnique, isImage);

    ReducedList list{ff->coordClass.data(), ff->atomCoordClass.data()};
    int d = listVariedEntries(*ff, mol, list, opCount, row);
    const int varied = list.entries;
    // Taken between the two listing passes, so that it counts the coordinates of varied entries
    // only. Listing a derived atom earlier would make it a variable.
    ff->nReduced = 3 * varied;
    const bool placedDummies = listDerivedEntries(n, list);

    if (verbosity != 0 && useSymmetry) printMsg("Real DOFs %d - %d \n", d, row.rigidBodyCount);
    // Water under C2V has 1 for oxygen on the axis and 2 for the unique hydrogen in the plane; 3
    // less 1 leaves 2, the symmetric stretch and the bend. When the count is not below d nothing
    // is taken off, so a lone atom without symmetry keeps its 3.
    if (row.rigidBodyCount < d) d -= row.rigidBodyCount;

    linkTerminalEntries(n, list);

    if (verbosity != 0 && useSymmetry)
        printTable(*ff, *mol, verbosity, list.entries, varied, opCount, placedDummies);

    // Runs after the list and its links are complete, because the gather is handed the force field
    // that now holds them.
    zq::energy::gatherClassCoords(ff, ff->fullCoords.data(), coords);
    if (dof) *dof = d;
    return kSymCoordsOk;
}

}  // namespace zq::driver
