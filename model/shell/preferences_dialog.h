// The Preferences dialog (test mode and toolbar size) and the settings tab (view, toolbar, rotation centre).
#pragma once

#include <QDialog>
#include <QWidget>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace Ui {
struct Ui_PreferencesDialog {
    QVBoxLayout* verticalLayout;
    QCheckBox* m_pTestModeCheck;
    QHBoxLayout* horizontalLayout;
    QLabel* m_pStylesToolbarLabel;
    QComboBox* m_pStylesToolbarCombo;
    QDialogButtonBox* m_pButtonBox;
    void setupUi(QDialog* dialog);
};
struct PreferencesDialog : Ui_PreferencesDialog {};

struct Ui_PreferencesSettingsTab {
    QVBoxLayout* verticalLayout_2;
    QGridLayout* gridLayout_2;
    QGroupBox* m_pStyleGroup;
    QGridLayout* gridLayout;
    QLabel *m_pStylesViewLabel, *m_pStylesToolbarLabel, *m_pStylesGlobalRotateLabel;
    QComboBox *m_pStylesViewCombo, *m_pStylesToolbarCombo, *m_pStylesGlobalRotateCombo;
    void setupUi(QWidget* tab);
};
struct PreferencesSettingsTab : Ui_PreferencesSettingsTab {};
}  // namespace Ui

class CPreferencesDialog : public QDialog, public Ui::PreferencesDialog {
    Q_OBJECT
public:
    CPreferencesDialog(QWidget* parent, Qt::WindowFlags flags);
    void Init(bool showTestMode);
    bool IsChanged() const;

private slots:
    void OnOkClicked();
    void OnCancelClicked();
    void OnApplyClicked();
    void UpdateApplyButton();
    void OnTestModeStateChanged(int state);
    void OnToolbarCurrentIndexChanged(int index);

private:
    uint32_t m_nTestMode = 0;
    uint32_t m_nToolbar = 2;
};

class CPreferencesSettingsTab : public QWidget, public Ui::PreferencesSettingsTab {
    Q_OBJECT
public:
    explicit CPreferencesSettingsTab(QWidget* parent = nullptr);
    void Load();
    bool IsChanged() const;
    void Apply(bool* changed);

signals:
    void updateApply();

private slots:
    void OnViewCurrentIndexChanged(int index);
    void OnToolbarCurrentIndexChanged(int index);
    void OnGlobalRotateCurrentIndexChanged(int index);

private:
    uint32_t m_nView = 0;
    uint32_t m_nToolbar = 2;
    uint32_t m_nRotate = 0;
};
