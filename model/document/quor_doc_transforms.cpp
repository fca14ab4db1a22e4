// The document's view transforms: which molecules, slices, clipping planes, legends or chart entities a drag
// reaches, the turn matrix of a coupled rotation and the shift that stands for a coupled zoom. The objects
// move themselves.
#include <cmath>

#include "core/charts/charts.h"
#include "core/gl/gl_math.h"
#include "model/document/quor_doc.h"

namespace {
// Hands each step of a drag to the objects that carry it out. Whole-molecule moves first look for
// a preview state, in which only the database preview takes them. Slice, clipping and legend moves
// go through forCoupled, which picks every molecule or just the focus one. Chart moves find their
// target from the focus molecule's top entity, and segment and bond moves go to the focus molecule
// alone. A target that is not there makes the call do nothing.
constexpr uint64_t kChartChanged = 0x20;

bool inPreview(const CMolecule* focus) {
    // The state is compared whole, not bit by bit, so a state with further bits set does not count
    // as a preview. DrawnMolecules makes the same comparison, which keeps what moves in step with
    // what is drawn.
    return focus->GetState() == kSpectrumPreview || focus->GetState() == kHeatPreview;
}

// Every molecule of a coupled document, else the focus molecule (none without one).
template <class Move>
void forCoupled(CQuorDoc& doc, Move move) {
    if (doc.GetGlobalCoupled()) {
        for (size_t i = 0; i < doc.NumberOfMolecules(); ++i) move(*doc.GetMolecule(i));
    } else if (CMolecule* focus = doc.GetFocus()) {
        move(*focus);
    }
}

// Where the focus molecule's centroid is drawn: the turn goes about what the user sees.
void drawnCentroid(const CMolecule& m, double c[3]) {
    Vec3 p;
    m.GetCentroid(p);
    const Vec3 v = CQuorDoc::DrawnPoint(m, p);
    for (int i = 0; i < 3; ++i) c[i] = v[i];
}

// isfinite turns away NaN and infinity, and s > 0 turns away zero and negative values, so the 1 /
// s in DeltaScale never divides by zero.
bool positiveFinite(double s) { return std::isfinite(s) && s > 0; }
}  // namespace

// The steps compose as on OpenGL's matrix stack, where the last one written acts first: a point is
// moved by -c, turned by r and moved back by c. With c = (1, 0, 0), that point goes to the origin,
// is left there by the turn and returns to (1, 0, 0). Swapping the two translations would turn
// about -c instead. m must not share storage with r, since m is reset before r is read.
void CQuorDoc::TurnAbout(const double r[16], const double c[3], double m[16]) {
    IdentityMatrix(m);
    TranslateMatrix(m, c[0], c[1], c[2]);
    MultiplyMatrix(m, r);
    TranslateMatrix(m, -c[0], -c[1], -c[2]);
}

void CQuorDoc::DeltaTranslate(double dx, double dy) {
    CMolecule* focus = GetFocus();
    if (!focus) return;
    if (inPreview(focus)) {
        // Without a preview molecule the drag ends here. It must not fall through to the
        // document's own molecules, which DrawnMolecules leaves out in these states.
        if (CMolecule* preview = GetDatabasePreviewMolecule()) preview->DeltaTranslate(dx, dy, 0);
    } else {
        forCoupled(*this, [&](CMolecule& m) { m.DeltaTranslate(dx, dy, 0); });
    }
}

void CQuorDoc::DeltaRotate(const double r[16]) {
    CMolecule* focus = GetFocus();
    if (!focus || NumberOfMolecules() == 0) return;
    if (inPreview(focus)) {
        if (CMolecule* preview = GetDatabasePreviewMolecule()) preview->DeltaRotate(r);
    } else if (GetGlobalCoupled()) {
        double c[3], m[16];
        // In a view state several molecules can be drawn, so the pivot is the centroid of those
        // shown. In the other states only the focus molecule is drawn, and it turns about its own
        // centre.
        if (focus->GetState() & kStateView) GetShownCentroid(c);
        else drawnCentroid(*focus, c);
        TurnAbout(r, c, m);
        // One matrix, made before the loop, serves all molecules, hidden ones included. A pivot
        // worked out anew for each would pull the coupled molecules apart.
        for (size_t i = 0; i < NumberOfMolecules(); ++i) GetMolecule(i)->DeltaRotateGlobal(m);
    } else {
        focus->DeltaRotate(r);
    }
}

void CQuorDoc::DeltaScale(double s) {
    CMolecule* focus = GetFocus();
    if (!focus || NumberOfMolecules() == 0) return;
    if (inPreview(focus)) {
        if (CMolecule* preview = GetDatabasePreviewMolecule()) preview->DeltaScale(s);
    } else if (GetGlobalCoupled()) {
        // The view's scale already changed: the molecules keep theirs and close up about the focus molecule.
        if (!positiveFinite(s)) return;
        // The share of the offset to add: s = 2 gives f = -0.5, so an offset of (4, 2) yields a
        // shift of (-2, -1). s = 0.5 gives f = 1, a shift as large as the offset, and s = 1 gives
        // no shift.
        const double f = 1 / s - 1;
        // Held as a copy because the focus molecule is itself moved in the loop; reading its
        // translation again there could give the later molecules another shift.
        const Vec3 offset = focus->GetViewTranslation();
        for (size_t i = 0; i < NumberOfMolecules(); ++i) GetMolecule(i)->DeltaTranslate(f * offset[0], f * offset[1], 0);
    } else {
        focus->DeltaScale(s);
    }
}

void CQuorDoc::DeltaTranslateSlice(const std::string& label, double dx, double dy) {
    forCoupled(*this, [&](CMolecule& m) { m.DeltaTranslateSlice(label, dx, dy); });
}
void CQuorDoc::DeltaRotateSlice(const std::string& label, const double r[16]) {
    forCoupled(*this, [&](CMolecule& m) { m.DeltaRotateSlice(label, r); });
}
void CQuorDoc::DeltaScaleSlice(const std::string& label, double s) {
    forCoupled(*this, [&](CMolecule& m) { m.DeltaScaleSlice(label, s); });
}
void CQuorDoc::DeltaTranslateClipping(const std::string& label, int index, double dx, double dy) {
    forCoupled(*this, [&](CMolecule& m) { m.DeltaTranslateClipping(label, index, dx, dy); });
}
void CQuorDoc::DeltaRotateClipping(const std::string& label, int index, const double r[16]) {
    forCoupled(*this, [&](CMolecule& m) { m.DeltaRotateClipping(label, index, r); });
}
void CQuorDoc::DeltaScaleClipping(const std::string& label, int index, double s) {
    forCoupled(*this, [&](CMolecule& m) { m.DeltaScaleClipping(label, index, s); });
}
void CQuorDoc::DeltaTranslateLegend(const std::string& label, double dx, double dy) {
    forCoupled(*this, [&](CMolecule& m) { m.DeltaTranslateLegend(label, dx, dy); });
}
void CQuorDoc::DeltaScaleLegend(const std::string& label, double s) {
    forCoupled(*this, [&](CMolecule& m) { m.DeltaScaleLegend(label, s); });
}

namespace {
CEntity* topOf(const CQuorDoc& doc) {
    const CMolecule* focus = doc.GetFocus();
    return focus ? focus->GetTop() : nullptr;
}
// The plot of the top entity: the top itself, or the plot that owns a curve or magnifier.
CPlot* plotOfTop(const CQuorDoc& doc) {
    CEntity* top = topOf(doc);
    if (!top) return nullptr;
    // A top entity that is not a plot is followed through GetA(). The cast yields null if that is
    // null or no plot, and the plot moves then do nothing.
    return dynamic_cast<CPlot*>(top->GetKind() == kKindPlot ? top : top->GetA());
}
// The top entity when it is exactly of `kind`.
template <class T>
T* topAs(const CQuorDoc& doc, uint64_t kind) {
    CEntity* top = topOf(doc);
    return top && top->GetKind() == kind ? dynamic_cast<T*>(top) : nullptr;
}
}  // namespace

void CQuorDoc::DeltaTranslatePlot(double dx, double dy) {
    if (CPlot* plot = plotOfTop(*this)) {
        plot->DeltaTranslate(dx, dy);
        // GetFocus() cannot be null here: a plot was found only by way of the focus molecule's top
        // entity.
        GetFocus()->SetModified(kChartChanged);
    }
}
void CQuorDoc::DeltaRotatePlot(const double r[16]) {
    if (CPlot* plot = plotOfTop(*this)) plot->DeltaRotate(r);
}
void CQuorDoc::DeltaScalePlot(double s) {
    if (CPlot* plot = plotOfTop(*this)) {
        plot->DeltaScale(s);
        GetFocus()->SetModified(kChartChanged);
    }
}
void CQuorDoc::DeltaTranslateMagnifier(double dx, double dy) {
    if (auto* magnifier = topAs<CPlotMagnifier>(*this, kKindPlotMagnifier)) {
        magnifier->DeltaTranslate(dx, dy);
        GetFocus()->SetModified(kChartChanged);
    }
}
void CQuorDoc::DeltaTranslateAxis(double d) {
    // Needs the curve itself on top. With the plot on top topAs gives null and the axis stays put,
    // although plotOfTop would accept either.
    if (auto* curve = topAs<CPlotCurve>(*this, kKindPlotCurve)) {
        curve->DeltaTranslateAxis(d);
        GetFocus()->SetModified(kChartChanged);
    }
}
void CQuorDoc::DeltaScaleAxis(double s) {
    if (auto* curve = topAs<CPlotCurve>(*this, kKindPlotCurve)) {
        curve->DeltaScaleAxis(s);
        GetFocus()->SetModified(kChartChanged);
    }
}

// Segment and bond moves change the focus molecule only, even in a coupled document. Its result is
// passed on as it is, and 0 also stands for no focus molecule.
uint64_t CQuorDoc::DeltaTranslateSegment(double dx, double dy) {
    CMolecule* focus = GetFocus();
    return focus ? focus->DeltaTranslateSegment(dx, dy, 0) : 0;
}
uint64_t CQuorDoc::DeltaRotateSegment(const double r[16]) {
    CMolecule* focus = GetFocus();
    return focus ? focus->DeltaRotateSegment(r) : 0;
}
uint64_t CQuorDoc::DeltaTranslateBond(double d) {
    CMolecule* focus = GetFocus();
    return focus ? focus->DeltaTranslateBond(d) : 0;
}
uint64_t CQuorDoc::DeltaRotateBond(double degrees) {
    CMolecule* focus = GetFocus();
    return focus ? focus->DeltaRotateBond(degrees) : 0;
}

// Reaches every molecule whatever the coupling or the state, unlike DeltaTranslate.
void CQuorDoc::DeltaTranslateAll(double dx, double dy) {
    for (size_t i = 0; i < NumberOfMolecules(); ++i) GetMolecule(i)->DeltaTranslate(dx, dy, 0);
}

// The caller chooses the pivot c here, where DeltaRotate works it out from the state.
void CQuorDoc::DeltaRotateGlobalAll(const double r[16], const double c[3]) {
    double m[16];
    TurnAbout(r, c, m);
    for (size_t i = 0; i < NumberOfMolecules(); ++i) GetMolecule(i)->DeltaRotateGlobal(m);
}
