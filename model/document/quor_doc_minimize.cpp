// The in-process minimiser: a detached thread runs the library, and event 1001 brings each copy to the GUI thread.
#include <QCoreApplication>
#include <QEvent>

#include "core/molecule/minlib.h"
#include "model/document/quor_doc.h"
#include "model/host/custom_events.h"
#include "model/host/model_host.h"
#include "model/host/msg_box.h"

namespace {

// Posts event 1001 to the main window; runs on the minimiser thread, so it only posts. The window is read
// on the GUI thread when the run starts and the run is stopped and waited for before the program ends.
void postProgress(QObject* window) {
    if (window) QCoreApplication::postEvent(window, new QEvent(static_cast<QEvent::Type>(MinimizeProgressEvent)));
}

}  // namespace

// The library is tested before the focus molecule, so a missing library is reported even without one. A
// refusal leaves everything as it was: no notifier, no PostMinimize, no refresh.
void CQuorDoc::Minimize(const char* keywords) {
    CMsgBox box;
    if (!minLibrary.IsValid(box)) {
        box.Show(nullptr, false);
        return;
    }
    CMolecule* focus = GetFocus();
    if (!focus) return;
    if (readOnly_) {
        box.ShowMessage(kLevelError, "\"" + name_ + "\" is read-only; it cannot be minimised.", "QuorDoc", __LINE__);
        return;
    }
    if (!focus->PreMinimize(keywords ? keywords : "", box)) {
        box.Show(nullptr, false);
        return;
    }
    static const bool stopAtExit = [] {
        // A run must not outlive the window it posts to.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] {
                minLibrary.Abort();
                minLibrary.WaitIdle();
            });
        return true;
    }();
    (void)stopAtExit;
    QObject* window = GetHostWindow();
    minLibrary.SetNotify([window] { postProgress(window); });
    // The run's thread is joined, not detached, and at the scheduler's one normal priority; one that cannot
    // start has taken no run and is reported.
    if (!minLibrary.StartThread(box)) {
        box.Show(nullptr, false);
        return;
    }
    focus->PostMinimize();
    UpdateOutputWindow();
}

bool CQuorDoc::IsEditingBlocked() const {
    if (readOnly_) return true;
    const CMolecule* focus = GetFocus();
    return focus && focus->MinimizeActive();
}
