// The multiple-document area.
#include "model/shell/main_workspace.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMdiSubWindow>

#include "model/shell/quor_session.h"

QPointer<QMdiSubWindow> CMainWorkspace::s_pRemembered;

// QMdiArea already filters the application's events (activation and deactivation reach eventFilter); the
// area's own key presses need its filter on itself.
CMainWorkspace::CMainWorkspace(QWidget* parent) : QMdiArea(parent) { installEventFilter(this); }

CMainWorkspace::~CMainWorkspace() = default;

bool CMainWorkspace::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Paint:
    case QEvent::Wheel:
    case QEvent::DragEnter:
    case QEvent::Drop: return false;
    case QEvent::ChildRemoved: {
        const bool result = QMdiArea::viewportEvent(event);
        setActiveSubWindow(nullptr);
        return result;
    }
    default: return QMdiArea::viewportEvent(event);
    }
}

bool CMainWorkspace::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::KeyPress) {
        CQuorSession* session = GetSession();
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Home:
            if (session) session->ActivateFirst();
            return true;
        case Qt::Key_End:
            if (session) session->ActivateLast();
            return true;
        case Qt::Key_PageUp:
            if (session) session->ActivateNext();
            return true;
        case Qt::Key_PageDown:
            if (session) session->ActivatePrevious();
            return true;
        default: break;
        }
    }
    if (auto* sub = qobject_cast<QMdiSubWindow*>(watched); sub && subWindowList().contains(sub))
        return QMdiArea::eventFilter(watched, event);
    if (event->type() == QEvent::ApplicationActivate) {
        if (!activeSubWindow() && isVisible() && !window()->isMinimized()) {
            const QList<QMdiSubWindow*> subs = subWindowList(QMdiArea::CreationOrder);
            setActiveSubWindow(subs.contains(s_pRemembered.data()) ? s_pRemembered.data() : nullptr);
        }
    } else if (event->type() == QEvent::ApplicationDeactivate) {
        s_pRemembered = activeSubWindow();
        if (s_pRemembered) setActiveSubWindow(nullptr);
    }
    return QObject::eventFilter(watched, event);
}

#include "moc_main_workspace.cpp"  // the header's meta-object code, linked with this file
