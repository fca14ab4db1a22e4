// The heat-of-formation side panel, built in code like the other forms.
#include "model/analysis/hof_panel.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "core/molecule/molecule.h"
#include "core/molecule/name_database.h"
#include "core/sheet/formula_parser.h"
#include "model/document/quor_doc.h"
#include "model/host/model_host.h"

namespace {
// Builds a read-only form with two fields and fills them from the active document. setupUi creates
// the widgets once, when the panel is constructed; Update can run again at any time and rewrites
// both fields. The name comes from a SMILES lookup on the focus molecule, the energy from a
// property of the document's preview molecule, so either can be missing without the other.
QString tr(const char* text) { return QCoreApplication::translate("CHeatOfFormationPanelClass", text); }
}  // namespace

void Ui::CHeatOfFormationPanelClass::setupUi(QWidget* panel) {
    if (panel->objectName().isEmpty()) panel->setObjectName("CHeatOfFormationPanelClass");
    panel->resize(297, 106);
    verticalLayout = new QVBoxLayout(panel);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    // Texts set in setupUi go through the file's own tr, with "CHeatOfFormationPanelClass" as
    // translation context.
    groupBox = new QGroupBox(tr("Heat of Formation at 298 K:"), panel);
    groupBox->setObjectName("groupBox");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    groupBox->setSizePolicy(policy);
    verticalLayout_3 = new QVBoxLayout(groupBox);
    verticalLayout_3->setObjectName("verticalLayout_3");
    verticalLayout_3->setSpacing(6);
    verticalLayout_3->setContentsMargins(11, 11, 11, 11);
    m_pHeatOfFormationLayout = new QFormLayout;
    m_pHeatOfFormationLayout->setObjectName("m_pHeatOfFormationLayout");
    m_pHeatOfFormationLayout->setSpacing(6);
    m_pHeatOfFormationLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_pNameLabel = new QLabel(tr("Name:"), groupBox);
    m_pNameLabel->setObjectName("m_pNameLabel");
    m_pName = new QLineEdit(groupBox);
    m_pName->setObjectName("m_pName");
    m_pName->setReadOnly(true);
    m_pHeatOfFormationLayout->addRow(m_pNameLabel, m_pName);
    m_pT1EnergyLabel = new QLabel(tr("Estimated:"), groupBox);
    m_pT1EnergyLabel->setObjectName("m_pT1EnergyLabel");
    m_pT1Energy = new QLineEdit(groupBox);
    m_pT1Energy->setObjectName("m_pT1Energy");
    m_pT1Energy->setReadOnly(true);
    m_pHeatOfFormationLayout->addRow(m_pT1EnergyLabel, m_pT1Energy);
    verticalLayout_3->addLayout(m_pHeatOfFormationLayout);
    verticalLayout->addWidget(groupBox);
    // Takes the spare height, so the group box, fixed vertically, stays at the top.
    verticalLayout->addItem(new QSpacerItem(0, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    panel->setWindowTitle(tr("CHeatOfFormationPanel"));
    // Matches slots named on_object_signal to child widgets, so the children need their object
    // names by now.
    QMetaObject::connectSlotsByName(panel);
}

CHeatOfFormationPanel::CHeatOfFormationPanel(QWidget* parent) : QWidget(parent) {
    m_Ui.setupUi(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

CHeatOfFormationPanel::~CHeatOfFormationPanel() = default;

void CHeatOfFormationPanel::Update() {
    // The cast is unchecked: the active document has to be a CQuorDoc. Null stays null and empties
    // both fields.
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    const CMolecule* m = doc ? doc->GetFocus() : nullptr;
    if (!m) {
        m_Ui.m_pName->clear();
        m_Ui.m_pT1Energy->clear();
        return;
    }
    // A molecule of 79 atoms still gets its SMILES written; from 80 on the lookup receives an
    // empty string.
    const std::string smiles = m->NumberOfAtoms() < 80 ? m->PutToSmiles() : std::string();
    std::string name, cas;
    // Here tr is the QObject member, which hides the file's own, so this text has the context
    // "CHeatOfFormationPanel".
    m_Ui.m_pName->setText(nameDatabase.NameCASLookup(smiles, name, cas) ? QString::fromStdString(name)
                                                                        : tr("Not Available"));
    // The database's estimate travels with its preview molecule, in hartree.
    const CMolecule* preview = doc->GetDatabasePreviewMolecule();
    const CProperty* estimate = preview ? preview->FindProperty("T1_ENERGY") : nullptr;
    // A hartree is about 2625.5 kJ/mol, so -0.02 gives "-53 kJ/mol". A value such as -0.0001 is
    // about -0.26 and would print as "-0", hence the pass through WithoutNegativeZero.
    m_Ui.m_pT1Energy->setText(
        estimate ? QString::fromStdString(WithoutNegativeZero(Format("%.0f kJ/mol", estimate->GetRawValue() * kHartreeToKJ)))
                 : tr("Not Available"));
}

#include "moc_hof_panel.cpp"  // the header's meta-object code, linked with this file
