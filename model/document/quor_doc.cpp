// The document record: construction and release, flags, the focus molecule and its edits, the title, the
// drawing and picks, view moves and the centroids and radius of its molecules.
#include "model/document/quor_doc.h"
#include "model/host/model_host.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/prefs.h"
#include "model/host/help_panel.h"
#include "model/host/msg_box.h"
#include "model/host/utilities.h"

// The tabs hold CQuorDoc objects only, so the casts are exact.
CQuorDoc* GetQuorDoc(int i) { return static_cast<CQuorDoc*>(GetDocument(i)); }
CQuorDoc* GetActiveQuorDoc() { return static_cast<CQuorDoc*>(GetActiveDocument()); }

CQuorDoc::CQuorDoc() : checked_(miscPrefs.NewDocumentChecked == 1u) { outputState_.SetDocument(this); }

CQuorDoc::~CQuorDoc() {
    outputState_.CloseOutputWindow(false);
    databasePreview_.reset();
    if (htmlSidebar_) htmlSidebar_->Release();  // at no use left it leaves the side stack and is deleted
    htmlSidebar_ = nullptr;
    ClearList();
    moleculeStorage_.Close();
}

CHtmlSidebar* CQuorDoc::GetHtmlSidebar() const { return htmlSidebar_.data(); }

void CQuorDoc::SetHtmlSidebar(CHtmlSidebar* sidebar) {
    if (sidebar == htmlSidebar_) return;
    // Each change would otherwise leave the earlier sidebar in the side stack for good.
    if (htmlSidebar_) htmlSidebar_->Release();
    htmlSidebar_ = sidebar;
}

void CQuorDoc::SetHtmlLink(const QString& link) {
    if (link.isEmpty()) return;
    const QString stored = StoredHtmlLink(link);
    htmlLink_ = QStringToStdString(stored);
    SetHtmlSidebar(new CHtmlSidebar(stored));
}

void CQuorDoc::ShareHtmlSidebar(CQuorDoc* from) {
    if (!from || from == this || from->htmlSidebar_ == htmlSidebar_) return;
    if (from->htmlSidebar_) from->htmlSidebar_->AddRef();
    SetHtmlSidebar(from->htmlSidebar_);
    htmlLink_ = from->htmlLink_;
}

bool CQuorDoc::IsActive() const {
    const CMolList* active = GetActiveDocument();
    return active == this;
}

bool CQuorDoc::AddNewMolecule() {
    std::unique_ptr<CMolecule> m;
    try {
        m = std::make_unique<CMolecule>(std::string(), std::string());
    } catch (const std::bad_alloc&) {
        return false;
    }
    m->SetModelBehavior(true);
    CMolecule* added = AddMolecule(std::move(m));
    SetFocusMolecule(added, true);
    return true;
}

int CQuorDoc::GetFocusIndex() const {
    const CMolecule* focus = GetFocus();
    for (size_t i = 0; focus && i < NumberOfMolecules(); ++i)
        if (GetMolecule(i) == focus) return static_cast<int>(i);
    return -1;
}

bool CQuorDoc::IsFocusIndex(int i) const {
    const CMolecule* focus = GetFocus();
    return focus && i >= 0 && GetMolecule(static_cast<size_t>(i)) == focus;
}

uint64_t CQuorDoc::GetFocusState() const {
    const CMolecule* focus = GetFocus();
    return focus ? focus->GetState() : 0;
}

void CQuorDoc::SetFocusState(uint64_t state) {
    animating_ = false;
    CMolecule* focus = GetFocus();
    if (!focus) return;
    focus->SetState(state);
    if (state == kStateFolds && focus->GetFoldStatus() == 1) {
        CMsgStack dropped;
        focus->DefaultFolds(miscPrefs.DefaultFoldsValue, dropped);
    }
}

bool CQuorDoc::SetFocusMoleculeName(const std::string& name) {
    CMolecule* focus = GetFocus();
    if (name.empty() || !focus) return false;
    const std::string upper = ToUpper(name);
    for (size_t i = 0; i < NumberOfMolecules(); ++i) {
        const CMolecule* m = GetMolecule(i);
        if (m != focus && ToUpper(m->GetName()) == upper) {
            CMsgBox box;
            box.ShowMessage(kLevelError, "A molecule \"" + name + "\" already exists in this document.", "", 0);
            return false;
        }
    }
    focus->SetName(name);
    UpdateTitle(false);
    UpdateAllViews(false);
    return true;
}

void CQuorDoc::ClearPicks() {
    CMolecule* focus = GetFocus();
    if (!focus) return;
    focus->ClearPickStack(~0ull);
    UpdateAllViews(false);
}

void CQuorDoc::DeleteSelected() {
    CMolecule* focus = GetFocus();
    if (!focus) return;
    focus->DeleteSelected();
    UpdateAllViews(false);
}

void CQuorDoc::UpdateChirality() {
    if (CMolecule* focus = GetFocus()) focus->UpdateChirality();
}

void CQuorDoc::CheckGlobalCalculations() {
    if (!GetGlobalCalculations() || NumberOfMolecules() < 2) return;
    const std::string first = GetMolecule(0)->GetCalculations().GetSortedKeywords();
    for (size_t i = 1; i < NumberOfMolecules(); ++i)
        if (GetMolecule(i)->GetCalculations().GetSortedKeywords() != first) {
            SetGlobalCalculations(0);
            return;
        }
}

uint64_t CQuorDoc::GetModified() const {
    uint64_t bits = modified_;
    for (size_t i = 0; i < NumberOfMolecules(); ++i) bits |= GetMolecule(i)->GetModified();
    return bits;
}

void CQuorDoc::UpdateTitle(bool force) {
    if (!force && GetActiveDocument() && !IsActive()) return;
    // The name the document's tab shows: an unsaved ethanol is "ethanol", not "Untitled".
    std::string text = GetTitle();
    const CMolecule* focus = GetFocus();
    // A molecule named as its document (a saved molecule reopened) is not named twice.
    if (focus && !focus->GetName().empty() && focus->GetName() != text) text += ":" + focus->GetName();
    if (readOnly_) text += " (read-only)";
    if (QWidget* window = GetHostWindow())
        window->setWindowTitle(StdStringToQString(miscPrefs.GetProductName() + " - " + text));
    outputState_.UpdateWindowTitle();
}

std::string CQuorDoc::GetTitle() const {
    if (path_.empty()) {
        const std::string name = LookupMoleculeName();
        if (!name.empty()) return name;
    }
    return name_;
}

Vec3 CQuorDoc::DrawnPoint(const CMolecule& m, const Vec3& p) {
    const double* r = m.GetViewRotation();
    const Vec3& c = m.GetViewCenter();
    const Vec3& t = m.GetViewTranslation();
    const double d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    Vec3 v;
    for (int i = 0; i < 3; ++i) v[i] = m.GetViewScale() * (r[i] * d[0] + r[4 + i] * d[1] + r[8 + i] * d[2]) + t[i];
    return v;
}

namespace {
constexpr uint64_t kShowInDocumentCentroid = 0x4000;

// The weighted mean of the drawn centroids of the molecules that `use` accepts; `centroid` gives a
// molecule's model-space centroid and weight.
template <class Use, class Centroid>
int drawnCentroid(const CQuorDoc& doc, double c[3], Use use, Centroid centroid) {
    c[0] = c[1] = c[2] = 0;
    size_t weight = 0;
    for (size_t i = 0; i < doc.NumberOfMolecules(); ++i) {
        const CMolecule* m = doc.GetMolecule(i);
        if (!use(m)) continue;
        Vec3 mc;
        const size_t w = centroid(*m, mc);
        if (w == 0) continue;
        const Vec3 v = CQuorDoc::DrawnPoint(*m, mc);
        for (int k = 0; k < 3; ++k) c[k] += w * v[k];
        weight += w;
    }
    if (weight)
        for (int k = 0; k < 3; ++k) c[k] /= weight;
    return static_cast<int>(weight);
}
}  // namespace

int CQuorDoc::GetCentroid(double c[3]) const {
    return drawnCentroid(*this, c, [](const CMolecule*) { return true; },
                         [](const CMolecule& m, Vec3& mc) { return m.GetCentroid(mc); });
}

int CQuorDoc::GetShownCentroid(double c[3]) const {
    const CMolecule* focus = GetFocus();
    return drawnCentroid(
        *this, c, [focus](const CMolecule* m) { return m == focus || m->GetShow(kShowInDocumentCentroid) != 0; },
        [](const CMolecule& m, Vec3& mc) { return m.GetCentroid(mc); });
}

int CQuorDoc::GetAlignedCentroid(double c[3]) const {
    return drawnCentroid(*this, c, [](const CMolecule*) { return true; },
                         [](const CMolecule& m, Vec3& mc) { return m.GetAlignedCentroid(mc); });
}

double CQuorDoc::GetRadius() const {
    double r = 0;
    for (size_t i = 0; i < NumberOfMolecules(); ++i) {
        const CMolecule* m = GetMolecule(i);
        if (m->NumberOfAtoms() == 0) continue;
        const Vec3 t = m->GetViewTranslation();
        r = std::max(r, std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]) + m->GetViewScale() * m->GetRadius());
    }
    return std::max(r, GetChartsRadius());
}

void CQuorDoc::FitToView(double halfView, double globalScale) {
    if (!(globalScale > 0) || !(halfView > 0)) return;
    // Share of the view's shorter half-side that the document's bounding sphere takes: the perspective shows
    // 6.2 of the 7 units at the centre, and atoms in front look larger.
    constexpr double kFill = 0.85;
    constexpr double kAtomRoom = 1.0;  // Å beyond the atom centres and open-valence ends: the balls
    const double big = std::numeric_limits<double>::max();
    Vec3 lo{big, big, big}, hi{-big, -big, -big};
    std::vector<Vec3> points;
    for (size_t i = 0; i < NumberOfMolecules(); ++i) {
        const CMolecule* m = GetMolecule(i);
        for (size_t a = 0; a < m->NumberOfAtoms(); ++a) points.push_back(DrawnPoint(*m, m->GetAtom(a)->GetPosition()));
        for (size_t a = 0; a < m->NumberOfOpenValences(); ++a)
            points.push_back(DrawnPoint(*m, m->GetOpenValence(a)->GetEnd()));
    }
    for (const Vec3& v : points)
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
    Vec3 c{0, 0, 0};
    double factor = 0;  // 0: nothing to fit, atoms built later appear at their natural size
    if (!points.empty()) {
        for (int k = 0; k < 3; ++k) c[k] = (lo[k] + hi[k]) / 2;
        double r = 0;
        for (const Vec3& v : points)
            r = std::max(r, std::sqrt((v[0] - c[0]) * (v[0] - c[0]) + (v[1] - c[1]) * (v[1] - c[1]) +
                                      (v[2] - c[2]) * (v[2] - c[2])));
        // The room is in drawn units: at the focus molecule's scale.
        const CMolecule* focus = GetFocus() ? GetFocus() : GetMolecule(0);
        r += kAtomRoom * focus->GetViewScale();
        factor = kFill * halfView / (globalScale * r);
    }
    for (size_t i = 0; i < NumberOfMolecules(); ++i) {
        CMolecule* m = GetMolecule(i);
        double rot[16];
        std::copy(m->GetViewRotation(), m->GetViewRotation() + 16, rot);
        const Vec3 t = m->GetViewTranslation();
        // Drawn points v become factor * (v - c): the scale and the translation both take the factor.
        const Vec3 moved{factor * (t[0] - c[0]), factor * (t[1] - c[1]), factor * (t[2] - c[2])};
        m->SetViewTransform(rot, moved, m->GetViewCenter(), factor > 0 ? factor * m->GetViewScale() : 1 / globalScale);
    }
}

bool CQuorDoc::SetFocusMolecule(CMolecule* m, bool update) {
    if (!m || !SetFocus(m)) return false;
    if (update) {
        UpdateTitle(false);
        UpdateAllViews(false);
    }
    FocusChanged(-1);
    return true;
}

bool CQuorDoc::SetFocusIndex(int i, bool update) {
    return i >= 0 && SetFocusMolecule(GetMolecule(static_cast<size_t>(i)), update);
}
