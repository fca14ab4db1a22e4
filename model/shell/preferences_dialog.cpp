// The Preferences dialog and the settings tab.
#include "model/shell/preferences_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/prefs.h"
#include "model/shell/main_window.h"
#include "model/shell/quor_session.h"

namespace {

struct Item {
    const char* text;
    uint32_t value;
};
const Item kToolbarItems[] = {{"large icons", 3}, {"medium icons", 2}, {"small icons", 1}, {"text", 0}};
const Item kViewItems[] = {{"perspective", 1}, {"orthogonal", 0}};
const Item kRotateItems[] = {{"molecule ctr.", 1}, {"screen ctr.", 0}};

template <size_t N>
void fill(QComboBox* combo, const Item (&items)[N]) {
    for (const Item& i : items) combo->addItem(i.text);
}
// The value of an item; an index below 0 counts as the first item.
template <size_t N>
uint32_t valueAt(const Item (&items)[N], int index) {
    return items[index < 0 || index >= int(N) ? 0 : index].value;
}
// Selects the item of a value; a value no item has (a perspective code other than 1) selects the item whose
// value is not 0 when there is one.
template <size_t N>
void select(QComboBox* combo, const Item (&items)[N], uint32_t value) {
    int found = -1;
    for (size_t i = 0; i < N && found < 0; ++i)
        if (items[i].value == value) found = int(i);
    for (size_t i = 0; i < N && found < 0; ++i)
        if (items[i].value != 0 && value != 0) found = int(i);
    combo->setCurrentIndex(found);
}

QComboBox* newCombo(QWidget* parent, const char* name) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    return c;
}
QLabel* newLabel(QWidget* parent, const char* name, const char* text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

}  // namespace

void Ui::Ui_PreferencesDialog::setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty()) dialog->setObjectName("PreferencesDialog");
    dialog->resize(262, 117);
    dialog->setWindowTitle("Dialog");
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    m_pTestModeCheck = new QCheckBox("Test Mode", dialog);
    m_pTestModeCheck->setObjectName("m_pTestModeCheck");
    verticalLayout->addWidget(m_pTestModeCheck);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    m_pStylesToolbarLabel = newLabel(dialog, "m_pStylesToolbarLabel", "Toolbar:");
    m_pStylesToolbarCombo = newCombo(dialog, "m_pStylesToolbarCombo");
    fill(m_pStylesToolbarCombo, kToolbarItems);
    horizontalLayout->addWidget(m_pStylesToolbarLabel);
    horizontalLayout->addWidget(m_pStylesToolbarCombo);
    verticalLayout->addLayout(horizontalLayout);
    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, dialog);
    m_pButtonBox->setObjectName("m_pButtonBox");
    verticalLayout->addWidget(m_pButtonBox);
}

void Ui::Ui_PreferencesSettingsTab::setupUi(QWidget* tab) {
    if (tab->objectName().isEmpty()) tab->setObjectName("PreferencesSettingsTab");
    tab->resize(205, 126);
    tab->setWindowTitle("Form");
    verticalLayout_2 = new QVBoxLayout(tab);
    verticalLayout_2->setObjectName("verticalLayout_2");
    gridLayout_2 = new QGridLayout();
    gridLayout_2->setObjectName("gridLayout_2");
    m_pStyleGroup = new QGroupBox("Styles:", tab);
    m_pStyleGroup->setObjectName("m_pStyleGroup");
    gridLayout = new QGridLayout(m_pStyleGroup);
    gridLayout->setObjectName("gridLayout");
    m_pStylesViewLabel = newLabel(m_pStyleGroup, "m_pStylesViewLabel", "View:");
    m_pStylesViewCombo = newCombo(m_pStyleGroup, "m_pStylesViewCombo");
    m_pStylesToolbarLabel = newLabel(m_pStyleGroup, "m_pStylesToolbarLabel", "Toolbar:");
    m_pStylesToolbarCombo = newCombo(m_pStyleGroup, "m_pStylesToolbarCombo");
    m_pStylesGlobalRotateLabel = newLabel(m_pStyleGroup, "m_pStylesGlobalRotateLabel", "Global Rotate:");
    m_pStylesGlobalRotateCombo = newCombo(m_pStyleGroup, "m_pStylesGlobalRotateCombo");
    fill(m_pStylesViewCombo, kViewItems);
    fill(m_pStylesToolbarCombo, kToolbarItems);
    fill(m_pStylesGlobalRotateCombo, kRotateItems);
    gridLayout->addWidget(m_pStylesViewLabel, 0, 0);
    gridLayout->addWidget(m_pStylesViewCombo, 0, 1);
    gridLayout->addWidget(m_pStylesToolbarLabel, 1, 0);
    gridLayout->addWidget(m_pStylesToolbarCombo, 1, 1);
    gridLayout->addWidget(m_pStylesGlobalRotateLabel, 2, 0);
    gridLayout->addWidget(m_pStylesGlobalRotateCombo, 2, 1);
    gridLayout_2->addWidget(m_pStyleGroup, 0, 0);
    verticalLayout_2->addLayout(gridLayout_2);
}

CPreferencesDialog::CPreferencesDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    setupUi(this);
    connect(m_pTestModeCheck, &QCheckBox::stateChanged, this, &CPreferencesDialog::OnTestModeStateChanged);
    connect(m_pStylesToolbarCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CPreferencesDialog::OnToolbarCurrentIndexChanged);
    if (QPushButton* b = m_pButtonBox->button(QDialogButtonBox::Apply))
        connect(b, &QPushButton::clicked, this, &CPreferencesDialog::OnApplyClicked);
    if (QPushButton* b = m_pButtonBox->button(QDialogButtonBox::Cancel))
        connect(b, &QPushButton::clicked, this, &CPreferencesDialog::OnCancelClicked);
    if (QPushButton* b = m_pButtonBox->button(QDialogButtonBox::Ok))
        connect(b, &QPushButton::clicked, this, &CPreferencesDialog::OnOkClicked);
    setWindowTitle("Preferences");
}

void CPreferencesDialog::Init(bool showTestMode) {
    QEvent styleChange(QEvent::StyleChange);
    QApplication::sendEvent(m_pButtonBox, &styleChange);
    m_nTestMode = miscPrefs.TestMode;
    m_nToolbar = miscPrefs.ToolbarSize;
    // Loading the controls runs their slots, which would overwrite the loaded values.
    const uint32_t test = m_nTestMode, toolbar = m_nToolbar;
    select(m_pStylesToolbarCombo, kToolbarItems, toolbar);
    m_pTestModeCheck->setVisible(test != 0 || showTestMode);
    if (test != 0 || showTestMode) m_pTestModeCheck->setChecked(test != 0);
    m_nTestMode = test, m_nToolbar = toolbar;
    UpdateApplyButton();
}

bool CPreferencesDialog::IsChanged() const {
    return m_nTestMode != miscPrefs.TestMode || m_nToolbar != miscPrefs.ToolbarSize;
}

void CPreferencesDialog::UpdateApplyButton() {
    if (QPushButton* b = m_pButtonBox->button(QDialogButtonBox::Apply)) b->setEnabled(IsChanged());
}

void CPreferencesDialog::OnOkClicked() {
    if (IsChanged()) OnApplyClicked();
    accept();
}

void CPreferencesDialog::OnCancelClicked() { reject(); }

void CPreferencesDialog::OnApplyClicked() {
    const bool testChanged = miscPrefs.TestMode != m_nTestMode;
    const bool toolbarChanged = miscPrefs.ToolbarSize != m_nToolbar;
    if (testChanged) miscPrefs.TestMode = m_nTestMode;
    if (toolbarChanged) miscPrefs.ToolbarSize = m_nToolbar;
    // Every applied change reaches the store at once, the toolbar's too: a crash must not lose it.
    if (testChanged || toolbarChanged) miscPrefs.PutToResourceStore();
    if (CMainWindow* w = GetMainWindow()) {
        if (testChanged) {
            w->RefreshViews();
            w->RefreshBuildPanel();
        } else {
            w->UpdateGL();
        }
        if (toolbarChanged) w->UpdateToolbarStyle();
        w->UpdateMenus();
    }
    UpdateApplyButton();
}

void CPreferencesDialog::OnTestModeStateChanged(int state) {
    m_nTestMode = state == Qt::Checked ? 1 : 0;
    UpdateApplyButton();
}

void CPreferencesDialog::OnToolbarCurrentIndexChanged(int index) {
    m_nToolbar = valueAt(kToolbarItems, index);
    UpdateApplyButton();
}

CPreferencesSettingsTab::CPreferencesSettingsTab(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    connect(m_pStylesViewCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CPreferencesSettingsTab::OnViewCurrentIndexChanged);
    connect(m_pStylesToolbarCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CPreferencesSettingsTab::OnToolbarCurrentIndexChanged);
    connect(m_pStylesGlobalRotateCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CPreferencesSettingsTab::OnGlobalRotateCurrentIndexChanged);
}

void CPreferencesSettingsTab::Load() {
    const uint32_t view = miscPrefs.ViewProjection, toolbar = miscPrefs.ToolbarSize, rotate = miscPrefs.GlobalRotateCentre;
    select(m_pStylesViewCombo, kViewItems, view);
    select(m_pStylesToolbarCombo, kToolbarItems, toolbar);
    select(m_pStylesGlobalRotateCombo, kRotateItems, rotate);
    m_nView = view, m_nToolbar = toolbar, m_nRotate = rotate;
}

bool CPreferencesSettingsTab::IsChanged() const {
    return m_nView != miscPrefs.ViewProjection || m_nToolbar != miscPrefs.ToolbarSize ||
           m_nRotate != miscPrefs.GlobalRotateCentre;
}

void CPreferencesSettingsTab::Apply(bool* changed) {
    if (!IsChanged()) return;
    miscPrefs.ViewProjection = m_nView;
    miscPrefs.GlobalRotateCentre = m_nRotate;
    if (miscPrefs.ToolbarSize != m_nToolbar) {
        miscPrefs.ToolbarSize = m_nToolbar;
        if (CMainWindow* w = GetMainWindow()) w->UpdateToolbarStyle();
    }
    if (changed) *changed = true;
}

void CPreferencesSettingsTab::OnViewCurrentIndexChanged(int index) {
    m_nView = valueAt(kViewItems, index);
    emit updateApply();
}

void CPreferencesSettingsTab::OnToolbarCurrentIndexChanged(int index) {
    m_nToolbar = valueAt(kToolbarItems, index);
    emit updateApply();
}

void CPreferencesSettingsTab::OnGlobalRotateCurrentIndexChanged(int index) {
    m_nRotate = valueAt(kRotateItems, index);
    emit updateApply();
}

#include "moc_preferences_dialog.cpp"  // the header's meta-object code, linked with this file
