// The Options commands: atom labels, preferences and the colours panel.
#include <QApplication>

#include "model/shell/configure_dialog.h"
#include "model/shell/keyboard_state.h"
#include "model/shell/main_window.h"
#include "model/shell/preferences_dialog.h"
#include "model/workspace/color_panel.h"

namespace {
constexpr Qt::WindowFlags kDialogFlags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
}

void CMainWindow::ConfigureTriggered() {
    CConfigureDialog dialog(this, kDialogFlags);
    dialog.LoadFromFocus();
    if (dialog.exec() == QDialog::Accepted) {
        UpdateGL();
        UpdateMenus();
    }
}

void CMainWindow::PreferencesTriggered() {
    if (!m_pPreferencesDialog) m_pPreferencesDialog = new CPreferencesDialog(this, kDialogFlags);
    auto* dialog = static_cast<CPreferencesDialog*>(m_pPreferencesDialog);
    const Qt::KeyboardModifiers mods = KeyboardModifiers();
    dialog->Init((mods & Qt::ShiftModifier) && (mods & Qt::ControlModifier));
    if (dialog->exec() == QDialog::Accepted) {
        UpdateGL();
        UpdateMenus();
    }
}

void CMainWindow::ColorsTriggered() {
    if (!m_pColorPanel) {
        auto* panel = new CColorPanel(this, kDialogFlags);
        connect(panel, &CColorPanel::shown, this, &CMainWindow::UpdateMenus);
        connect(panel, &CColorPanel::hidden, this, &CMainWindow::UpdateMenus);
        m_pColorPanel = panel;
    }
    if (m_pColorPanel->isVisible()) {
        m_pColorPanel->hide();
        return;
    }
    m_pColorPanel->show();
    m_pColorPanel->activateWindow();
    m_pColorPanel->raise();
    UpdateColorPanel(KeyboardModifiers() & Qt::ShiftModifier ? 0x1000000 : 0, 0);
}

void CMainWindow::UpdateColorPanel(unsigned a, unsigned b) {
    if (auto* panel = qobject_cast<CColorPanel*>(m_pColorPanel)) panel->SelectColor(a, b);
}
