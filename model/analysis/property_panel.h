// The side panel of the focus molecule's properties: name, charge state, binding energy, weight, areas,
// volume and dipole, and below them the last picked atom or bond.
#pragma once

#include <QWidget>

class QCheckBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpacerItem;
class QStackedWidget;
class QVBoxLayout;

namespace Ui {
struct CPropertyContextPanelClass {
    QVBoxLayout *verticalLayout, *verticalLayout_2, *verticalLayout_3, *verticalLayout_4, *verticalLayout_5,
        *verticalLayout_6;
    QGroupBox *groupBox, *m_pAtomGroup, *m_pBondGroup;
    QFormLayout *m_pMolecularLayout, *m_pAtomLayout, *m_pBondLayout;
    QLabel *m_pNameLabel, *m_pTotalChargeLabel, *m_pUnpairedElectronsLabel, *m_pEnergyLabel, *m_pWeightLabel,
        *m_pAreaLabel, *m_pVolumeLabel, *m_pPolarSurfaceAreaLabel;
    QCheckBox* m_pDipoleCheck;
    QLineEdit *m_pName, *m_pTotalCharge, *m_pUnpairedElectrons, *m_pEnergy, *m_pWeight, *m_pArea, *m_pVolume,
        *m_pPolarSurfaceArea, *m_pDipole;
    QStackedWidget* m_pContextStack;
    QWidget *m_pAtomContext, *m_pBondContext, *m_pBlankContext;
    QLabel *m_pAtomNameLabel, *m_pAtomChargeLabel, *m_pBondTypeLabel, *m_pBondLengthLabel;
    QLineEdit *m_pAtomName, *m_pAtomCharge, *m_pBondType, *m_pBondLength;
    void setupUi(QWidget* panel);
};
}  // namespace Ui

class CPropertyContextPanel : public QWidget {
    Q_OBJECT
public:
    explicit CPropertyContextPanel(QWidget* parent = nullptr);
    // Every field again from the active document's focus molecule; all emptied and the blank page without one.
    void UpdateProperties();
    const Ui::CPropertyContextPanelClass& Form() const { return m_Ui; }

    // Reference energies (kJ/mol) of the free atoms, Z 1 to 55; 0 for any other Z.
    static double ReferenceAtomEnergy(int z);

public slots:
    void OnDipoleStateChanged(int state);

private:
    void clearFields();

    Ui::CPropertyContextPanelClass m_Ui;
};
