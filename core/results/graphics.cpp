// A molecule's surfaces: labels and texts, the orbital plot and potential map, and their display settings.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/results/archive_text.h"
#include "core/results/graphics.h"

namespace {

// Takes one to six plain digits, so std::stol can neither throw nor overflow; a sign or a space is
// refused. n is left alone on failure.
bool parseCount(const std::string& digits, long& n) {
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    n = std::stol(digits);
    return true;
}

// The step of an orbital label along ..., HOMO-1 (-1), HOMO (0), LUMO (1), LUMO+1 (2), ...
bool orbitalRank(const std::string& label, long& rank) {
    // Matches upper case only, as NormalizeOrbitalLabel produces it. "MO:n" has no rank here,
    // because its place relative to HOMO depends on the number of occupied orbitals. On false,
    // rank is unchanged.
    long n = 0;
    if (label == "HOMO" || label == "LUMO") rank = label == "HOMO" ? 0 : 1;
    else if (label.compare(0, 5, "HOMO-") == 0 && parseCount(label.substr(5), n)) rank = -n;
    else if (label.compare(0, 5, "LUMO+") == 0 && parseCount(label.substr(5), n)) rank = n + 1;
    else return false;
    return true;
}

// The inverse of orbitalRank: -2 gives "HOMO-2", and 3 gives "LUMO+2" because LUMO itself is rank
// 1.
std::string rankLabel(long rank) {
    if (rank == 0) return "HOMO";
    if (rank == 1) return "LUMO";
    return rank < 0 ? Format("HOMO-%ld", -rank) : Format("LUMO+%ld", rank - 1);
}

const char* const kPotentialMapText = "Potential Map";
const char* const kDensityText = "Density";

}  // namespace

// Brings each orbital to one spelling, so that "lumo+01" and "LUMO+1" lead to the same answer
// file. "mo:007" becomes "MO:7", while "MO:0" gives an empty string because numbers start at 1.
std::string NormalizeOrbitalLabel(const std::string& text) {
    std::string t = ToUpper(text);
    Trim(t);
    long n = 0, rank = 0;
    if (t.compare(0, 3, "MO:") == 0) return parseCount(t.substr(3), n) && n >= 1 ? Format("MO:%ld", n) : "";
    if (!orbitalRank(t, rank)) return "";
    return rankLabel(rank);  // "HOMO-0" and "LUMO+0" become "HOMO" and "LUMO"
}

// Expects a normalised label, since the name is also the key into answers_: "LUMO+1" gives
// "mo_lumo+1.cube" and "MO:7" gives "mo_mo7.cube".
std::string OrbitalAnswerFile(const std::string& orbital) {
    std::string name = "mo_";
    for (char c : orbital)
        if (c != ':') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name + ".cube";
}

// With 5 occupied orbitals HOMO is 5, LUMO is 6 and HOMO-4 is 1; HOMO-5 would be 0, which is the
// answer for no orbital. There is no upper bound here, as the number of orbitals isn't known.
long OrbitalNumber(const std::string& orbital, int occupied) {
    long n = 0, rank = 0;
    if (orbital.compare(0, 3, "MO:") == 0) return parseCount(orbital.substr(3), n) && n >= 1 ? n : 0;
    if (!orbitalRank(orbital, rank)) return 0;
    return occupied + rank >= 1 ? occupied + rank : 0;
}

// The text alone decides the type and the default iso value. Text that names no orbital, map or
// density leaves kSurfaceOther with an iso value of 0, and such a surface never waits for a job.
CSurface::CSurface(const std::string& label, const std::string& text) : CEntity(kKindSurface, label), text_(text) {
    const std::string orbital = NormalizeOrbitalLabel(text);
    if (!orbital.empty()) {
        setOrbital(orbital);
    } else if (CompareNoCase(text, kPotentialMapText) == 0) {
        type_ = kSurfacePotentialMap, isoValue = kDefaultDensityIso, mapProperty = 1;
    } else if (CompareNoCase(text, kDensityText) == 0) {
        type_ = kSurfaceDensity, isoValue = kDefaultDensityIso;
    }
    pending_ = type_ != kSurfaceOther;
}

// Drops the old orbital's grid but leaves pending_ alone: the caller must set field_ and pending_
// to match the new orbital, as IncrementMO and RestoreMO do.
void CSurface::setOrbital(const std::string& orbital) {
    type_ = kSurfaceOrbital, orbital_ = orbital, text_ = orbital;
    // Zero means not yet set. An iso value the user has chosen survives a step to another orbital.
    if (isoValue == 0) isoValue = kDefaultOrbitalIso;
    field_.reset();
    Invalidate();
}

// The order matters: the first file is the grid the surface is drawn from (field_), the second the
// one that colours it (mapped_). AddGraphic relies on it.
std::vector<std::string> CSurface::AnswerFiles() const {
    switch (type_) {
    case kSurfaceOrbital: return {OrbitalAnswerFile(orbital_)};
    case kSurfaceDensity: return {"density.cube"};
    case kSurfacePotentialMap: return {"density.cube", "potential.cube"};
    default: return {};
    }
}

// Rebuilds both meshes, their bounding box and, for a potential map, the vertex colours and the
// automatic range. Whoever changes the grid, the iso value or the need for an automatic range must
// call Invalidate first, or the old meshes stay.
void CSurface::buildMeshes() {
    positive_ = negative_ = IsoMesh();
    // Set before the early return, so a surface without a grid keeps its empty meshes instead of
    // coming back here on every call.
    meshesValid_ = true;
    if (!field_) return;
    const double iso = std::fabs(isoValue);
    positive_ = MarchingCubes(*field_, iso);
    // An orbital has lobes of both signs, so the negated field gives the second one. Densities and
    // maps keep an empty negative mesh.
    if (type_ == kSurfaceOrbital) negative_ = MarchingCubes(*field_, iso, true);
    // Starts inside out, so the first vertex replaces every bound. Without vertices it stays that
    // way, which is why Reach tests for empty meshes before using the box.
    lo_ = {1e300, 1e300, 1e300}, hi_ = {-1e300, -1e300, -1e300};
    for (const IsoMesh* mesh : {&positive_, &negative_})
        for (const Vec3& p : mesh->vertices)
            for (int c = 0; c < 3; ++c) lo_[c] = std::min(lo_[c], p[c]), hi_[c] = std::max(hi_[c], p[c]);
    if (type_ == kSurfacePotentialMap && mapped_) {
        // The potential at each vertex of the density surface, for its colour.
        positive_.colorValues.resize(positive_.vertices.size());
        for (size_t v = 0; v < positive_.vertices.size(); ++v) {
            // Stays 0 for a vertex outside the potential's grid, because Interpolate leaves its
            // output alone when it returns false.
            double value = 0;
            mapped_->Interpolate(positive_.vertices[v], value);
            positive_.colorValues[v] = static_cast<float>(value);
        }
        if (!rangeDefined && !positive_.colorValues.empty()) {
            const auto mm = std::minmax_element(positive_.colorValues.begin(), positive_.colorValues.end());
            // A symmetric range keeps zero potential at the middle colour.
            rangeMax = std::max(std::fabs(*mm.first), std::fabs(*mm.second)), rangeMin = -rangeMax;
        }
    }
}

double CSurface::Reach(const Vec3& from) {
    // Called for its side effect: it rebuilds stale meshes, and with them the box read below.
    PositiveMesh();
    if (positive_.Empty() && negative_.Empty()) return 0;
    double far = 0;
    // The farthest point of a box from anywhere is one of its corners, so eight distances are
    // enough. As the box encloses the meshes, the result may exceed their true distance but does
    // not fall short of it.
    for (int corner = 0; corner < 8; ++corner) {
        double d2 = 0;
        for (int c = 0; c < 3; ++c) {
            // Bit c of corner picks the high or low side along axis c. The box is in bohr and from
            // in Å, hence the division.
            const double x = (corner >> c & 1 ? hi_[c] : lo_[c]) / kArchiveBohrPerAngstrom - from[c];
            d2 += x * x;
        }
        far = std::max(far, d2);
    }
    return std::sqrt(far);
}

// Meshes are built on first use after a change, both signs together. The reference stays valid
// with the surface, but its contents change at the next rebuild.
const IsoMesh& CSurface::PositiveMesh() {
    if (!meshesValid_) buildMeshes();
    return positive_;
}

const IsoMesh& CSurface::NegativeMesh() {
    if (!meshesValid_) buildMeshes();
    return negative_;
}

// Although const, this may build meshes, since Reach works on the surfaces behind the pointers.
// Surfaces without a grid are left out, and 0 means that nothing is drawn.
double CGraphics::ShownReach(const Vec3& from, SurfaceType view) const {
    double reach = 0;
    for (const auto& s : surfaces_)
        if (s->display && s->HasData() && DrawnInView(s->GetType(), view)) reach = std::max(reach, s->Reach(from));
    return reach;
}

// Labels are compared exactly, letter case included, and AddGraphic keeps them unique.
CSurface* CGraphics::GetSurface(const std::string& label) const {
    for (const auto& s : surfaces_)
        if (s->GetLabel() == label) return s.get();
    return nullptr;
}

// Texts ignore letter case and may repeat, so this finds the first surface added with that text.
// Every setter by text inherits that choice.
CSurface* CGraphics::GetSurfaceByText(const std::string& text) const {
    for (const auto& s : surfaces_)
        if (CompareNoCase(s->GetText(), text) == 0) return s.get();
    return nullptr;
}

// The sign is tested before the cast, as a negative index would turn into a huge size_t. An empty
// string stands for no surface, which works because AddGraphic refuses empty labels.
std::string CGraphics::GetSurfaceLabel(int index) const {
    const CSurface* s = index >= 0 ? GetSurface(static_cast<size_t>(index)) : nullptr;
    return s ? s->GetLabel() : std::string();
}

// Fills gaps: with "Surface1" and "Surface3" present it returns "Surface2". The kind plays no
// part.
std::string CGraphics::GenEntityLabel(uint64_t) const {
    for (int n = 1;; ++n) {
        std::string label = Format("Surface%d", n);
        if (!GetSurface(label)) return label;
    }
}

// Returns null for an empty or used label. The new surface starts hidden; showing it is a separate
// step.
CSurface* CGraphics::AddGraphic(const std::string& text, const std::string& label, const Vec3* centre) {
    if (label.empty() || GetSurface(label)) return nullptr;
    auto surface = std::make_unique<CSurface>(label, text);
    if (centre) surface->centre = *centre;
    // An answer read before (another surface of the same orbital or map) serves the new surface too.
    const auto files = surface->AnswerFiles();
    // The first file is what gives the surface something to draw, so without it nothing is taken
    // over. The grids are shared between surfaces, not copied.
    if (!files.empty() && answers_.count(files[0])) {
        surface->field_ = answers_[files[0]];
        if (files.size() > 1) surface->mapped_ = answers_.count(files[1]) ? answers_[files[1]] : nullptr;
        // A map whose density is known but whose potential isn't has data and is still pending.
        surface->pending_ = files.size() > 1 && !surface->mapped_;
    }
    // The list holds unique_ptrs, so pointers handed out earlier stay good when the vector grows;
    // only deleting a surface ends them.
    surfaces_.push_back(std::move(surface));
    SetModified(0x20);
    return surfaces_.back().get();
}

// The grids in answers_ stay, so adding the same orbital again needs no new job.
bool CGraphics::DeleteGraphic(const std::string& label) {
    auto it = std::find_if(surfaces_.begin(), surfaces_.end(), [&](const auto& s) { return s->GetLabel() == label; });
    if (it == surfaces_.end()) return false;
    surfaces_.erase(it);
    SetModified(0x20);
    return true;
}

void CGraphics::DropResults() {
    bool changed = !answers_.empty();
    answers_.clear();
    stepFrom_ = MOStep();
    for (const auto& s : surfaces_) {
        // Skips surfaces that no job computes and those already waiting without a grid, so that a
        // call with nothing to drop doesn't mark the graphics modified.
        if (s->AnswerFiles().empty() || (s->pending_ && !s->field_ && !s->mapped_)) continue;
        s->field_.reset(), s->mapped_.reset();
        s->pending_ = true;
        s->Invalidate();
        changed = true;
    }
    if (changed) SetModified(0x20);
}

int CGraphics::DropForeignResults(const std::vector<int>& numbers, const std::vector<Vec3>& positions) {
    // A missing grid counts as belonging, so surfaces still waiting for their answer aren't
    // dropped. Atoms are compared index by index: the same atoms in another order count as
    // foreign.
    const auto belongs = [&](const CubeGrid* grid) {
        if (!grid) return true;
        if (grid->atomNumbers.size() != numbers.size() || grid->atomPositions.size() != positions.size()) return false;
        for (size_t i = 0; i < numbers.size(); ++i) {
            // Only the size of the grid's atomic number is compared, so a negative number in a
            // cube still matches its element.
            if (std::abs(grid->atomNumbers[i]) != numbers[i]) return false;
            for (int c = 0; c < 3; ++c) {
                const double angstrom = grid->atomPositions[i][c] / kArchiveBohrPerAngstrom;
                // Written as a negated <= so that a NaN position counts as a mismatch. The
                // tolerance holds for each coordinate on its own, not for the distance.
                if (!(std::fabs(angstrom - positions[i][c]) <= kGridAtomTolerance)) return false;
            }
        }
        return true;
    };
    int dropped = 0;
    for (const auto& s : surfaces_) {
        if (s->AnswerFiles().empty() || (belongs(s->field_.get()) && belongs(s->mapped_.get()))) continue;
        // One foreign grid drops both of a map's answers, because density and potential must come
        // from the same molecule.
        for (const auto& f : s->AnswerFiles()) answers_.erase(f);
        s->field_.reset(), s->mapped_.reset();
        s->pending_ = true;
        s->Invalidate();
        ++dropped;
    }
    // The orbital before the step may have lost its grid too, so the step can no longer be taken
    // back.
    if (dropped) SetModified(0x20), stepFrom_ = MOStep();
    return dropped;
}

bool CGraphics::DeleteGraphicByText(const std::string& text) {
    const CSurface* s = GetSurfaceByText(text);
    return s && DeleteGraphic(s->GetLabel());
}

// The plot is the first orbital surface in the list; the orbital steps and queries act on that one
// only.
CSurface* CGraphics::orbitalPlot() const {
    for (const auto& s : surfaces_)
        if (s->GetType() == kSurfaceOrbital) return s.get();
    return nullptr;
}

void CGraphics::ToggleMO(bool on) {
    CSurface* plot = orbitalPlot();
    // A new plot starts hidden, so the next line turns it on. Switching off when there is no plot
    // creates nothing.
    if (on && !plot) plot = AddGraphic("HOMO", GenEntityLabel(kKindSurface), nullptr);
    // An unchanged state is not stored again, which keeps the modified marks as they were.
    if (plot && plot->display != on) setField(plot, &CSurface::display, on);
}

void CGraphics::ToggleElpotMap(bool on) {
    CSurface* map = nullptr;
    for (const auto& s : surfaces_)
        if (s->GetType() == kSurfacePotentialMap) map = s.get();
    if (on && !map) map = AddGraphic(kPotentialMapText, GenEntityLabel(kKindSurface), nullptr);
    if (!map) return;
    // The colours mean nothing without their scale: the legend comes with the map.
    if (on && !map->legendDisplay) setField(map, &CSurface::legendDisplay, 1);
    if (map->display != on) setField(map, &CSurface::display, on);
}

bool CGraphics::IncrementMO(int step, int occupied, int orbitals) {
    CSurface* plot = orbitalPlot();
    long rank = 0;
    // Stepping needs a label relative to HOMO or LUMO: a plot of "MO:7" has no rank and is
    // refused.
    if (!plot || step == 0 || occupied < 1 || !orbitalRank(plot->GetOrbital(), rank)) return false;
    // Orbital number occupied + rank, from 1 to the molecule's count.
    const long next = rank + step;
    // With 5 occupied of 7 orbitals, LUMO+1 is number 7: one step up asks for 8 and is refused, as
    // is one down from HOMO-4, number 1. Nothing has been changed up to here.
    if (occupied + next < 1 || (orbitals > 0 && occupied + next > orbitals)) return false;
    // Taken before setOrbital and SetModified overwrite what RestoreMO has to bring back.
    const MOStep before{true, plot->GetOrbital(), plot->modified, modified_};
    plot->setOrbital(rankLabel(next));
    const auto answer = answers_.find(OrbitalAnswerFile(plot->GetOrbital()));
    plot->field_ = answer != answers_.end() ? answer->second : nullptr;
    // A stepped-to orbital is either answered already or waits for a job; setOrbital has dropped
    // the previous grid, so that one can't be shown under the new label.
    plot->pending_ = !plot->field_;
    plot->modified = 2;
    SetModified(0x20);
    // From a computed orbital the step can be taken back until its own is computed.
    const bool back = plot->pending_ && answers_.count(OrbitalAnswerFile(before.orbital));
    // A second step from an orbital still waiting clears the record, as that orbital has no grid
    // to go back to.
    stepFrom_ = back ? before : MOStep();
    return true;
}

// Needs all of: a plot still pending, a recorded step and the earlier orbital's grid. All are
// checked before the first change, so false leaves everything as it was.
bool CGraphics::RestoreMO() {
    CSurface* plot = orbitalPlot();
    const auto answer = answers_.find(OrbitalAnswerFile(stepFrom_.orbital));
    if (!plot || !plot->IsPending() || !stepFrom_.valid || answer == answers_.end()) return false;
    plot->setOrbital(stepFrom_.orbital);
    plot->field_ = answer->second;
    plot->pending_ = false;
    plot->modified = stepFrom_.surfaceModified;
    // Assigned rather than passed to SetModified, which can only add bits: the step's own mark has
    // to go again.
    modified_ = stepFrom_.modified;
    stepFrom_ = MOStep();
    return true;
}

std::string CGraphics::GetShownOrbital() const {
    const CSurface* plot = orbitalPlot();
    return plot ? plot->GetOrbital() : std::string();
}

bool CGraphics::IsMOsPending() const {
    return std::any_of(surfaces_.begin(), surfaces_.end(),
                       [](const auto& s) { return s->GetType() == kSurfaceOrbital && s->IsPending(); });
}

// Density surfaces count as well, since density.cube is one of the files a potential map needs.
bool CGraphics::IsElpotMapPending() const {
    return std::any_of(surfaces_.begin(), surfaces_.end(), [](const auto& s) {
        return (s->GetType() == kSurfacePotentialMap || s->GetType() == kSurfaceDensity) && s->IsPending();
    });
}

// --- settings: each stores its value and marks the surface changed -------------------------------------------

template <class T>
bool CGraphics::setField(CSurface* s, T CSurface::*field, T value, bool remesh) {
    // Callers pass the result of a lookup straight in, so an unknown label or text ends here as
    // false.
    if (!s) return false;
    s->*field = value;
    s->modified = 2;
    // Only a setting that changes the shape of the surface needs new meshes; the others leave
    // remesh false and spare the rebuild.
    if (remesh) s->Invalidate();
    SetModified(0x20);
    return true;
}

bool CGraphics::SetSurfaceDisplay(const std::string& label, bool on, CMsgStack& msgs) {
    CSurface* s = GetSurface(label);
    if (!s) {
        msgs.Push(kLevelError, Format("There is no surface \"%s\" to show or hide.", label.c_str()), __FILE__, __LINE__);
        return false;
    }
    // Only a note: the setting is stored all the same and the call succeeds, so the surface
    // appears once its grid arrives.
    if (on && s->IsPending())
        msgs.Push(kLevelNote, Format("The surface \"%s\" is drawn once its analysis has computed it.", s->GetText().c_str()),
                  __FILE__, __LINE__);
    return setField(s, &CSurface::display, on);
}

bool CGraphics::SetSurfaceDisplayByText(const std::string& text, bool on, CMsgStack& msgs) {
    const CSurface* s = GetSurfaceByText(text);
    if (!s) {
        msgs.Push(kLevelError, Format("There is no surface \"%s\" to show or hide.", text.c_str()), __FILE__, __LINE__);
        return false;
    }
    return SetSurfaceDisplay(s->GetLabel(), on, msgs);
}

// The index counts from 0, while the message counts from 1 for the user.
bool CGraphics::SetSurfaceDisplay(int index, bool on, CMsgStack& msgs) {
    const std::string label = GetSurfaceLabel(index);
    if (label.empty()) {
        msgs.Push(kLevelError, Format("There is no surface number %d to show or hide.", index + 1), __FILE__, __LINE__);
        return false;
    }
    return SetSurfaceDisplay(label, on, msgs);
}

bool CGraphics::IsMinMaxDefined(const std::string& label) const {
    const CSurface* s = GetSurface(label);
    return s && s->rangeDefined;
}
bool CGraphics::IsMinMaxDefinedByText(const std::string& text) const {
    const CSurface* s = GetSurfaceByText(text);
    return s && s->rangeDefined;
}
bool CGraphics::IsMinMaxDefined(int index) const { return IsMinMaxDefined(GetSurfaceLabel(index)); }

bool CGraphics::SetSurfaceRange(const std::string& label, const float* minimum, const float* maximum) {
    CSurface* s = GetSurface(label);
    if (!s) return false;
    if (minimum) s->rangeMin = *minimum;
    if (maximum) s->rangeMax = *maximum;
    // One bound is enough to fix the range; the other keeps its last value, which may come from an
    // earlier automatic range.
    s->rangeDefined = minimum || maximum;
    if (!s->rangeDefined) s->Invalidate();  // the mapped values' own range, taken at the next mesh
    // Bounds given the wrong way round, or a new minimum above the old maximum, are exchanged: 0.1
    // with an old maximum of 0 becomes 0 to 0.1.
    if (s->rangeMin > s->rangeMax) std::swap(s->rangeMin, s->rangeMax);
    s->modified = 2;
    SetModified(0x20);
    return true;
}
bool CGraphics::SetSurfaceRangeByText(const std::string& text, const float* minimum, const float* maximum) {
    const CSurface* s = GetSurfaceByText(text);
    return s && SetSurfaceRange(s->GetLabel(), minimum, maximum);
}

bool CGraphics::GetSurfaceRange(const std::string& label, float& minimum, float& maximum) const {
    CSurface* s = GetSurface(label);
    if (!s || (!s->rangeDefined && !s->HasData())) return false;
    if (!s->rangeDefined) s->PositiveMesh();  // the mapped range comes with the mesh
    // Only a potential map gets a range from its mesh, so other surfaces have one only when it was
    // set. On false the outputs are untouched.
    if (s->GetType() != kSurfacePotentialMap && !s->rangeDefined) return false;
    minimum = s->rangeMin, maximum = s->rangeMax;
    return true;
}
bool CGraphics::GetSurfaceRangeByText(const std::string& text, float& minimum, float& maximum) const {
    const CSurface* s = GetSurfaceByText(text);
    return s && GetSurfaceRange(s->GetLabel(), minimum, maximum);
}

bool CGraphics::SetSurfaceStyle(const std::string& label, int style) {
    if (style < kStyleDots || style > kStyleContours) return false;
    return setField(GetSurface(label), &CSurface::style, style);
}
bool CGraphics::SetSurfaceStyleByText(const std::string& text, int style) {
    const CSurface* s = GetSurfaceByText(text);
    return s && SetSurfaceStyle(s->GetLabel(), style);
}
// Applies to every orbital surface, while GetOrbitalsStyle reports the style of the first.
void CGraphics::SetOrbitalsStyle(int style) {
    for (const auto& s : surfaces_)
        if (s->GetType() == kSurfaceOrbital) SetSurfaceStyle(s->GetLabel(), style);
}
int CGraphics::GetOrbitalsStyle() const {
    const CSurface* plot = orbitalPlot();
    return plot ? plot->style : -1;
}

bool CGraphics::SetSurfaceMapProperty(const std::string& label, int property) {
    return setField(GetSurface(label), &CSurface::mapProperty, property);
}
bool CGraphics::SetSurfaceMapPropertyByText(const std::string& text, int property) {
    return setField(GetSurfaceByText(text), &CSurface::mapProperty, property);
}
bool CGraphics::SetSurfaceLegendDisplay(const std::string& label, int value) {
    return setField(GetSurface(label), &CSurface::legendDisplay, value);
}
bool CGraphics::SetSurfaceGrid(const std::string& label, int value) {
    return setField(GetSurface(label), &CSurface::gridDisplay, value);
}
bool CGraphics::SetSurfaceFrameDisplay(const std::string& label, int value) {
    return setField(GetSurface(label), &CSurface::frameDisplay, value);
}
bool CGraphics::SetSurfaceFrameDisplayByText(const std::string& text, int value) {
    return setField(GetSurfaceByText(text), &CSurface::frameDisplay, value);
}
bool CGraphics::SetSurfaceFrame(const std::string& label, int value) { return setField(GetSurface(label), &CSurface::frame, value); }
bool CGraphics::SetSurfaceBandsState(const std::string& label, bool on) {
    return setField(GetSurface(label), &CSurface::bandsState, on);
}
bool CGraphics::SetSurfaceBandsStateByText(const std::string& text, bool on) {
    return setField(GetSurfaceByText(text), &CSurface::bandsState, on);
}
bool CGraphics::SetSurfaceNumBands(const std::string& label, int count) {
    return count >= 1 && setField(GetSurface(label), &CSurface::numBands, count);
}
bool CGraphics::SetSurfaceNumBandsByText(const std::string& text, int count) {
    return count >= 1 && setField(GetSurfaceByText(text), &CSurface::numBands, count);
}
// Flips a flag only; the grid and both meshes stay as they are.
bool CGraphics::SwapPhase(const std::string& label) {
    const CSurface* s = GetSurface(label);
    return s && setField(GetSurface(label), &CSurface::phaseSwapped, !s->phaseSwapped);
}
// The sign is dropped because buildMeshes draws both lobes from one positive value. Zero is
// refused, as setOrbital reads it as not set. New meshes follow at the next use.
bool CGraphics::SetSurfaceIsoValue(const std::string& label, double value) {
    return std::isfinite(value) && value != 0 && setField(GetSurface(label), &CSurface::isoValue, std::fabs(value), true);
}
bool CGraphics::SetSurfaceIsoValueByText(const std::string& text, double value) {
    const CSurface* s = GetSurfaceByText(text);
    return s && SetSurfaceIsoValue(s->GetLabel(), value);
}

// Sorts all weights from high to low and adds them up until the share is reached. Weights 4, 3, 2,
// 1 at 60 % need 6 of 10: 4 + 3 passes it, so the threshold is 3, or sqrt(3) for an orbital. All
// grid points stand for equal volumes, so the cell volume cancels out.
int CGraphics::SetSurfaceIsoPercentage(const std::string& label, double percentage) {
    CSurface* s = GetSurface(label);
    if (!s || !s->HasData() || !(percentage > 0 && percentage < 100)) return -1;
    // The weight of a point is its density, or an orbital's square; the iso value is the weight's threshold
    // above which the points hold the percentage of the total, as a probability contour.
    const bool squared = s->GetType() == kSurfaceOrbital;
    std::vector<double> w;
    w.reserve(s->GetField()->values.size());
    double total = 0;
    for (float v : s->GetField()->values) {
        const double x = squared ? double(v) * v : std::max(0.0, double(v));
        w.push_back(x), total += x;
    }
    // Also catches a grid without values, before w.back() below would read from an empty vector.
    if (total <= 0) return -1;
    std::sort(w.begin(), w.end(), std::greater<double>());
    // Starts at the smallest weight, in case rounding keeps the sum, added in another order than
    // total, just short of the target.
    double sum = 0, threshold = w.back();
    for (double x : w)
        if ((sum += x) >= total * percentage / 100) {
            threshold = x;
            break;
        }
    if (!(threshold > 0)) return -1;
    // The weight of an orbital is its square, so the root turns the threshold back into an
    // amplitude.
    return SetSurfaceIsoValue(label, squared ? std::sqrt(threshold) : threshold) ? 0 : -1;
}

bool CGraphics::SetSurfaceAccessible(const std::string& label, bool on) {
    return setField(GetSurface(label), &CSurface::accessible, on);
}
bool CGraphics::SetSurfaceContourSteps(const std::string& label, int steps) {
    return steps >= 1 && setField(GetSurface(label), &CSurface::contourSteps, steps);
}

bool CGraphics::SetSurfaceClippingActive(const std::string& label, int index, bool on, const Vec3* centre) {
    CSurface* s = GetSurface(label);
    if (!s || index < 0 || index > 2) return false;
    s->clippingActive[index] = on;
    if (centre) s->centre = *centre;
    // The first plane switched on takes the focus if none has it, so a drag has a plane to move.
    // Switching a plane off leaves the focus where it is.
    if (on && s->clippingFocus < 0) s->clippingFocus = index;
    s->modified = 2;
    SetModified(0x20);
    return true;
}
// -1 is accepted too and means that no plane has the focus.
bool CGraphics::SetSurfaceClippingFocus(const std::string& label, int index) {
    return index >= -1 && index <= 2 && setField(GetSurface(label), &CSurface::clippingFocus, index);
}
bool CGraphics::GetSurfaceClippingActive(const std::string& label, int index) const {
    const CSurface* s = GetSurface(label);
    return s && index >= 0 && index <= 2 && s->clippingActive[index];
}
int CGraphics::GetSurfaceClippingFocus(const std::string& label) const {
    const CSurface* s = GetSurface(label);
    return s ? s->clippingFocus : -1;
}

bool CGraphics::MoveClippingPlane(const std::string& label, double distance) {
    const CSurface* s = GetSurface(label);
    // Without a focused plane the index is -1, which the overload below refuses.
    return s && MoveClippingPlane(label, s->clippingFocus, distance);
}

bool CGraphics::MoveClippingPlane(const std::string& label, int index, double distance) {
    CSurface* s = GetSurface(label);
    if (!s || index < 0 || index > 2 || !std::isfinite(distance)) return false;
    // The distance adds to the offset, so a drag may arrive in many small moves; a negative one
    // goes back.
    s->clippingOffset[index] += distance;
    s->modified = 2;
    return true;
}

bool CGraphics::MoveSlice(const std::string& label, double distance) {
    CSurface* s = GetSurface(label);
    if (!s || !std::isfinite(distance)) return false;
    s->sliceOffset += distance;
    s->modified = 2;
    return true;
}

bool CGraphics::MoveLegend(const std::string& label, double dx, double dy) {
    CSurface* s = GetSurface(label);
    if (!s || !std::isfinite(dx) || !std::isfinite(dy)) return false;
    // The upper limit keeps the corner 0.05 short of the far edge: 0.85 moved by 0.2 stops at
    // 0.95. Non-finite moves are refused above, because std::clamp would let NaN through.
    s->legendPosition[0] = std::clamp(s->legendPosition[0] + dx, 0.0, 0.95);
    s->legendPosition[1] = std::clamp(s->legendPosition[1] + dy, 0.0, 0.95);
    s->modified = 2;
    return true;
}
