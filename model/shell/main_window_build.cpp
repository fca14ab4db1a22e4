// Build mode: the least form of entering a mode, the Add command and the build panel's signals.
#include <QDebug>

#include "core/molecule.h"
#include "model/shell/build_panel.h"
#include "model/shell/main_window.h"
#include "model/shell/main_window_build.h"
#include "model/shell/quor_doc.h"
#include "model/shell/quor_session.h"

namespace {

bool isEditState(uint64_t state) {
    return state == kStateBuild || state == kStateDelete || state == kStateBond || state == kStateBreak;
}

}  // namespace

QWidget* CreateBuildPanel(CMainWindow* window) {
    auto* panel = new CBuildPanel;
    QObject::connect(panel, SIGNAL(shown()), window, SLOT(BuildPanelShown()));
    QObject::connect(panel, SIGNAL(closed()), window, SLOT(BuildPanelClosed()));
    QObject::connect(panel, SIGNAL(clicked()), window, SLOT(BuildPanelClicked()));
    panel->hide();
    return panel;
}

void CMainWindow::EnterMode(unsigned low, unsigned high) {
    if (low & kStateView) {
        HideBuildPanel();
        if (low == kStateView && high == 0) ShowPropertyPanel();
        else HidePropertyPanel();
        if (low == kStateView && high == 64) ShowHeatOfFormationPanel();
        else HideHeatOfFormationPanel();
    } else {
        HidePropertyPanel();
        HideHeatOfFormationPanel();
        if (low & 0x1e000040u) {
            if (auto* panel = qobject_cast<CBuildPanel*>(m_pBuildPanel); panel && !panel->isVisible())
                panel->UpdateDisplayStack();
            ShowBuildPanel();
        }
    }
    CQuorDoc* doc = m_pSession ? m_pSession->GetActiveDocument() : nullptr;
    if (doc) doc->SetFocusState(low, high);
    UpdateAnimateBar();
    if (doc) doc->ClearPicksAndUndo();
}

void CMainWindow::AddTriggered() {
    CQuorDoc* doc = m_pSession ? m_pSession->GetActiveDocument() : nullptr;
    if (!doc || doc->IsReadOnly()) return;
    EnterMode(static_cast<unsigned>(kStateBuild), 0);
    UpdateGL();
    qDebug("CMainWindow::AddTriggered() end");
}

void CMainWindow::BuildPanelShown() {
    CQuorDoc* doc = m_pSession ? m_pSession->GetActiveDocument() : nullptr;
    if (!doc) {
        NewTriggered();
        return;
    }
    if (!isEditState(doc->GetFocusState())) AddTriggered();
}

// The view command comes with the full mode commands; until then closing the panel enters the plain view.
void CMainWindow::BuildPanelClosed() {
    CQuorDoc* doc = m_pSession ? m_pSession->GetActiveDocument() : nullptr;
    if (doc && isEditState(doc->GetFocusState())) EnterMode(static_cast<unsigned>(kStateView), 0);
}

void CMainWindow::BuildPanelClicked() {
    CQuorDoc* doc = m_pSession ? m_pSession->GetActiveDocument() : nullptr;
    if (doc && doc->GetFocusState() != kStateBuild) AddTriggered();
}
