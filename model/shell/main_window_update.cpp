// The menus and the status bar kept in step with the active document.
#include <QAction>
#include <QApplication>
#include <QStatusBar>

#include "core/base/prefs.h"
#include "core/molecule/name_database.h"
#include "model/analysis/output_browser.h"
#include "model/document/quor_doc.h"
#include "model/host/utilities.h"
#include "model/shell/keyboard_state.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"
#include "model/shell/status_bar.h"
#include "model/workspace/gl_workspace.h"

namespace {

// What an update reads: the active document, its focus molecule and state.
struct UpdateState {
    UpdateState() : doc(static_cast<CQuorDoc*>(GetActiveDocument())) {
        focus = doc ? doc->GetFocus() : nullptr;
        readOnly = doc && doc->IsReadOnly();
        state = doc ? doc->GetFocusState() : 0;
        model = focus && focus->IsModelBehavior();
        built = model && focus->NumberOfAtoms() > 0;
        preview = doc ? doc->GetDatabasePreviewMolecule() : nullptr;
    }
    bool Show(uint64_t mask) const { return focus && focus->GetShow(mask) != 0; }
    bool In(uint32_t low, uint32_t high) const { return state == (kindHigh(high) | low); }

    CQuorDoc* doc;
    CMolecule* focus;
    bool readOnly, model, built;
    uint64_t state;
    CMolecule* preview;
};

void set(QAction* action, bool enabled) { action->setEnabled(enabled); }
void set(QAction* action, bool enabled, bool checked) {
    action->setEnabled(enabled);
    action->setChecked(checked);
}

}  // namespace

std::string MoleculeNameText(const std::string& smiles, const CNameDatabase& db) {
    std::vector<std::string> fragments = Tokenize(smiles, ".");
    std::string text, marker;
    for (size_t i = 0; i < fragments.size(); ++i) {
        if (fragments[i].empty()) continue;
        const std::string fragment = fragments[i];
        int count = 0;
        for (std::string& other : fragments)
            if (other == fragment) ++count, other.clear();
        std::string name;
        if (db.Lookup(fragment, name)) text += name + (count > 1 ? Format("[%d]", count) : std::string()) + " | ";
        else marker = "...";
    }
    text += marker;
    TrimRight(text, " |");
    return text == "..." ? std::string() : text;
}

void CMainWindow::UpdateMenus() {
    const UpdateState s;
    const bool writable = s.doc && !s.readOnly;
    set(m_pNewAct, true);
    set(m_pOpenAct, true);
    set(m_pSaveAct, writable);
    set(m_pSaveAsAct, writable);
    for (QAction* action : {m_pSaveImageAsAct, m_pCloseAct, m_pPrintAct}) set(action, s.doc != nullptr);
    set(m_pUndoAct, writable && s.doc->UndoAvailable());
    EditAboutToShow();
    set(m_pCenterAct, writable && s.doc->NumberOfMolecules() > 0);
    set(m_pClearAct, writable && s.doc->NumberOfMolecules() > 0);
    const unsigned toolbarSize = miscPrefs.ToolbarSize.GetValue();
    m_pToolbarSmallAct->setChecked(toolbarSize == 1);
    m_pToolbarMediumAct->setChecked(toolbarSize == 2);
    m_pToolbarLargeAct->setChecked(toolbarSize == 3);
    m_pStatusBarAct->setChecked(statusBar()->isVisible());
    m_pFullScreenAct->setChecked(isFullScreen());
    set(m_pTubeAct, s.focus, s.Show(4));
    set(m_pBallSpokeAct, s.focus, s.Show(8));
    set(m_pSpaceFillingAct, s.focus, s.Show(16));
    set(m_pHideAct, s.focus, s.Show(32));
    set(m_pLabelsAct, s.focus, s.Show(128));
    set(m_pRamachandranAct, s.focus && !s.model, s.doc && s.doc->HasRamachandranPlot());
    set(m_pConfigureAct, s.focus);
    set(m_pAddAct, s.model && !s.readOnly, s.In(0x2000000, 0));
    set(m_pDeleteAct, s.built && !s.readOnly, s.In(0x4000000, 0));
    set(m_pBondAct, s.built && !s.readOnly, s.In(0x8000000, 0));
    set(m_pBreakAct, s.built && !s.readOnly, s.In(0x10000000, 0));
    set(m_pMinimizeAct, s.built && !s.readOnly, s.In(64, 0));
    const bool measurable = s.focus && s.focus->NumberOfAtoms() > 0 && !s.Show(32);
    set(m_pDistanceAct, measurable, s.In(128, 0));
    set(m_pAngleAct, measurable, s.In(256, 0));
    set(m_pDihedralAct, measurable, s.In(512, 0));
    set(m_pViewAct, s.built, s.In(0x1000000, 0));
    DisplayAboutToShow();
    OptionsAboutToShow();
    UpdateStatus();
}

void CMainWindow::EditAboutToShow() {
    const UpdateState s;
    if (const COutputBrowser* output = ActiveOutputBrowser()) {
        for (QAction* action : {m_pCutAct, m_pPasteAct, m_pClearAct}) set(action, false);
        for (QAction* action : {m_pCopyAct, m_pSelectAllAct}) set(action, output->HasText());
        return;
    }
    if (!s.doc || s.readOnly) {
        for (QAction* action : {m_pCutAct, m_pCopyAct, m_pPasteAct, m_pClearAct, m_pSelectAllAct}) set(action, false);
        return;
    }
    set(m_pClearAct, s.focus && !s.focus->IsClear());
    set(m_pCutAct, m_pWorkspace->CanCut());
    set(m_pCopyAct, m_pWorkspace->CanCopy());
    set(m_pPasteAct, m_pWorkspace->CanPaste());
    set(m_pSelectAllAct, m_pWorkspace->CanSelectAll());
}

void CMainWindow::DisplayAboutToShow() {
    const UpdateState s;
    m_pOutputAct->setVisible(miscPrefs.TestMode.GetValue() != 0);
    set(m_pOutputAct, s.model, s.doc && s.doc->IsOutputWindowOpen());
    set(m_pMOsAct, s.built, s.focus && s.In(0x1000000, 4));
    set(m_pElpotMapAct, s.built, s.focus && s.In(0x1000000, 8));
    // They show the name database's copy of the molecule: an empty one has none, whatever preview was left.
    set(m_pSpectraAct, s.built && s.preview, s.focus && s.preview && s.In(0x1000000, 16));
    set(m_pHeatOfFormationAct, s.built && s.preview, s.focus && s.preview && s.In(0x1000000, 64));
}

void CMainWindow::OptionsAboutToShow() {
    const Qt::KeyboardModifiers both = Qt::ShiftModifier | Qt::ControlModifier;
    m_pPreferencesAct->setVisible((KeyboardModifiers() & both) == both);
    m_pColorsAct->setChecked(m_pColorPanel && m_pColorPanel->isVisible());
}

void CMainWindow::PopupAboutToShow() {
    const UpdateState s;
    if (!s.doc) {
        set(m_pCopyAct, false);
        set(m_pPasteAct, false);
    } else if (s.readOnly) {
        set(m_pCopyAct, s.focus);
        set(m_pPasteAct, false);
    } else {
        set(m_pCopyAct, s.focus);
        set(m_pPasteAct, s.focus && m_pWorkspace->CanPaste());
    }
}

void CMainWindow::UpdateStatus() {
    if (!m_pStatusBar) return;
    const UpdateState s;
    CStatus status;
    std::string name, symmetry, smiles;
    if (s.doc) {
        s.doc->GetStatus(status);
        s.doc->GetSymmetry(symmetry);
    } else {
        status.Clear();
    }
    if (s.focus && s.focus->NumberOfAtoms() > 0 && s.focus->NumberOfAtoms() < 200) {
        smiles = s.focus->PutToSmiles();
        name = MoleculeNameText(smiles, nameDatabase);
    }
    if (miscPrefs.TestMode.GetValue() != 0) name += " '" + smiles + "'";
    m_pStatusBar->SetStatusText(StdStringToQString(status.text));
    m_pStatusBar->SetNameText(StdStringToQString(name));
    m_pStatusBar->SetSymmetryText(StdStringToQString(symmetry));
}
