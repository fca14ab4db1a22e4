// The builder's single main window: the frame that owns the workspace, the panels, the document tab bar,
// the start page and the status bar.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <string>

// Declares the frame that other code uses as a hub: it reaches the child widgets through the
// getters and asks for redraws through the update functions. The widget pointers start as null and
// are filled step by step by the constructor, so code that runs during construction may still get
// null. User commands arrive as slots, connected to the shared actions that CreateActions() makes.
// Forward declarations suffice here because the classes appear only as pointers, which keeps their
// headers out of the files that include this one.
class CAnimateBar;
class CGLWorkspace;
class CQuorSession;
class CStartPage;
class CStatusBar;
class QActionGroup;
class QMdiSubWindow;
class QMenu;
class QToolBar;
class QPrinter;
class QStackedWidget;
class QTimer;

// The Q_OBJECT macro needs meta-object code, which main_window.cpp includes at its end. Widgets
// placed in the window are deleted by Qt through their parents; the printer is the exception.
class CMainWindow : public QMainWindow {
    Q_OBJECT
public:
    CMainWindow();
    ~CMainWindow() override;

    // The getters hand out pointers that the window keeps; callers must not delete them.
    CQuorSession* GetSession() const { return m_pSession; }
    CGLWorkspace* GetWorkspace() const { return m_pWorkspace; }
    CAnimateBar* GetAnimateBar() const { return m_pAnimateBar; }
    QPrinter* GetPrinter() const { return m_pPrinter; }
    CStartPage* GetStartPage() const { return m_pStartPage; }
    CStatusBar* GetStatusBar() const { return m_pStatusBar; }
    QStackedWidget* GetCentralStack() const { return m_pCentralStack; }
    // Reflects the key events that reach this window. A press that a focused child accepts does
    // not arrive here and leaves the flag unchanged.
    bool IsDeleteKeyDown() const { return m_bDeleteKeyDown; }
    bool IsInsertKeyDown() const { return m_bInsertKeyDown; }

    void SetTitle();
    void UpdateGL();
    void UpdateAnimateBar();
    void UpdateSessionTabs();
    // Pass true to fill the panel before it is shown, false after a change that matters only to a
    // visible panel.
    void UpdatePropertyPanel(bool force);
    void UpdateHeatOfFormationPanel(bool force);
    // The `class` keyword inside the declaration introduces the type on the spot, so it needs no
    // forward declaration above.
    class CPropertyContextPanel* GetPropertyPanel() const { return m_pPropertyPanel; }
    class CHeatOfFormationPanel* GetHeatOfFormationPanel() const { return m_pHeatOfFormationPanel; }
    void UpdateColorPanel(unsigned a, unsigned b);
    void UpdateBuildPanel();
    void RefreshBuildPanel();
    // Shows the widget as the current page of the side stack and adds it if needed; null hides the
    // stack.
    void ShowSidePanel(QWidget* w);
    void RemoveSidePanel(QWidget* w);
    bool IsBuildPanelVisible() const;
    bool IsPropertyPanelVisible() const;
    bool IsHeatOfFormationPanelVisible() const;
    bool IsColorPanelVisible() const;
    void ShowBuildPanel();
    void HideBuildPanel();
    void ShowPropertyPanel();
    void HidePropertyPanel();
    void ShowHeatOfFormationPanel();
    void HideHeatOfFormationPanel();
    void RefreshViews();
    void RefreshAllPanels();
    // Returns the scale in effect after the call, which callers should use in place of their
    // argument.
    double SetWorkspaceScale(double s);
    QRect GetWorkspaceRect() const;
    void SetTumbling(bool on);
    bool IsMouseReleased() const;
    // The point is in global screen coordinates. The call blocks until the menu closes and returns
    // the chosen action, or null when the menu was dismissed.
    QAction* ExecPopupMenu(QPoint p);
    void SetActiveSubWindow(QMdiSubWindow*) {}

    void ReadSettings();
    void WriteSettings();
    void UpdateMenus();
    void UpdateStatus();
    void SyncPanelsToMode();
    // To be called whenever the number of open documents may have changed between none and some;
    // it picks the page from the session's size.
    void ShowStartPageOrWorkspace();
    void ShowStartupChooser(bool quitMode);
    void OnMinimizeProgress();
    void OnNameDatabaseStatus() {}
    // Also the way to apply a changed animation rate, since it restarts a running timer.
    void StartAnimateTimer();
    // Call it after something may have begun to move; it does nothing when no document needs the
    // timer.
    void StartAnimateTimerIfNeeded();
    void StopAnimateTimer();
    // Opens one file or folder by its extension (main_window_file.cpp).
    void OpenPath(const QString& path, bool readOnly);
    // The workspace picture fitted into the printer's page; false when nothing was printed.
    bool PrintWorkspace(QPrinter* printer);
    QTimer* GetAnimateTimer() const { return m_pAnimateTimer; }

signals:
    void GraphicsFontChanged();

public slots:
    // The File and start commands (main_window_file.cpp).
    void NewTriggered();
    void OpenTriggered();
    void GettingStartedTriggered();
    void TutorialsTriggered();
    void ProblemsTriggered();
    void ExamplesTriggered();
    void WebTutorialsTriggered();
    void ContinueTriggered();
    void PDBOpenTriggered();
    void AboutQuorvelModelTriggered();
    void OnAnimateCloseClicked();
    void AnimateTimeout();
    void ViewActivated(QMdiSubWindow*) {}

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    // Made near the end of the constructor. The start and stop functions test it, so earlier calls
    // have no effect.
    QTimer* m_pAnimateTimer = nullptr;
    QWidget* m_pMainPage = nullptr;
    CStartPage* m_pStartPage = nullptr;
    // Page 0 is the start page and page 1 the main page.
    QStackedWidget* m_pCentralStack = nullptr;
    CGLWorkspace* m_pWorkspace = nullptr;
    CAnimateBar* m_pAnimateBar = nullptr;
    CStatusBar* m_pStatusBar = nullptr;
    QWidget* m_pBuildPanel = nullptr;            // a CBuildPanel (main_window_build.cpp)
    class CPropertyContextPanel* m_pPropertyPanel = nullptr;
    class CHeatOfFormationPanel* m_pHeatOfFormationPanel = nullptr;
    QWidget* m_pHelpSidebar = nullptr;
    // The constructor does not create this dialog or the color panel below, so both can be null in
    // a finished window and have to be tested before use.
    QWidget* m_pPreferencesDialog = nullptr;
    QWidget* m_pColorPanel = nullptr;
    // Set by a real key press and cleared by the matching release; auto-repeat events do not touch
    // it.
    bool m_bDeleteKeyDown = false;
    bool m_bInsertKeyDown = false;
    // Owned by the window and deleted in its destructor.
    QPrinter* m_pPrinter = nullptr;
    // Hidden until ShowSidePanel() gives it a page.
    QStackedWidget* m_pSideStack = nullptr;
    CQuorSession* m_pSession = nullptr;

    // Commands, menus and updates: the actions and their menus, the modes with their panels, the menu and
    // status updates.
public:
    // These three depend on each other: actions first, then the toolbar, then the menus, which use
    // both.
    void CreateActions();
    void CreateToolBars();
    void CreateMenus();
    void EnterMode(unsigned low, unsigned high);
    void StartAutoSubmit(unsigned graphicsTaskMask);
    QToolBar* GetToolBar() const { return m_pToolBar; }
    QMenu* GetPopupMenu() const { return m_pPopupMenu; }
    QActionGroup* GetModelGroup() const { return m_pModelGroup; }
    // Every action in the order it is made, and the menus of the menu bar.
    const QList<QAction*>& GetActions() const { return m_Actions; }
    // Matches the full label including "&" and any dots; null when no action has it.
    QAction* FindAction(const QString& text) const;
    QWidget* GetPreferencesDialog() const { return m_pPreferencesDialog; }
    QWidget* GetColorPanel() const { return m_pColorPanel; }

public slots:
    // Slots that CreateActions() connects must take no parameters, because its helper accepts only
    // that pointer type.
    void CloseTriggered();
    void SaveTriggered();
    void SaveAsTriggered();
    void SaveImageAsTriggered();
    void PrintTriggered();
    void PrintSetupTriggered();
    // Connected to the menu's aboutToShow signal, so it runs each time just before the menu opens.
    void FileAboutToShow();
    void UndoTriggered();
    void CutTriggered();
    void CopyTriggered();
    void PasteTriggered();
    void SelectAllTriggered();
    void CenterTriggered();
    void ClearTriggered();
    void DeleteSelectedTriggered();
    void ToolbarSmallTriggered();
    void ToolbarMediumTriggered();
    void ToolbarLargeTriggered();
    void StatusBarTriggered();
    void FullScreenTriggered();
    void WireTriggered();
    void BallWireTriggered();
    void TubeTriggered();
    void BallSpokeTriggered();
    void SpaceFillingTriggered();
    void HideTriggered();
    void SchematicTriggered();
    void HydrogensTriggered();
    void LabelsTriggered();
    void RibbonsTriggered();
    void HydrogenBondsTriggered();
    void RamachandranPlotTriggered();
    void ConfigureTriggered();
    void BrowseTriggered();
    void ViewTriggered();
    void AddTriggered();
    void DeleteTriggered();
    void BondTriggered();
    void BreakTriggered();
    void MinimizeTriggered();
    void DistanceTriggered();
    void AngleTriggered();
    void DihedralTriggered();
    void OutputTriggered();
    void MOsTriggered();
    void ElpotMapTriggered();
    void SpectraTriggered();
    void HeatOfFormationTriggered();
    void PreferencesTriggered();
    void ColorsTriggered();
    void FontsTriggered();
    void GraphicsFontsTriggered();
    void AboutIntroductionTriggered();
    void AboutBEHOFTriggered();
    void AboutMOsTriggered();
    void AboutElpotMapsTriggered();
    void about();
    void BuildPanelShown();
    void BuildPanelClosed();
    void BuildPanelClicked();
    // Shares its name with the overload that takes a mask, so a connection by member pointer has
    // to say which one is meant, for example with qOverload.
    void StartAutoSubmit() { StartAutoSubmit(0); }
    // Call it after changing the stored toolbar size, since nothing here watches that preference.
    void UpdateToolbarStyle();
    void EditAboutToShow();
    void DisplayAboutToShow();
    void OptionsAboutToShow();
    void PopupAboutToShow();

private:
    // A null shortcut or icon leaves that part out. The new action belongs to the window and is
    // also entered in m_Actions.
    QAction* MakeAction(const char* text, const char* shortcut, const char* icon, const char* tip, bool checkable);
    void RunAboutPage(int page);
    void SetToolbarSize(unsigned size);
    void EnterModeAndUpdate(unsigned low, unsigned high);
    // The list does not own its actions; they are children of the window. Their order decides
    // which one FindAction() returns for a repeated label.
    QList<QAction*> m_Actions;
    QToolBar* m_pToolBar = nullptr;
    QMenu* m_pPopupMenu = nullptr;
    // Holds the drawing styles, of which one at a time can be ticked.
    QActionGroup* m_pModelGroup = nullptr;
    // Null until CreateActions() has run. A command has a single action even when it sits in both
    // a menu and the toolbar, so enabling or ticking it shows in both places.
    QAction *m_pNewAct = nullptr, *m_pOpenAct = nullptr, *m_pTutorialsAct = nullptr, *m_pProblemsAct = nullptr,
            *m_pCloseAct = nullptr, *m_pSaveAct = nullptr, *m_pSaveAsAct = nullptr, *m_pSaveImageAsAct = nullptr,
            *m_pPDBOpenAct = nullptr, *m_pPrintAct = nullptr, *m_pPrintSetupAct = nullptr, *m_pExitAct = nullptr;
    QAction *m_pUndoAct = nullptr, *m_pCutAct = nullptr, *m_pCopyAct = nullptr, *m_pPasteAct = nullptr,
            *m_pSelectAllAct = nullptr, *m_pCenterAct = nullptr, *m_pClearAct = nullptr;
    QAction *m_pToolbarSmallAct = nullptr, *m_pToolbarMediumAct = nullptr, *m_pToolbarLargeAct = nullptr,
            *m_pStatusBarAct = nullptr, *m_pFullScreenAct = nullptr;
    QAction *m_pTubeAct = nullptr, *m_pBallSpokeAct = nullptr, *m_pSpaceFillingAct = nullptr, *m_pHideAct = nullptr,
            *m_pLabelsAct = nullptr, *m_pRamachandranAct = nullptr, *m_pConfigureAct = nullptr;
    QAction* m_pViewAct = nullptr;
    QAction *m_pAddAct = nullptr, *m_pDeleteAct = nullptr, *m_pBondAct = nullptr, *m_pBreakAct = nullptr,
            *m_pMinimizeAct = nullptr;
    QAction *m_pDistanceAct = nullptr, *m_pAngleAct = nullptr, *m_pDihedralAct = nullptr;
    QAction *m_pOutputAct = nullptr, *m_pMOsAct = nullptr, *m_pElpotMapAct = nullptr, *m_pSpectraAct = nullptr,
            *m_pHeatOfFormationAct = nullptr;
    QAction *m_pPreferencesAct = nullptr, *m_pColorsAct = nullptr, *m_pFontsAct = nullptr,
            *m_pGraphicsFontsAct = nullptr;
    QAction *m_pAboutIntroductionAct = nullptr, *m_pAboutBEHOFAct = nullptr, *m_pAboutMOsAct = nullptr,
            *m_pAboutElpotMapsAct = nullptr, *m_pAboutAct = nullptr;
    QAction* m_pDeleteSelectedAct = nullptr;
};

// The declaration is enough for the function below, which takes the database by reference and does
// not own it.
class CNameDatabase;
// The status bar's name text for a SMILES: each distinct "."-separated fragment named once, "[n]" for n
// copies, " | " between names and "..." for fragments without a name; empty when none has a name.
std::string MoleculeNameText(const std::string& smiles, const CNameDatabase& db);
