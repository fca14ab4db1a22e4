// Edits the document applies to one molecule or to all of its molecules.
#include <algorithm>

#include "core/molecule/molecule.h"

// Replaces valences, or with pickedOnly just those whose center A is picked, by hydrogens placed
// at their ends and single-bonded to that center, all under one lock and one undo step.
int CMolecule::GrowHydrogens(bool pickedOnly) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CLink*> grow;
    for (const auto& v : valences_)
        if (!pickedOnly || std::find(picks_.begin(), picks_.end(), v->GetCenterA()) != picks_.end()) grow.push_back(v.get());
    // Returns before the undo push, so a call with nothing to grow adds no undo step.
    if (grow.empty()) return 0;
    pushUndoUnlocked();
    for (CLink* v : grow) {
        CCenter* a = v->GetCenterA();
        // Copied before the removal, after which v may dangle.
        const Vec3 end = v->GetEnd();
        removeValenceUnlocked(v);
        atoms_.push_back(std::make_unique<CCenter>(1, end, newAtomLabel("H")));
        CCenter* h = atoms_.back().get();
        bonds_.push_back(std::make_unique<CLink>(a, h, kBondSingle, a->GetLabel() + "-" + h->GetLabel()));
    }
    markEdited(kChangedResults | kChangedGeometry);
    return static_cast<int>(grow.size());
}
