// Exported set-up of constraints: geometric constraints and dynamic (profile) constraints.
#include <cmath>
#include <cstdint>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"

using zq::molecule::resizeForceFieldConsWork;

namespace {

constexpr int kDihedral = 3;
constexpr int kLastKind = 9;  // 1 to 9 have a meaning (6 and 7 NOE kinds, 8 and 9 plane dihedrals); 0 or below derived

// Every atom 0 (unused) or an atom of the molecule.
bool atomsInRange(const MmMolecule* mol, const int (&atoms)[4]) {
    for (int a : atoms)
        if (a < 0 || a > mol->nAtoms) return false;
    return true;
}

// No atom left out before a given one: the dihedral "3 0 2 6" was measured with atom index -1.
bool noAtomGap(const int (&atoms)[4]) {
    for (int k = 1; k < 4; ++k)
        if (atoms[k] != 0 && atoms[k - 1] == 0) return false;
    return true;
}

// No atom named twice among those given.
bool distinctAtoms(const int (&atoms)[4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (atoms[i] != 0 && atoms[i] == atoms[j]) return false;
    return true;
}

// Refused outright: a constraint on atoms that do not exist would pin nothing and mislead the report, one that
// names an atom twice measures nothing, a target that is not finite would drive the atoms to NaN, and a kind
// above the known ones would be skipped by the terms without a word.
bool usableConstraint(const MmMolecule* mol, const int (&atoms)[4], double target, int kind) {
    if (!atomsInRange(mol, atoms) || !noAtomGap(atoms) || !distinctAtoms(atoms)) return false;
    return std::isfinite(target) && kind <= kLastKind;
}

MmConstraint makeConstraint(const int (&atoms)[4], double target, int kind) {
    MmConstraint c;
    for (int k = 0; k < 4; ++k) c.atoms[k] = atoms[k];
    c.target = target;
    c.violationMark = 0.0;
    if (kind <= 0) kind = atoms[3] != 0 ? 3 : (atoms[2] != 0 ? 2 : 1);
    c.kind = kind;
    if (kind == kDihedral) c.target = foldMmDihedral(c.target);
    return c;
}

// Grows a constraint array when full: 10 records at first, then 2 × capacity + 5. False when out of memory.
bool growWhenFull(std::vector<MmConstraint>& array, int count, int& capacity, bool& grown) {
    grown = false;
    if (count < capacity && static_cast<int>(array.size()) >= capacity) return true;
    const long long wanted = capacity <= 0 ? 10 : 2LL * capacity + 5;
    if (wanted > INT32_MAX / 2) return false;
    try {
        array.resize(static_cast<size_t>(wanted));
    } catch (const std::exception&) {
        return false;
    }
    capacity = static_cast<int>(wanted);
    grown = true;
    return true;
}

}  // namespace

extern "C" {

double foldMmDihedral(double value) {
    if (value <= -179.9999) value += 360.0;
    if (value >= 180.005) value -= 360.0;
    if (value > 179.995) value = 180.0;
    if (value > -0.005 && value < 0.005) value = 0.0;
    return value;
}

int setMmCons(MmMolecule* mol, int a, int b, int c, int d, double target, int kind) {
    if (!mol) return kMmBadArgument;
    const int atoms[4] = {a, b, c, d};
    if (!usableConstraint(mol, atoms, target, kind)) return kMmBadArgument;
    bool grown = false;
    if (!growWhenFull(mol->constraints, mol->nConstraints, mol->constraintCapacity, grown))
        return kMmBadArgument;
    if (grown && mol->forceField &&
        resizeForceFieldConsWork(mol->forceField.get(), mol->constraintCapacity + 1) != 0) {
        printMsg("Unable to allocate memory in Merck ForceField Calc. (2)");
        return kMmNoSubTable;
    }
    mol->constraints[static_cast<size_t>(mol->nConstraints)] = makeConstraint(atoms, target, kind);
    ++mol->nConstraints;
    return kMmOk;
}

int resetMmCons(MmMolecule* mol, int count) {
    if (!mol || count < 0 || count > mol->constraintCapacity) return kMmBadArgument;
    mol->nConstraints = count;
    mol->options.consBase = 0;
    mol->consFixedCount = 0;
    return kMmOk;
}

int setMmDynCons(MmMolecule* mol, int a, int b, int c, int d, double target, int kind, double startValue,
                 double endValue, int steps) {
    if (!mol) return kMmBadArgument;
    const int atoms[4] = {a, b, c, d};
    if (!usableConstraint(mol, atoms, target, kind) || !std::isfinite(startValue) || !std::isfinite(endValue) ||
        steps < 0)
        return kMmBadArgument;
    bool grown = false;
    if (!growWhenFull(mol->dynConstraints, mol->nDynCons, mol->dynConsCapacity, grown)) return kMmBadArgument;
    MmConstraint record = makeConstraint(atoms, target, kind);
    record.startValue = startValue;
    record.endValue = endValue;
    record.steps = steps;
    mol->dynConstraints[static_cast<size_t>(mol->nDynCons)] = record;
    ++mol->nDynCons;
    return kMmOk;
}

}  // extern "C"
