// The main window's Cut, Copy, Paste and Delete Selected commands and the minimiser's progress event.
#include <QApplication>

#include "core/base/prefs.h"
#include "model/analysis/output_browser.h"
#include "model/document/quor_doc.h"
#include "model/host/msg_box.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"
#include "model/workspace/gl_workspace.h"

namespace {

CQuorDoc* activeDoc() { return static_cast<CQuorDoc*>(GetActiveDocument()); }

}  // namespace

// Cut, Paste and Delete Selected change the molecule: its name database preview is made again.
void CMainWindow::CutTriggered() {
    if (CQuorDoc* doc = activeDoc()) {
        m_pWorkspace->Cut();
        doc->UpdateAllViews(true);
    }
}

void CMainWindow::CopyTriggered() {
    if (COutputBrowser* output = ActiveOutputBrowser()) return output->Copy();
    if (CQuorDoc* doc = activeDoc()) {
        m_pWorkspace->Copy();
        doc->UpdateAllViews(false);
    }
}

void CMainWindow::PasteTriggered() {
    CQuorDoc* doc = activeDoc();
    if (doc && doc->GetFocus()) {
        m_pWorkspace->Paste();
        doc->UpdateAllViews(true);
    }
}

void CMainWindow::DeleteSelectedTriggered() {
    CQuorDoc* doc = activeDoc();
    if (!doc || !doc->GetFocus()) return;
    doc->GetFocus()->DeleteSelected();
    doc->UpdateDatabasePreview();
    UpdateGL();
    UpdateMenus();
}

// Event 1001: the run's copy reaches its molecule on the GUI thread. The molecule that owns the run is
// looked for in every document, so that the end of a run is taken even when another document is active.
void CMainWindow::OnMinimizeProgress() {
    CMsgBox box;
    for (int i = 0; i < GetDocumentCount(); ++i) {
        auto* doc = static_cast<CQuorDoc*>(GetDocument(i));
        for (size_t k = 0; doc && k < doc->NumberOfMolecules(); ++k) doc->GetMolecule(k)->MinimizeUpdate(box);
    }
    if (CQuorDoc* doc = activeDoc(); doc && doc->GetFocus()) doc->UpdateAllViews(false);
    if (box.GetSize() > 0) box.Show(this, false);
}
