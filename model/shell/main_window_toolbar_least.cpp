// The least toolbar restyle, until the action table brings its own: a text-only toolbar at the left for
// size 0, else icons only at the top in 16, 24 or 32 pixels.
#include <QToolBar>

#include "core/prefs.h"
#include "model/shell/main_window.h"

void CMainWindow::UpdateToolbarStyle() {
    const uint32_t size = miscPrefs.ToolbarSize;
    for (QToolBar* bar : findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (size == 0) {
            addToolBar(Qt::LeftToolBarArea, bar);
            bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        } else {
            addToolBar(Qt::TopToolBarArea, bar);
            bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
            const int px = size == 1 ? 16 : size == 2 ? 24 : 32;
            bar->setIconSize(QSize(px, px));
        }
    }
}
