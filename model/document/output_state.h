// A document's memory of its output window: open or to be reopened, where it stood, the kind it showed and
// how far each kept text of each molecule was scrolled.
#pragma once

#include <QPoint>
#include <QSize>
#include <Qt>
#include <map>
#include <string>

class CMolecule;
class CMolList;
class QWidget;

// The open output window as the document's state sees it; the output view implements it.
class COutputWindowLink {
public:
    virtual ~COutputWindowLink() = default;
    virtual QWidget* OutputWindow() = 0;  // the top-level window the view sits in
    virtual void CloseOutputWindow() = 0;
    virtual void Detach() = 0;  // the view no longer resets the state when it goes
    virtual int GetCurrentKind() const = 0;
    virtual void FocusText() = 0;
    virtual void RestoreScrollPosition() = 0;
    virtual void ReloadText() = 0;
    virtual void UpdateWindowTitle() = 0;
};

class COutputState {
public:
    COutputState() = default;
    COutputState(const COutputState&) = delete;
    COutputState& operator=(const COutputState&) = delete;

    // Makes a document's output window under `parent` and gives its view; the shell installs it once.
    using WindowMaker = COutputWindowLink* (*)(CMolList* doc, QWidget* parent);
    static void SetWindowMaker(WindowMaker maker);

    void SetDocument(CMolList* doc) { document_ = doc; }
    // Opens the window unless one is open (an open one is neither raised nor refreshed).
    void ShowOutputWindow();
    // Closes an open window; `reopen` marks it to come back with RestoreOutputWindow.
    void CloseOutputWindow(bool reopen);
    void SaveWindowGeometry();
    // The user closed the window: keeps its geometry and forgets it, not to be reopened.
    void Reset();
    void RestoreOutputWindow();
    void RefreshOutputWindow();
    void UpdateWindowTitle();
    bool IsOutputWindowOpen() const { return view_ != nullptr; }
    COutputWindowLink* GetView() const { return view_; }

    // The focus molecule's position under a stream name ("Output", "JobLog", ... in any case).
    void SetScrollPosition(std::string key, int position);
    int GetScrollPosition(std::string key) const;
    // The one "List Output" position of the document; only the name "Output" (any case) holds one.
    void SetOutputSetting(std::string name, int value);
    int GetOutputSetting(std::string name) const;
    // A molecule leaving the document takes its positions with it: a later molecule made at the same
    // address must not inherit them.
    void ForgetMolecule(const CMolecule* m);
    // How many positions are kept for a molecule over all kinds (tests check that none outlive it).
    int CountPositions(const CMolecule* m) const;

    QPoint GetWindowPosition() const { return position_; }
    QSize GetWindowSize() const { return size_; }
    Qt::WindowStates GetWindowState() const { return state_; }
    bool GetReopen() const { return reopen_; }
    int GetKindIndex() const { return kindIndex_; }

private:
    using Positions = std::map<const CMolecule*, int>;
    Positions* MapOf(std::string& key);
    const Positions* MapOf(std::string& key) const { return const_cast<COutputState*>(this)->MapOf(key); }

    QPoint position_;  // (0,0): none kept
    QSize size_{0, 0};  // (0,0): none kept
    Qt::WindowStates state_;
    bool reopen_ = false;
    int kindIndex_ = 0;
    Positions output_, output2_, archive_, propertyArchive_, jobLog_, csdData_;
    int listOutput_ = 0;
    CMolList* document_ = nullptr;
    COutputWindowLink* view_ = nullptr;
};
