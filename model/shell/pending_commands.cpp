// Commands whose work belongs to parts of the builder not built yet: the clipboard and the in-process
// minimiser. Each says so; this file goes when they arrive.
#include "model/shell/gl_workspace.h"
#include "model/shell/main_window.h"
#include "model/shell/msg_box.h"
#include "model/shell/quor_doc.h"

namespace {

void notBuiltYet(const std::string& what) {
    CMsgBox box;
    box.ShowMessage(kLevelNote, what + " is not built yet.", "MainWindow", __LINE__);
}

}  // namespace

void CMainWindow::CutTriggered() { notBuiltYet("Cut"); }
void CMainWindow::CopyTriggered() { notBuiltYet("Copy"); }
void CMainWindow::PasteTriggered() { notBuiltYet("Paste"); }
void CMainWindow::DeleteSelectedTriggered() { notBuiltYet("Deleting the selection"); }

void CQuorDoc::Minimize(const char*) { notBuiltYet("The in-process minimiser"); }

bool CGLWorkspace::CanCut() const { return false; }
bool CGLWorkspace::CanCopy() const { return false; }
bool CGLWorkspace::CanPaste() const { return false; }
bool CGLWorkspace::CanSelectAll() const { return false; }
void CGLWorkspace::SelectAll() {}
