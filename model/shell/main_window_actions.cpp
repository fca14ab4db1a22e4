// The main window's actions, their menus, the workspace context menu and the toolbar with its styles.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include "core/base/prefs.h"
#include "model/shell/main_window.h"

// Makes each command once as a QAction and then places the same object wherever the command
// appears, so that a change of its tick or enabled state shows in the menus and the toolbar
// together. MakeAction() builds an action and records it in m_Actions, and CreateActions() stores
// it in its member and connects it to a slot. CreateToolBars() and CreateMenus() only arrange what
// exists, so they must run after it, in that order. UpdateToolbarStyle() can be repeated later to
// apply a changed size.
QAction* CMainWindow::MakeAction(const char* text, const char* shortcut, const char* icon, const char* tip,
                                 bool checkable) {
    auto* action = icon ? new QAction(QIcon(icon), tr(text), this) : new QAction(tr(text), this);
    if (shortcut) action->setShortcut(QKeySequence(tr(shortcut)));
    action->setStatusTip(tr(tip));
    action->setCheckable(checkable);
    m_Actions.append(action);
    return action;
}

// Compares the whole translated label, so "&Open..." is found and "Open" gives null. When a label
// is used twice, the action made first wins: "&Molecular Orbitals" names both a Display and a Help
// command, and the Display one is returned.
QAction* CMainWindow::FindAction(const QString& text) const {
    for (QAction* action : m_Actions)
        if (action->text() == text) return action;
    return nullptr;
}

void CMainWindow::CreateActions() {
    using W = CMainWindow;
    // The member is taken by reference, so the helper fills the window's own pointer; passed by
    // value, the member would stay null.
    auto make = [this](QAction*& member, const char* text, const char* shortcut, const char* icon, const char* tip,
                       bool checkable, void (W::*slot)()) {
        member = MakeAction(text, shortcut, icon, tip, checkable);
        // The triggered signal carries a checked flag that these slots do not take; Qt drops the
        // extra argument. A null slot leaves the action unconnected, for callers that connect it
        // themselves.
        if (slot) connect(member, &QAction::triggered, this, slot);
    };
    make(m_pNewAct, "&New", "Ctrl+N", ":/images/new.svg", "Create a new document", false, &W::NewTriggered);
    make(m_pOpenAct, "&Open...", "Ctrl+O", ":/images/open.svg", "Open an existing document", false,
         &W::OpenTriggered);
    make(m_pTutorialsAct, "&Tutorials...", nullptr, nullptr, "Open a tutorial", false, &W::TutorialsTriggered);
    make(m_pProblemsAct, "P&roblems...", nullptr, nullptr, "Open a problem", false, &W::ProblemsTriggered);
    make(m_pCloseAct, "&Close", "Ctrl+W", ":/images/close.svg", "Close the active document", false,
         &W::CloseTriggered);
    make(m_pSaveAct, "&Save", "Ctrl+S", ":/images/save.svg", "Save the active document", false, &W::SaveTriggered);
    make(m_pSaveAsAct, "Save &As...", "Ctrl+Shift+S", ":/images/saveas.svg",
         "Save the active document with a new name", false, &W::SaveAsTriggered);
    make(m_pSaveImageAsAct, "Save &Image As...", nullptr, nullptr, "Save the screen image", false,
         &W::SaveImageAsTriggered);
    make(m_pPDBOpenAct, "Access PDB Online ...", nullptr, nullptr, "Access Online PDB Data", false,
         &W::PDBOpenTriggered);
    make(m_pPrintAct, "&Print...", "Ctrl+P", nullptr, "Print workspace", false, &W::PrintTriggered);
    make(m_pPrintSetupAct, "P&rint Setup...", nullptr, nullptr, "Change the printer and printing options", false,
         &W::PrintSetupTriggered);
    // Given no slot because its target is the application and not this window. Closing all windows
    // leads to closeEvent(), where exiting can still be refused.
    make(m_pExitAct, "E&xit", "Ctrl+Q", nullptr, "Exit the application", false, nullptr);
    connect(m_pExitAct, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    make(m_pUndoAct, "&Undo", "Ctrl+Z", nullptr, "Undo the last action.", false, &W::UndoTriggered);
    make(m_pCutAct, "Cu&t", "Ctrl+X", nullptr, "Cut the selection and put it on the clipboard.", false,
         &W::CutTriggered);
    make(m_pCopyAct, "&Copy", "Ctrl+C", nullptr, "Copy the selection and put it on the clipboard.", false,
         &W::CopyTriggered);
    make(m_pPasteAct, "&Paste", "Ctrl+V", nullptr, "Insert clipboard contents.", false, &W::PasteTriggered);
    make(m_pSelectAllAct, "&Select All", "Ctrl+A", nullptr, "Select all content.", false, &W::SelectAllTriggered);
    make(m_pCenterAct, "Cente&r", nullptr, nullptr, "Center the current molecule.", false, &W::CenterTriggered);
    make(m_pClearAct, "C&lear", nullptr, nullptr, "Clear the current molecule.", false, &W::ClearTriggered);

    // The three sizes are checkable but belong to no action group. Qt therefore does not clear the
    // other two when one is ticked; that has to be done in code.
    make(m_pToolbarSmallAct, "&Small", nullptr, nullptr, "Small toolbar icons.", true, &W::ToolbarSmallTriggered);
    make(m_pToolbarMediumAct, "&Medium", nullptr, nullptr, "Medium toolbar icons.", true,
         &W::ToolbarMediumTriggered);
    make(m_pToolbarLargeAct, "&Large", nullptr, nullptr, "Large toolbar icons.", true, &W::ToolbarLargeTriggered);
    // Qt flips the tick of a checkable action before it emits triggered, so a slot that reads
    // isChecked() sees the new state.
    make(m_pStatusBarAct, "&Status Bar", nullptr, nullptr, "Display/Hide status bar.", true, &W::StatusBarTriggered);
    make(m_pFullScreenAct, "&Full Screen", "F11", nullptr, "Switch to full screen display.", true,
         &W::FullScreenTriggered);

    make(m_pTubeAct, "&Tube", nullptr, nullptr, "Display active molecule as a tube model.", true, &W::TubeTriggered);
    make(m_pBallSpokeAct, "Ball and Spo&ke", nullptr, nullptr, "Display active molecule as a ball and spoke model.",
         true, &W::BallSpokeTriggered);
    make(m_pSpaceFillingAct, "Spa&ce Filling", nullptr, nullptr, "Display active molecule as a space filling model.",
         true, &W::SpaceFillingTriggered);
    make(m_pHideAct, "&Hide", nullptr, nullptr, "Hide the active molecule.", true, &W::HideTriggered);
    make(m_pLabelsAct, "L&abels", nullptr, nullptr, "Show or hide labels.", true, &W::LabelsTriggered);
    make(m_pRamachandranAct, "&Ramachandran Plot", nullptr, nullptr, "Show or hide Ramachandran plot.", true,
         &W::RamachandranPlotTriggered);
    make(m_pConfigureAct, "&Configure...", nullptr, nullptr, "Configure model for active molecule.", false,
         &W::ConfigureTriggered);
    // An action group is exclusive by default: ticking one style clears the others. Hide belongs
    // to it as well, so a hidden molecule shows no style as ticked.
    m_pModelGroup = new QActionGroup(this);
    for (QAction* style : {m_pTubeAct, m_pBallSpokeAct, m_pSpaceFillingAct, m_pHideAct}) m_pModelGroup->addAction(style);

    // The icon paths starting with ":/" point into the program's compiled resources, not to the
    // disk. The actions used on the toolbar all have one, since the toolbar shows icons without
    // text in its three icon sizes.
    make(m_pViewAct, "&Properties", nullptr, ":/images/view.svg", "Select an object.", true, &W::ViewTriggered);

    // Checkable, because the command stays on while the user picks objects. It is in no group, so
    // the ticks of the other picking commands do not follow by themselves.
    make(m_pAddAct, "Add &Fragment", nullptr, ":/images/add.svg", "Select an open valence to attach a fragment.",
         true, &W::AddTriggered);
    make(m_pDeleteAct, "&Delete", nullptr, ":/images/delete.svg", "Select an object to delete.", true,
         &W::DeleteTriggered);
    make(m_pBondAct, "M&ake Bond", nullptr, ":/images/bond.svg", "Select two open valences to make a bond.", true,
         &W::BondTriggered);
    make(m_pBreakAct, "&Break Bond", nullptr, ":/images/break.svg", "Select a bond to break.", true,
         &W::BreakTriggered);
    make(m_pMinimizeAct, "&Minimize", nullptr, ":/images/minimize.svg", "Apply energy minimizer.", true,
         &W::MinimizeTriggered);

    make(m_pDistanceAct, "&Distance", nullptr, ":/images/distance.svg", "Select two atoms, a bond, ...", true,
         &W::DistanceTriggered);
    make(m_pAngleAct, "&Angle", nullptr, ":/images/angle.svg", "Select three atoms, two bonds, ...", true,
         &W::AngleTriggered);
    make(m_pDihedralAct, "D&ihedral", nullptr, ":/images/dihedral.svg", "Select four atoms, three bonds, ...",
         true, &W::DihedralTriggered);

    make(m_pOutputAct, "&Output", nullptr, nullptr, "Open an output window for the active document.", true,
         &W::OutputTriggered);
    // Has the same label as the Help entry made further down. It has to stay ahead of that one for
    // FindAction() to keep returning this action.
    make(m_pMOsAct, "&Molecular Orbitals", nullptr, ":/images/mo.svg", "Display molecular orbitals.", true,
         &W::MOsTriggered);
    make(m_pElpotMapAct, "&Electrostatic Potential Map", nullptr, ":/images/elpotmap.svg",
         "Display electrostatic potential mapped on an electron density surface.", true, &W::ElpotMapTriggered);
    make(m_pSpectraAct, "&IR Spectra", nullptr, ":/images/ir_curves.svg", "Display IR spectra.", true,
         &W::SpectraTriggered);
    make(m_pHeatOfFormationAct, "&Heat of Formation", nullptr, ":/images/hof.svg", "Display heat of formation.", true,
         &W::HeatOfFormationTriggered);

    make(m_pPreferencesAct, "&Preferences...", nullptr, nullptr, "Display and modify program preferences.", false,
         &W::PreferencesTriggered);
    // The one checkable entry among the four options, so its tick can tell whether the editor is
    // open; the other three are plain commands.
    make(m_pColorsAct, "&Colors", nullptr, nullptr, "Display the color editor.", true, &W::ColorsTriggered);
    make(m_pFontsAct, "F&onts...", nullptr, nullptr, "Set user interface font", false, &W::FontsTriggered);
    make(m_pGraphicsFontsAct, "Graphics F&onts...", nullptr, nullptr, "Set molecule label font", false,
         &W::GraphicsFontsTriggered);

    make(m_pAboutIntroductionAct, "&Introduction", nullptr, nullptr, "Introduction", false,
         &W::AboutIntroductionTriggered);
    make(m_pAboutBEHOFAct, "&Binding Energy / Heat of Formation", nullptr, nullptr,
         "About binding energy and heat of formation", false, &W::AboutBEHOFTriggered);
    make(m_pAboutMOsAct, "&Molecular Orbitals", nullptr, nullptr, "About molecular orbitals", false,
         &W::AboutMOsTriggered);
    make(m_pAboutElpotMapsAct, "&Electrostatic Potential Maps", nullptr, nullptr, "About electrostatic potential maps",
         false, &W::AboutElpotMapsTriggered);
    make(m_pAboutAct, "&About...", nullptr, nullptr, "Display version number and copyright", false, &W::about);

    // A plain command, unlike the checkable "&Delete" above: it does its work once for each
    // trigger and does not stay on.
    make(m_pDeleteSelectedAct, "Delete Selected", nullptr, nullptr, "Delete selected objects", false,
         &W::DeleteSelectedTriggered);
}

void CMainWindow::CreateToolBars() {
    // The window creates the toolbar and owns it. It starts in the top area and is moved, if
    // needed, by the call at the end.
    m_pToolBar = addToolBar(tr("&Toolbar"));
    m_pToolBar->addActions({m_pAddAct, m_pDeleteAct, m_pBondAct, m_pBreakAct});
    m_pToolBar->addSeparator();
    m_pToolBar->addAction(m_pMinimizeAct);
    m_pToolBar->addSeparator();
    m_pToolBar->addActions({m_pDistanceAct, m_pAngleAct, m_pDihedralAct});
    m_pToolBar->addSeparator();
    m_pToolBar->addActions({m_pViewAct, m_pMOsAct, m_pElpotMapAct});
    m_pToolBar->addSeparator();
    m_pToolBar->addActions({m_pSpectraAct, m_pHeatOfFormationAct});
    // Applies the stored size at once. The constructor has to load the preferences before this
    // point, or the toolbar would start with the wrong style.
    UpdateToolbarStyle();
}

void CMainWindow::CreateMenus() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(tr("&File"));
    // The signal comes just before the menu appears, which leaves the slot time to bring the
    // entries up to date. The Edit, Display, Options and context menus are connected in the same
    // way.
    connect(file, &QMenu::aboutToShow, this, &CMainWindow::FileAboutToShow);
    file->addActions({m_pNewAct, m_pOpenAct, m_pTutorialsAct, m_pProblemsAct, m_pCloseAct, m_pSaveAct, m_pSaveAsAct,
                      m_pSaveImageAsAct});
    file->addSeparator();
    file->addAction(m_pPDBOpenAct);
    file->addSeparator();
    file->addAction(m_pPrintAct);
    file->addSeparator();
    file->addAction(m_pExitAct);

    QMenu* edit = bar->addMenu(tr("&Edit"));
    connect(edit, &QMenu::aboutToShow, this, &CMainWindow::EditAboutToShow);
    edit->addAction(m_pUndoAct);
    edit->addSeparator();
    edit->addActions({m_pCutAct, m_pCopyAct, m_pPasteAct, m_pSelectAllAct});
    edit->addSeparator();
    edit->addAction(m_pCenterAct);
    edit->addSeparator();
    edit->addAction(m_pClearAct);

    QMenu* view = bar->addMenu(tr("&View"));
    // This action belongs to the toolbar and follows its visibility by itself. It does not pass
    // through MakeAction(), so FindAction() does not know it. It is also why the toolbar must
    // exist before the menus.
    view->addAction(m_pToolBar->toggleViewAction());
    QMenu* size = view->addMenu(tr("Toolbar &Size"));
    // The choice ends in UpdateToolbarStyle() once the stored size has changed.
    size->addActions({m_pToolbarSmallAct, m_pToolbarMediumAct, m_pToolbarLargeAct});
    view->addAction(m_pStatusBarAct);
    view->addSeparator();
    view->addAction(m_pFullScreenAct);

    QMenu* model = bar->addMenu(tr("&Model"));
    model->addActions({m_pTubeAct, m_pBallSpokeAct, m_pSpaceFillingAct, m_pHideAct});
    model->addSeparator();
    model->addActions({m_pLabelsAct, m_pRamachandranAct});
    model->addSeparator();
    model->addAction(m_pConfigureAct);

    // addMenu() returns the new menu, so it can be filled in the same statement; no variable is
    // needed because no signal of this menu is connected.
    bar->addMenu(tr("Me&asure"))->addActions({m_pDistanceAct, m_pAngleAct, m_pDihedralAct});

    QMenu* build = bar->addMenu(tr("&Build"));
    // These are the same objects as on the toolbar, not copies, so no code has to keep the two in
    // step.
    build->addActions({m_pAddAct, m_pDeleteAct, m_pBondAct, m_pBreakAct});
    build->addSeparator();
    build->addAction(m_pMinimizeAct);

    QMenu* display = bar->addMenu(tr("&Display"));
    connect(display, &QMenu::aboutToShow, this, &CMainWindow::DisplayAboutToShow);
    display->addAction(m_pViewAct);
    display->addSeparator();
    display->addActions({m_pOutputAct, m_pMOsAct, m_pElpotMapAct});
    display->addSeparator();
    display->addActions({m_pSpectraAct, m_pHeatOfFormationAct});
    bar->addSeparator();

    QMenu* options = bar->addMenu(tr("&Options"));
    connect(options, &QMenu::aboutToShow, this, &CMainWindow::OptionsAboutToShow);
    options->addActions({m_pPreferencesAct, m_pColorsAct, m_pFontsAct, m_pGraphicsFontsAct});

    QMenu* help = bar->addMenu(tr("&Help"));
    help->addActions({m_pAboutIntroductionAct, m_pAboutBEHOFAct, m_pAboutMOsAct, m_pAboutElpotMapsAct});
    help->addSeparator();
    help->addAction(m_pAboutAct);

    // Made once and reused by ExecPopupMenu(). It borrows the Copy and Paste actions of the Edit
    // menu, and deleting the menu would leave them alive, since the window owns them.
    m_pPopupMenu = new QMenu(this);
    m_pPopupMenu->addActions({m_pCopyAct, m_pPasteAct});
    connect(m_pPopupMenu, &QMenu::aboutToShow, this, &CMainWindow::PopupAboutToShow);
}

// Returns quietly when there is no toolbar yet. Size 0 means text buttons; otherwise 1 gives 16
// pixels, 3 gives 32, and 2 or any other value gives 24. The default of 3 therefore starts with 32
// pixel icons.
void CMainWindow::UpdateToolbarStyle() {
    if (!m_pToolBar) return;
    const unsigned size = miscPrefs.ToolbarSize.GetValue();
    if (size == 0) {
        m_pToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // For a toolbar already in the window, addToolBar() moves it and does not add a second
        // one. The text labels are stacked at the left edge, where they take less room than in a
        // row.
        addToolBar(Qt::LeftToolBarArea, m_pToolBar);
        return;
    }
    const int pixels = size == 1 ? 16 : size == 3 ? 32 : 24;
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_pToolBar->setIconSize(QSize(pixels, pixels));
    // Needed even when only the icon size changes, because the toolbar may still be at the left
    // from the text style. It also brings back a toolbar that the user had dragged elsewhere.
    addToolBar(Qt::TopToolBarArea, m_pToolBar);
}

// Runs its own event loop until the menu closes, so timers and posted events are still handled
// meanwhile; AnimateTimeout() pauses because a popup is active.
QAction* CMainWindow::ExecPopupMenu(QPoint p) { return m_pPopupMenu ? m_pPopupMenu->exec(p) : nullptr; }
