// The build panel, made hidden with its signals connected to the main window's build-mode slots.
#include "model/shell/main_window.h"
#include "model/shell/main_window_build.h"
#include "model/workspace/build_panel.h"

QWidget* CreateBuildPanel(CMainWindow* window) {
    auto* panel = new CBuildPanel;
    QObject::connect(panel, SIGNAL(shown()), window, SLOT(BuildPanelShown()));
    QObject::connect(panel, SIGNAL(closed()), window, SLOT(BuildPanelClosed()));
    QObject::connect(panel, SIGNAL(clicked()), window, SLOT(BuildPanelClicked()));
    panel->hide();
    return panel;
}
