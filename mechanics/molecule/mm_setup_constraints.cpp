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

// Per kind 1 to 9: the atoms it needs and its name in a refusal.
constexpr int kAtomsNeeded[kLastKind + 1] = {0, 2, 3, 4, 4, 2, 2, 2, 3, 3};
constexpr const char* kKindNames[kLastKind + 1] = {"",  // derived, never named
                                                   "a distance",
                                                   "an angle",
                                                   "a dihedral",
                                                   "a planar centre",
                                                   "a SHAKE distance",
                                                   "an NOE bound",
                                                   "an NOE bound",
                                                   "a plane dihedral",
                                                   "a plane dihedral"};

// Every atom 0 (unused) or an atom of the molecule.
bool atomsInRange(const MmMolecule* mol, const int (&atoms)[4]) {
    for (int a : atoms)
        if (a < 0 || a > mol->nAtoms) return false;
    return true;
}

// Refused outright: a constraint on atoms that do not exist, or without the atoms its kind needs, would hold
// nothing and still count in the run's report ("Optimization with 1 constraints"), one that names an atom
// twice measures nothing, a target that is not finite would drive the atoms to NaN, and a kind above the
// known ones would be skipped by the terms without a word.
bool usableConstraint(const MmMolecule* mol, const int (&atoms)[4], double target, int kind) {
    if (!atomsInRange(mol, atoms) || !zq::molecule::constraintAtomFault(kind, atoms).empty()) return false;
    return std::isfinite(target);
}

MmConstraint makeConstraint(const int (&atoms)[4], double target, int kind) {
    MmConstraint c;
    for (int k = 0; k < 4; ++k) c.atoms[k] = atoms[k];
    c.target = target;
    c.violationMark = 0.0;
    kind = zq::molecule::meantConstraintKind(kind, atoms);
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

namespace zq::molecule {

int meantConstraintKind(int kind, const int32_t (&atoms)[4]) {
    if (kind > 0) return kind;
    return atoms[3] != 0 ? kDihedral : (atoms[2] != 0 ? 2 : 1);
}

std::string constraintAtomFault(int kind, const int32_t (&atoms)[4]) {
    kind = meantConstraintKind(kind, atoms);
    if (kind > kLastKind) return "kind " + std::to_string(kind) + " is none of the constraint kinds (1 to 9)";
    for (int k = 0; k < kAtomsNeeded[kind]; ++k)
        if (atoms[k] == 0)
            return "atom " + std::to_string(k + 1) + " of " + kKindNames[kind] +
                   " constraint is 0 (it needs " + std::to_string(kAtomsNeeded[kind]) + ")";
    for (int k = 1; k < 4; ++k)
        if (atoms[k] != 0 && atoms[k - 1] == 0) return "atom " + std::to_string(k + 1) + " follows an atom 0";
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (atoms[i] != 0 && atoms[i] == atoms[j]) return "one atom named twice";
    return {};
}

}  // namespace zq::molecule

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
