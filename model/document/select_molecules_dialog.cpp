// The all-or-current molecules question, laid out in code: the two choices centred above OK and Cancel.
#include "model/document/select_molecules_dialog.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QRadioButton>

// Builds a modal-style question from two radio buttons and reports which one is checked. OK and
// Cancel end it through accept and reject, so a caller looks at the dialog's result first and then
// asks for the choice while the object still exists. Qt's parent ownership covers the widgets and,
// once they are added to the top layout, the nested layouts.
CSelectMoleculesDialog::CSelectMoleculesDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::Dialog),
      m_pAllMolecules(new QRadioButton("Write all molecules", this)),
      m_pCurrentMolecule(new QRadioButton("Write current molecule", this)),
      m_pOKButton(new QPushButton("OK", this)),
      m_pCancelButton(new QPushButton("Cancel", this)) {
    auto* choices = new QVBoxLayout;
    choices->addWidget(m_pAllMolecules);
    choices->addWidget(m_pCurrentMolecule);
    auto* choiceRow = new QHBoxLayout;
    choiceRow->addStretch(10);
    choiceRow->addLayout(choices);
    choiceRow->addStretch(10);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(10);
    buttonRow->addWidget(m_pOKButton);
    buttonRow->addWidget(m_pCancelButton);
    buttonRow->addStretch(10);
    auto* top = new QVBoxLayout(this);
    top->addLayout(choiceRow);
    top->addLayout(buttonRow);
    connect(m_pOKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    setWindowTitle("Select molecules");
    m_pAllMolecules->setChecked(true);
}

CSelectMoleculesDialog::~CSelectMoleculesDialog() = default;

// Radio buttons with the same parent exclude each other, and the constructor checks this one, so
// exactly one of the two queries is true. The answer stays readable after Cancel too.
bool CSelectMoleculesDialog::IsAllMolecules() const { return m_pAllMolecules->isChecked(); }
bool CSelectMoleculesDialog::IsCurrentMolecule() const { return m_pCurrentMolecule->isChecked(); }

#include "moc_select_molecules_dialog.cpp"  // the header's meta-object code, linked with this file
