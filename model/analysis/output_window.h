// A document's output window: a dialog window holding the output browser, which deletes itself when closed
// and makes its document the active one when the user turns to it.
#pragma once

#include <QDialog>

#include "model/analysis/output_browser.h"
#include "model/document/output_state.h"

class COutputView : public COutputBrowser, public COutputWindowLink {
    Q_OBJECT
public:
    COutputView(CMolList* document, QWidget* parent) : COutputBrowser(document, parent) {}
    // Resets the document's output state unless the state closed the window itself (detached first).
    ~COutputView() override;
    void Detach() override { document_ = nullptr; }
    QWidget* OutputWindow() override { return window(); }
    void CloseOutputWindow() override;
    int GetCurrentKind() const override { return COutputBrowser::GetCurrentKind(); }
    void FocusText() override;
    void RestoreScrollPosition() override { COutputBrowser::RestoreScrollPosition(); }
    void ReloadText() override { COutputBrowser::ReloadText(); }
    void UpdateWindowTitle() override { COutputBrowser::UpdateWindowTitle(); }
    bool HasSelection() const { return textView_ && textView_->textCursor().hasSelection(); }
    bool CanPaste() const { return false; }

protected:
    void closeEvent(QCloseEvent* e) override;
};

class COutputWindow : public QDialog {
    Q_OBJECT
public:
    COutputWindow(CMolList* document, QWidget* parent);
    COutputView* GetView() const { return view_; }

    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void ActivateDocument();

    COutputView* view_;
};

// The maker the document's output state calls: a new output window over `doc`, and its view.
COutputWindowLink* MakeOutputWindow(CMolList* doc, QWidget* parent);
