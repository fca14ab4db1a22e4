// A document's output window: a dialog window holding the output browser, which deletes itself when closed
// and makes its document the active one when the user turns to it.
#pragma once

#include <QDialog>

#include "model/shell/output_browser.h"

class COutputView : public COutputBrowser {
    Q_OBJECT
public:
    COutputView(CMolList* document, QWidget* parent) : COutputBrowser(document, parent) {}
    // Resets the document's output state unless the state closed the window itself (detached first).
    ~COutputView() override;
    void Detach() { document_ = nullptr; }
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
