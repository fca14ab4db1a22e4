// Creation and release of the force-field record, fixed-width labels and the element test.
#include "mechanics/molecule/force_field.h"

#include <cstring>
#include <exception>
#include <new>

namespace zq::molecule {

namespace {

// Swapping with an empty temporary hands the storage back at once, where clear() would keep the
// capacity; the allocator parameter lets pcgValues, with its own allocator, pass through too.
template <typename T, typename A>
void release(std::vector<T, A>& v) {
    std::vector<T, A>().swap(v);
}

}  // namespace

MmForceField* createForceFieldRecord(MmMolecule* mol) {
    auto* ff = new (std::nothrow) MmForceField();
    if (ff) ff->molecule = mol;
    return ff;
}

// Only the arrays go: pcgPairCount and the other pattern counters keep their values here, and
// freeForceFieldRecord resets them by assigning a fresh record.
void freePcgHessian(MmForceField* ff) {
    if (!ff) return;
    release(ff->pcgRowCount);
    release(ff->pcgRowStart);
    release(ff->pcgColumn);
    release(ff->pcgPairClass);
    release(ff->pcgValueStart);
    release(ff->pcgValues);
    release(ff->hdWork);
    release(ff->hessMidDiag);
    release(ff->hessFarDiag);
    release(ff->hessGroupBlocks);
    release(ff->hessGroupOffset);
}

void freePcgHessianWrap(MmForceField* ff) {
    freePcgHessian(ff);
}

void freeForceFieldRecord(MmForceField* ff) {
    if (!ff) return;
    // Every array the record owns is a member; a fresh record holds none. Borrowed pointers into the
    // molecule are dropped with them, and only the owner stays.
    MmMolecule* owner = ff->molecule;
    freePcgHessian(ff);
    ff->pcgWork.reset();
    *ff = MmForceField{};
    ff->molecule = owner;
    ff->geomStep = -1;
}

void deleteForceFieldRecord(MmForceField* ff) {
    delete ff;
}

// The bound is the length of atomCharge, not nAtoms, so a record whose charges are not yet
// allocated refuses every index.
int setForceFieldPartialCharge(MmForceField* ff, int atomIndex, double charge) {
    if (!ff || atomIndex < 0 || static_cast<size_t>(atomIndex) >= ff->atomCharge.size()) return 1;
    ff->atomCharge[static_cast<size_t>(atomIndex)] = charge;
    return 0;
}

// The old arrays are released first, so a failed allocation leaves both empty, not with their
// former contents; a negative count returns before touching them.
int resizeForceFieldConsWork(MmForceField* ff, int count) {
    if (!ff || count < 0) return 1;
    release(ff->consTermIndex);
    release(ff->consSaved);
    try {
        ff->consTermIndex.assign(static_cast<size_t>(count), -1);  // no term overridden yet
        ff->consSaved.assign(2 * static_cast<size_t>(count), 0.0);
    } catch (const std::exception&) {
        // The second assign can throw after the first succeeded; releasing both keeps their sizes
        // in step.
        release(ff->consTermIndex);
        release(ff->consSaved);
        return 1;
    }
    return 0;
}

std::string typeLabelOf(const MmForceField& ff, int atom) {
    const size_t at = static_cast<size_t>(atom) * kFfTypeLabelWidth;
    // Atom 2 starts at 16 and needs 24 characters; a negative atom wraps in the cast above but is
    // rejected before the offset is used.
    if (atom < 0 || at + kFfTypeLabelWidth > ff.typeLabel.size()) return std::string();
    const char* p = ff.typeLabel.data() + at;
    return std::string(p, strnlen(p, kFfTypeLabelWidth));
}

void setTypeLabel(MmForceField& ff, int atom, const char* text) {
    const size_t at = static_cast<size_t>(atom) * kFfTypeLabelWidth;
    if (atom < 0 || at + kFfTypeLabelWidth > ff.typeLabel.size()) return;
    char* p = ff.typeLabel.data() + at;
    // Clearing all eight characters first leaves no tail of a longer former label; null text
    // therefore blanks the label.
    std::memset(p, 0, kFfTypeLabelWidth);
    if (text) std::memcpy(p, text, strnlen(text, kFfTypeLabelWidth));
}

std::string atomLabelOf(const MmForceField& ff, int atom) {
    if (!ff.atomLabel || ff.labelStride <= 0 || atom < 0 || atom >= ff.nAtoms) return std::string();
    const char* p = ff.atomLabel + static_cast<size_t>(atom) * static_cast<size_t>(ff.labelStride);
    return std::string(p, strnlen(p, static_cast<size_t>(ff.labelStride)));
}

// Works by exclusion: zero and negative numbers give 0, 13 and 32 give 1, 33 gives 0, and
// everything from 87 up gives 1.
int isMetalElement(int32_t z) {
    if (z <= 2) return 0;
    if ((z >= 5 && z <= 10) || (z >= 14 && z <= 18) || (z >= 33 && z <= 36) || (z >= 52 && z <= 54)) return 0;
    if (z == 85 || z == 86) return 0;
    return 1;
}

}  // namespace zq::molecule
