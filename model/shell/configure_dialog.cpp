// The Configure dialog over the atom-label show bits.
#include "model/shell/configure_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/molecule/molecule.h"
#include "model/document/quor_doc.h"
#include "model/shell/quor_session.h"

namespace {
// Looked up again on every call, so each query sees the molecule that has the focus at that
// moment. The result is null when no document is active, and callers test for that.
CMolecule* focusMolecule() {
    CMolList* doc = GetActiveDocument();
    return doc ? doc->GetFocus() : nullptr;
}
}  // namespace

// The widgets are built under the dialog or its group box, so Qt's parent ownership frees them and
// the stored pointers must not be deleted by hand.
void Ui::Ui_ConfigureDialog::setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty()) dialog->setObjectName("ConfigureDialog");
    dialog->setWindowTitle("Configure");
    dialog->setModal(true);
    dialog->setWindowIcon(QIcon());
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    AtomGroup = new QGroupBox("Atom", dialog);
    AtomGroup->setObjectName("AtomGroup");
    gridLayout = new QGridLayout(AtomGroup);
    gridLayout->setObjectName("gridLayout");
    // Every button made here gets AtomGroup as its parent, which is what Qt's auto-exclusion
    // between radio buttons goes by.
    auto radio = [&](const char* name, const char* text, int row, int col) {
        auto* r = new QRadioButton(text, AtomGroup);
        r->setObjectName(name);
        gridLayout->addWidget(r, row, col);
        return r;
    };
    m_pAtomElementRadio = radio("m_pAtomElementRadio", "Element", 0, 0);
    m_pAtomChargeRadio = radio("m_pAtomChargeRadio", "Charge (electrons x 100)", 0, 1);
    m_pAtomMassNumberRadio = radio("m_pAtomMassNumberRadio", "Mass Number", 1, 0);
    m_pAtomExposedAreaRadio = radio("m_pAtomExposedAreaRadio", "Exposed Area", 1, 1);
    m_pAtomRSRadio = radio("m_pAtomRSRadio", "R/S", 2, 0);
    verticalLayout->addWidget(AtomGroup);
    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, dialog);
    m_pButtonBox->setObjectName("m_pButtonBox");
    verticalLayout->addWidget(m_pButtonBox);
}

CConfigureDialog::CConfigureDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    setupUi(this);
    // The slots hang on the clicked signals of the three buttons, not on the box's accepted and
    // rejected; connecting those to the same slots as well would run them twice.
    if (QPushButton* b = m_pButtonBox->button(QDialogButtonBox::Apply))
        connect(b, &QPushButton::clicked, this, &CConfigureDialog::OnApplyClicked);
    if (QPushButton* b = m_pButtonBox->button(QDialogButtonBox::Cancel))
        connect(b, &QPushButton::clicked, this, &CConfigureDialog::OnCancelClicked);
    if (QPushButton* b = m_pButtonBox->button(QDialogButtonBox::Ok))
        connect(b, &QPushButton::clicked, this, &CConfigureDialog::OnOKClicked);
    const std::pair<QRadioButton*, void (CConfigureDialog::*)()> kinds[] = {
        {m_pAtomElementRadio, &CConfigureDialog::OnAtomElementClicked},
        {m_pAtomMassNumberRadio, &CConfigureDialog::OnAtomMassNumberClicked},
        {m_pAtomRSRadio, &CConfigureDialog::OnAtomRSClicked},
        {m_pAtomChargeRadio, &CConfigureDialog::OnAtomChargeClicked},
        {m_pAtomExposedAreaRadio, &CConfigureDialog::OnAtomExposedAreaClicked},
    };
    for (const auto& k : kinds) {
        // Radio buttons with one parent normally uncheck each other, but a molecule can have
        // several label bits set and LoadFromFocus must be able to show them together. With
        // exclusion off, a click on a checked button unchecks it.
        k.first->setAutoExclusive(false);
        connect(k.first, &QRadioButton::clicked, this, k.second);
    }
}

namespace {
// The label kinds the view draws for these bits: without any kind it writes the element.
uint64_t KindsInForce(uint64_t bits) { return (bits & kLabelMask) ? bits & kLabelMask : uint64_t(kLabelElement); }
}  // namespace

void CConfigureDialog::LoadFromFocus() {
    CMolecule* m = focusMolecule();
    if (!m) return;
    // KindsInForce makes Element the checked button for a molecule with no kind bit set.
    // setChecked does not emit clicked, so the per-kind slots stay quiet and several buttons can
    // remain checked.
    const uint64_t shown = KindsInForce(m->GetShow(kLabelMask));
    m_pAtomElementRadio->setChecked((shown & kLabelElement) != 0);
    m_pAtomChargeRadio->setChecked((shown & kLabelCharge) != 0);
    m_pAtomMassNumberRadio->setChecked((shown & kLabelMassNumber) != 0);
    m_pAtomExposedAreaRadio->setChecked((shown & kLabelExposedArea) != 0);
    m_pAtomRSRadio->setChecked((shown & kLabelRS) != 0);
    OnEnableApplyButton();
}

// Returns 0 when no button is checked, which KindsInForce then reads as Element.
uint64_t CConfigureDialog::GetLabelBits() const {
    uint64_t bits = 0;
    if (m_pAtomElementRadio->isChecked()) bits |= kLabelElement;
    if (m_pAtomChargeRadio->isChecked()) bits |= kLabelCharge;
    if (m_pAtomMassNumberRadio->isChecked()) bits |= kLabelMassNumber;
    if (m_pAtomExposedAreaRadio->isChecked()) bits |= kLabelExposedArea;
    if (m_pAtomRSRadio->isChecked()) bits |= kLabelRS;
    return bits;
}

bool CConfigureDialog::IsChanged() const {
    CMolecule* m = focusMolecule();
    // Both sides go through KindsInForce, so a molecule at 0 with only Element checked compares
    // 0x200 with 0x200 and is unchanged. A kind in the mask that has no button here makes the
    // sides differ, since GetLabelBits cannot return it.
    return m && KindsInForce(m->GetShow(kLabelMask)) != KindsInForce(GetLabelBits());
}

void CConfigureDialog::OnApplyClicked() {
    auto* doc = dynamic_cast<CQuorDoc*>(GetActiveDocument());
    CMolecule* m = focusMolecule();
    if (doc && m) {
        // Worked out before ClearShow and SetShow, because it compares the earlier bits with the
        // buttons.
        const bool changed = KindsInForce(m->GetShow(kLabelMask)) != KindsInForce(GetLabelBits());
        // The whole mask is cleared, so kinds without a button here are dropped too. The bits are
        // rewritten even when the drawn kinds stay the same; kShowLabels and the redraw wait for a
        // change.
        doc->ClearShow(kLabelMask);
        doc->SetShow(GetLabelBits());
        if (changed) {
            doc->SetShow(kShowLabels);
            doc->UpdateAllViews(false);
        }
    }
    OnEnableApplyButton();
}

void CConfigureDialog::OnOKClicked() {
    // Applying comes before closing, and the dialog closes even when there was no document or
    // molecule to write to.
    OnApplyClicked();
    accept();
}

void CConfigureDialog::OnCancelClicked() { reject(); }

void CConfigureDialog::OnEnableApplyButton() {
    if (QPushButton* b = m_pButtonBox->button(QDialogButtonBox::Apply)) b->setEnabled(IsChanged());
}

// The clicked button itself is left as the click made it. Clicking the only checked one therefore
// leaves none checked, which counts as Element.
void CConfigureDialog::onlyThisKind(QRadioButton* kept) {
    for (QRadioButton* r : {m_pAtomElementRadio, m_pAtomMassNumberRadio, m_pAtomRSRadio, m_pAtomChargeRadio,
                            m_pAtomExposedAreaRadio})
        if (r != kept) r->setChecked(false);
    OnEnableApplyButton();
}

void CConfigureDialog::OnAtomElementClicked() { onlyThisKind(m_pAtomElementRadio); }
void CConfigureDialog::OnAtomMassNumberClicked() { onlyThisKind(m_pAtomMassNumberRadio); }
void CConfigureDialog::OnAtomRSClicked() { onlyThisKind(m_pAtomRSRadio); }
void CConfigureDialog::OnAtomChargeClicked() { onlyThisKind(m_pAtomChargeRadio); }
void CConfigureDialog::OnAtomExposedAreaClicked() { onlyThisKind(m_pAtomExposedAreaRadio); }

#include "moc_configure_dialog.cpp"  // the header's meta-object code, linked with this file
