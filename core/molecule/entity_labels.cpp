// Labels of a molecule's own entities (atoms, bonds, open valences, annotations, residues, frames).
#include "core/molecule/molecule.h"

// Gives an entity a new label, unique among the molecule's undeleted atoms, bonds, open valences
// and metas. One pass under the lock both proves that the entity belongs to this molecule and
// finds another holder of the trimmed label. The refusals follow in order, and the label is set
// only after the last of them, so a refused call changes nothing.
bool CMolecule::SetEntityLabel(CEntity* entity, const std::string& labelIn, CMsgStack& msgs) {
    std::string label = labelIn;
    TrimLeft(label);
    TrimRight(label);
    std::lock_guard<std::mutex> lock(mutex_);
    CEntity* holder = nullptr;  // the entity of this molecule already carrying the label
    bool ours = false;
    const auto visit = [&](CEntity* e) {
        // The pointer is only compared here, so a null or foreign one is refused below before
        // anything reads through it.
        if (e == entity) ours = true;
        else if (!e->IsDeleted() && e->GetLabel() == label && !holder) holder = e;
    };
    for (const auto& a : atoms_) visit(a.get());
    for (const auto& b : bonds_) visit(b.get());
    for (const auto& v : valences_) visit(v.get());
    for (const auto& m : metas_) visit(m.get());
    if (!entity || !ours) {
        msgs.Push(kLevelError, "The item to label is not part of the molecule \"" + name_ + "\".", "Molecule", __LINE__);
        return false;
    }
    if (entity->GetKind() & kKindChartEntities) {
        msgs.Push(kLevelError, "Charts are labelled by their document.", "Molecule", __LINE__);
        return false;
    }
    if (label.empty()) {
        msgs.Push(kLevelError, "A label cannot be empty.", "Molecule", __LINE__);
        return false;
    }
    if (holder) {
        msgs.Push(kLevelError, "Label \"" + label + "\" already used in the molecule \"" + name_ + "\".", "Molecule",
                  __LINE__);
        return false;
    }
    entity->SetLabel(label);
    return true;
}
