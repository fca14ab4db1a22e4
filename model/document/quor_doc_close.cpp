// Closing a document with the save question, and the animation timer's two steps.
#include <limits>

#include "model/document/quor_doc.h"
#include "model/host/msg_box.h"

// Decides whether a document may close, and steps its animation. QuerySaveChanges returns true
// when closing may go on; SaveForClose turns the answer into a save, a stop or a plain close.
// AnimateNextMolecule moves the focus, while AnimateMode advances a molecule's own frames.
bool CQuorDoc::QuerySaveChanges(bool offerApplyToAll, int* answer) {
    if (NumberOfMolecules() == 0 && path_.empty()) return true;
    if (GetModified() != 0) SetModified(true);
    if (!IsModified()) return true;
    CMsgBox box;
    const int code = box.ShowMessage(kLevelSaveQuestion, "Save changes to " + GetTitle() + "?", "", 0,
                                     nullptr, offerApplyToAll);
    // Set only when the question was shown; the early returns leave it untouched.
    if (answer) *answer = code;
    return SaveForClose(code);
}

bool CQuorDoc::SaveForClose(int answer) {
    // The apply-to-all bit is masked off, or no case would match.
    switch (answer & ~kAnswerApplyToAll) {
        case kAnswerCancel:
            return false;
        case kAnswerSave:
        case kAnswerYes:
            // A save that fails stops the close, so the changes stay open.
            return Save(QString()) == kSaved;
        default:
            return true;
    }
}

bool CQuorDoc::AnimateNextMolecule() {
    const int i = GetFocusIndex();
    if (i < 0) return false;
    const int count = static_cast<int>(NumberOfMolecules());
    // With three molecules the focus runs 0, 1, 2, 2, 1, 0, 0.
    int n = i + animationStep_;
    // Back and forth: each end is shown for two ticks, on arrival and on the turn.
    if (n < 0) {
        n = 0;
        animationStep_ = 1;
    } else if (n >= count) {
        n = count - 1;
        animationStep_ = -1;
    }
    SetFocusIndex(n, false);
    return true;
}

bool CQuorDoc::AnimateMode() {
    CMolecule* focus = GetFocus();
    if (!focus) return false;
    constexpr double kNextFrame = std::numeric_limits<double>::infinity();
    if (focus->GetState() == (kStateView | kindHigh(16))) {
        CMolecule* preview = GetDatabasePreviewMolecule();
        return preview && preview->UpdateMode(kNextFrame);
    }
    return focus->UpdateMode(kNextFrame);
}
