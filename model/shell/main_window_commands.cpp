// The main window's commands: modes with their side panels, display modes with the automatic analysis,
// model styles and show toggles, the Edit commands, the window's View commands, Options and Help.
#include <QApplication>
#include <QDebug>
#include <QFontDialog>
#include <QStatusBar>

#include "core/base/prefs.h"
#include "core/gl/gl_context.h"
#include "model/analysis/auto_submit.h"
#include "model/analysis/ir_estimate.h"
#include "model/analysis/output_browser.h"
#include "model/document/quor_doc.h"
#include "model/filedialogs/win_dialogs.h"
#include "model/host/utilities.h"
#include "model/shell/about_box.h"
#include "model/shell/keyboard_state.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"
#include "model/workspace/build_panel.h"
#include "model/workspace/gl_workspace.h"

namespace {

// The four build modes 0x2000000, 0x4000000, 0x8000000 and 0x10000000, which add up to 0x1e000000,
// plus 64, the mode MinimizeTriggered enters. A mode sharing a bit with this mask shows the build
// panel.
constexpr uint32_t kBuildPanelModes = 0x1e000040;
const Qt::WindowFlags kDialogFlags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint;

// The cast is unchecked, so it relies on the active document being a CQuorDoc. Null stays null,
// and callers test for it.
CQuorDoc* activeDocument() { return static_cast<CQuorDoc*>(GetActiveDocument()); }

CMolecule* focusMolecule() {
    CQuorDoc* doc = activeDocument();
    return doc ? doc->GetFocus() : nullptr;
}

uint64_t mode(uint32_t low, uint32_t high) { return kindHigh(high) | low; }

// Exact comparison: a state with a further bit set is no build mode. Nor is 64, although it shows
// the build panel.
bool isBuildMode(uint64_t state) {
    return state == mode(0x2000000, 0) || state == mode(0x4000000, 0) || state == mode(0x8000000, 0) ||
           state == mode(0x10000000, 0);
}

// Repaint and update: the workspace, then the menus.
void repaintAndUpdate(CMainWindow* w) {
    w->UpdateGL();
    w->UpdateMenus();
}

// Null is accepted, so a caller can pass activeDocument() straight in.
void refresh(CQuorDoc* doc) {
    if (doc) doc->UpdateAllViews(false);
}

}  // namespace

// Sets the panels first, then the active document's mode. For example (0x1000000, 64) hides the
// build and property panels and shows heat of formation. Without a document only the panels and
// the animate bar change.
void CMainWindow::EnterMode(unsigned low, unsigned high) {
    // This bit marks the viewing modes, and the high word tells them apart: 0 properties, 4
    // orbitals, 8 potential map, 16 spectrum, 32 browse, 64 heat of formation.
    if (low & 0x1000000) {
        HideBuildPanel();
        low == 0x1000000 && high == 0 ? ShowPropertyPanel() : HidePropertyPanel();
        low == 0x1000000 && high == 64 ? ShowHeatOfFormationPanel() : HideHeatOfFormationPanel();
    } else {
        HidePropertyPanel();
        HideHeatOfFormationPanel();
        // The measuring modes 128, 256 and 512 share no bit with the mask, so they leave the build
        // panel as it stands; SyncPanelsToMode hides it for them.
        if (low & kBuildPanelModes) {
            // A panel about to show takes the palette's current fragment first.
            if (auto* panel = qobject_cast<CBuildPanel*>(m_pBuildPanel); panel && !panel->isVisible())
                panel->UpdateDisplayStack();
            ShowBuildPanel();
        }
    }
    CQuorDoc* doc = activeDocument();
    if (doc) doc->SetFocusState(low, high);
    UpdateAnimateBar();
    if (doc) doc->ClearPicksAndUndo();
}

// The reverse of EnterMode: the panels follow the mode the document already has. It sets no focus
// state and clears no picks or undo steps itself, so it suits a change of active document.
void CMainWindow::SyncPanelsToMode() {
    const CQuorDoc* doc = activeDocument();
    if (!doc) {
        HidePropertyPanel();
        HideHeatOfFormationPanel();
        HideBuildPanel();
        UpdateAnimateBar();
        return;
    }
    const uint64_t state = doc->GetFocusState();
    if (state == mode(0x1000000, 0)) {
        ShowPropertyPanel();
        UpdatePropertyPanel(true);
    } else {
        HidePropertyPanel();
    }
    if (state == mode(0x1000000, 64)) {
        ShowHeatOfFormationPanel();
        UpdateHeatOfFormationPanel(true);
    } else {
        HideHeatOfFormationPanel();
    }
    // The cast keeps the low word only; the high word must not take part in the mask test.
    if (static_cast<uint32_t>(state) & kBuildPanelModes) {
        ShowBuildPanel();
        RefreshBuildPanel();
    } else {
        HideBuildPanel();
    }
    UpdateAnimateBar();
}


void CMainWindow::BrowseTriggered() {
    CQuorDoc* doc = activeDocument();
    if (!doc || !doc->GetFocus()) return;
    // High word 32 matches neither panel test in EnterMode, so all three side panels are hidden,
    // and no analysis is started.
    EnterMode(0x1000000, 32);
    repaintAndUpdate(this);
    refresh(doc);
}

void CMainWindow::ViewTriggered() {
    CQuorDoc* doc = activeDocument();
    if (!doc || !doc->GetFocus()) return;
    // Done before StartAutoSubmit hands this same molecule to the analysis.
    doc->GetFocus()->AutoSetChargeMultiplicity();
    EnterMode(0x1000000, 0);
    repaintAndUpdate(this);
    // Mask 0 asks for no surface. The mode must be entered before this, since StartAutoSubmit
    // returns at once outside the viewing modes.
    StartAutoSubmit(0);
    // The call above can run a modal dialog with its own event loop, so the active document is
    // asked for again instead of reusing doc.
    if (CQuorDoc* shown = activeDocument()) shown->SizeLoneMoleculeForView();
    refresh(activeDocument());
}

// Needs no focus molecule, unlike the viewing commands, so building can start in an empty
// document. A read-only document keeps its mode.
void CMainWindow::AddTriggered() {
    const CQuorDoc* doc = activeDocument();
    if (!doc || doc->IsReadOnly()) return;
    EnterMode(0x2000000, 0);
    repaintAndUpdate(this);
    qDebug("CMainWindow::AddTriggered() end");
}

void CMainWindow::EnterModeAndUpdate(unsigned low, unsigned high) {
    EnterMode(low, high);
    repaintAndUpdate(this);
}
void CMainWindow::DeleteTriggered() { EnterModeAndUpdate(0x4000000, 0); }
void CMainWindow::BondTriggered() { EnterModeAndUpdate(0x8000000, 0); }
void CMainWindow::BreakTriggered() { EnterModeAndUpdate(0x10000000, 0); }
void CMainWindow::DistanceTriggered() { EnterModeAndUpdate(128, 0); }
void CMainWindow::AngleTriggered() { EnterModeAndUpdate(256, 0); }
void CMainWindow::DihedralTriggered() { EnterModeAndUpdate(512, 0); }

void CMainWindow::MinimizeTriggered() {
    CQuorDoc* doc = activeDocument();
    if (!doc || !doc->GetFocus()) return;
    doc->GetFocus()->SetMode(0);
    EnterMode(64, 0);
    repaintAndUpdate(this);
    // Shift replaces the fixed keywords with the molecule's own, but only while the TestMode
    // preference is non-zero.
    if ((KeyboardModifiers() & Qt::ShiftModifier) && miscPrefs.TestMode.GetValue() != 0) {
        const std::string keywords = " " + doc->GetFocus()->GetCalculations().GetKeywords() + " ";
        doc->Minimize(keywords.c_str());
    } else {
        doc->Minimize(" AVOID_SYMTS ");
    }
    refresh(doc);
}

// A build mode already set is kept, so a panel shown in mode 0x4000000 does not fall back to
// adding. With no document, NewTriggered makes one and enters the build mode itself.
void CMainWindow::BuildPanelShown() {
    const CQuorDoc* doc = activeDocument();
    if (!doc) {
        NewTriggered();
        return;
    }
    if (!isBuildMode(doc->GetFocusState())) AddTriggered();
}

// Only the four build modes give way to the properties view; closing the panel in mode 64 changes
// nothing.
void CMainWindow::BuildPanelClosed() {
    const CQuorDoc* doc = activeDocument();
    if (doc && isBuildMode(doc->GetFocusState())) ViewTriggered();
}

// Stricter than BuildPanelShown: a click in another build mode, such as 0x4000000, also returns to
// adding.
void CMainWindow::BuildPanelClicked() {
    const CQuorDoc* doc = activeDocument();
    if (doc && doc->GetFocusState() != mode(0x2000000, 0)) AddTriggered();
}

// A molecule still in need of analysis goes to adding, because ViewTriggered would start that
// analysis.
void CMainWindow::OnAnimateCloseClicked() {
    const CMolecule* focus = focusMolecule();
    if (!focus) return;
    if (!focus->IsModelBehavior()) BrowseTriggered();
    else if (CAnalysisThread::NeedsAnalysis(focus)) AddTriggered();
    else ViewTriggered();
}

// Orbitals and the potential map: the view mode, the surface asked for, then the analysis for the mask. The
// surface goes first: the analysis runs only the surfaces pending when it starts, so the other way round the
// first click computed nothing and left the surface pending. Pressed again in its own view, the command puts
// the surface away and goes back to the properties view.
static void displaySurface(CMainWindow* w, uint32_t high, unsigned mask, void (CMolecule::*show)(bool)) {
    CQuorDoc* doc = activeDocument();
    if (!doc || !doc->GetFocus()) return;
    if (doc->GetFocusState() == mode(0x1000000, high)) {
        (doc->GetFocus()->*show)(false);
        w->ViewTriggered();
        return;
    }
    w->EnterMode(0x1000000, high);
    repaintAndUpdate(w);
    if (CMolecule* focus = doc->GetFocus()) (focus->*show)(true);
    // The mode may differ after this call: StartAutoSubmit goes to adding or to the properties
    // view when results are still lacking.
    w->StartAutoSubmit(mask);
    refresh(doc);
}

// The second number is the mask and must agree with StartAutoSubmit's tests: 1 for orbitals, 2 for
// the potential map. The first is the mode's high word.
void CMainWindow::MOsTriggered() { displaySurface(this, 4, 1, &CMolecule::ToggleMO); }
void CMainWindow::ElpotMapTriggered() { displaySurface(this, 8, 2, &CMolecule::ToggleElpotMap); }

void CMainWindow::SpectraTriggered() {
    CQuorDoc* doc = activeDocument();
    if (!doc || !doc->GetFocus()) return;
    EnterMode(0x1000000, 16);
    // OpenPath makes the same two calls for a molecule saved in the spectrum's view, so the two
    // places should change together.
    CSpectraIR::CreateIRSpectrum(doc);
    StartAnimateTimer();
    refresh(doc);
}

void CMainWindow::HeatOfFormationTriggered() {
    CQuorDoc* doc = activeDocument();
    if (!doc || !doc->GetFocus()) return;
    EnterMode(0x1000000, 64);
    refresh(doc);
}

void CMainWindow::OutputTriggered() {
    CQuorDoc* doc = activeDocument();
    if (!doc) return;
    if (doc->IsOutputWindowOpen()) doc->CloseOutputWindow(false);
    else doc->ShowOutputWindow();
}

// Runs the analysis for the focus molecule and waits for it in a modal dialog, which is shown only
// if a run is under way once constructed. Afterwards the mode falls back if results are lacking:
// to adding without the basic analysis, to the properties view when only the requested surface is
// missing.
void CMainWindow::StartAutoSubmit(unsigned graphicsTaskMask) {
    CQuorDoc* doc = activeDocument();
    CMolecule* focus = doc ? doc->GetFocus() : nullptr;
    if (!focus || !(doc->GetFocusState() & 0x1000000)) return;
    auto* dialog = new CAutoSubmit(graphicsTaskMask, focus, this);
    if (dialog->IsRunning()) {
        // Must precede exec(), which does not return until the dialog ends.
        UpdatePropertyPanel(false);
        dialog->exec();
        // ViewTriggered below calls this method again, but with mask 0, which matches neither
        // surface test, so the fallback cannot repeat itself.
        if (CAnalysisThread::NeedsAnalysis(focus)) AddTriggered();
        else if ((graphicsTaskMask == 1 && CAnalysisThread::NeedsMOsAnalysis(focus)) ||
                 (graphicsTaskMask == 2 && CAnalysisThread::NeedsElpotMapAnalysis(focus)))
            ViewTriggered();
    }
    // The window is the dialog's parent and would otherwise keep it, one more for each call, until
    // the window itself is destroyed.
    delete dialog;
}

// Styles and show toggles: the document's call, then repaint and update with or without a document.
#define MODEL_COMMAND(slot, call)                           \
    void CMainWindow::slot() {                              \
        if (CQuorDoc* doc = activeDocument()) doc->call;    \
        repaintAndUpdate(this);                               \
    }
// SetModel takes one bit per style; 32, missing from this row, is used by HideTriggered.
MODEL_COMMAND(WireTriggered, SetModel(1, 0))
MODEL_COMMAND(BallWireTriggered, SetModel(2, 0))
MODEL_COMMAND(TubeTriggered, SetModel(4, 0))
MODEL_COMMAND(BallSpokeTriggered, SetModel(8, 0))
MODEL_COMMAND(SpaceFillingTriggered, SetModel(16, 0))
MODEL_COMMAND(SchematicTriggered, SetModel(0x1000000, 0))
MODEL_COMMAND(HydrogensTriggered, ToggleShow(64, 0))
MODEL_COMMAND(LabelsTriggered, ToggleShow(128, 0))
MODEL_COMMAND(RibbonsTriggered, ToggleShow(0, 4))
MODEL_COMMAND(HydrogenBondsTriggered, ToggleShow(0, 0x20000))
#undef MODEL_COMMAND

void CMainWindow::HideTriggered() {
    if (CQuorDoc* doc = activeDocument()) {
        doc->SetModel(32, 0);
        const CMolecule* focus = doc->GetFocus();
        const uint64_t state = focus ? focus->GetState() : 0;
        // Hiding the model also leaves a distance, angle or dihedral mode. The state is the
        // molecule's own, and 0, used when there is no focus, matches none of the three.
        if (focus && (state == 128 || state == 256 || state == 512)) OnAnimateCloseClicked();
    }
    repaintAndUpdate(this);
}

void CMainWindow::RamachandranPlotTriggered() {
    if (CQuorDoc* doc = activeDocument()) {
        if (doc->HasRamachandranPlot()) doc->RemoveRamachandranPlot();
        else doc->CreateRamachandranPlot();
    }
    repaintAndUpdate(this);
}

void CMainWindow::UndoTriggered() {
    CQuorDoc* doc = activeDocument();
    if (!doc) return;
    doc->Undo();
    refresh(doc);
}

void CMainWindow::SelectAllTriggered() {
    // An active output browser takes the command before the workspace, as in CopyTriggered.
    if (COutputBrowser* output = ActiveOutputBrowser()) return output->SelectAll();
    if (activeDocument() && m_pWorkspace) m_pWorkspace->SelectAll();
}

void CMainWindow::CenterTriggered() {
    CQuorDoc* doc = activeDocument();
    if (!doc) return;
    doc->Center();
    refresh(doc);
}

// Build mode first: entering a mode starts a new undo history, and the Clear's own step must stay in it.
void CMainWindow::ClearTriggered() {
    CQuorDoc* doc = activeDocument();
    if (!doc) return;
    EnterMode(0x2000000, 0);
    doc->Clear();
    refresh(doc);
    doc->UpdateOutputWindow();
}

void CMainWindow::ToolbarSmallTriggered() { SetToolbarSize(1); }
void CMainWindow::ToolbarMediumTriggered() { SetToolbarSize(2); }
void CMainWindow::ToolbarLargeTriggered() { SetToolbarSize(3); }

void CMainWindow::SetToolbarSize(unsigned size) {
    // Choosing the current size again neither restyles the toolbar nor writes the preferences.
    if (miscPrefs.ToolbarSize.GetValue() == size) return;
    // Set before UpdateToolbarStyle(), which is given no size of its own.
    miscPrefs.ToolbarSize = size;
    UpdateToolbarStyle();
    UpdateMenus();
    miscPrefs.PutToResourceStore();
}

void CMainWindow::StatusBarTriggered() { statusBar()->setVisible(!statusBar()->isVisible()); }

// Leaving full screen clears every state flag: a window maximised before comes back at its normal size.
void CMainWindow::FullScreenTriggered() {
    setWindowState(isFullScreen() ? Qt::WindowNoState : Qt::WindowFullScreen);
}

void CMainWindow::FontsTriggered() {
    // On cancel getFont returns the initial font, here the application's, so the lines below just
    // apply and store the current one again.
    const QFont font = QFontDialog::getFont(nullptr, QApplication::font(), nullptr, tr("Font"));
    QApplication::setFont(font);
    miscPrefs.InterfaceFont = QStringToStdString(QApplication::font().toString());
    miscPrefs.PutToResourceStore();
}

void CMainWindow::GraphicsFontsTriggered() {
    // A cancelled choice ends here, before the font is rebuilt or the preferences are written.
    if (!CWinDialogs::ChooseFont(this, miscPrefs.LabelFont)) return;
    // There may be no graphics context yet. The font is updated before the repaint so that the
    // labels are drawn with it.
    if (pGLC) pGLC->UpdateFont();
    UpdateGL();
    miscPrefs.PutToResourceStore();
}

void CMainWindow::RunAboutPage(int page) {
    CAboutQuorvelModel dialog(this, page);
    dialog.exec();
}

void CMainWindow::AboutIntroductionTriggered() { RunAboutPage(0); }
void CMainWindow::AboutBEHOFTriggered() { RunAboutPage(1); }
void CMainWindow::AboutMOsTriggered() { RunAboutPage(2); }
void CMainWindow::AboutElpotMapsTriggered() { RunAboutPage(3); }

void CMainWindow::about() {
    CAboutBox box(this, kDialogFlags);
    box.exec();
}
