// Atom label texts.
#include "core/molecule/atom_labels.h"

#include <cmath>

#include "core/base/base.h"
#include "core/base/elements.h"
#include "core/base/entity.h"

namespace {
const int kMassNumbers[kMaxElement + 1] = {
#include "core/molecule/isotope_data.inc"
};

// The show bits of the label kinds, and of every kind (drawn or not).
constexpr uint64_t kElement = 0x200, kCharge = 0x800, kMassNumber = 0x2000, kRS = 0x200000;
constexpr uint64_t kExposedArea = 0x0010000000000000, kAnyKind = 0x123C6C0000BFBE00;
}  // namespace

bool LabelsShowChirality(uint64_t show) { return (show & kRS) != 0; }
bool LabelsShowCharge(uint64_t show) { return (show & kCharge) != 0; }

int MostAbundantMassNumber(int z) { return z >= 0 && z <= kMaxElement ? kMassNumbers[z] : 0; }

std::string AtomLabelText(const CCenter& atom, uint64_t show, const double* computed) {
    const ElementInfo* e = GetElement(atom.GetNumber());
    const std::string symbol = e ? e->symbol : "?";
    if ((show & kAnyKind) == 0) return symbol;
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
    if (show & kElement) add(symbol);
    if (show & kMassNumber) add(std::to_string(MostAbundantMassNumber(atom.GetNumber())));
    if (show & kCharge) {
        const CFraction& q = atom.GetFormalCharge();
        const double charge = computed ? *computed : q.IsSet() ? q.Value() : atom.GetDefaultFormalCharge();
        add(std::isfinite(charge) ? std::to_string(std::lround(charge * 100)) : "?");  // not a number: pending
    }
    if (show & kRS) {
        const char rs = atom.GetChirality();
        if (rs == 'R' || rs == 'S' || rs == 'r' || rs == 's') add(std::string(1, rs));  // r, s: pseudo-asymmetric
        else if (rs == 0) add("?");  // not yet perceived; other atoms are no centre and show nothing
    }
    if (show & kExposedArea) add(atom.GetExposedArea() >= 0 ? Format("%.1f", atom.GetExposedArea()) : "?");
    return text;
}
