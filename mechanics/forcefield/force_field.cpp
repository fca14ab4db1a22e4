// Release of the force-field record, its work arrays and the element test; the parameter tables come later.
#include "mechanics/forcefield/force_field.h"

#include <new>

namespace {

// No extended MMFF94 types are known until the type tables are read, so every type above the base set
// counts as generic.
constexpr int kMmffMaxBaseType = 99;

}  // namespace

void freeForceFieldRecord(MmForceField* ff) {
    if (!ff) return;
    // A fresh record holds no arrays and has icBufferIndex -1; only the owner stays.
    MmMolecule* owner = ff->molecule;
    *ff = MmForceField{};
    ff->molecule = owner;
}

void deleteForceFieldRecord(MmForceField* ff) {
    delete ff;
}

int setForceFieldPartialCharge(MmForceField* ff, int atomIndex, double charge) {
    if (!ff || atomIndex < 0 || static_cast<size_t>(atomIndex) >= ff->partialCharges.size()) return 1;
    ff->partialCharges[static_cast<size_t>(atomIndex)] = charge;
    return 0;
}

int resizeForceFieldConsWork(MmForceField* ff, int count) {
    if (!ff || count < 0) return 1;
    ff->consWorkInts = {};
    ff->consWorkPairs = {};
    try {
        ff->consWorkInts.assign(static_cast<size_t>(count), 0);
        ff->consWorkPairs.assign(2 * static_cast<size_t>(count), 0.0);
    } catch (const std::exception&) {
        ff->consWorkInts = {};
        ff->consWorkPairs = {};
        return 1;
    }
    return 0;
}

// The MMFF94 and AMBER parameter tables are not read yet; there is nothing loaded to release.
void freeMmffStatics() {}
void freeAmberStatics() {}

int isMetalElement(int32_t z) {
    if (z <= 2) return 0;
    if ((z >= 5 && z <= 10) || (z >= 14 && z <= 18) || (z >= 33 && z <= 36) || (z >= 52 && z <= 54)) return 0;
    if (z == 85 || z == 86) return 0;
    return 1;
}

int getMaxExtendedType() {
    return kMmffMaxBaseType;
}
