// The document's charts: their data columns filled from the molecules, sheet, rules and attached spectra at
// every draw, the highlighted point, axis labels, new labels and the deletion of a plot.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/gl/gl_context.h"
#include "core/molecule/name_database.h"
#include "core/sheet/formula_parser.h"
#include "core/storage/binary_list.h"
#include "core/storage/storage.h"
#include "model/document/quor_doc.h"

namespace {
// Compared whole with GetState(), so a state that carries any further bit does not count as
// browsing.
constexpr uint64_t kBrowseState = kStateView | kindHigh(32);

// Counts 1, 2, ..., n with the given qualifier.
void FillCounting(CPlotData* data, size_t n, const char* qualifier) {
    // A refused Alloc leaves the column as the caller freed it, without values or a new qualifier.
    if (!data->Alloc(n)) return;
    for (size_t i = 0; i < n; ++i) data->SetValue(i, static_cast<double>(i + 1));
    data->SetQualifier(qualifier);
}

// A parsed formula's one number: a double as it is, a vector's first element, anything else missing.
double ParsedNumber(int status, const CValue& value) {
    // Preset as missing, so a failed parse, or a result that is neither a number nor a vector of
    // numbers, never shows up as 0.
    double x = MissingValue();
    if (status != 0) return x;
    if (value.IsDouble()) value.GetDouble(x);
    else if (value.IsDoubleVector() && !value.GetDoubleVector(0, x)) x = MissingValue();
    return x;
}
}  // namespace

// Values, axis labels and the highlighted mode all ask here, which keeps them on the same
// molecule. The result is null without a preview and a focus. A preview stays owned by
// databasePreview_, so the pointer must not be kept past SetDatabasePreviewMolecule.
CMolecule* CQuorDoc::GetChartSource() const {
    CMolecule* focus = GetFocus();
    if (databasePreview_ && !(focus && focus->GetState() == kBrowseState)) return databasePreview_.get();
    return focus;
}

void CQuorDoc::DrawCharts(bool pick) {
    COpenGLContext* gl = pGLC;
    // The focus molecule's name address encloses everything the plots draw, so the push needs its
    // pop at the end. Without a context only this pair is skipped.
    if (gl) gl->PushNameAddress(GetFocus());
    CCharts& charts = GetCharts();
    // Counts down from the last plot: three plots go 2, 1, 0, and with none the unsigned index is
    // tested before it could wrap.
    for (size_t i = charts.NumberOfPlots(); i-- > 0;) {
        CPlot* plot = charts.GetPlot(i);
        if (plot->IsDeleted()) continue;
        // The columns must be filled before drawing, as DrawPlot picks its highlight by the
        // qualifier that the filling sets.
        RefreshPlot(plot);
        DrawPlot(plot, pick);
    }
    if (gl) gl->PopNameAddress();
}

namespace {
// The window-pixel box of the molecules' drawn atoms and open-valence stubs; false without any.
bool DrawnBox(const std::vector<CMolecule*>& molecules, double box[4]) {
    CLabelLayout atoms;
    for (CMolecule* m : molecules) m->AddDrawnAtoms(atoms, true);
    // Returns before box is written, so a caller may read the box only after true.
    if (atoms.Atoms().empty()) return false;
    // Starts inside out, so the first atom's box replaces all four limits.
    box[0] = box[1] = std::numeric_limits<double>::max();
    box[2] = box[3] = -std::numeric_limits<double>::max();
    for (const CTextBox& a : atoms.Atoms()) {
        box[0] = std::min(box[0], a.x0), box[1] = std::min(box[1], a.y0);
        box[2] = std::max(box[2], a.x1), box[3] = std::max(box[3], a.y1);
    }
    return true;
}
}  // namespace

// Each unplaced plot gets up to three tries: beside the molecules at a readable width, again after
// the molecules moved aside, and last with no minimum width. Setting the plot's position to itself
// ends the matter when all three fail.
void CQuorDoc::PlaceNewCharts() {
    COpenGLContext* gl = pGLC;
    if (!gl) return;
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    // A plot narrower than this crowds its numbers, band labels and markers: the molecules then make room
    // (ethanol's spectrum beside its preview took 190 of 1280 pixels).
    constexpr double kReadablePixels = 320, kReadableShare = 0.35;
    // The share matters in small windows only: 1280 x 720 gives min(320, 448) = 320 pixels, 600 x
    // 400 gives min(320, 210) = 210.
    const double narrowest = std::min(kReadablePixels, kReadableShare * std::max(vp[2], vp[3]));
    CCharts& charts = GetCharts();
    for (size_t i = charts.NumberOfPlots(); i-- > 0;) {
        CPlot* plot = charts.GetPlot(i);
        if (plot->IsDeleted() || plot->IsPlaced()) continue;
        RefreshPlot(plot);
        double box[4];
        // Measured again for each plot, since making room for an earlier one may have moved and
        // shrunk the molecules.
        bool molecules = DrawnBox(DrawnMolecules(), box);
        if (plot->PlaceInView(molecules ? box : nullptr, narrowest)) continue;
        if (molecules) {
            MakeRoomForCharts(box, vp[2] >= vp[3]);
            molecules = DrawnBox(DrawnMolecules(), box);
        }
        // Where even that leaves no room the plot stays where it is: placed once, never again each frame.
        if (!plot->PlaceInView(molecules ? box : nullptr, 0)) plot->SetPosition(plot->GetPosition());
    }
}

// Shrinks the molecules' pixel box where needed and moves its centre to the centre of their share
// of the view. Box and viewport are in window pixels, while the molecules' transforms are in view
// units; the plane's origin and pixels per unit convert between them.
void CQuorDoc::MakeRoomForCharts(const double box[4], bool wide) {
    double ox = 0, oy = 0, perUnit = 0;
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    if (!pGLC || !pGLC->PlanePixels(ox, oy, perUnit)) return;
    // The molecules take the view's first 55 % (its left, or its top when it is tall), the charts the rest.
    constexpr double kShare = 0.55, kFill = 0.9;
    const double w = box[2] - box[0], h = box[3] - box[1];
    const double roomW = wide ? kShare * vp[2] : vp[2], roomH = wide ? vp[3] : kShare * vp[3];
    // A box without width or height would divide by zero below; the negated tests turn away NaN as
    // well.
    if (!(w > 0) || !(h > 0)) return;
    // Never enlarges. In a 1280 x 720 view the room is 704 x 720, so an 800 x 600 box gives 0.9 *
    // min(0.88, 1.2) = 0.792, while a 200 x 200 box stays at 1 and is only moved.
    const double f = std::min(1.0, kFill * std::min(roomW / w, roomH / h));
    const double fromX = (0.5 * (box[0] + box[2]) - ox) / perUnit, fromY = (0.5 * (box[1] + box[3]) - oy) / perUnit;
    // Window pixels count upwards, so the room at the top is measured down from the upper edge: in
    // a 600 x 1000 view it is 550 high and its centre lies at 1000 - 275 = 725.
    const double toX = (vp[0] + 0.5 * roomW - ox) / perUnit, toY = (vp[1] + vp[3] - 0.5 * roomH - oy) / perUnit;
    std::vector<CMolecule*> moved;
    // A preview drawn alone moves alone. Otherwise every molecule of the document gets the same
    // shift and factor, also those not drawn, so their arrangement to one another is kept.
    if (databasePreview_ && DrawnMolecules() == std::vector<CMolecule*>{databasePreview_.get()}) moved.push_back(databasePreview_.get());
    else for (size_t i = 0; i < NumberOfMolecules(); ++i) moved.push_back(GetMolecule(i));
    for (CMolecule* m : moved) {
        double rot[16];
        std::copy(m->GetViewRotation(), m->GetViewRotation() + 16, rot);
        const Vec3 t = m->GetViewTranslation();
        // Drawn points v become f (v - from) + to.
        const Vec3 t2{f * (t[0] - fromX) + toX, f * (t[1] - fromY) + toY, f * t[2]};
        // Scale and translation must take the same factor f for the mapping to hold; rotation and
        // centre stay as they were.
        m->SetViewTransform(rot, t2, m->GetViewCenter(), f * m->GetViewScale());
    }
}

// The curves go first because the plot's own column may be "Ordinal", whose length is that of the
// longest curve: curves of 5 and 12 values give an axis of 1 to 12. Labels follow their data,
// whose qualifier they depend on.
void CQuorDoc::RefreshPlot(CPlot* plot) {
    FillAuxiliaryData(&plot->GetAuxiliaryData());
    size_t longest = 0;
    for (size_t i = 0; i < plot->NumberOfCurves(); ++i) {
        CPlotCurve* curve = plot->GetCurve(i);
        FillPlotData(&curve->GetData(), 1);
        CPlotData& markers = curve->GetMarkerData();
        // FillPlotData takes an empty name for the molecule count, so unnamed markers must be
        // emptied here instead.
        if (markers.GetName().empty()) markers.Free();
        else FillPlotData(&markers, 1);
        FillAxisLabels(curve);
        FillSizeData(&curve->GetSizeData());
        longest = std::max(longest, curve->GetData().GetSize());
    }
    // Limited while still a size_t, so the narrowing to int works on a bounded number.
    const int count = static_cast<int>(std::min<size_t>(longest, CPlotData::kMaxValues));
    FillPlotData(&plot->GetData(), count);
    FillAxisLabels(&plot->GetAxis());
    if (plot->GetSecondAxisSwitch() == 1) {
        FillPlotData(&plot->GetSecondAxis().GetAxisData(), count);
        FillAxisLabels(&plot->GetSecondAxis());
    }
    // Comes last, once all columns and labels of this draw are in place.
    plot->Validate();
}

// The index names the point to highlight, -1 standing for none: the focus molecule where x runs
// over molecules, the current vibration where x holds frequencies.
void CQuorDoc::DrawPlot(CPlot* plot, bool pick) {
    int index = -1;
    const CPlotData& x = plot->GetData();
    if (x.MatchQualifier("BYMOLECULE")) {
        index = GetFocusIndex();
    } else if (x.GetName() == "FREQ_VAL") {
        const CMolecule* source = GetChartSource();
        // Modes count from 1 and points from 0: mode 3 highlights point 2, and mode 0 gives -1.
        index = source ? static_cast<int>(source->GetMode()) - 1 : -1;
        plot->SetSelectedMode(index);
    }
    plot->DrawPlot(index, pick);
}

// Works from the name and qualifier of data already filled, so it has to run after FillPlotData on
// the same column.
void CQuorDoc::FillAxisLabels(CPlotAxis* axis) {
    const CPlotData& data = axis->GetAxisData();
    // A curve's own data are its values; a plot axis's its axis data.
    const CPlotData& d = axis->GetKind() == kKindPlotCurve ? static_cast<CPlotCurve*>(axis)->GetData() : data;
    std::vector<std::string> labels;
    const CMolecule* source = GetChartSource();
    if (d.MatchQualifier("BYMOLECULE")) {
        for (size_t i = 0; i < NumberOfMolecules(); ++i) labels.push_back(GetMolecule(i)->GetName());
    } else if (source && d.MatchQualifier("BYATOM")) {
        for (size_t i = 0; i < source->NumberOfAtoms(); ++i) labels.push_back(source->GetAtom(i)->GetLabel());
    } else if (d.GetName() == "IR_INTENS") {
        // The labels of the molecule whose frequencies the plot shows (the preview molecule in the preview).
        if (!source) return;  // the labels stay as they were
        for (const CProperty& p : source->GetProperties()) {
            // Takes the first property of that name that holds texts; a numeric one is passed
            // over.
            if (p.GetName() != "FREQ_LAB" || p.IsNumber()) continue;
            labels = p.GetTexts();
            break;
        }
    }
    // Data of any other kind arrive here with an empty list, which removes labels left from an
    // earlier column.
    axis->SetLabels(std::move(labels));
}

// Tries the sources in a fixed order: molecule count, sheet column, the built-in names, a property
// of the chart source, a document rule, an attached spectrum. The first that knows the name
// decides, even when it yields nothing, so a sheet column hides a property of the same name.
void CQuorDoc::FillPlotData(CPlotData* data, int count) {
    // Freed first, so that each early return leaves an empty column and not the values of the last
    // draw.
    data->Free();
    const size_t n = NumberOfMolecules();
    if (n == 0) return;
    const std::string& name = data->GetName();
    if (name.empty() || name == "Molecule") return FillCounting(data, n, "BYMOLECULE");

    const CCellList& sheet = GetSheet().GetCellList();
    if (const int column = sheet.GetIndexByKey1(name); column != -1) {
        if (!data->Alloc(n)) return;
        CQuorParser parser(nameDatabase);
        for (size_t i = 0; i < n; ++i) {
            // A molecule's own rule goes before the sheet's rule for the column.
            std::string formula = GetMolecule(i)->GetCellBase().GetRule(name);
            if (formula.empty()) formula = sheet.GetRule(name);
            if (formula.empty()) continue;  // stays missing
            CValue value;
            // The row is passed counting from 0 but the column counting from 1; fillFromRule
            // passes column 0.
            const int status = parser.FormulaParse(this, static_cast<int>(i), column + 1, name, formula, value);
            data->SetValue(i, ParsedNumber(status, value));
        }
        data->SetQualifier("BYMOLECULE");
        return;
    }

    CMolecule* source = GetChartSource();
    if (!source) return;
    if (name == "Atom" || name == "NMR" || name == "Ordinal") {
        data->ClearDefault();
        if (name == "Atom") return FillCounting(data, source->NumberOfAtoms(), "BYATOM");
        // A negative count would become a huge size in the conversion, hence the floor of 0.
        if (name == "Ordinal") return FillCounting(data, static_cast<size_t>(std::max(count, 0)), "");
        // "NMR" gives two fixed values, 0 and 10, whatever the molecule holds.
        if (data->Alloc(2)) data->SetValue(0, 0.0), data->SetValue(1, 10.0);
        data->SetQualifier("");
        return;
    }
    // Pending results (an edit since the analysis) are plotted for no molecule.
    if (const CProperty* p = source->ResultsCurrent() ? source->FindProperty(name) : nullptr) {
        if (p->GetRows() == 1 && p->GetCols() == 1) {
            // One number per molecule: the document's molecules side by side.
            if (!data->Alloc(n)) return;
            // A molecule without the property, without values in it or with pending results keeps
            // its place as a missing value, so point i still belongs to molecule i.
            for (size_t i = 0; i < n; ++i)
                if (const CProperty* q = GetMolecule(i)->FindProperty(name);
                    q && !q->GetValues().empty() && GetMolecule(i)->ResultsCurrent())
                    data->SetValue(i, q->GetValues()[0]);
            data->SetQualifier("BYMOLECULE");
            return;
        }
        // A property that is found but not valid ends the search here; rules and attachments are
        // not tried. The check also has to precede the copy, which writes all the property's
        // values into rows x cols places.
        if (!p->IsValid() || !data->Alloc(p->GetRows(), p->GetCols())) return;
        std::copy(p->GetValues().begin(), p->GetValues().end(), data->GetValues());
        data->ClearDefault();
        data->SetQualifier(p->GetQualifier());
        data->SetMolecule(source);
        return;
    }
    if (fillFromRule(data)) return;
    fillFromAttachment(data);
}

// True means that a rule exists, not that it gave data: a formula that fails leaves the column
// empty and still keeps the attachment from being read.
bool CQuorDoc::fillFromRule(CPlotData* data) {
    const std::string& name = data->GetName();
    std::string formula = GetDocumentRules(0)->GetRule(name);
    // Rule set 1 is asked only when set 0 has nothing for the name.
    if (formula.empty()) formula = GetDocumentRules(1)->GetRule(name);
    if (formula.empty()) return false;
    CQuorParser parser(nameDatabase);
    CValue value;
    const int status = parser.FormulaParse(this, GetFocusIndex(), 0, name, formula, value);
    int rows = 0;
    const size_t k = value.DoubleVectorSize();
    if (status != 0 || !value.IsDoubleVector() || !value.GetRows(rows) || rows <= 0 || k == 0) return true;
    // The vector is cut into the rows it reports: 12 values in 3 rows become 3 x 4.
    if (!data->Alloc(static_cast<size_t>(rows), k / static_cast<size_t>(rows))) return true;
    for (size_t j = 0; j < data->GetSize(); ++j) {
        double x = MissingValue();
        value.GetDoubleVector(j, x);
        data->SetValue(j, x);
    }
    data->SetQualifier("");
    return true;
}

void CQuorDoc::fillFromAttachment(CPlotData* data) {
    const CBinaryList::Item* item = GetBinaryList().Get("chemical/x-jcamp-dx", data->GetName());
    if (!item) return;
    CMsgStack unshown;  // a spectrum that cannot be read leaves the column empty, without a message
    size_t size = 0;
    const unsigned char* bytes = GetBinaryList().GetData(item, size, unshown);
    if (!bytes) return;
    // A scratch molecule receives the spectrum; its values are copied into the column before it
    // goes out of scope.
    CMolecule spectrum("", "");
    CStream stream;
    if (stream.fopen(bytes, "r", size) == 0) return;
    const bool read = spectrum.GetFromJCamp(stream, unshown);
    // Closed before the result is looked at, so the stream is released whether or not the reading
    // worked.
    stream.fclose();
    const CProperty* p = read ? spectrum.FindProperty("IR_EXPERIMENTAL") : nullptr;
    // Only a valid table of exactly two rows is taken; anything else leaves the column empty.
    if (!p || p->GetRows() != 2 || !p->IsValid() || !data->Alloc(2, p->GetCols())) return;
    std::copy(p->GetValues().begin(), p->GetValues().end(), data->GetValues());
    data->SetQualifier("");
    data->ClearDefault();
}

// Missing values become 1. An unnamed column stays empty, which has to be settled here because
// FillPlotData would fill it with the molecule count.
void CQuorDoc::FillAuxiliaryData(CPlotData* data) {
    data->Free();
    if (data->GetName().empty()) return;
    FillPlotData(data, 1);
    for (size_t i = 0; i < data->GetSize(); ++i)
        if (IsMissingValue(data->GetValue(i))) data->SetValue(i, 1.0);
}

// Turns a column into sizes that are never zero: magnitudes are kept, and zero or missing entries
// take the smallest non-zero one. So -4, 0, 2, missing become 4, 2, 2, 2 with default 2, and a
// column of zeros becomes all 1.
void CQuorDoc::FillSizeData(CPlotData* data) {
    data->Free();
    if (data->GetName().empty()) return;
    FillPlotData(data, 1);
    double smallest = std::numeric_limits<double>::max();
    bool any = false;
    for (size_t i = 0; i < data->GetSize(); ++i) {
        const double v = data->GetValue(i);
        // Missing entries become 0 before the minimum is sought, so the marker's own value cannot
        // pass for a size.
        const double a = IsMissingValue(v) ? 0.0 : std::fabs(v);
        data->SetValue(i, a);
        if (a != 0 && a < smallest) smallest = a, any = true;
    }
    if (any) data->SetDefault(smallest);
    for (size_t i = 0; i < data->GetSize(); ++i)
        if (!any) data->SetValue(i, 1.0);
        else if (data->GetValue(i) == 0) data->SetValue(i, smallest);
}

std::string CQuorDoc::GetNextLabel(uint64_t kind) const {
    const char* prefix = kind == kKindPlotCurve ? "Curve" : kind == kKindPlot ? "Plot" : kind == kKindFit ? "Fit"
                         : kind == kKindPlotMagnifier ? "Mag" : nullptr;
    if (!prefix) return "Unknown";
    // Gaps are filled first: with Curve1 and Curve3 present the next label is Curve2.
    for (unsigned n = 1;; ++n) {
        std::string label = prefix + std::to_string(n);
        if (!EntityByLabel(label)) return label;
    }
}

CEntity* CQuorDoc::EntityByLabel(const std::string& label) const { return GetCharts().EntityByLabel(label); }

// The order matters: the entity is marked deleted, then every molecule's pick stack drops what is
// marked, and only then do the charts remove it, so no stack still points to it. The caller must
// not use the pointer afterwards.
void CQuorDoc::DeletePlot(CEntity* entity) {
    if (!entity) return;
    if (CMolecule* focus = GetFocus()) focus->ClearMarkers();
    std::vector<CEntity*> scratch;
    entity->Delete(scratch);
    for (size_t i = 0; i < NumberOfMolecules(); ++i) GetMolecule(i)->RemoveDeletedPickStack();
    GetCharts().RemoveDeleted();
    UpdateAllViews(false);
}

// Goes further than InvalidatePlots by also dropping the highlighted mode; a frequency plot gets
// its mode back at the next DrawPlot.
void CQuorDoc::ResetPlots() {
    CCharts& charts = GetCharts();
    for (size_t i = 0; i < charts.NumberOfPlots(); ++i) {
        charts.GetPlot(i)->SetSelectedMode(-1);
        charts.GetPlot(i)->Invalidate();
    }
}

void CQuorDoc::InvalidatePlots() {
    CCharts& charts = GetCharts();
    for (size_t i = 0; i < charts.NumberOfPlots(); ++i) charts.GetPlot(i)->Invalidate();
}

void CQuorDoc::InvalidateRegressions() { GetCharts().InvalidateRegressions(); }
