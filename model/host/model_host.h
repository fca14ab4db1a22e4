// What the builder's rooms below the shell ask of the main window, its panels and its document tabs. The shell
// installs its host once, when its first main window is made; until then, and for any call made while no main
// window exists, the host answers null, zero or false and does nothing, so a room works alone in its tests.
#pragma once

#include <QString>
#include <string>

class CMolList;
class QAction;
class QOpenGLWidget;
class QPoint;
class QPrinter;
class QWidget;

class CModelHost {
public:
    virtual ~CModelHost() = default;

    // The main window: parent of dialogs and receiver of the events posted to it.
    virtual QWidget* Window() { return nullptr; }
    virtual void SetTitle() {}
    virtual QPrinter* Printer() { return nullptr; }
    // The Edit menu's state after a selection changed in a text view.
    virtual void EditAboutToShow() {}

    // The document tabs.
    virtual int DocumentCount() { return 0; }
    virtual CMolList* Document(int) { return nullptr; }
    virtual CMolList* ActiveDocument() { return nullptr; }
    virtual int ActivateDocument(CMolList*) { return 1; }  // 0 when done
    // A new document tab over the molecule folder `base`; null when it could not be opened.
    virtual CMolList* OpenMoleculeDocument(const std::string&) { return nullptr; }
    virtual void UpdateCommonScale() {}
    virtual void FitDocument(CMolList*) {}
    virtual bool IsPathOpen(const QString&) { return false; }
    virtual std::string MakeNewDocumentName(const std::string& name, const std::string&) { return name; }
    virtual void UpdateSessionTabs() {}

    // The window's views and panels.
    virtual void UpdateMenus() {}
    virtual void UpdateGL() {}
    virtual void UpdateAnimateBar() {}
    virtual void UpdatePropertyPanel(bool) {}
    virtual void UpdateHeatOfFormationPanel(bool) {}
    virtual void UpdateColorPanel(unsigned, unsigned) {}
    virtual void UpdateBuildPanel() {}
    virtual bool IsBuildPanelVisible() { return false; }
    virtual bool IsColorPanelVisible() { return false; }
    virtual void ShowSidePanel(QWidget*) {}
    virtual void RemoveSidePanel(QWidget*) {}
    virtual void StartAnimateTimer() {}
    virtual void StartAnimateTimerIfNeeded() {}
    // The Add command, as the menu gives it.
    virtual void AddTriggered() {}
    virtual QAction* ExecPopupMenu(const QPoint&) { return nullptr; }
    // The workspace view (for frame capture) and its shared zoom; null and 0 without one.
    virtual QOpenGLWidget* WorkspaceView() { return nullptr; }
    virtual double GlobalScale() { return 0; }
};

// Installs the host (process-wide; the shell's lives as long as the program). Null puts the silent one back.
void SetModelHost(CModelHost* host);
CModelHost& ModelHost();

// The main window as a widget; null without one.
QWidget* GetHostWindow();

// The open documents, through the tab bar; null or 0 without a main window.
int GetDocumentCount();
CMolList* GetDocument(int i);
int GetFirstDocumentIndex();
CMolList* GetNextDocument(int* i);
CMolList* GetActiveDocument();
int SetActiveDocument(CMolList* doc);
