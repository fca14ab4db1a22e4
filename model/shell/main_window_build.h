// The main window's build panel.
#pragma once

class CMainWindow;
class QWidget;

// The build panel, hidden, its signals connected to the main window's build-mode slots.
QWidget* CreateBuildPanel(CMainWindow* window);
