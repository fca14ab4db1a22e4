// The Colors panel and its swatch.
#include "model/host/model_host.h"
#include "model/workspace/color_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "core/base/prefs.h"
#include "core/gl/gl_context.h"
#include "core/molecule/molecule.h"
#include "model/host/utilities.h"

CColorSample::CColorSample(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
}

// The packed colour keeps red in its lowest byte, while QRgb keeps blue there, so the bytes are
// reordered here: 0xFF0000FF (opaque red) is stored as 0xFFFF0000. This only stores the value; the
// caller has to ask for a repaint, as UpdateSample does.
QRgb CColorSample::SetColor(uint32_t packed) {
    m_Color = qRgba(packed & 0xFF, packed >> 8 & 0xFF, packed >> 16 & 0xFF, packed >> 24 & 0xFF);
    return m_Color;
}

// The fill covers the sunken border as well. Painting blends by alpha, so a colour of 0, which
// GetColor returns without an entry, leaves just the empty frame visible.
void CColorSample::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(m_Color));
}

// Widgets get the panel as parent and the two inner layouts are adopted by addLayout, so Qt frees
// them all with the panel. The struct's pointers are unset until this has run.
void Ui::ColorPanel::setupUi(QDialog* panel) {
    panel->setObjectName("ColorPanel");
    panel->setWindowTitle("Colors");
    vboxLayout = new QVBoxLayout(panel);
    vboxLayout->setObjectName("vboxLayout");
    m_pColorLabel = new QLabel("Background", panel);
    m_pColorLabel->setObjectName("m_pColorLabel");
    m_pColorLabel->setAlignment(Qt::AlignCenter);
    m_pColorLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    vboxLayout->addWidget(m_pColorLabel);
    m_pColorSample = new CColorSample(panel);
    m_pColorSample->setObjectName("m_pColorSample");
    vboxLayout->addWidget(m_pColorSample);
    gridLayout = new QGridLayout();
    gridLayout->setObjectName("gridLayout");
    auto label = [&](const char* name, const char* text, int row, int col) {
        auto* l = new QLabel(text, panel);
        l->setObjectName(name);
        l->setAlignment(Qt::AlignCenter);
        gridLayout->addWidget(l, row, col);
        return l;
    };
    auto slider = [&](const char* name, int col) {
        auto* s = new QSlider(Qt::Vertical, panel);
        s->setObjectName(name);
        // The range equals one colour byte, so slider values go into the packed colour and back
        // without scaling.
        s->setRange(0, 255);
        s->setPageStep(8);
        gridLayout->addWidget(s, 1, col, Qt::AlignHCenter);
        return s;
    };
    m_pRedLabel = label("m_pRedLabel", "Red", 0, 0);
    m_pGreenLabel = label("m_pGreenLabel", "Green", 0, 1);
    m_pBlueLabel = label("m_pBlueLabel", "Blue", 0, 2);
    m_pRedSlider = slider("m_pRedSlider", 0);
    m_pRedSlider->setTickPosition(QSlider::NoTicks);
    m_pRedSlider->setTickInterval(0);
    m_pGreenSlider = slider("m_pGreenSlider", 1);
    m_pBlueSlider = slider("m_pBlueSlider", 2);
    // The percentages are placeholders until UpdateSliders writes the real values.
    m_pRedPercent = label("m_pRedPercent", "100%", 2, 0);
    m_pGreenPercent = label("m_pGreenPercent", "100%", 2, 1);
    m_pBluePercent = label("m_pBluePercent", "100%", 2, 2);
    vboxLayout->addLayout(gridLayout);
    hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName("hboxLayout");
    m_pDefaultButton = new QPushButton("Default", panel);
    m_pDefaultButton->setObjectName("m_pDefaultButton");
    hboxLayout->addWidget(m_pDefaultButton);
    vboxLayout->addLayout(hboxLayout);
}

namespace {

CRGBColor* entry(size_t i) { return colorPrefs.GetColor(i); }

// An entry of a block of `count` colours from `base`; a number outside the block edits the background
// rather than a neighbouring block's colour.
CRGBColor* blockEntry(size_t base, long n, long count) {
    // With a count of 119, n = 6 gives base + 6, while n = -1 and n = 119 both give the background
    // entry. The sign is tested before the cast, which would turn a negative number into a huge
    // index.
    return entry(n >= 0 && n < count ? base + static_cast<size_t>(n) : CColorPrefs::kBackground);
}

// Bits 31, 32 and 33 of the display mask choose the colouring scheme and are tested in that order,
// so the lowest one set wins. Without any of them the entry is 41. A null entity counts as number
// 0 and edits the first entry of the chosen block.
CRGBColor* residueColor(size_t groupBase, long groupCount, uint64_t show, const CEntity* e) {
    if (show & (uint64_t(1) << 31)) return blockEntry(groupBase, e ? e->GetGroup() : 0, groupCount);
    if (show & (uint64_t(1) << 32)) {
        // An entity that is not a residue fails the cast and falls back to structure 0.
        auto* r = dynamic_cast<const CResidue*>(e);
        return blockEntry(CColorPrefs::kSecondaryStructure, r ? r->GetSecondaryStructure() : 0, 5);
    }
    // The narrowing to a signed byte turns a code of 255 into -1, which blockEntry sends to the
    // background.
    if (show & (uint64_t(1) << 33))
        return blockEntry(CColorPrefs::kResidues, e ? static_cast<int8_t>(e->GetResidueCode()) : 0, 27);
    return entry(41);
}

// Null comes back for an entity that is not a CCFD, for no entity at all, and for a type without a
// colour. This is how ColorOfKind can yield null, and why the panel tests m_pColor before using
// it.
CRGBColor* cfdColor(const CEntity* e) {
    auto* c = dynamic_cast<const CCFD*>(e);
    return c ? c->GetTypeRGBColor() : nullptr;
}

}  // namespace

// The halves of a 64-bit kind are compared as whole values, not as masks, so a kind with bits in
// both halves, or with several bits in one, matches no case unless listed and ends at the
// background. For example, low 0x4 with an atom of number 6 gives entry kElements + 6.
CRGBColor* ColorOfKind(uint32_t low, uint32_t high, uint64_t show, const CEntity* e) {
    if (high == 0) {
        switch (low) {
        case 0x1: return entry(show & 0x8 ? 6 : CColorPrefs::kBackground);
        case 0x4: {
            auto* atom = dynamic_cast<const CCenter*>(e);
            return blockEntry(CColorPrefs::kElements, atom ? atom->GetNumber() : 0, 119);
        }
        case 0x8: {
            // Surface types 0, 1 and 2 map to entries 2, 3 and 4; other types edit the background.
            const int type = e ? e->GetSurfaceType() : 0;
            return entry(type >= 0 && type <= 2 ? 2 + type : CColorPrefs::kBackground);
        }
        case 0x20: return entry(9);
        case 0x80:
        case 0x100:
        case 0x200: return entry(13);
        case 0x800: return blockEntry(CColorPrefs::kCurveGroups, e ? e->GetGroup() : 0, 7);
        case 0x1000:
        case 0x2000:
        case 0x4000: return entry(16);
        case 0x8000: return entry(42);
        case 0x10000: return entry(8);
        case 0x40000: return entry(14);
        case 0x80000: return entry(1);
        case 0x200000: return entry(17);
        case 0x800000: return cfdColor(e);
        case 0x1000000: return entry(0);
        case 0x2000000: return entry(38);
        case 0x8000000: return residueColor(CColorPrefs::kGroups, 21, show, e);
        case 0x20000000: return entry(CColorPrefs::kPreviewBackground);
        default: break;
        }
    } else if (low == 0) {
        switch (high) {
        case 0x10: return entry(15);
        case 0x100: return entry(19);
        case 0x200: return entry(7);
        case 0x400: return residueColor(CColorPrefs::kHighGroups, 9, show, e);
        case 0x800: return entry(20);
        case 0x1000: return cfdColor(e);
        case 0x2000: return entry(82);
        case 0x8000: return entry(40);
        case 0x10000: return entry(43);
        case 0x40000: return entry(10);
        case 0x2000000: return entry(17);
        default: break;
        }
    }
    return entry(CColorPrefs::kBackground);
}

CColorPanel::CColorPanel(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    m_Ui.setupUi(this);
    for (int c = 0; c < 3; ++c) {
        m_Ui.gridLayout->setColumnStretch(c, 10);
        m_Ui.gridLayout->setColumnMinimumWidth(c, 40);
    }
    // One slot serves all three sliders, since it reads every slider again to build the colour.
    // m_bActive is still false here, so slider changes are ignored until UpdateSliders has run
    // once.
    for (QSlider* s : {m_Ui.m_pRedSlider, m_Ui.m_pGreenSlider, m_Ui.m_pBlueSlider})
        connect(s, &QSlider::valueChanged, this, &CColorPanel::colorSliderValueChanged);
    connect(m_Ui.m_pDefaultButton, &QPushButton::clicked, this, &CColorPanel::defaultClicked);
}

void CColorPanel::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    emit shown();
}

void CColorPanel::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    emit hidden();
}

// Two zeros mean "use the picked entity of the focus molecule". With an explicit kind, show stays
// 0 and top stays null, so the choice rests on the kind alone. If nothing is picked, both halves
// remain 0 and ColorOfKind falls through to the background.
void CColorPanel::SelectColor(uint32_t low, uint32_t high) {
    uint64_t show = 0;
    const CEntity* top = nullptr;
    if (low == 0 && high == 0) {
        CMolList* doc = GetActiveDocument();
        CMolecule* focus = doc ? doc->GetFocus() : nullptr;
        if (focus) {
            show = focus->GetShow(~uint64_t(0));
            top = focus->GetTop();
        }
        if (top) {
            // A kind of 0x10000000000 splits into low 0 and high 0x100, which selects entry 19.
            low = static_cast<uint32_t>(top->GetKind());
            high = static_cast<uint32_t>(top->GetKind() >> 32);
        }
    }
    m_pColor = ColorOfKind(low, high, show, top);
    // The resolved kind is kept, not the zeros passed in, because SetColor compares it with the
    // picked entity and redraw uses it to choose what to refresh.
    m_nKindMask[0] = low;
    m_nKindMask[1] = high;
    UpdateColorName();
    UpdateSample();
    UpdateSliders();
}

void CColorPanel::UpdateColorName() {
    m_Ui.m_pColorLabel->setText(m_pColor ? StdStringToQString(m_pColor->GetName()) : QString("<null>"));
}

void CColorPanel::UpdateSample() {
    m_Ui.m_pColorSample->SetColor(GetColor());
    // An immediate repaint, not a queued one, keeps the swatch in step with a slider being
    // dragged.
    m_Ui.m_pColorSample->repaint();
}

void CColorPanel::UpdateSliders() {
    const uint32_t c = GetColor();
    const int bytes[4] = {int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF), int(c >> 24 & 0xFF)};
    // setValue emits valueChanged, which calls colorSliderValueChanged. Without this guard,
    // setting the red slider would pack the new red with the old green and blue and write that mix
    // into the entry.
    m_bActive = false;
    m_Ui.m_pRedSlider->setValue(bytes[0]);
    m_Ui.m_pGreenSlider->setValue(bytes[1]);
    m_Ui.m_pBlueSlider->setValue(bytes[2]);
    m_bActive = true;
    QLabel* labels[3] = {m_Ui.m_pRedPercent, m_Ui.m_pGreenPercent, m_Ui.m_pBluePercent};
    // A byte of 128 shows as 50% (128 / 255 * 100 = 50.2, no decimals). Zero alpha shows dashes in
    // place of numbers.
    for (int i = 0; i < 3; ++i)
        labels[i]->setText(bytes[3] ? QString("%1%").arg(bytes[i] / 255.0 * 100, 0, 'f', 0, ' ') : QString("---"));
}

uint32_t CColorPanel::GetColor() const { return m_pColor ? m_pColor->GetColor() : 0; }

// Writes the shared entry first, then clears the picked entity's own colour if that entity is of
// the edited kind. It refreshes nothing on screen; the slots do that afterwards.
void CColorPanel::SetColor(uint32_t packed) {
    if (!m_pColor) return;
    m_pColor->SetColor(packed);
    CMolList* doc = GetActiveDocument();
    CMolecule* focus = doc ? doc->GetFocus() : nullptr;
    CEntity* top = focus ? focus->GetTop() : nullptr;
    // The selection may have changed since SelectColor, so the picked entity is looked up again
    // and its whole 64-bit kind compared before it is touched.
    if (!top || top->GetKind() != (kindHigh(m_nKindMask[1]) | m_nKindMask[0])) return;
    // The picked entity's own colour would hide the edited one: drop it.
    const int side = top->GetSurfaceSide();
    // Surface sides 0 and 1 carry a colour each; any other side value uses the individual colour
    // below. A colour of 0 counts as none, and then nothing is marked modified.
    if (top->GetKind() == kKindSurface && (side == 0 || side == 1)) {
        if (top->GetSideColor(side)) {
            top->SetSideColor(side, 0);
            focus->GetGraphics()->SetModified(kChangedSavedOnly);
        }
    } else if (top->GetIndividualColor()) {
        top->SetIndividualColor(0);
        focus->SetModified(kChangedSavedOnly);
    }
}

void CColorPanel::SetDefaultColor() {
    // Going through SetColor also drops the picked entity's own colour, just as a slider edit
    // does.
    if (m_pColor) SetColor(m_pColor->GetDefaultColor());
}

void CColorPanel::redraw() {
    // The preview background concerns the build panel, so the workspace is not redrawn for it.
    // Other entries reload the material table before the redraw, so that the new frame can use the
    // edited colour.
    if (m_nKindMask[0] == 0x20000000 && m_nKindMask[1] == 0) {
        ModelHost().UpdateBuildPanel();
    } else {
        if (pGLC) pGLC->LoadMaterialLUT();
        ModelHost().UpdateGL();
    }
    // Preferences are stored after each edit, which during a drag means at every slider step.
    colorPrefs.PutToResourceStore();
}

void CColorPanel::colorSliderValueChanged(int) {
    if (!GetHostWindow() || !m_bActive || !m_pColor) return;
    SetColor(PackColor(m_Ui.m_pRedSlider->value(), m_Ui.m_pGreenSlider->value(), m_Ui.m_pBlueSlider->value()));
    // Swatch and percentages are read back from the entry, so they show what was stored. The
    // setValue calls inside UpdateSliders do not re-enter this slot because m_bActive is false
    // meanwhile.
    UpdateSample();
    UpdateSliders();
    redraw();
}

void CColorPanel::defaultClicked() {
    // m_bActive is not tested, since UpdateSliders never clicks the button.
    if (!GetHostWindow() || !m_pColor) return;
    SetDefaultColor();
    UpdateSample();
    UpdateSliders();
    redraw();
}

#include "moc_color_panel.cpp"  // the header's meta-object code, linked with this file
