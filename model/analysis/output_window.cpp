// The output view's ties to its document's state and the output window around it.
#include "model/analysis/output_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QVBoxLayout>

#include "model/analysis/output_text_edit.h"
#include "model/document/quor_doc.h"
#include "model/host/custom_events.h"
#include "model/host/model_host.h"

// Ties the life of an output window to its document's output state. MakeOutputWindow builds the
// window and returns its view as the link; closing the window deletes it and, through this
// destructor, resets the state, unless Detach() has already cut the view from the document.
// Activating the window or pressing the mouse on the view makes its document the active one.
COutputView::~COutputView() {
    if (CQuorDoc* doc = Doc()) doc->GetOutputState().Reset();
}

void COutputView::closeEvent(QCloseEvent* e) {
    COutputBrowser::closeEvent(e);
    if (QWidget* window = GetHostWindow())
        QApplication::postEvent(window, new QEvent(static_cast<QEvent::Type>(UpdateMenusEvent)));
}

void COutputView::CloseOutputWindow() {
    if (auto* window = qobject_cast<COutputWindow*>(parentWidget())) window->close();
}

void COutputView::FocusText() { GetTextView()->setFocus(); }

COutputWindowLink* MakeOutputWindow(CMolList* doc, QWidget* parent) {
    return (new COutputWindow(doc, parent))->GetView();
}

COutputWindow::COutputWindow(CMolList* document, QWidget* parent) : QDialog(parent, Qt::Dialog) {
    setAttribute(Qt::WA_DeleteOnClose);
    view_ = new COutputView(document, nullptr);
    view_->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->UpdateWindowTitle();
}

void COutputWindow::ActivateDocument() {
    CMolList* doc = view_->GetDocument();
    // The comparison avoids setting the document again when activation and a mouse press both
    // arrive for one click.
    if (doc && GetActiveDocument() != doc) SetActiveDocument(doc);
}

bool COutputWindow::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) ActivateDocument();
    return QDialog::event(e);
}

bool COutputWindow::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonPress) ActivateDocument();
    return QDialog::eventFilter(watched, e);
}

void COutputWindow::closeEvent(QCloseEvent* e) {
    QDialog::closeEvent(e);
    emit closed();
}

#include "moc_output_window.cpp"  // the header's meta-object code, linked with this file
