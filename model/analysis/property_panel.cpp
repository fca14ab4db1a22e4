// The molecular-property side panel: built in code like the other forms, refilled from the active document on
// every view refresh.
#include "model/analysis/property_panel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/prefs.h"
#include "core/molecule/molecule.h"
#include "core/molecule/name_database.h"
#include "core/sheet/formula_parser.h"
#include "model/analysis/analysis_thread.h"
#include "model/document/quor_doc.h"
#include "model/host/model_host.h"

namespace {

// Builds the property form and refills it from the active document's focus molecule, keeping no
// copy of the values. setupUi creates the widgets, the constructor aligns them, and
// UpdateProperties then rewrites the boxes on each call, in order: molecule, dipole, and the atom
// or bond on top of the molecule's stack. Results that no longer fit the geometry read "Pending"
// or stay blank. Data flows back only through the dipole check box, which changes a show bit in
// the document and refreshes its views.
QString tr(const char* text) { return QCoreApplication::translate("CPropertyContextPanelClass", text); }

// Free-atom energies (kJ/mol) of Z 1 to 55, the binding energy's reference.
const double kAtomEnergies[55] = {
    -1302.770361933,     -7445.082725788,     -19380.176655829,    -38035.17320112,     -64035.364244141,
    -98406.61781171,     -142053.802043867,   -195320.683894435,   -259517.753786716,   -335549.176462552,
    -422325.237808583,   -521123.499253917,   -631661.450053032,   -754554.701888064,   -890201.349757381,
    -1038730.507019787,  -1200828.64497407,   -1376938.110821989,  -1565201.437862493,  -1768061.543159968,
    -1984838.75310244,   -2216652.337292776,  -2463567.687136176,  -2725771.461845796,  -3004391.756071325,
    -3297893.564070842,  -3609290.64899685,   -3936690.336194875,  -4281288.340114497,  -4644815.973642401,
    -5025156.18621177,   -5422909.333737495,  -5838124.263681307,  -6271445.885936674,  -6721926.970899558,
    -7192333.207505404,  -7678861.465759159,  -8183874.928623538,  -8705552.506276833,  -9247312.57927286,
    -9808259.838356672,  -10388533.556949072, -10987694.955669004, -11606862.917855505, -12245612.161832478,
    -12904517.886743832, -13583840.852443868, -14283222.861191448, -15005145.839521004, -15744452.897491496,
    -16504449.025483266, -17284369.859832887, -18084199.03841289,  -18905742.627398357, -19771455.457594138,
};

const QString kAngstrom = QString::fromUtf8("\u00c5");
const QString kSquared = QString::fromUtf8("\u00b2");
const QString kCubed = QString::fromUtf8("\u00b3");

// The sign is dealt with after formatting, since rounding can create it: -0.04 with one decimal
// becomes "-0.0".
QString fixed(double x, int decimals) { return QString::fromStdString(WithoutNegativeZero(Format("%.*f", decimals, x))); }

// Every box of the panel is read-only: the charge and the unpaired electrons follow from the atoms (the
// analysis sets them again from the atoms' formal charges and electron count), the rest are results or
// measurements made elsewhere (Measure > Distance sets a bond's length).
QLineEdit* valueField(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    return e;
}

QLabel* labelField(QWidget* parent, const char* name, const char* text) {
    auto* l = new QLabel(tr(text), parent);
    l->setObjectName(name);
    return l;
}

// Passing the widget to the constructor installs the layout on it, so each widget can go through
// here only once.
QVBoxLayout* column(QWidget* on, const char* name, int spacing, int margins) {
    auto* v = new QVBoxLayout(on);
    v->setObjectName(name);
    v->setSpacing(spacing);
    v->setContentsMargins(margins, margins, margins, margins);
    return v;
}

// The form has no parent yet: the caller must hand it to a column with addLayout. Without `grow`
// the style's own growth policy stays in force.
QFormLayout* form(const char* name, bool grow) {
    auto* f = new QFormLayout;
    f->setObjectName(name);
    f->setSpacing(6);
    if (grow) f->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return f;
}

std::string bondTypeText(int type) {
    static const char* const kNames[] = {"Generic", "Single", "Double", "Triple", "Quad", "Aromatic"};
    // The bounds must follow kNames, whose last index is 5. A type outside them is shown as its
    // number, so 7 gives "7".
    return type >= 0 && type <= 5 ? kNames[type] : std::to_string(type);
}

}  // namespace

void Ui::CPropertyContextPanelClass::setupUi(QWidget* panel) {
    if (panel->objectName().isEmpty()) panel->setObjectName("CPropertyContextPanelClass");
    panel->resize(273, 402);
    verticalLayout = column(panel, "verticalLayout", 6, 11);

    groupBox = new QGroupBox(tr("Molecular Properties:"), panel);
    groupBox->setObjectName("groupBox");
    groupBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    verticalLayout_3 = column(groupBox, "verticalLayout_3", 6, 11);
    m_pMolecularLayout = form("m_pMolecularLayout", true);
    // Each row holds the addresses of two member pointers, which the loop fills with the new
    // widgets. The order here is the order on screen, and a new plain row needs only an entry here
    // and its two members.
    const struct {
        QLabel** label;
        const char* labelName;
        const char* text;
        QLineEdit** value;
        const char* valueName;
    } rows[] = {
        {&m_pNameLabel, "m_pNameLabel", "Name:", &m_pName, "m_pName"},
        {&m_pTotalChargeLabel, "m_pTotalChargeLabel", "Total Charge:", &m_pTotalCharge, "m_pTotalCharge"},
        {&m_pUnpairedElectronsLabel, "m_pUnpairedElectronsLabel", "Unpaired Electrons:", &m_pUnpairedElectrons,
         "m_pUnpairedElectrons"},
        {&m_pEnergyLabel, "m_pEnergyLabel", "Binding Energy:", &m_pEnergy, "m_pEnergy"},
        {&m_pWeightLabel, "m_pWeightLabel", "Weight:", &m_pWeight, "m_pWeight"},
        {&m_pAreaLabel, "m_pAreaLabel", "Area:", &m_pArea, "m_pArea"},
        {&m_pVolumeLabel, "m_pVolumeLabel", "Volume:", &m_pVolume, "m_pVolume"},
        {&m_pPolarSurfaceAreaLabel, "m_pPolarSurfaceAreaLabel", "Polar Surface Area:", &m_pPolarSurfaceArea,
         "m_pPolarSurfaceArea"},
    };
    for (const auto& r : rows) {
        *r.label = labelField(groupBox, r.labelName, r.text);
        *r.value = valueField(groupBox, r.valueName);
        m_pMolecularLayout->addRow(*r.label, *r.value);
    }
    // Added apart from the table because a check box stands in the label's place.
    m_pDipoleCheck = new QCheckBox(tr("Dipole Moment:"), groupBox);
    m_pDipoleCheck->setObjectName("m_pDipoleCheck");
    m_pDipole = valueField(groupBox, "m_pDipole");
    m_pMolecularLayout->addRow(m_pDipoleCheck, m_pDipole);
    verticalLayout_3->addLayout(m_pMolecularLayout);
    verticalLayout->addWidget(groupBox);

    m_pContextStack = new QStackedWidget(panel);
    m_pContextStack->setObjectName("m_pContextStack");
    m_pAtomContext = new QWidget;
    m_pAtomContext->setObjectName("m_pAtomContext");
    verticalLayout_2 = column(m_pAtomContext, "verticalLayout_2", 0, 0);
    m_pAtomGroup = new QGroupBox(tr("Atom Properties:"), m_pAtomContext);
    m_pAtomGroup->setObjectName("m_pAtomGroup");
    verticalLayout_4 = column(m_pAtomGroup, "verticalLayout_4", 6, 9);
    m_pAtomLayout = form("m_pAtomLayout", false);
    m_pAtomLayout->setHorizontalSpacing(6);
    m_pAtomNameLabel = labelField(m_pAtomGroup, "m_pAtomNameLabel", "Name:");
    m_pAtomName = valueField(m_pAtomGroup, "m_pAtomName");
    m_pAtomLayout->addRow(m_pAtomNameLabel, m_pAtomName);
    m_pAtomChargeLabel = labelField(m_pAtomGroup, "m_pAtomChargeLabel", "Charge:");
    m_pAtomCharge = valueField(m_pAtomGroup, "m_pAtomCharge");
    m_pAtomLayout->addRow(m_pAtomChargeLabel, m_pAtomCharge);
    verticalLayout_4->addLayout(m_pAtomLayout);
    verticalLayout_2->addWidget(m_pAtomGroup);
    verticalLayout_2->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_pContextStack->addWidget(m_pAtomContext);

    m_pBondContext = new QWidget;
    m_pBondContext->setObjectName("m_pBondContext");
    verticalLayout_5 = column(m_pBondContext, "verticalLayout_5", 0, 0);
    m_pBondGroup = new QGroupBox(tr("Bond Properties:"), m_pBondContext);
    m_pBondGroup->setObjectName("m_pBondGroup");
    verticalLayout_6 = column(m_pBondGroup, "verticalLayout_6", 6, 11);
    m_pBondLayout = form("m_pBondLayout", true);
    m_pBondTypeLabel = labelField(m_pBondGroup, "m_pBondTypeLabel", "Type:");
    m_pBondType = valueField(m_pBondGroup, "m_pBondType");
    m_pBondLayout->addRow(m_pBondTypeLabel, m_pBondType);
    m_pBondLengthLabel = labelField(m_pBondGroup, "m_pBondLengthLabel", "Length:");
    m_pBondLength = valueField(m_pBondGroup, "m_pBondLength");
    m_pBondLayout->addRow(m_pBondLengthLabel, m_pBondLength);
    verticalLayout_6->addLayout(m_pBondLayout);
    verticalLayout_5->addWidget(m_pBondGroup);
    verticalLayout_5->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_pContextStack->addWidget(m_pBondContext);

    m_pBlankContext = new QWidget;
    m_pBlankContext->setObjectName("m_pBlankContext");
    m_pContextStack->addWidget(m_pBlankContext);
    // Shows the atom page until the first update. Later switches name the page widget and not its
    // index, so the order of the pages matters only here.
    m_pContextStack->setCurrentIndex(0);
    verticalLayout->addWidget(m_pContextStack);
    verticalLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    panel->setWindowTitle(tr("CPropertyContextPanel"));
}

CPropertyContextPanel::CPropertyContextPanel(QWidget* parent) : QWidget(parent) {
    // Must come first: the connection and the width measurement below use the widgets it creates.
    m_Ui.setupUi(this);
    connect(m_Ui.m_pDipoleCheck, &QCheckBox::stateChanged, this, &CPropertyContextPanel::OnDipoleStateChanged);
    // The three forms' value columns line up: the atom and bond forms' first labels are as wide as the
    // widest label of all.
    const QWidget* labels[] = {m_Ui.m_pNameLabel,     m_Ui.m_pTotalChargeLabel,     m_Ui.m_pUnpairedElectronsLabel,
                               m_Ui.m_pEnergyLabel,   m_Ui.m_pWeightLabel,          m_Ui.m_pAreaLabel,
                               m_Ui.m_pVolumeLabel,   m_Ui.m_pPolarSurfaceAreaLabel, m_Ui.m_pDipoleCheck,
                               m_Ui.m_pAtomNameLabel, m_Ui.m_pAtomChargeLabel,      m_Ui.m_pBondLengthLabel,
                               m_Ui.m_pBondTypeLabel};
    int widest = 0;
    for (const QWidget* l : labels) widest = std::max(widest, l->sizeHint().width());
    // A form's label column is as wide as its widest label, so widening one label per form moves
    // the whole column. The widths are measured once, here, so a label changed later would not be
    // taken into account.
    if (m_Ui.m_pAtomNameLabel->sizeHint().width() < widest) m_Ui.m_pAtomNameLabel->setMinimumWidth(widest);
    if (m_Ui.m_pBondTypeLabel->sizeHint().width() < widest) m_Ui.m_pBondTypeLabel->setMinimumWidth(widest);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

// The table starts at hydrogen, hence z - 1: oxygen, 8, reads entry 7, about -195320.7. A dummy
// atom (0) or an element above 55 gives 0 and leaves the sum as it is.
double CPropertyContextPanel::ReferenceAtomEnergy(int z) { return z >= 1 && z <= 55 ? kAtomEnergies[z - 1] : 0.0; }

// Empties every value box and shows the blank page, so nothing of the previous molecule stays
// behind. The dipole check box keeps its state.
void CPropertyContextPanel::clearFields() {
    for (QLineEdit* e : {m_Ui.m_pName, m_Ui.m_pTotalCharge, m_Ui.m_pUnpairedElectrons, m_Ui.m_pEnergy, m_Ui.m_pWeight,
                         m_Ui.m_pArea, m_Ui.m_pVolume, m_Ui.m_pPolarSurfaceArea, m_Ui.m_pDipole, m_Ui.m_pAtomName,
                         m_Ui.m_pAtomCharge, m_Ui.m_pBondType, m_Ui.m_pBondLength})
        e->clear();
    m_Ui.m_pContextStack->setCurrentWidget(m_Ui.m_pBlankContext);
}

void CPropertyContextPanel::UpdateProperties() {
    // The cast is unchecked: the active document has to be a CQuorDoc. With no document or no
    // focus molecule the panel is emptied.
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    CMolecule* m = doc ? doc->GetFocus() : nullptr;
    if (!m) {
        clearFields();
        return;
    }
    // Name: large molecules are looked up without a SMILES text, which no entry has.
    const std::string smiles = m->NumberOfAtoms() < 80 ? m->PutToSmiles() : std::string();
    std::string name, cas;
    // The lookup's return value decides, so `name` is read only after a hit.
    m_Ui.m_pName->setText(nameDatabase.NameCASLookup(smiles, name, cas) ? QString::fromStdString(name)
                                                                        : tr("Not Available"));

    const CCalculations& calcs = m->GetCalculations();
    const int charge = calcs.GetCharge();
    // Only the sign is shown: charges of 1 and 2 both read "Cation".
    m_Ui.m_pTotalCharge->setText(charge > 0 ? tr("Cation") : charge < 0 ? tr("Anion") : tr("None"));
    const int multiplicity = calcs.GetMultiplicity();
    // Multiplicity is the number of unpaired electrons plus one, so 1 reads "None", 2 reads "One"
    // and 3 reads "2".
    m_Ui.m_pUnpairedElectrons->setText(multiplicity == 1   ? tr("None")
                                       : multiplicity == 2 ? tr("One")
                                                           : QString::number(multiplicity - 1));

    // Results of an earlier molecule or geometry (an edit since the analysis) are not this one's: pending.
    const bool pending = !m->ResultsCurrent();
    // Binding energy: the energy less the free atoms' energies.
    CParser energyParser(&nameDatabase);
    CValue value;
    // The result is in kJ/mol, the unit of kAtomEnergies, so the two can be subtracted. The code
    // in `result` is kept for the branch that finds no number.
    const int result = energyParser.Parse(m, "=@energy*@hart2kj", value);
    double energy;
    if (pending) {
        m_Ui.m_pEnergy->setText(tr("Pending"));
    } else if (value.GetDouble(energy)) {
        // The references are negative, so subtracting them raises the value. For water they sum to
        // -195320.7 - 2 * 1302.8 = -197926.2; a molecular energy of -198800.0 would show as -873.8
        // kJ/mol. Hydrogens present as atoms are counted in this loop and open valences just after
        // it, so each is taken off once.
        for (size_t i = 0; i < m->NumberOfAtoms(); ++i) energy -= ReferenceAtomEnergy(m->GetAtom(i)->GetNumber());
        // Open valences are the engine's hydrogens, whose energy the molecule's includes.
        energy -= static_cast<double>(m->NumberOfOpenValences()) * ReferenceAtomEnergy(1);
        m_Ui.m_pEnergy->setText(fixed(energy, 1) + " kJ/mol");
    } else {
        // With no number to work on, no atom energies are subtracted; the parser's text for the
        // value and result code fills the box.
        m_Ui.m_pEnergy->setText(QString::fromStdString(WithoutNegativeZero(energyParser.FormulaResult(value, result, "%.1f kJ/mol"))));
    }

    // Follows from the atoms alone, so it is shown even while the results are pending.
    m_Ui.m_pWeight->setText(QString("%1 amu").arg(m->MolecularWeight(), 0, 'f', 3));

    // A separate test from `pending`, and these three boxes go blank where the energy and dipole
    // say "Pending".
    if (CAnalysisThread::NeedsAnalysis(m)) {
        m_Ui.m_pArea->clear();
        m_Ui.m_pVolume->clear();
        m_Ui.m_pPolarSurfaceArea->clear();
    } else {
        double volume, area;
        // The volume comes first in this call. Both variables start unset and may be read only
        // when it returns true.
        if (m->GetCPKVolumeArea(volume, area)) {
            m_Ui.m_pArea->setText(fixed(area, 2) + " " + kAngstrom + kSquared);
            m_Ui.m_pVolume->setText(fixed(volume, 2) + " " + kAngstrom + kCubed);
        } else {
            m_Ui.m_pArea->clear();
            m_Ui.m_pVolume->clear();
        }
        double nitrogen, oxygen;
        // The sum over nitrogen (7) and oxygen (8) is shown only if both areas are available; one
        // alone would pass for the total.
        if (m->GetPolarCPKArea(7, true, nitrogen) && m->GetPolarCPKArea(8, true, oxygen))
            m_Ui.m_pPolarSurfaceArea->setText(fixed(nitrogen + oxygen, 2) + " " + kAngstrom + kSquared);
        else
            m_Ui.m_pPolarSurfaceArea->clear();
    }

    // A suppressed dipole greys out both the box and its value, while a pending one disables just
    // the check box and keeps the word readable.
    if (m->GetDipoleSuppressed()) {
        m_Ui.m_pDipole->clear();
        m_Ui.m_pDipoleCheck->setEnabled(false);
        m_Ui.m_pDipole->setEnabled(false);
    } else {
        const CProperty* dipole = m->FindDipole();
        // A row or a column of three passes, as 1 * 3 and 3 * 1 are both 3. The size of the value
        // list is tested as well because v[0] to v[2] are read without a bounds check.
        if (pending || !dipole || static_cast<long>(dipole->GetRows()) * dipole->GetCols() != 3 ||
            dipole->GetValues().size() != 3) {
            m_Ui.m_pDipole->setText(tr("Pending"));
            m_Ui.m_pDipoleCheck->setEnabled(false);
        } else {
            const auto& v = dipole->GetValues();
            const double magnitude = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // The length of the vector: (1, 2, 2) gives "3.0 debye". The check box opens from
            // 0.005, well below what one decimal can show, so a dipole of 0.04 reads "0.0 debye"
            // and can still be switched on.
            m_Ui.m_pDipoleCheck->setEnabled(magnitude >= 0.005);
            m_Ui.m_pDipole->setText(QString("%1 debye").arg(magnitude, 0, 'f', 1));
        }
        m_Ui.m_pDipole->setEnabled(true);
    }
    // Setting the box's state must not echo back as a show-bit change.
    {
        // Otherwise setCheckState would call OnDipoleStateChanged, which updates all views from
        // within a refresh. The inner braces end the blocking right after the call, so the user's
        // clicks still get through.
        const QSignalBlocker quiet(m_Ui.m_pDipoleCheck);
        m_Ui.m_pDipoleCheck->setCheckState(m->GetShow(256) ? Qt::Checked : Qt::Unchecked);
    }

    // The top entry of the stack picks the page. An empty stack, or a top that is neither an atom
    // nor a bond, leads to the blank page.
    CEntity* top = m->GetStackSize() ? m->GetTop() : nullptr;
    if (top && top->GetKind() == kKindCenter) {
        const auto* atom = static_cast<const CCenter*>(top);
        const int z = atom->GetNumber();
        QString atomName;
        if (z != 0) {
            // Element entries start at kElements and are offset by the atomic number. Zero is
            // handled apart because such a point is no element.
            const CRGBColor& element = colorPrefs[CColorPrefs::kElements + static_cast<size_t>(z)];
            atomName = QString::fromStdString(element.GetSymbol() + ", " + element.GetName());
        } else {
            atomName = atom->GetType() == 7 ? tr("Ligand Point") : tr("Dummy Atom");
        }
        m_Ui.m_pAtomName->setText(atomName);
        CParser chargeParser;
        CValue charge;
        // The label goes into the formula as a string argument, so it has to be quoted first.
        const std::string quoted = QuoteString(atom->GetLabel());
        int chargeResult = chargeParser.Parse(m, "=@electrostatic(" + quoted + ")", charge);
        // Our analysis gives Mulliken charges only (psi4's SCF): shown when there are no electrostatic ones.
        if (chargeResult == kFormulaNotAvailable) {
            // Only "not available" leads here; other failures keep their own text. The second
            // parser and `q` leave the first result untouched, so if there are no Mulliken charges
            // either, the box still reports the electrostatic outcome.
            CParser mulliken;
            CValue q;
            if (mulliken.Parse(m, "=@mulliken(" + quoted + ")", q) == kFormulaOk)
                charge = q, chargeResult = kFormulaOk;
        }
        // `pending` outranks whatever was parsed, since those charges belong to an earlier
        // molecule or geometry.
        m_Ui.m_pAtomCharge->setText(pending ? tr("Pending")
                                            : QString::fromStdString(WithoutNegativeZero(
                                                  chargeParser.FormulaResult(charge, chargeResult, "%.2f"))));
        m_Ui.m_pContextStack->setCurrentWidget(m_Ui.m_pAtomContext);
    } else if (top && top->GetKind() == kKindLink) {
        const auto* bond = static_cast<const CLink*>(top);
        m_Ui.m_pBondType->setText(QString::fromStdString(bondTypeText(bond->GetType())));
        const Vec3& a = bond->GetCenterA()->GetPosition();
        // A bond may lack a second atom; its stored end point then serves for the length.
        const Vec3& b = bond->GetB() ? bond->GetB()->GetPosition() : bond->GetEnd();
        const double length = CMolecule::Distance(a, b);
        // Measured from the present positions and so never pending; 1.0897 is shown as 1.090.
        m_Ui.m_pBondLength->setText(QString("%1 ").arg(length, 0, 'f', 3) + kAngstrom);
        m_Ui.m_pContextStack->setCurrentWidget(m_Ui.m_pBondContext);
    } else {
        m_Ui.m_pContextStack->setCurrentWidget(m_Ui.m_pBlankContext);
    }
}

// Reached by the user's clicks, as UpdateProperties blocks the signal while it sets the box. The
// change goes to the document that is active now, and nothing happens if there is none.
void CPropertyContextPanel::OnDipoleStateChanged(int state) {
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    if (!doc) return;
    // 256 is the same show bit that UpdateProperties reads to set the box, so the two must change
    // together. A partly checked state alters no bit.
    if (state == Qt::Checked) doc->SetShow(256);
    else if (state == Qt::Unchecked) doc->ClearShow(256);
    doc->UpdateAllViews(false);
}

#include "moc_property_panel.cpp"  // the header's meta-object code, linked with this file
