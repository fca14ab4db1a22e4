// The heat-of-formation side panel: the focus molecule's name-database name and the estimate the database
// holds for it (its preview molecule's T1_ENERGY) in kJ/mol.
#pragma once

#include <QWidget>

class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace Ui {
struct CHeatOfFormationPanelClass {
    QVBoxLayout *verticalLayout, *verticalLayout_3;
    QGroupBox* groupBox;
    QFormLayout* m_pHeatOfFormationLayout;
    QLabel *m_pNameLabel, *m_pT1EnergyLabel;
    QLineEdit *m_pName, *m_pT1Energy;
    void setupUi(QWidget* panel);
};
}  // namespace Ui

class CHeatOfFormationPanel : public QWidget {
    Q_OBJECT
public:
    explicit CHeatOfFormationPanel(QWidget* parent = nullptr);
    ~CHeatOfFormationPanel() override;
    // Both fields again for the active document; both empty without a document or focus molecule.
    void Update();
    const Ui::CHeatOfFormationPanelClass& Form() const { return m_Ui; }

private:
    Ui::CHeatOfFormationPanelClass m_Ui;
};
