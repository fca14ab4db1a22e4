// The document's display settings: surfaces and their shared value ranges, styles and clipping, applied to
// the focus molecule or to every molecule when the document's surfaces are global; the calculation settings
// likewise with global calculations.
#include <limits>

#include "model/document/quor_doc.h"
#include "model/host/msg_box.h"

namespace {

// The focus molecule's graphics, or every molecule's when the surfaces are global.
template <class Op>
void forSurfaces(const CQuorDoc& doc, Op op) {
    if (doc.GetGlobalSurfaces()) {
        for (size_t i = 0; i < doc.NumberOfMolecules(); ++i) op(doc.GetMolecule(i)->GetGraphics());
    } else if (CMolecule* focus = doc.GetFocus()) {
        op(focus->GetGraphics());
    }
}

// Shows the messages a molecule's graphics collected; showing empties the stack.
void showMessages(CMsgBox& box) {
    if (box.GetSize() > 0) box.Show(nullptr, false);
}

}  // namespace

std::string CQuorDoc::AddSurface(const std::string& text) {
    if (GetGlobalSurfaces()) {
        std::string label;
        for (int n = 1; label.empty(); ++n) {
            label = "Surface" + std::to_string(n);
            for (size_t i = 0; i < NumberOfMolecules() && !label.empty(); ++i)
                if (GetMolecule(i)->GetGraphics()->EntityByLabel(label)) label.clear();
        }
        double c[3];
        GetCentroid(c);
        const Vec3 centre{c[0], c[1], c[2]};
        for (size_t i = 0; i < NumberOfMolecules(); ++i) GetMolecule(i)->GetGraphics()->AddGraphic(text, label, &centre);
        return label;
    }
    CMolecule* focus = GetFocus();
    if (!focus) return "";
    const std::string label = focus->GetGraphics()->GenEntityLabel(kKindSurface);
    focus->GetGraphics()->AddGraphic(text, label, nullptr);
    return label;
}

void CQuorDoc::DeleteGraphicByText(const std::string& text) {
    forSurfaces(*this, [&](CGraphics* g) { g->DeleteGraphicByText(text); });
}

void CQuorDoc::DeleteGraphic(const std::string& label) {
    forSurfaces(*this, [&](CGraphics* g) { g->DeleteGraphic(label); });
}

// The three forms of showing a surface. With global surfaces every molecule shows the focus molecule's
// surface of that name and, with more than one molecule and unless the focus molecule fixed its own range,
// the ranges are brought in step.
void CQuorDoc::setSurfaceDisplay(const std::string* text, const std::string* label, int index, bool on) {
    ClearPicks();
    if (CMolecule* focus = GetFocus()) {
        CMsgBox box;
        if (GetGlobalSurfaces()) {
            const std::string name = text ? *text : label ? *label : focus->GetGraphics()->GetSurfaceLabel(index);
            for (size_t i = 0; i < NumberOfMolecules(); ++i) {
                CGraphics* g = GetMolecule(i)->GetGraphics();
                text ? g->SetSurfaceDisplayByText(name, on, box) : g->SetSurfaceDisplay(name, on, box);
                showMessages(box);
            }
            // A lone molecule has no range to share: the sync would only mark it changed for a display change.
            const CGraphics* g = focus->GetGraphics();
            const bool ownRange =
                text ? g->IsMinMaxDefinedByText(name) : label ? g->IsMinMaxDefined(name) : g->IsMinMaxDefined(index);
            if (!ownRange && NumberOfMolecules() > 1)
                text ? SetSurfaceRangeByText(name, nullptr, nullptr) : SetSurfaceRange(name, nullptr, nullptr);
        } else {
            CGraphics* g = focus->GetGraphics();
            text ? g->SetSurfaceDisplayByText(*text, on, box) : label ? g->SetSurfaceDisplay(*label, on, box)
                                                               : g->SetSurfaceDisplay(index, on, box);
            showMessages(box);
        }
    }
    UpdateAllViews(false);
    UpdateOutputWindow();
}

void CQuorDoc::SetSurfaceDisplayByText(const std::string& text, bool on) { setSurfaceDisplay(&text, nullptr, -1, on); }
void CQuorDoc::SetSurfaceDisplay(const std::string& label, bool on) { setSurfaceDisplay(nullptr, &label, -1, on); }
void CQuorDoc::SetSurfaceDisplayByIndex(int index, bool on) { setSurfaceDisplay(nullptr, nullptr, index, on); }

// A shared surface's range: null pointers let each molecule take its own values' range, and the widest of
// those then becomes every molecule's, so one colour means one value across the document.
void CQuorDoc::setSurfaceRange(const std::string& name, bool byText, const float* minimum, const float* maximum) {
    const auto set = [&](CGraphics* g, const float* lo, const float* hi) {
        return byText ? g->SetSurfaceRangeByText(name, lo, hi) : g->SetSurfaceRange(name, lo, hi);
    };
    if (GetGlobalSurfaces() && NumberOfMolecules() > 1) {
        for (size_t i = 0; i < NumberOfMolecules(); ++i) {
            CGraphics* g = GetMolecule(i)->GetGraphics();
            set(g, minimum, maximum);
            g->SetModified(0x20);
        }
        if (!minimum && !maximum) {
            const float start = std::numeric_limits<float>::max();
            float lo = start, hi = -start;
            for (size_t i = 0; i < NumberOfMolecules(); ++i) {
                const CGraphics* g = GetMolecule(i)->GetGraphics();
                float a, b;
                if (byText ? g->GetSurfaceRangeByText(name, a, b) : g->GetSurfaceRange(name, a, b)) {
                    if (lo > a) lo = a;
                    if (hi < b) hi = b;
                }
            }
            if (lo != start || hi != -start)
                for (size_t i = 0; i < NumberOfMolecules(); ++i) set(GetMolecule(i)->GetGraphics(), &lo, &hi);
        }
    } else if (CMolecule* focus = GetFocus()) {
        set(focus->GetGraphics(), minimum, maximum);
        focus->GetGraphics()->SetModified(0x20);
    }
    UpdateAllViews(false);
}

void CQuorDoc::SetSurfaceRangeByText(const std::string& text, const float* minimum, const float* maximum) {
    setSurfaceRange(text, true, minimum, maximum);
}
void CQuorDoc::SetSurfaceRange(const std::string& label, const float* minimum, const float* maximum) {
    setSurfaceRange(label, false, minimum, maximum);
}

// The setters that only pass a value on, then redraw (and, where the surface's shape changes, refresh the
// output window, whose surface lines follow).
#define ZQ_SURFACE_SETTER(Name, Arg, Type, Output)                                  \
    void CQuorDoc::Name(const std::string& Arg, Type value) {                       \
        forSurfaces(*this, [&](CGraphics* g) { g->Name(Arg, value); });             \
        UpdateAllViews(false);                                                      \
        if (Output) UpdateOutputWindow();                                           \
    }
ZQ_SURFACE_SETTER(SetSurfaceStyleByText, text, int, false)
ZQ_SURFACE_SETTER(SetSurfaceStyle, label, int, false)
ZQ_SURFACE_SETTER(SetSurfaceMapPropertyByText, text, int, false)
ZQ_SURFACE_SETTER(SetSurfaceMapProperty, label, int, false)
ZQ_SURFACE_SETTER(SetSurfaceLegendDisplay, label, int, false)
ZQ_SURFACE_SETTER(SetSurfaceGrid, label, int, false)
ZQ_SURFACE_SETTER(SetSurfaceFrameDisplayByText, text, int, false)
ZQ_SURFACE_SETTER(SetSurfaceFrameDisplay, label, int, false)
ZQ_SURFACE_SETTER(SetSurfaceFrame, label, int, false)
ZQ_SURFACE_SETTER(SetSurfaceBandsStateByText, text, bool, false)
ZQ_SURFACE_SETTER(SetSurfaceBandsState, label, bool, false)
ZQ_SURFACE_SETTER(SetSurfaceNumBandsByText, text, int, false)
ZQ_SURFACE_SETTER(SetSurfaceNumBands, label, int, false)
ZQ_SURFACE_SETTER(SetSurfaceIsoValueByText, text, double, true)
ZQ_SURFACE_SETTER(SetSurfaceIsoValue, label, double, true)
ZQ_SURFACE_SETTER(SetSurfaceIsoPercentage, label, double, true)
ZQ_SURFACE_SETTER(SetSurfaceAccessible, label, bool, true)
ZQ_SURFACE_SETTER(SetSurfaceContourSteps, label, int, true)
ZQ_SURFACE_SETTER(SetSurfaceClippingFocus, label, int, true)
#undef ZQ_SURFACE_SETTER

void CQuorDoc::SwapPhase(const std::string& label) {
    forSurfaces(*this, [&](CGraphics* g) { g->SwapPhase(label); });
    UpdateAllViews(false);
}

void CQuorDoc::SetOrbitalsStyle(int style) {
    forSurfaces(*this, [&](CGraphics* g) { g->SetOrbitalsStyle(style); });
    UpdateAllViews(false);
}

// Global surfaces are clipped about one centre, the document's, so the planes meet the molecules alike.
void CQuorDoc::SetSurfaceClippingActive(const std::string& label, int index, bool on) {
    if (GetGlobalSurfaces()) {
        double c[3];
        GetCentroid(c);
        const Vec3 centre{c[0], c[1], c[2]};
        forSurfaces(*this, [&](CGraphics* g) { g->SetSurfaceClippingActive(label, index, on, &centre); });
    } else {
        forSurfaces(*this, [&](CGraphics* g) { g->SetSurfaceClippingActive(label, index, on, nullptr); });
    }
    UpdateAllViews(false);
    UpdateOutputWindow();
}

bool CQuorDoc::GetSurfaceClippingActive(const std::string& label, int index) const {
    const CMolecule* focus = GetFocus();
    return focus && focus->GetGraphics()->GetSurfaceClippingActive(label, index);
}

int CQuorDoc::GetSurfaceClippingFocus(const std::string& label) const {
    const CMolecule* focus = GetFocus();
    return focus ? focus->GetGraphics()->GetSurfaceClippingFocus(label) : -1;
}

int CQuorDoc::GetSurfaceStyle(const std::string& label) const {
    const CMolecule* focus = GetFocus();
    const CSurface* s = focus ? focus->GetGraphics()->GetSurface(label) : nullptr;
    return s ? s->style : 0;
}

int CQuorDoc::GetOrbitalsStyle() const {
    const CMolecule* focus = GetFocus();
    return focus ? focus->GetGraphics()->GetOrbitalsStyle() : -1;
}

void CQuorDoc::GetCalculations(CCalculations& calculations) const {
    if (const CMolecule* focus = GetFocus()) calculations = focus->GetCalculations();
}

void CQuorDoc::SetCalculations(const CCalculations& calculations, uint64_t mask) {
    if (GetGlobalCalculations()) {
        for (size_t i = 0; i < NumberOfMolecules(); ++i) GetMolecule(i)->SetCalculations(calculations, mask);
    } else if (CMolecule* focus = GetFocus()) {
        focus->SetCalculations(calculations, mask);
    }
    UpdateAllViews(false);
}

std::string CQuorDoc::GetAnalysisLevel() const {
    const CMolecule* focus = GetFocus();
    return focus ? focus->GetAnalysisLevel() : std::string();
}
