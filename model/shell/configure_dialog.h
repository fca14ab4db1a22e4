// The Configure dialog: which text the view writes beside each atom when labels are shown.
#pragma once

#include <QDialog>
#include <cstdint>

class QDialogButtonBox;
class QGridLayout;
class QGroupBox;
class QRadioButton;
class QVBoxLayout;

// Atom-label show bits of a molecule.
enum : uint64_t {
    kLabelElement = 0x200,
    kLabelCharge = 0x800,
    kLabelMassNumber = 0x2000,
    kLabelRS = 0x200000,
    kLabelExposedArea = 0x0010000000000000,
    kLabelMask = 0x123C6C0000BFBE00,  // every label kind, offered here or not
};

namespace Ui {
struct Ui_ConfigureDialog {
    QVBoxLayout* verticalLayout;
    QGroupBox* AtomGroup;
    QGridLayout* gridLayout;
    QRadioButton *m_pAtomElementRadio, *m_pAtomChargeRadio, *m_pAtomMassNumberRadio, *m_pAtomExposedAreaRadio,
        *m_pAtomRSRadio;
    QDialogButtonBox* m_pButtonBox;
    void setupUi(QDialog* dialog);
};
struct ConfigureDialog : Ui_ConfigureDialog {};
}  // namespace Ui

class CConfigureDialog : public QDialog, public Ui::ConfigureDialog {
    Q_OBJECT
public:
    CConfigureDialog(QWidget* parent, Qt::WindowFlags flags);
    void LoadFromFocus();
    uint64_t GetLabelBits() const;
    static uint64_t GetLabelMask() { return kLabelMask; }
    bool IsChanged() const;

private slots:
    void OnApplyClicked();
    void OnOKClicked();
    void OnCancelClicked();
    void OnEnableApplyButton();
    void OnAtomElementClicked();
    void OnAtomMassNumberClicked();
    void OnAtomRSClicked();
    void OnAtomChargeClicked();
    void OnAtomExposedAreaClicked();

private:
    void onlyThisKind(QRadioButton* kept);
};
