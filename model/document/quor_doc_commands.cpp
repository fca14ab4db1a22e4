// The document's side of the commands: model styles and show bits, centring, status and point group.
#include "core/molecule/symmetry.h"
#include "model/document/quor_doc.h"
#include "model/host/model_host.h"
#include "model/host/view_state.h"

namespace {

// The focus molecule, or every molecule when the models are global.
template <class Op>
void forModels(const CQuorDoc& doc, Op op) {
    if (doc.GetGlobalModels()) {
        for (size_t i = 0; i < doc.NumberOfMolecules(); ++i) op(doc.GetMolecule(i));
    } else if (CMolecule* focus = doc.GetFocus()) {
        op(focus);
    }
}

}  // namespace

void CQuorDoc::SetModel(uint32_t low, uint32_t high) {
    forModels(*this, [=](CMolecule* m) { m->SetModel(low, high); });
}

void CQuorDoc::SetShow(uint64_t bits) {
    forModels(*this, [=](CMolecule* m) { m->SetShow(bits); });
}

void CQuorDoc::ClearShow(uint64_t bits) {
    forModels(*this, [=](CMolecule* m) { m->ClearShow(bits); });
}

// With global models every bit of the mask ends, in every molecule, as the opposite of the focus
// molecule's bit before the toggle, whatever the others had. Without a focus molecule nothing changes.
void CQuorDoc::ToggleShow(uint32_t low, uint32_t high) {
    const uint64_t bits = kindHigh(high) | low;
    CMolecule* focus = GetFocus();
    if (!focus) return;
    if (!GetGlobalModels()) {
        focus->ToggleShow(bits);
        return;
    }
    const uint64_t on = focus->GetShow(bits);
    forModels(*this, [=](CMolecule* m) {
        m->ClearShow(bits);
        m->SetShow(bits & ~on);
    });
}

void CQuorDoc::SetCustomLabelFormula(const std::string& formula) {
    forModels(*this, [&](CMolecule* m) { m->SetCustomLabelFormula(formula); });
}

double CQuorDoc::SharedZoom() {
    return ModelHost().GlobalScale();
}

void CQuorDoc::Center() {
    // At the workspace's shared zoom a molecule too large or too small for the view gets a scale of its own.
    const double shared = SharedZoom(), half = kViewHalfSize;
    forModels(*this, [=](CMolecule* m) { m->Center(half, shared); });
}

void CQuorDoc::SizeLoneMoleculeForView() {
    // One molecule alone would be a speck at a zoom left by a protein or by zooming out: it gets a scale of its
    // own; one too large keeps the zoom the user chose to look closer. Several keep their common scale.
    if (NumberOfMolecules() == 1 && GetFocus()) GetFocus()->SizeForView(kViewHalfSize, SharedZoom(), false);
}

bool CQuorDoc::UndoAvailable() const {
    const CMolecule* focus = GetFocus();
    return focus && focus->UndoAvailable();
}

void CQuorDoc::ClearPicksAndUndo() {
    ClearPicks();
    if (CMolecule* focus = GetFocus()) focus->ClearUndo();
}

void CQuorDoc::GetStatus(CStatus& status) const {
    status.Clear();
    const CMolecule* focus = GetFocus();
    if (focus) {
        focus->GetStatus(status);
        // The minimiser's page (progress and Stop) while its run is active; once it has ended, the label page
        // with the outcome, so that no idle progress bar and dead Stop button stay under the view.
        if (focus->GetState() == kStateMinimize) {
            const bool active = focus->MinimizeActive();
            status.kind = active ? CStatus::kMinimizer : CStatus::kLabel;
            status.text = focus->MinimizeStatusText();
            status.progress = active ? focus->MinimizeProgressValue() : 0.0;
            status.locked = !active;
        }
    }
    status.focusState = GetFocusState();
    if (readOnly_) status.readOnly = status.locked = true;
}

bool CQuorDoc::GetSymmetry(std::string& text) const {
    text.clear();
    const CMolecule* focus = GetFocus();
    if (!focus) return false;
    // The minimiser's thread writes coordinates under the molecule's lock.
    std::lock_guard<std::mutex> lock(focus->GetMutex());
    CFragment fragment;
    for (size_t i = 0; i < focus->NumberOfAtoms(); ++i) fragment.AddAtom(focus->GetAtom(i));
    CMsgStack dropped;
    symLibrary.GetSymmetry(fragment, text, dropped);
    return true;
}
