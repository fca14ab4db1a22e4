// The document's side of the workspace: which molecule a pick reaches, the read-only rule, the spectrum
// preview's picks, drawing every state, and the name database's preview molecule.
#include <cmath>

#include "core/gl/gl_context.h"
#include "core/gl/pick.h"
#include "core/molecule/name_database.h"
#include "core/storage/storage.h"
#include "model/document/quor_doc.h"
#include "model/host/model_host.h"
#include "model/host/msg_box.h"
#include "model/host/view_state.h"

namespace {
constexpr uint64_t kBrowseState = kStateView | kindHigh(32);
// Share of the half view a preview's bounding sphere takes: large, yet clear of the spectrum's bands on the left.
constexpr double kPreviewShare = 0.45;
// States a read-only document still passes picks on in: viewing, measuring and the bit 0x10.
constexpr uint64_t kReadOnlyPickStates = 0x1000390;
}  // namespace

uint64_t CQuorDoc::HandlePick(const uint32_t* record, int hits) {
    CMolecule* focus = GetFocus();
    if (!focus) return 0;
    if (focus->GetState() == kSpectrumPreview) return handlePreviewPick(record, hits);
    uint64_t working = 0;
    const uint64_t r = pickFocus(focus, record, hits, false, working);
    if ((working == kStateDelete && focus->NumberOfAtoms() == 0) ||
        ((GetModified() & kChangedResults) && (focus->GetState() & kStateView)))
        ModelHost().AddTriggered();
    return r;
}

uint64_t CQuorDoc::HandleDoublePick(const uint32_t* record, int hits) {
    CMolecule* focus = GetFocus();
    if (!focus || focus->GetState() == kSpectrumPreview) return 0;
    uint64_t working = 0;
    return pickFocus(focus, record, hits, true, working);
}

uint64_t CQuorDoc::pickFocus(CMolecule* focus, const uint32_t* record, int hits, bool doublePick, uint64_t& working) {
    const uint64_t state = focus->GetState();
    // The Delete key comes from the mouse-state word of the pick record, written for this very click; it
    // counts for the read-only rule of double picks too, though only a single pick deletes.
    const bool deleteKey = record && (record[4] & MS_DELETE_KEY);
    working = deleteKey ? uint64_t(kStateDelete) : state;
    if (IsReadOnly() && !(working & kReadOnlyPickStates)) return 0;
    CMsgBox msgs;
    uint64_t r = 0;
    if (doublePick) {
        r = focus->HandleDoublePick(record, hits, msgs);
    } else {
        focus->SetState(working);
        r = focus->HandlePick(record, hits, msgs);
        focus->SetState(state);
    }
    if (GetGlobalModels()) {
        const std::vector<std::string> labels = focus->GetStackLabels();
        for (size_t i = 0; i < NumberOfMolecules(); ++i)
            if (GetMolecule(i) != focus) CopyStackLabels(GetMolecule(i), labels);
    }
    if (msgs.GetSize()) msgs.Show(nullptr, false);
    return r;
}

// In the spectrum preview a click on the IR curve shows the nearest mode of the preview molecule; the same
// mode again, or empty space, switches it off.
uint64_t CQuorDoc::handlePreviewPick(const uint32_t* record, int hits) {
    CMolecule* preview = databasePreview_.get();
    if (!preview) return 0;
    PickFrame frame;
    if (PickFilter(record, hits, ~uint64_t(0), frame) == -1) {
        preview->SetMode(0);
        UpdateAllViews(false);
        return 0;
    }
    auto* curve = dynamic_cast<CPlotCurve*>(frame.entity);
    if (!(frame.kind & kKindPlotCurve) || !curve || curve->GetData().GetName() != "IR_INTENS") return 0;
    const float freq = (frame.value - static_cast<float>(curve->GetCurveTrans())) / static_cast<float>(curve->GetCurveScale());
    CPlot* plot = curve->GetPlot();
    const int mode = preview->GetModeByFreq(freq);
    if (mode != 0 && plot && mode - 1 != plot->GetSelectedMode()) {
        preview->SetMode(static_cast<uint32_t>(mode));
        plot->SetSelectedMode(mode - 1);
        ModelHost().StartAnimateTimer();
        // The highlighted band shows at once, and even for a molecule whose modes cannot move (none kept).
        UpdateAllViews(false);
    } else {
        preview->SetMode(0);
        if (plot) plot->SetSelectedMode(-1);
        UpdateAllViews(false);
    }
    return 0;
}

void CQuorDoc::CopyStackLabels(CMolecule* target, const std::vector<std::string>& labels) {
    std::vector<CEntity*> found;
    for (const std::string& label : labels) {
        CEntity* e = target->EntityByLabel(label);
        if (!e) e = EntityByLabel(label);
        if (e) found.push_back(e);
    }
    // The stack is replaced, not added to: the molecules keep the focus molecule's stack, not a growing one.
    target->ClearPickStack(~uint64_t(0));
    target->PushStackEntities(found);
}

std::vector<CMolecule*> CQuorDoc::DrawnMolecules() const {
    std::vector<CMolecule*> drawn;
    CMolecule* focus = GetFocus();
    if (!focus) return drawn;
    const uint64_t state = focus->GetState();
    if (state == kSpectrumPreview || state == kHeatPreview) {
        if (databasePreview_) drawn.push_back(databasePreview_.get());
    } else if (state & kStateView) {
        for (size_t i = 0; i < NumberOfMolecules(); ++i) {
            CMolecule* m = GetMolecule(i);
            if (m == focus || m->GetShow(0x4000)) drawn.push_back(m);
        }
    } else {
        drawn.push_back(focus);
    }
    return drawn;
}

bool CQuorDoc::DrawsCharts(bool active) const {
    const CMolecule* focus = GetFocus();
    if (!focus || GetCharts().NumberOfPlots() == 0) return false;
    const uint64_t state = focus->GetState();
    return (state == kSpectrumPreview && active) || state == kBrowseState;
}

bool CQuorDoc::DrawScene(bool full, bool pick, bool active) {
    CMolecule* focus = GetFocus();
    if (!focus) return false;
    COpenGLContext* gl = pGLC;
    if (gl) gl->PushNameAddress(nullptr), gl->PushNameAddress(this);
    const uint64_t state = focus->GetState();
    const bool views = (state & kStateView) && state != kSpectrumPreview && state != kHeatPreview;
    for (CMolecule* m : DrawnMolecules()) m->DrawScene(full, pick, views && active, name_);
    if (DrawsCharts(active)) DrawCharts(pick);
    if (gl) gl->PopNameAddress(), gl->PopNameAddress();
    return false;
}

void CQuorDoc::UpdateDatabasePreview() {
    CMolecule* focus = GetFocus();
    databasePreview_.reset();
    if (!focus || focus->NumberOfAtoms() == 0) return;
    const CNameCluster cluster = nameDatabase.Lookup(focus->PutToSmiles());
    if (cluster.empty() || CNameDatabase::GetEntryFileName(cluster[0]).empty()) return;
    CMsgBox msgs;
    CStream stream;
    if (stream.fopen(nameDatabase.GetEntryPath(cluster[0]), "r", msgs) == 0) return;
    auto preview = std::make_unique<CMolecule>("", "");
    stream.Seek(CNameDatabase::GetEntryOffset(cluster[0]));
    // An entry that cannot be read leaves no preview: half a molecule would stand in for the user's.
    const bool read = preview->GetFromFramed(stream, false, msgs);
    stream.fclose();
    if (read) {
        // The entry's stored scale means nothing at the shared zoom the user's molecules are fitted to: at a
        // zoom left by a protein it was a dot of a few pixels. Its stored turn is the engines' frame, which
        // showed a planar molecule edge-on. It faces the viewer, fitted beside the spectrum's bands.
        preview->FaceViewer();
        preview->FitView(kViewHalfSize, SharedZoom(), kPreviewShare);
        preview->SetState(kSpectrumPreview);
        databasePreview_ = std::move(preview);
    }
    if (msgs.GetSize()) msgs.Show(nullptr, false);
    CIRSpectrum::DefaultScaleAndFWHH(true);
}
