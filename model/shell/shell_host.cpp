// The host the shell installs: every entry goes to the main window or its tab bar, and does nothing while
// there is no main window.
#include "model/shell/shell_host.h"

#include <mutex>

#include "model/analysis/output_window.h"
#include "model/document/quor_doc.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"
#include "model/workspace/gl_workspace.h"

namespace {

// Answers the model's requests by passing them to the main window or its tab bar. The host keeps
// no pointer to either: each call looks them up again, so one host object serves before, during
// and after the life of a main window. Without a window, actions do nothing and queries return
// null, 0, false or another fallback. Documents arrive as CMolList, and AsQuorDoc turns them into
// the session's type, giving null for any other class. InstallShellHost registers the host.
CQuorDoc* AsQuorDoc(CMolList* doc) { return dynamic_cast<CQuorDoc*>(doc); }

class CShellHost : public CModelHost {
public:
    QWidget* Window() override { return GetMainWindow(); }
    void SetTitle() override {
        if (CMainWindow* w = GetMainWindow()) w->SetTitle();
    }
    QPrinter* Printer() override { return GetMainWindow() ? GetMainWindow()->GetPrinter() : nullptr; }
    void EditAboutToShow() override {
        if (CMainWindow* w = GetMainWindow()) w->EditAboutToShow();
    }

    // GetSession is itself null without a main window, so this single test covers both cases.
    int DocumentCount() override { return GetSession() ? GetSession()->size() : 0; }
    CMolList* Document(int i) override { return GetSession() ? GetSession()->GetDocument(i) : nullptr; }
    CMolList* ActiveDocument() override { return GetSession() ? GetSession()->GetActiveDocument() : nullptr; }
    // A document of another class becomes null, which matches no entry in the session, so the
    // result is 1, the same as without a session.
    int ActivateDocument(CMolList* doc) override {
        return GetSession() ? GetSession()->ActivateDocument(AsQuorDoc(doc)) : 1;
    }
    // The session owns the returned document; the caller must not delete it.
    CMolList* OpenMoleculeDocument(const std::string& base) override {
        return GetSession() ? GetSession()->OpenMoleculeDocument(base) : nullptr;
    }
    void UpdateCommonScale() override {
        if (CQuorSession* s = GetSession()) s->UpdateCommonScale();
    }
    // A failed cast passes null on, and the session's FitDocument ignores it.
    void FitDocument(CMolList* doc) override {
        if (CQuorSession* s = GetSession()) s->FitDocument(AsQuorDoc(doc));
    }
    bool IsPathOpen(const QString& path) override { return GetSession() && GetSession()->IsPathOpen(path); }
    // Without a session the name comes back unchanged, even if it is empty or already taken.
    std::string MakeNewDocumentName(const std::string& name, const std::string& folder) override {
        return GetSession() ? GetSession()->MakeNewDocumentName(name, folder) : name;
    }
    void UpdateSessionTabs() override {
        if (CMainWindow* w = GetMainWindow()) w->UpdateSessionTabs();
    }

    void UpdateMenus() override {
        if (CMainWindow* w = GetMainWindow()) w->UpdateMenus();
    }
    void UpdateGL() override {
        if (CMainWindow* w = GetMainWindow()) w->UpdateGL();
    }
    void UpdateAnimateBar() override {
        if (CMainWindow* w = GetMainWindow()) w->UpdateAnimateBar();
    }
    void UpdatePropertyPanel(bool force) override {
        if (CMainWindow* w = GetMainWindow()) w->UpdatePropertyPanel(force);
    }
    void UpdateHeatOfFormationPanel(bool force) override {
        if (CMainWindow* w = GetMainWindow()) w->UpdateHeatOfFormationPanel(force);
    }
    void UpdateColorPanel(unsigned a, unsigned b) override {
        if (CMainWindow* w = GetMainWindow()) w->UpdateColorPanel(a, b);
    }
    void UpdateBuildPanel() override {
        if (CMainWindow* w = GetMainWindow()) w->UpdateBuildPanel();
    }
    bool IsBuildPanelVisible() override { return GetMainWindow() && GetMainWindow()->IsBuildPanelVisible(); }
    bool IsColorPanelVisible() override { return GetMainWindow() && GetMainWindow()->IsColorPanelVisible(); }
    void ShowSidePanel(QWidget* panel) override {
        if (CMainWindow* w = GetMainWindow()) w->ShowSidePanel(panel);
    }
    void RemoveSidePanel(QWidget* panel) override {
        if (CMainWindow* w = GetMainWindow()) w->RemoveSidePanel(panel);
    }
    void StartAnimateTimer() override {
        if (CMainWindow* w = GetMainWindow()) w->StartAnimateTimer();
    }
    void StartAnimateTimerIfNeeded() override {
        if (CMainWindow* w = GetMainWindow()) w->StartAnimateTimerIfNeeded();
    }
    void AddTriggered() override {
        if (CMainWindow* w = GetMainWindow()) w->AddTriggered();
    }
    // The result can be null, so the caller has to test it before using the action.
    QAction* ExecPopupMenu(const QPoint& at) override {
        return GetMainWindow() ? GetMainWindow()->ExecPopupMenu(at) : nullptr;
    }
    // Converting the workspace to its Qt base class needs its full definition, hence the include
    // of gl_workspace.h.
    QOpenGLWidget* WorkspaceView() override { return GetMainWindow() ? GetMainWindow()->GetWorkspace() : nullptr; }
    // 0 means that there is no workspace, so a caller that divides by the scale must test for it
    // first.
    double GlobalScale() override {
        CGLWorkspace* workspace = GetMainWindow() ? GetMainWindow()->GetWorkspace() : nullptr;
        return workspace ? workspace->GetGlobalScale() : 0;
    }
};

}  // namespace

void InstallShellHost() {
    static std::once_flag installed;
    // Later calls do nothing, so constructing another main window is harmless here. A call made
    // from another thread meanwhile waits until the first has finished, and so returns with the
    // host in place.
    std::call_once(installed, [] {
        static CShellHost host;  // lives as long as the program
        SetModelHost(&host);
        COutputState::SetWindowMaker(MakeOutputWindow);
    });
}
