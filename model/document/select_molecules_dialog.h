// Asks whether writing molecules should take all molecules of the document or only the current one.
#pragma once

#include <QDialog>

class QPushButton;
class QRadioButton;

class CSelectMoleculesDialog : public QDialog {
    Q_OBJECT
public:
    explicit CSelectMoleculesDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CSelectMoleculesDialog() override;

    bool IsAllMolecules() const;
    bool IsCurrentMolecule() const;

private:
    QRadioButton* m_pAllMolecules;
    QRadioButton* m_pCurrentMolecule;
    QPushButton* m_pOKButton;
    QPushButton* m_pCancelButton;
};
