// The 0-based builder wrappers: a caller that numbers atoms from 0 builds a molecule and selects the bonds
// and rings a conformer search would flip.
#include "minlib/builder_wrappers.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <vector>

#include "mechanics/conformers/flip_selection.h"
#include "mechanics/conformers/flips.h"
#include "mechanics/conformers/search_size.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"

namespace {

constexpr int kDihedral = 3;
constexpr int kSystematic = 2;

int selectFlips(MmMolecule* mol, int* bondFlags, int* atomFlags, int* method, int rule) {
    if (method) *method = kSystematic;
    if (!mol || !bondFlags || !atomFlags) return 0;
    const int n = mol->nAtoms;
    // An atom set with flag 1 (stored as 0) makes the search a partial one.
    const auto end = mol->atomMobility.begin() + std::min<size_t>(mol->atomMobility.size(), n);
    const bool partial = std::any_of(mol->atomMobility.begin(), end, [](int32_t flag) { return flag == 0; });
    if (partial) setMmKeys(mol, "PARTIAL");
    mol->search.confSelectionRule = rule;

    std::vector<int32_t> folds, codes;
    if (findFlipBonds(mol, folds, codes) < 0) return 0;
    std::copy(folds.begin(), folds.end(), bondFlags);
    std::copy(codes.begin(), codes.end(), atomFlags);
    if (!method) return 1;

    std::vector<int32_t> copy(atomFlags, atomFlags + n);
    copy.push_back(0);
    if (setupFlips(mol, bondFlags, copy.data()) < 0) return 0;
    *method = chooseConfMethod(mol);
    return 1;
}

}  // namespace

extern "C" {

// One slot more of each; a count that is negative (or would overflow) gives no record.
MmMolecule* BR_createMolecule(int nAtoms, int nConstraints) {
    if (nAtoms < 0 || nConstraints < 0 || nAtoms == INT_MAX || nConstraints == INT_MAX) return nullptr;
    return createMmMolecule(nAtoms + 1, nConstraints + 1, nullptr, nullptr);
}

void BR_freeMolecule(MmMolecule* mol) {
    freeMmMolecule(mol);
}

int BR_setAtom(MmMolecule* mol, int atom, int element, int flag, const char* label, double x, double y, double z) {
    const double xyz[3] = {x, y, z};
    return setMmAtom(mol, atom + 1, element, label, nullptr, xyz, flag);
}

int BR_setBond(MmMolecule* mol, int /*ignored*/, int a, int b, int kind) {
    return setMmBond(mol, a + 1, b + 1, kind);
}

// setMmCons's failure is passed on: a caller told 0 would believe the constraint is held.
int BR_setConstraint(MmMolecule* mol, int /*ignored*/, int a, int b, int c, int d, double value) {
    return setMmCons(mol, a + 1, b + 1, c + 1, d + 1, value, kDihedral);
}

int BR_selectBR(MmMolecule* mol, int* bondFlags, int* atomFlags, int* method) {
    return BR_selectBR2(mol, bondFlags, atomFlags, method, 0);
}

int BR_selectBR2(MmMolecule* mol, int* bondFlags, int* atomFlags, int* method, int rule) {
    try {
        return selectFlips(mol, bondFlags, atomFlags, method, rule);
    } catch (const std::exception& e) {
        printMsg("ZQMin: BR_selectBR ended by an exception (%s)\n", e.what());
    } catch (...) {
        printMsg("ZQMin: BR_selectBR ended by an exception\n");
    }
    return 0;
}

}  // extern "C"
