// CFD and template centre tables, lone pairs of MMFF94 types, per-atom charge values and the charge dipole.
#include "mechanics/molecule/centre_tables.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <new>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_setup.h"

namespace zq::molecule {

namespace {

// Installed once by the force-field code; atomic because any thread may query.
std::atomic<MmffPropsHook> gPropsHook{nullptr};

bool isMmffFamily(int code) {
    return ffFamily(code).typing == FfTyping::kMmff;
}

bool oneOf(int t, std::initializer_list<int> list) {
    return std::find(list.begin(), list.end(), t) != list.end();
}

// Both ends are included, and an infinity fails for a finite bound.
bool within(double v, double bound) {
    return v >= -bound && v <= bound;  // false for NaN
}

constexpr int32_t kUnusedCentre = INT32_MIN;  // 0x80000000, "UNUSED_CFD"

}  // namespace

// Returns the text of the first fault found, a string literal the caller must not free. The radius
// is tested for NaN and size before its sign and the fit minimum, since a NaN would pass both of
// those "less than" tests.
const char* cfdCentreFault(const CfdCentre& c, bool fitted) {
    if (c.type == 0 || c.type == kUnusedCentre) return nullptr;
    if (!usableCoordinate(c.x) || !usableCoordinate(c.y) || !usableCoordinate(c.z))
        return "position not finite or beyond 1e6";
    if (!within(c.radius, kMaxCoordinate)) return "radius not finite or beyond 1e6";
    if (c.radius < 0.0) return "negative radius";
    if (fitted && c.radius < kCfdMinFitRadius) return "radius below 0.001, the fit needs a tolerance";
    if (!within(c.weight, kCfdMaxWeight)) return "weight not finite or beyond 1e6";
    return nullptr;
}

// The exchange is one atomic step, so the pointer returned is exactly the one replaced and a
// caller can put it back later.
MmffPropsHook setMmffPropsHook(MmffPropsHook hook) {
    return gPropsHook.exchange(hook);
}

// Types above 100 are counted from their element and PROP values, apart from a few fixed by
// number; types up to 100 come from fixed lists, with halogens decided by element. For example, a
// nitrogen type above 100 with val 3 gives 1, or 0 when aromatic; with val 2 and neither arom nor
// pilp set it gives 2.
int mmffLonePairsOfType(int t, const MmffTypeProps& p) {
    // These must come before the branch for types above 100, which returns in every case and would
    // otherwise decide them by element.
    if (oneOf(t, {147, 150, 153, 156, 169})) return 1;
    if (t == 168) return 2;
    if (t > 100) {
        if (p.atomicNumber == 7) {
            if (p.val == 3) return p.arom ? 0 : 1;
            if (p.val == 2) return (p.arom || p.pilp) ? 1 : 2;
            return 0;
        }
        if (p.atomicNumber == 8 || p.atomicNumber == 16) {
            switch (p.crd) {
                case 1:
                    return 3;
                case 2:
                    return 2;
                case 3:
                    return 1;
                default:
                    return 0;
            }
        }
        return 0;
    }
    if (oneOf(t, {6, 7, 15, 16, 17, 70})) return 2;
    if (oneOf(t, {8, 9, 38, 42, 46, 47, 48, 49, 59, 65, 66, 76, 79})) return 1;
    if (oneOf(t, {32, 35})) return 3;
    // This reads PROP values, unlike the lists above: a halogen counts 3 pairs with crd 1 only, so
    // the fallback record of getMmffLonePairs, whose crd is 0, gives 0 here.
    if (oneOf(p.atomicNumber, {9, 17, 35, 53, 85})) return p.crd == 1 ? 3 : 0;
    return 0;
}

// The count is cleared before any check, so a caller that ignores the status reads 0 after a
// failure.
int getMmffLonePairs(const MmMolecule* mol, int atomIndex, int* count) {
    if (count) *count = 0;
    if (!mol || !count || atomIndex < 0 || atomIndex >= mol->nAtoms) return 1;
    const MmForceField* ff = mol->forceField.get();
    if (!ff || !isMmffFamily(mol->options.forceFieldCode) ||
        static_cast<size_t>(atomIndex) >= ff->atomType.size()) {
        return 2;
    }
    const int type = ff->atomType[atomIndex];
    MmffTypeProps props;
    // Loaded once, so the pointer tested is the one called even if another thread swaps the hook
    // in between.
    const MmffPropsHook hook = gPropsHook.load();
    if (!hook || !hook(type, &props)) {
        // Starts again from zeros, as a lookup that returned false may already have written some
        // fields.
        props = MmffTypeProps{};
        if (static_cast<size_t>(atomIndex) < mol->atomicNumber.size())
            props.atomicNumber = mol->atomicNumber[atomIndex];
    }
    *count = mmffLonePairsOfType(type, props);
    return 0;
}

// Lone pairs go through getMmffLonePairs and keep its status, including 2; the charges are read
// directly from the force-field arrays.
int getMmAtomValue(const MmMolecule* mol, int kind, int atomIndex, double* value) {
    if (value) *value = 0.0;
    if (!mol || !value || !mol->forceField) return 1;
    if (kind == kAtomLonePairs) {
        int pairs = 0;
        const int status = getMmffLonePairs(mol, atomIndex, &pairs);
        if (status == 0) *value = pairs;
        return status;
    }
    const MmForceField& ff = *mol->forceField;
    const std::vector<double>* values = kind == kAtomFormalCharge    ? &ff.atomFormalCharge
                                        : kind == kAtomPartialCharge ? &ff.atomCharge
                                                                     : nullptr;
    // An unknown kind leaves values null. The index is checked against the chosen array itself,
    // which also covers an array that was never filled.
    if (!values || atomIndex < 0 || static_cast<size_t>(atomIndex) >= values->size()) return 1;
    *value = (*values)[atomIndex];
    return 0;
}

// Sums charge times position about the coordinate origin, so for a molecule with a net charge the
// dipole depends on where the origin lies. Charges of +0.5 and -0.5 placed 1 Å apart give 0.5 ×
// 4.80 = 2.40 debye.
void chargeDipole(int n, const double* coords, const double* charges, double* total, double* dipole) {
    double q = 0.0, mu[3] = {0.0, 0.0, 0.0};
    if (charges && coords) {
        for (int i = 0; i < n; ++i) {
            q += charges[i];
            for (int k = 0; k < 3; ++k) mu[k] += charges[i] * coords[3 * i + k];
        }
    }
    if (total) *total = q;
    if (dipole) {
        for (int k = 0; k < 3; ++k) dipole[k] = mu[k] * kDebyePerElectronAngstrom;
    }
}

std::unique_ptr<CfdCentreTable> createCfdTable() {
    auto table = std::make_unique<CfdCentreTable>();
    table->centreCapacity = kCfdFirstCapacity;
    table->centres.reserve(table->centreCapacity);
    table->centreAtoms.reserve(table->centreCapacity);
    return table;
}

// The group is settled first, then the numbers are checked, and only after that are the centre and
// its atom list stored. centres and centreAtoms run in parallel: entry k of one belongs to entry k
// of the other.
int appendCfdCentre(CfdCentreTable* table, int type, const double* xyz, double radius, double weight,
                    int priority, int group, int listWord, int listLength, const int* atomList,
                    double listValue) {
    if (!table) return kMmBadArgument;
    if (table->nCentres >= table->centreCapacity) {
        // Grows from the first capacity of 15 to 40, then 90; the added 10 lets a table with
        // capacity 0 grow too.
        table->centreCapacity = 2 * table->centreCapacity + 10;
        table->centres.reserve(table->centreCapacity);
        table->centreAtoms.reserve(table->centreCapacity);
    }
    if (group == kCfdGroupLast) {
        group = table->nextGroup - 1;
    } else if (group < 0) {
        if (table->nextGroup >= kCfdMaxGroups) return kMmBadArgument;
        group = table->nextGroup++;
    } else if (group >= kCfdMaxGroups) {
        return kMmBadArgument;
    }
    CfdCentre centre;
    centre.type = type;
    centre.group = group;
    if (xyz) {
        centre.x = xyz[0];
        centre.y = xyz[1];
        centre.z = xyz[2];
    }
    centre.radius = radius;
    centre.weight = weight;
    centre.priority = priority;
    // A position, radius or weight that is not finite (or a position beyond kMaxCoordinate) is refused for every
    // caller; a negative radius stays the caller's way of giving none.
    if (centre.type != 0 && (!usableCoordinate(centre.x) || !usableCoordinate(centre.y) ||
                             !usableCoordinate(centre.z) || !std::isfinite(radius) || !std::isfinite(weight)))
        return kMmBadArgument;
    CfdAtomList list;
    list.listWord = listWord;
    // Without a usable list only listWord is stored, and the atom count and list value keep their
    // defaults.
    if (listWord >= 0 && listLength > 0 && atomList) {
        // A longer list is cut to the fixed size of the atoms array without an error.
        list.atomCount = std::min(listLength, kMmMaxCentreAtoms);
        for (int k = 0; k < list.atomCount; ++k) list.atoms[k] = atomList[k] - 1;
        list.listValue = listValue;
    }
    // Appended at nCentres, so a table whose vectors were trimmed by hand stays consistent.
    table->centres.resize(table->nCentres);
    table->centreAtoms.resize(table->nCentres);
    table->centres.push_back(centre);
    table->centreAtoms.push_back(list);
    ++table->nCentres;
    table->nextGroup = std::max(table->nextGroup, group);
    return kMmOk;
}

// The second centre is tried only after the first is stored; if it is refused, its status is
// returned and the first stays in the table.
int appendCfdCentrePair(MmMolecule* mol, int type, const double* xyz, double radius, double weight,
                        int priority, int group, int type2, const double* xyz2, double radius2,
                        double weight2, int priority2) {
    if (!mol) return kMmBadArgument;
    if (!mol->cfdTable) mol->cfdTable = createCfdTable();
    CfdCentreTable& table = *mol->cfdTable;
    const int status = appendCfdCentre(&table, type, xyz, radius, weight, priority, group, -1, 0, nullptr, 0);
    if (status != kMmOk) return status;
    // Both centres belong to one group: the second takes the group the first was given.
    if (type2 != 0 && xyz2) {
        return appendCfdCentre(&table, type2, xyz2, radius2, weight2, priority2, table.centres.back().group, -1,
                               0, nullptr, 0);
    }
    return kMmOk;
}

// Each reset leaves a null pointer, so a second call does nothing and appendCfdCentrePair creates
// a new table when next needed.
void freeMmCfdTables(MmMolecule* mol) {
    if (!mol) return;
    mol->pharmState.reset();  // built from the template
    mol->cfdTable.reset();
    mol->templateTable.reset();
}

}  // namespace zq::molecule
