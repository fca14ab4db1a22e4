// Stand-in for a document's output-window state until the output window is built: no window is ever
// open, so every request does nothing.
#pragma once

class CQuorDoc;

class COutputState {
public:
    void SetDocument(CQuorDoc* doc) { doc_ = doc; }
    bool IsOutputWindowOpen() const { return false; }
    void ShowOutputWindow() {}
    // Closes the open window; `reopen` marks it to come back with RestoreOutputWindow.
    void CloseOutputWindow(bool reopen) { (void)reopen; }
    void RestoreOutputWindow() {}
    void RefreshOutputWindow() {}
    void UpdateWindowTitle() {}

private:
    CQuorDoc* doc_ = nullptr;
};
