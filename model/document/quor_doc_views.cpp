// The document's refresh of the main window, and the focus-molecule edits that end in one: clear, undo, a
// typed value and molecules reloaded from their folders.
#include "model/document/quor_doc.h"
#include "model/host/help_panel.h"
#include "model/host/model_host.h"
#include "model/host/msg_box.h"

namespace {
// Brings the host window up to date after a change and holds the edits that call for it. Clear,
// Undo and SetValue act on the focus molecule and then call UpdateAllViews, which can remake the
// database preview, runs a fixed list of host calls and ends with the chirality update.
// RefreshMolecules loads or rereads molecules by storage path and does not call it directly.
void (*g_refreshObserver)(const char*) = nullptr;  // GUI thread only; set by tests
}  // namespace

void CQuorDoc::SetViewRefreshObserver(void (*observer)(const char* call)) { g_refreshObserver = observer; }

void CQuorDoc::UpdateAllViews(bool rebuildPreview) {
    // Comes before the host calls because the preview states draw this molecule; remade later, it
    // would miss the UpdateGL below.
    if (rebuildPreview) UpdateDatabasePreview();
    QWidget* window = GetHostWindow();
    const auto* active = dynamic_cast<const CQuorDoc*>(GetActiveDocument());
    // With another CQuorDoc active, the host calls are skipped, as the window shows that one. With
    // none active they still run, with a null sidebar.
    if (window && (!active || active == this)) {
        CHtmlSidebar* sidebar = active ? active->GetHtmlSidebar() : nullptr;
        const struct {
            const char* name;
            void (*call)(CModelHost&, CHtmlSidebar*);
        } kCalls[] = {
            {"UpdateMenus", [](CModelHost& h, CHtmlSidebar*) { h.UpdateMenus(); }},
            {"UpdateGL", [](CModelHost& h, CHtmlSidebar*) { h.UpdateGL(); }},
            {"UpdateAnimateBar", [](CModelHost& h, CHtmlSidebar*) { h.UpdateAnimateBar(); }},
            {"UpdateSessionTabs", [](CModelHost& h, CHtmlSidebar*) { h.UpdateSessionTabs(); }},
            {"UpdatePropertyPanel", [](CModelHost& h, CHtmlSidebar*) { h.UpdatePropertyPanel(false); }},
            {"UpdateHeatOfFormationPanel", [](CModelHost& h, CHtmlSidebar*) { h.UpdateHeatOfFormationPanel(false); }},
            {"UpdateColorPanel", [](CModelHost& h, CHtmlSidebar*) { h.UpdateColorPanel(0, 0); }},
            {"ShowSidePanel", [](CModelHost& h, CHtmlSidebar* s) { h.ShowSidePanel(s); }},
        };
        for (const auto& c : kCalls) {
            // Reported before the call runs, so names arrive in the order in which the calls
            // start.
            if (g_refreshObserver) g_refreshObserver(c.name);
            c.call(ModelHost(), sidebar);
        }
    }
    UpdateChirality();
}

// Both change which molecule the document holds: the name database's preview is made again, so that the
// spectrum and heat-of-formation displays never show a molecule that is gone.
void CQuorDoc::Clear() {
    if (CMolecule* focus = GetFocus()) focus->Clear();
    UpdateAllViews(true);
}

bool CQuorDoc::Undo() {
    CMolecule* focus = GetFocus();
    const bool undone = focus && focus->Undo();
    // Runs even if nothing was undone; only the return value tells the difference.
    UpdateAllViews(true);
    return undone;
}

void CQuorDoc::SetValue(CStatus& status, const std::string& text) {
    CMolecule* focus = GetFocus();
    CMsgBox box;
    const uint64_t r = focus ? focus->SetValue(status, text, box) : 0;
    // A nonzero r implies a focus molecule, since r is 0 without one.
    if (r != 0) focus->SetObsolete();
    box.Show(nullptr, false);  // shows nothing when the core said nothing
    // Bit 0 of r asks for a new preview: r = 2 marks the molecule obsolete but keeps the preview,
    // r = 3 does both.
    UpdateAllViews(r & 1);
    UpdateOutputWindow();
}

int CQuorDoc::RefreshMolecules(const CFileHandle* parent, std::vector<std::string>& paths) {
    CMsgBox box;
    for (const std::string& path : paths) {
        CMolecule* found = nullptr;
        for (size_t i = 0; i < NumberOfMolecules() && !found; ++i)
            if (GetMolecule(i)->GetStorageName() == path) found = GetMolecule(i);
        CFileHandle handle;
        if (!found) {
            // The document takes ownership; added is a plain pointer into it.
            CMolecule* added = AddMolecule(std::make_unique<CMolecule>(path, path));
            handle.OpenCreateStorage(path, parent, box);
            if (added->GetFromStorage(handle, box) != 1) {
                box.Push(kLevelError, "Molecule refresh failed: " + added->GetName(), "", 0, 0);
                box.Show(nullptr, false);
            }
            SetFocusMolecule(added, true);
        } else {
            handle.OpenCreateStorage(path, parent, box);
            if (found->RefreshFromStorage(handle, box) != 1) {
                box.Push(kLevelError, "Molecule refresh failed: " + found->GetName(), "", 0, 0);
                box.Show(nullptr, false);
            }
        }
        handle.Clear();
    }
    // The result is 1 whatever the loads gave; failures are told through the box.
    return 1;
}
