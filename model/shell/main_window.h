// The builder's single main window: the frame that owns the workspace, the panels, the document tab bar,
// the start page and the status bar.
#pragma once

#include <QMainWindow>
#include <QRect>

class CAnimateBar;
class CGLWorkspace;
class CQuorSession;
class CStartPage;
class CStatusBar;
class QMdiSubWindow;
class QPrinter;
class QStackedWidget;
class QTimer;

class CMainWindow : public QMainWindow {
    Q_OBJECT
public:
    CMainWindow();
    ~CMainWindow() override;

    CQuorSession* GetSession() const { return m_pSession; }
    CGLWorkspace* GetWorkspace() const { return m_pWorkspace; }
    CAnimateBar* GetAnimateBar() const { return m_pAnimateBar; }
    QPrinter* GetPrinter() const { return m_pPrinter; }
    CStartPage* GetStartPage() const { return m_pStartPage; }
    CStatusBar* GetStatusBar() const { return m_pStatusBar; }
    QStackedWidget* GetCentralStack() const { return m_pCentralStack; }
    bool IsDeleteKeyDown() const { return m_bDeleteKeyDown; }
    bool IsInsertKeyDown() const { return m_bInsertKeyDown; }

    void SetTitle();
    void UpdateGL();
    void UpdateAnimateBar();
    void UpdateSessionTabs();
    void UpdatePropertyPanel(bool force);
    void UpdateHeatOfFormationPanel(bool force);
    void UpdateColorPanel(unsigned a, unsigned b);
    void UpdateBuildPanel();
    void RefreshBuildPanel();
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
    double SetWorkspaceScale(double s);
    QRect GetWorkspaceRect() const;
    void SetTumbling(bool on);
    bool IsMouseReleased() const;
    QAction* ExecPopupMenu(QPoint p);
    void SetActiveSubWindow(QMdiSubWindow*) {}

    void ReadSettings();
    void WriteSettings();
    void UpdateMenus();
    void UpdateStatus();
    void SyncPanelsToMode();
    void ShowStartPageOrWorkspace();
    void ShowStartupChooser(bool quitMode);
    void OnMinimizeProgress();
    void OnNameDatabaseStatus() {}
    void StartAnimateTimer();
    void StartAnimateTimerIfNeeded();
    void StopAnimateTimer();

signals:
    void GraphicsFontChanged();

public slots:
    void NewTriggered();
    void OpenTriggered() {}
    void GettingStartedTriggered() {}
    void TutorialsTriggered() {}
    void ProblemsTriggered() {}
    void PDBOpenTriggered() {}
    void AboutQuorvelModelTriggered() {}
    void OnAnimateCloseClicked() {}
    void AnimateTimeout();
    void ViewActivated(QMdiSubWindow*) {}
    // Edit and minimise commands (main_window_edit.cpp).
    void CutTriggered();
    void CopyTriggered();
    void PasteTriggered();
    void MinimizeTriggered();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    QTimer* m_pAnimateTimer = nullptr;
    QWidget* m_pMainPage = nullptr;
    CStartPage* m_pStartPage = nullptr;
    QStackedWidget* m_pCentralStack = nullptr;
    CGLWorkspace* m_pWorkspace = nullptr;
    CAnimateBar* m_pAnimateBar = nullptr;
    CStatusBar* m_pStatusBar = nullptr;
    QWidget* m_pBuildPanel = nullptr;            // stand-ins until the builder palette, the property and
    QWidget* m_pPropertyPanel = nullptr;         // heat-of-formation panels and the help sidebar exist
    QWidget* m_pHeatOfFormationPanel = nullptr;
    QWidget* m_pHelpSidebar = nullptr;
    QWidget* m_pPreferencesDialog = nullptr;
    QWidget* m_pColorPanel = nullptr;
    bool m_bDeleteKeyDown = false;
    bool m_bInsertKeyDown = false;
    QPrinter* m_pPrinter = nullptr;
    QStackedWidget* m_pSideStack = nullptr;
    CQuorSession* m_pSession = nullptr;
};

// The available area of w's screen is below 760 pixels high, or below 1280 wide.
bool IsSmallScreen(QWidget* w);
bool IsNarrowScreen(QWidget* w);
