// The document's side of building: picks in the edit states.
#include "model/shell/main_window.h"
#include "model/shell/msg_box.h"
#include "model/shell/quor_doc.h"
#include "model/shell/quor_session.h"
#include "model/workspace/gl_widget.h"

uint64_t CQuorDoc::HandleBuildPick(CMolecule* focus, const uint32_t* record, int hits) {
    const uint64_t state = focus->GetState();
    // A pick with the Delete key held deletes, whatever the state.
    const bool deleteKey = record && (record[4] & MS_DELETE_KEY);
    if (deleteKey) focus->SetState(kStateDelete);
    const bool deleting = focus->GetState() == kStateDelete;
    if (IsReadOnly() && !(focus->GetState() & 0x1000390u)) {
        focus->SetState(state);
        return 0;
    }
    CMsgBox msgs;
    const uint64_t r = focus->HandlePick(record, hits, msgs);
    if (deleteKey) focus->SetState(state);
    if (msgs.GetSize()) msgs.Show(nullptr, false);
    if (CMainWindow* window = GetMainWindow()) {
        if (deleting && focus->NumberOfAtoms() == 0) window->AddTriggered();
        else if ((GetModified() & kChangedResults) && (focus->GetState() & kStateView)) window->AddTriggered();
    }
    return r;
}
