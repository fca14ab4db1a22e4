// The multiple-document area that the main window may host (it hosts none today), and the generic I/O
// interface, which nothing derives from.
#pragma once

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

// Keeps the active sub-window while the application is inactive; Home, End, Page Up and Page Down switch
// documents; mouse, wheel, paint and drop events of the empty viewport stay unhandled.
class CMainWorkspace : public QMdiArea {
    Q_OBJECT
public:
    explicit CMainWorkspace(QWidget* parent = nullptr);
    ~CMainWorkspace() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    // The sub-window remembered when the application was last deactivated (shared by every area).
    static QMdiSubWindow* RememberedSubWindow() { return s_pRemembered; }

protected:
    bool viewportEvent(QEvent* event) override;

private:
    static QPointer<QMdiSubWindow> s_pRemembered;  // null again once that sub-window is gone
};

class CGenericIO {
public:
    CGenericIO() = default;
    virtual ~CGenericIO() = default;
    int Read() { return 0; }
    int Write() { return 0; }
};
