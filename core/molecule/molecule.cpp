// Molecules: building blocks, display words, view transform, segment moves, picks, undo, measurements.
#include "core/molecule/molecule.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "core/base/elements.h"
#include "core/base/prefs.h"
#include "core/base/vec3_math.h"
#include "core/molecule/minlib.h"
#include "core/molecule/rigid_fit.h"
#include "core/storage/storage.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

using namespace vec3math;

// FNV-1a, continued from `key` over `text`: the number is kept in molecule folders, so it must not change
// with the library's hash. Never 0 (0 names no molecule).
constexpr uint64_t kKeySeed = 1469598103934665603ull;
uint64_t keyOf(uint64_t key, const std::string& text) {
    // Bytes are taken unsigned, so text beyond ASCII gives the same key whether or not plain char
    // is signed. The multiplication wraps modulo 2^64, which unsigned arithmetic defines.
    for (const unsigned char c : text) key = (key ^ c) * 1099511628211ull;
    return key == 0 ? 1 : key;
}

// Row-major 3x3 of a column-major 4x4.
void rotation3(const double m[16], double r[9]) {
    // Element (row i, column j) sits at m[j * 4 + i], so r[1] is m[4]. The translation in
    // m[12..14] is left out; callers that need it read it themselves.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i * 3 + j] = m[j * 4 + i];
}
Vec3 rotate(const double r[9], const Vec3& v) {
    return {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
            r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
}
// Rotation by `radians` about the unit axis u (right hand).
void axisRotation(const Vec3& u, double radians, double r[9]) {
    // Rodrigues' formula: cos on the diagonal, sin for the cross-product part and 1 - cos for the
    // part along u. A quarter turn about z gives r[0] = 0 and r[3] = 1, so (1,0,0) goes to
    // (0,1,0). An axis that is not of unit length would stretch the result.
    const double c = std::cos(radians), s = std::sin(radians), t = 1 - c;
    const double x = u[0], y = u[1], z = u[2];
    const double m[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
                         t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
    std::copy(m, m + 9, r);
}
// a := b * a for column-major 4x4 rotation parts (translation column left alone).
void premultiply(double a[16], const double b[16]) {
    // The product is built apart because each sum still reads the old values of a. Starting from a
    // copy of a carries its fourth row and column over unchanged.
    double out[16];
    std::copy(a, a + 16, out);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += b[k * 4 + i] * a[j * 4 + k];
            out[j * 4 + i] = sum;
        }
    std::copy(out, out + 16, a);
}
// Passed to moveAtoms for moves that only shift.
const double kIdentity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

}  // namespace

CGraphicsOwner CMolecule::graphicsOwner() {
    CGraphicsOwner owner;
    owner.mutex = &mutex_;
    // The callback reads atoms_ without locking: the mutex handed over beside it guards them, and
    // locking here would deadlock a caller that already holds it. It captures this, so it must not
    // be called after the molecule is gone.
    owner.atoms = [this](std::vector<int>& numbers, std::vector<Vec3>& positions) {
        numbers.clear(), positions.clear();
        for (const auto& a : atoms_) numbers.push_back(a->GetNumber()), positions.push_back(a->GetPosition());
    };
    return owner;
}

// Takes over only the fields named in mask and returns the bits of what really changed, 0 if
// nothing did. A charge or multiplicity out of range is passed over without a message, and the old
// value stays.
uint64_t CMolecule::SetCalculations(const CCalculations& calculations, uint64_t mask) {
    std::lock_guard<std::mutex> lock(mutex_);  // the analysis thread writes the engine input from these
    uint64_t changed = 0;
    if ((mask & kCalcKeywords) && calcs_.GetKeywords() != calculations.GetKeywords()) {
        calcs_.SetKeywords(calculations.GetKeywords());
        // Keywords alone do not make the results stale, unlike charge and multiplicity below, so
        // only the saved state is marked.
        changed |= kChangedSavedOnly;
    }
    const int charge = calculations.GetCharge(), multiplicity = calculations.GetMultiplicity();
    if ((mask & kCalcCharge) && charge != calcs_.GetCharge() && charge >= -kMaxAbsCharge &&
        charge <= kMaxAbsCharge) {
        calcs_.SetCharge(charge);
        changed |= kChangedSavedOnly | kChangedResults;
    }
    if ((mask & kCalcMultiplicity) && multiplicity != calcs_.GetMultiplicity() && multiplicity >= 1 &&
        multiplicity <= kMaxMultiplicity) {
        calcs_.SetMultiplicity(multiplicity);
        changed |= kChangedSavedOnly | kChangedResults;
    }
    // With changed at 0 this has no effect; the results and surfaces are dropped only if the
    // charge or multiplicity moved.
    markEdited(changed);
    return changed;
}

// New molecules start from the default calculation keywords.
CMolecule::CMolecule() { calcs_.SetKeywords(miscPrefs.DefaultKeywords); }
CMolecule::CMolecule(const std::string& name, const std::string& storageName) : CMolecule() {
    name_ = name;
    storageName_ = storageName;
}
// Called in the destructor's body, while the members still exist; they are destroyed only after it
// returns.
CMolecule::~CMolecule() { MinimizeRelease(this); }

// A number without an element entry is stored as 0 and labelled with X. Without a label the atom
// gets its symbol and its place counted from 1, so a carbon added as the third atom becomes C3.
// The molecule owns the atom; the pointer stays good when atoms_ grows, since only the owning
// pointers move.
CCenter* CMolecule::AddAtom(int z, const Vec3& pos, const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    const ElementInfo* e = GetElement(z);
    const std::string name = label.empty() ? Format("%s%zu", e ? e->symbol : "X", atoms_.size() + 1) : label;
    atoms_.push_back(std::make_unique<CCenter>(e ? z : 0, pos, name));
    return atoms_.back().get();
}

CLink* CMolecule::AddBond(CCenter* a, CCenter* b, int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both ends must be two different atoms of this molecule. A null end is refused too, because
    // IndexOf finds no such entry.
    if (IndexOf(a) < 0 || IndexOf(b) < 0 || a == b) return nullptr;
    bonds_.push_back(std::make_unique<CLink>(a, b, type, a->GetLabel() + "-" + b->GetLabel()));
    return bonds_.back().get();
}

// An open valence is a link without a second atom: its far end is a free point, set here. An empty
// label becomes the atom's label with "-ov".
CLink* CMolecule::AddOpenValence(CCenter* a, const Vec3& end, const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (IndexOf(a) < 0) return nullptr;
    valences_.push_back(std::make_unique<CLink>(a, nullptr, kBondSingle, label.empty() ? a->GetLabel() + "-ov" : label));
    CLink* v = valences_.back().get();
    v->SetEnd(end);
    // Being a child of its atom is what lets moveAtoms carry the free end along; without it the
    // stub would stay behind when the atom moves.
    a->AddChild(v);
    return v;
}

// Takes ownership; the returned pointer is only a view of the entity. It must not be null, since
// EntityByLabel and restore use the entries unchecked.
CEntity* CMolecule::AddEntity(std::unique_ptr<CEntity> entity) {
    metas_.push_back(std::move(entity));
    return metas_.back().get();
}

// Looks the atom up by address, in time linear in the number of atoms, and gives -1 for a stranger
// or null. It takes no lock, so methods that hold mutex_ can call it.
int CMolecule::IndexOf(const CCenter* atom) const {
    for (size_t i = 0; i < atoms_.size(); ++i)
        if (atoms_[i].get() == atom) return static_cast<int>(i);
    return -1;
}

void CMolecule::SetModel(uint64_t style) {
    // A style without a model bit is ignored, so the current model is not wiped out. Otherwise
    // only the model bits are replaced and the other display bits stay as they were.
    if (!(style & kModelMask)) return;
    show_ = (show_ & ~kModelMask) | (style & kModelMask);
}

namespace {
// Indexed by atomic number; MolecularWeight starts at entry 1.
const double kStandardWeights[] = {
#include "core/molecule/weight_data.inc"
};
// Counted from the included data, so the bound in MolecularWeight follows when the table grows.
constexpr int kWeightedElements = static_cast<int>(sizeof kStandardWeights / sizeof kStandardWeights[0]);
}  // namespace

double CMolecule::MolecularWeight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each open valence counts as one hydrogen, so a lone carbon with four of them weighs as much
    // as CH4.
    double sum = kStandardWeights[1] * static_cast<double>(valences_.size());
    for (const auto& a : atoms_) {
        const int z = a->GetNumber();
        // Atoms of unknown element (number 0) or beyond the table add nothing.
        if (z > 0 && z < kWeightedElements) sum += kStandardWeights[z];
    }
    return sum;
}

// The plain mean of the positions, not weighted by mass. An empty molecule gives the origin and
// the count 0, which tells a caller that the point means nothing.
size_t CMolecule::GetCentroid(Vec3& c) const {
    std::lock_guard<std::mutex> lock(mutex_);
    c = {0, 0, 0};
    for (const auto& a : atoms_) c = add(c, a->GetPosition());
    if (!atoms_.empty()) c = scaled(c, 1.0 / atoms_.size());
    return atoms_.size();
}

// Measured from center_, the point the view turns about, which need not be the present centroid if
// atoms moved since the last Center(). Without atoms and drawn extras it is 0.
double CMolecule::GetRadius() const {
    std::lock_guard<std::mutex> lock(mutex_);
    double r = 0;
    for (const auto& a : atoms_) r = std::max(r, norm(sub(a->GetPosition(), center_)));
    // The view's depth range holds the drawn surfaces and the dipole arrow too.
    Vec3 tail, tip;
    // Only the tip is measured. The arrow is fetched through the variant that takes no lock,
    // because mutex_ is already held here.
    if ((show_ & kShowDipole) && dipoleArrowUnlocked(tail, tip)) r = std::max(r, norm(sub(tip, center_)));
    return std::max(r, graphics_.ShownReach(center_, viewSurface()));
}

bool CMolecule::GetBounds(Vec3& lo, Vec3& hi) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // With no atoms lo and hi are left as the caller had them, so the return value must be looked
    // at first.
    if (atoms_.empty()) return false;
    lo = hi = atoms_[0]->GetPosition();
    for (const auto& a : atoms_)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], a->GetPosition()[k]);
            hi[k] = std::max(hi[k], a->GetPosition()[k]);
        }
    return true;
}

void CMolecule::DeltaTranslate(double dx, double dy, double dz) { trans_ = add(trans_, {dx, dy, dz}); }
// Only the turn changes and trans_ stays, so the molecule turns in place; DeltaRotateGlobal also
// swings its offset round.
void CMolecule::DeltaRotate(const double r[16]) { premultiply(rot_, r); }
void CMolecule::DeltaScale(double factor) {
    // Zero, negative and non-finite factors are ignored: zero would lose the size for good, and
    // alongAxis and SizeForView count on a positive scale.
    if (std::isfinite(factor) && factor > 0) scale_ *= factor;
}
void CMolecule::DeltaRotateGlobal(const double m[16]) {
    // The whole matrix is checked before anything is touched, so a bad value cannot leave the turn
    // changed and the offset not.
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i])) return;
    premultiply(rot_, m);
    double r[9];
    rotation3(m, r);
    // The offset is turned about the view's origin and then shifted by m's translation. For a
    // quarter turn about z, an offset of (1,0,0) becomes (0,1,0) plus m[12..14].
    trans_ = add(rotate(r, trans_), {m[12], m[13], m[14]});
}

double CMolecule::alongAxis(int axis, double dx, double dy) const {
    // The axis as drawn is column `axis` of the view turn. Its part across the screen takes the move along
    // it; its part towards the viewer takes the upward move, so a plane seen face on still follows the drag.
    if (!std::isfinite(dx) || !std::isfinite(dy) || !(scale_ > 0)) return 0;
    // Column `axis` of the column-major turn; axis must be 0, 1 or 2.
    const double* n = rot_ + axis * 4;
    // Dividing by scale_ turns the drag into the molecule's own length. For an axis pointing
    // straight at the viewer, n = (0,0,1), dy = 2 at scale 0.5 gives 4, and dx has no effect.
    return (n[0] * dx + (n[1] + n[2]) * dy) / scale_;
}

bool CMolecule::DeltaTranslateSlice(const std::string& label, double dx, double dy) {
    const double d = alongAxis(2, dx, dy);
    // A zero move, which is also what alongAxis returns for unusable input, counts as no change
    // and never reaches the graphics.
    return d != 0 && graphics_.MoveSlice(label, d);
}
bool CMolecule::DeltaRotateSlice(const std::string&, const double*) { return false; }
bool CMolecule::DeltaScaleSlice(const std::string&, double) { return false; }

bool CMolecule::DeltaTranslateClipping(const std::string& label, int index, double dx, double dy) {
    // The index doubles as the axis the plane moves along, so it is checked before alongAxis uses
    // it to address the view turn.
    if (index < 0 || index > 2) return false;
    const double d = alongAxis(index, dx, dy);
    return d != 0 && graphics_.MoveClippingPlane(label, index, d);
}
bool CMolecule::DeltaRotateClipping(const std::string&, int, const double*) { return false; }
bool CMolecule::DeltaScaleClipping(const std::string&, int, double) { return false; }

bool CMolecule::DeltaTranslateLegend(const std::string& label, double dx, double dy) {
    // The label is tried as a surface's own first. Only when no surface bears it are the legend
    // entities searched, so a surface wins over a legend of the same label.
    if (graphics_.GetSurface(label)) return graphics_.MoveLegend(label, dx, dy);
    // A legend entity of the molecule names its surface.
    for (const auto& e : metas_)
        if (auto* legend = dynamic_cast<CLegend*>(e.get()))
            if (legend->GetLabel() == label && legend->GetSurface())
                return graphics_.MoveLegend(legend->GetSurface()->GetLabel(), dx, dy);
    return false;
}
bool CMolecule::DeltaScaleLegend(const std::string&, double) { return false; }
void CMolecule::Center() {
    // GetCentroid takes mutex_ itself, so Center must not be called with it held. The turn and the
    // scale are kept; only the pivot and the offset are set anew.
    GetCentroid(center_);
    trans_ = {0, 0, 0};
}

namespace {
constexpr double kViewFill = 0.85;     // share of the half view a fitted molecule's bounding sphere takes
constexpr double kSmallestShare = 0.25;  // below this share of the half view a molecule is fitted
constexpr double kAtomRoom = 1.0;      // Å beyond the outermost centre: the balls and labels
}  // namespace

// The room covers the balls and an open valence's stub (1.1 Å at most from its atom).
double CMolecule::viewRadius() const { return GetRadius() + kAtomRoom; }

void CMolecule::Center(double halfView, double sharedScale) {
    // Centring comes first because the radius used for sizing is measured from center_.
    Center();
    SizeForView(halfView, sharedScale);
}

// Returns true only if the scale was changed. Unusable sizes and an empty molecule leave it as it
// is.
bool CMolecule::SizeForView(double halfView, double sharedScale, bool shrink) {
    if (!(halfView > 0) || !(sharedScale > 0) || !std::isfinite(halfView) || !std::isfinite(sharedScale)) return false;
    if (atoms_.empty()) return false;
    const double r = viewRadius();
    const double drawn = sharedScale * scale_ * r;
    // A molecule between a quarter of the half view and the whole of it keeps its scale, so sizes
    // that already read well do not jump. With shrink off, one that is too large is kept too.
    if ((drawn <= halfView || !shrink) && drawn >= kSmallestShare * halfView) return false;
    // Sets the scale outright instead of multiplying it. With halfView 10, sharedScale 1, scale 1
    // and r = 2, the drawn size 2 lies below 2.5, so the scale becomes 0.85 * 10 / 2 = 4.25. The
    // room in viewRadius keeps r at 1 or more, so the division holds even for a single atom.
    scale_ = kViewFill * halfView / (sharedScale * r);
    return true;
}

// Unlike SizeForView this sets the scale whatever the present size, with the share given by the
// caller. The centring happens even if the sizes are then refused.
void CMolecule::FitView(double halfView, double sharedScale, double share) {
    Center();
    if (!(halfView > 0) || !(sharedScale > 0) || !(share > 0) || !std::isfinite(halfView) ||
        !std::isfinite(sharedScale) || !std::isfinite(share))
        return;
    if (atoms_.empty()) return;
    scale_ = share * halfView / (sharedScale * viewRadius());
}

void CMolecule::FaceViewer() {
    // The points are copied under the lock, so the fit and the sums below run without holding it.
    std::vector<Vec3> points;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& a : atoms_)
            if (!a->IsDeleted()) points.push_back(a->GetPosition());
        for (const auto& v : valences_)
            if (!v->IsDeleted()) points.push_back(v->GetEnd());
    }
    double axes[9];
    Vec3 centre;
    // If no axes can be found the present view turn is kept.
    if (!PrincipalAxes(points, axes, centre)) return;
    // Each axis pointing where most of its largest reaches lie, so a molecule is shown the same way each time.
    for (int k = 0; k < 2; ++k) {
        // Cubes keep the sign and favour the far points. Reaches of -1, -1 and 2 sum to 6 and the
        // axis stays; 1, 1 and -2 sum to -6 and it is flipped.
        double cubes = 0;
        for (const Vec3& p : points) {
            const double d = (p[0] - centre[0]) * axes[k * 3] + (p[1] - centre[1]) * axes[k * 3 + 1] +
                             (p[2] - centre[2]) * axes[k * 3 + 2];
            cubes += d * d * d;
        }
        // The small margin keeps a symmetric molecule, whose sum is only rounding noise around 0,
        // from being flipped by that noise.
        if (cubes < -1e-9)
            for (int i = 0; i < 3; ++i) axes[k * 3 + i] = -axes[k * 3 + i];
    }
    // The third axis is made again from the first two after the flips. Kept as it was, one flip
    // would turn the rotation into a mirror image.
    const Vec3 a{axes[0], axes[1], axes[2]}, b{axes[3], axes[4], axes[5]}, n = cross(a, b);
    for (int i = 0; i < 3; ++i) axes[6 + i] = n[i];
    // The view turn's rows are the axes: v = R (x - centre) puts axis k on screen axis k.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rot_[j * 4 + i] = axes[i * 3 + j];
}

// Collects the atoms reachable from start over the bonds, start included, without the direct step
// from start to cut. In a chain 0-1-2-3, sideOf(2, 1) gives 2 and 3. A cut of -1 blocks nothing
// and gives the whole connected piece. start must be a valid index.
std::vector<int> CMolecule::sideOf(int start, int cut) const {
    std::vector<char> seen(atoms_.size(), 0);
    std::vector<int> out{start}, queue{start};
    seen[static_cast<size_t>(start)] = 1;
    while (!queue.empty()) {
        const int at = queue.back();
        queue.pop_back();
        for (const auto& b : bonds_) {
            const int ia = IndexOf(b->GetCenterA()), ib = IndexOf(b->GetB());
            int next = -1;
            if (ia == at) next = ib;
            else if (ib == at) next = ia;
            if (next < 0 || seen[static_cast<size_t>(next)]) continue;
            // Only the direct step is barred. In a ring the walk comes back to cut the other way
            // round, and callers find the ring by seeing cut in the result.
            if (at == start && next == cut) continue;
            seen[static_cast<size_t>(next)] = 1;
            out.push_back(next);
            queue.push_back(next);
        }
    }
    // Sorted because pickedBondSide and SetValue look atoms up by binary search.
    std::sort(out.begin(), out.end());
    return out;
}

// Each point p goes to r * (p - origin) + origin + shift. The caller holds mutex_ and calls
// markEdited afterwards, since nothing is marked here.
void CMolecule::moveAtoms(const std::vector<int>& atoms, const double r[9], const Vec3& origin, const Vec3& shift) {
    for (int i : atoms) {
        CCenter* a = atoms_[static_cast<size_t>(i)].get();
        a->SetPosition(add(add(rotate(r, sub(a->GetPosition(), origin)), origin), shift));
        // The free ends of the atom's open valences take the same motion, so stubs keep their
        // length and direction relative to the atom.
        for (size_t c = 0; c < a->NumberOfChildren(); ++c)
            if (auto* v = dynamic_cast<CLink*>(a->GetChild(c)))
                v->SetEnd(add(add(rotate(r, sub(v->GetEnd(), origin)), origin), shift));
    }
}

// Goes by the top pick. An atom or an open valence gives its whole connected piece; a bond gives
// the side of its second atom. For a ring bond that side holds the first atom as well, so the
// whole piece moves. It takes no lock, as the segment moves call it with mutex_ held.
void CMolecule::GetPickedSegment(std::vector<int>& atoms) const {
    atoms.clear();
    CEntity* top = GetTop();
    if (!top) return;
    if (auto* c = dynamic_cast<CCenter*>(top)) {
        if (IndexOf(c) >= 0) atoms = sideOf(IndexOf(c), -1);
    } else if (auto* l = dynamic_cast<CLink*>(top)) {
        const int ia = IndexOf(l->GetCenterA());
        if (ia < 0) return;
        atoms = l->IsOpenValence() ? sideOf(ia, -1) : sideOf(IndexOf(l->GetB()), ia);
    }
}

uint64_t CMolecule::DeltaTranslateSegment(double dx, double dy, double dz) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> seg;
    GetPickedSegment(seg);
    // Nothing picked means nothing changed, so the results are kept. The segment and bond moves
    // put nothing on the undo stack; a caller that wants a drag undone calls PushUndo before it.
    if (seg.empty()) return 0;
    moveAtoms(seg, kIdentity3, {0, 0, 0}, {dx, dy, dz});
    markEdited(kChangedResults | kChangedGeometry);
    return kChangedResults | kChangedGeometry;
}

uint64_t CMolecule::DeltaRotateSegment(const double m[16]) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> seg;
    GetPickedSegment(seg);
    if (seg.empty()) return 0;
    // The segment turns about the mean of its own atoms, so it stays in place; any translation in
    // m is ignored.
    Vec3 c{0, 0, 0};
    for (int i : seg) c = add(c, atoms_[static_cast<size_t>(i)]->GetPosition());
    c = scaled(c, 1.0 / seg.size());
    double r[9];
    rotation3(m, r);
    moveAtoms(seg, r, c, {0, 0, 0});
    markEdited(kChangedResults | kChangedGeometry);
    return kChangedResults | kChangedGeometry;
}

// Gives the atoms on the second atom's side of the picked bond, the first atom's position and the
// unit direction from first to second. The outputs may be partly filled when it returns false, so
// they count only on true. The caller holds mutex_.
bool CMolecule::pickedBondSide(std::vector<int>& side, Vec3& origin, Vec3& unitAxis) const {
    auto* l = dynamic_cast<CLink*>(GetTop());
    if (!l || l->IsOpenValence()) return false;
    const int ia = IndexOf(l->GetCenterA()), ib = IndexOf(l->GetB());
    if (ia < 0 || ib < 0) return false;
    side = sideOf(ib, ia);
    origin = l->GetCenterA()->GetPosition();
    const Vec3 axis = sub(l->GetB()->GetPosition(), origin);
    if (std::binary_search(side.begin(), side.end(), ia) || norm(axis) == 0) return false;  // ring bond
    unitAxis = scaled(axis, 1.0 / norm(axis));
    return true;
}

uint64_t CMolecule::DeltaTranslateBond(double d) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> side;
    Vec3 origin, axis;
    if (!pickedBondSide(side, origin, axis)) return 0;
    // The far side slides along the bond, so a positive d lengthens the bond by d and a negative
    // one shortens it.
    moveAtoms(side, kIdentity3, {0, 0, 0}, scaled(axis, d));
    markEdited(kChangedResults | kChangedGeometry);
    return kChangedResults | kChangedGeometry;
}

uint64_t CMolecule::DeltaRotateBond(double degrees) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> side;
    Vec3 origin, axis;
    if (!pickedBondSide(side, origin, axis)) return 0;
    double r[9];
    axisRotation(axis, degrees * kDeg, r);
    // The origin lies on the axis, so both bond atoms stay put and only what hangs on the far side
    // turns. The turn is relative, right-handed looking from the first atom to the second.
    moveAtoms(side, r, origin, {0, 0, 0});
    markEdited(kChangedResults | kChangedGeometry);
    return kChangedResults | kChangedGeometry;
}

// Picks are borrowed pointers in the order of picking, and repeats are kept. Null entries are
// dropped because the other stack methods use each pick unchecked.
void CMolecule::PushStackEntities(const std::vector<CEntity*>& entities) {
    for (CEntity* e : entities)
        if (e) picks_.push_back(e);
}

void CMolecule::ClearPickStack(uint64_t kindMask) {
    picks_.erase(std::remove_if(picks_.begin(), picks_.end(), [&](CEntity* e) { return (e->GetKind() & kindMask) != 0; }),
                 picks_.end());
}

std::vector<std::string> CMolecule::GetStackLabels() const {
    std::vector<std::string> labels;
    for (const CEntity* e : picks_) labels.push_back(e->GetLabel());
    return labels;
}

// Reads each picked entity, so it has to run before the deleted ones are freed.
void CMolecule::RemoveDeletedPickStack() {
    picks_.erase(std::remove_if(picks_.begin(), picks_.end(), [](CEntity* e) { return e->IsDeleted(); }), picks_.end());
}

// Labels need not be unique: the first match wins, searched in the order atoms, bonds, open
// valences, other entities. Null if none has the label.
CEntity* CMolecule::EntityByLabel(const std::string& label) const {
    for (const auto& a : atoms_)
        if (a->GetLabel() == label) return a.get();
    for (const auto& b : bonds_)
        if (b->GetLabel() == label) return b.get();
    for (const auto& v : valences_)
        if (v->GetLabel() == label) return v.get();
    for (const auto& m : metas_)
        if (m->GetLabel() == label) return m.get();
    return nullptr;
}

void CMolecule::SelectAll() {
    picks_.clear();
    for (const auto& a : atoms_) picks_.push_back(a.get());
}

void CMolecule::PushUndo() {
    std::lock_guard<std::mutex> lock(mutex_);
    pushUndoUnlocked();
}

// For callers that already hold mutex_, such as SetValue; locking it twice in one thread would
// hang. Beyond kUndoDepth the oldest state is dropped.
void CMolecule::pushUndoUnlocked() {
    undo_.push_back(snapshot());
    if (undo_.size() > kUndoDepth) undo_.pop_front();
}

// Atoms are recorded by index, not by pointer, because restore builds new objects and the old
// addresses are then worthless.
CMolecule::Snapshot CMolecule::snapshot() const {
    Snapshot s;
    std::unordered_map<const CEntity*, int> index;
    index.reserve(atoms_.size());
    for (const auto& a : atoms_) {
        index.emplace(a.get(), static_cast<int>(s.atoms.size()));
        s.atoms.push_back({a->GetNumber(), a->GetType(), a->GetLabel(), a->GetPosition(), a->GetFormalCharge(),
                           a->GetIndividualColor(), a->GetPdbName()});
    }
    // Gives -1 for anything that is not an atom of this molecule; the residue loop below uses that
    // to leave out other children.
    const auto at = [&index](const CEntity* e) {
        const auto it = index.find(e);
        return it == index.end() ? -1 : it->second;
    };
    for (const auto& b : bonds_)
        s.bonds.push_back({at(b->GetCenterA()), at(b->GetB()), b->GetType(), b->GetLabel(), b->GetEnd(), b->GetFold()});
    for (const auto& v : valences_)
        s.valences.push_back({at(v->GetCenterA()), -1, v->GetType(), v->GetLabel(), v->GetEnd(), 0});
    for (const auto& m : metas_) {
        const auto* r = dynamic_cast<const CResidue*>(m.get());
        // Only live residues are recorded. Other entities stay in metas_ across an undo, so they
        // need no copy.
        if (!r || r->IsDeleted()) continue;
        Snapshot::Residue res{r->GetLabel(), r->GetSecondaryStructure(), r->GetResidueCode(), r->GetGroup(),
                              r->GetIndividualColor(), {}};
        for (size_t i = 0; i < r->NumberOfChildren(); ++i)
            if (const int a = at(r->GetChild(i)); a >= 0) res.atoms.push_back(a);
        s.residues.push_back(std::move(res));
    }
    return s;
}

// The order matters: everything that points at the present atoms is dropped first, then atoms,
// bonds and valences are rebuilt, and residues come last because they refer to atoms by index. The
// caller holds mutex_.
void CMolecule::restore(const Snapshot& s) {
    picks_.clear();  // they point into the entities replaced here
    // Residues come from the snapshot; nothing else may keep an atom about to be freed as a child.
    metas_.erase(std::remove_if(metas_.begin(), metas_.end(),
                                [](const auto& m) { return dynamic_cast<const CResidue*>(m.get()) != nullptr; }),
                 metas_.end());
    std::unordered_set<const CEntity*> old;
    for (const auto& a : atoms_) old.insert(a.get());
    for (const auto& m : metas_)
        for (size_t i = m->NumberOfChildren(); i-- > 0;)
            if (old.count(m->GetChild(i))) m->RemoveChild(m->GetChild(i));
    atoms_.clear();
    bonds_.clear();
    valences_.clear();
    for (const auto& a : s.atoms) {
        atoms_.push_back(std::make_unique<CCenter>(a.z, a.pos, a.label));
        atoms_.back()->SetType(a.type);
        atoms_.back()->SetFormalCharge(a.charge);
        atoms_.back()->SetIndividualColor(a.color);
        atoms_.back()->SetPdbName(a.pdbName);
    }
    for (const auto& b : s.bonds) {
        // The indices hold because the atoms were just rebuilt in the snapshot's order.
        bonds_.push_back(std::make_unique<CLink>(atoms_[static_cast<size_t>(b.a)].get(), atoms_[static_cast<size_t>(b.b)].get(), b.type, b.label));
        bonds_.back()->SetFold(b.fold);
    }
    for (const auto& v : s.valences) {
        CCenter* a = atoms_[static_cast<size_t>(v.a)].get();
        valences_.push_back(std::make_unique<CLink>(a, nullptr, v.type, v.label));
        valences_.back()->SetEnd(v.end);
        // The child link has to be made again as in AddOpenValence, or later moves would leave the
        // stub behind.
        a->AddChild(valences_.back().get());
    }
    // These entities are moved out of the snapshot, not copied, so it can give them back only
    // once. Undo discards it right after.
    if (s.cleared) {
        for (auto& e : *s.cleared) metas_.push_back(std::move(e));
        s.cleared->clear();
    }
    for (const auto& r : s.residues) {
        auto residue = std::make_unique<CResidue>(r.label, r.secondary);
        residue->SetResidueCode(r.code);
        residue->SetGroup(r.group);
        residue->SetIndividualColor(r.color);
        for (int a : r.atoms) residue->AddChild(atoms_[static_cast<size_t>(a)].get());
        metas_.push_back(std::move(residue));
    }
}

bool CMolecule::Undo() {
    {
        // The lock ends with this block, because minimisedKey and ResultsKey below each take it
        // themselves.
        std::lock_guard<std::mutex> lock(mutex_);
        if (undo_.empty()) return false;
        restore(undo_.back());
        undo_.pop_back();
        markEdited(kChangedResults | kChangedGeometry);
    }
    // The results and a minimisation's outcome describe the molecule they were made for: back at it, they hold
    // (the surfaces' grids went with the edit: their jobs run again at the next press).
    const uint64_t key = minimisedKey();
    const uint64_t results = ResultsKey();
    std::lock_guard<std::mutex> lock(mutex_);
    // When the results are accepted for this key, the mark set by markEdited above is taken back.
    if (results_.Return(results)) modified_ &= ~kChangedResults;
    // A key of 0 means none could be made, and it must not match a minKey_ of 0. NaN stands for no
    // energy.
    minEnergy_ = key != 0 && key == minKey_ ? runEnergy_ : std::numeric_limits<double>::quiet_NaN();
    return true;
}

// The one place where an edit makes results stale, so code that changes atoms, charge or
// multiplicity must pass kChangedResults. Other bits are only recorded, and the surfaces stay. The
// caller holds mutex_.
void CMolecule::markEdited(uint64_t bits) {
    modified_ |= bits;
    if (!(bits & kChangedResults)) return;
    results_.Edit();
    graphics_.DropResults();
}

// Hashes the charge and multiplicity line, "0 1" for a neutral singlet, followed by the geometry
// text. Any change to this text or its order changes the key, and stored keys would no longer
// match.
uint64_t CMolecule::ResultsKey() const {
    CStream stream;
    stream.fopen();
    int charge = 0, mult = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        charge = calcs_.GetCharge(), mult = calcs_.GetMultiplicity();
    }
    stream.WriteString(Format("%d %d\n", charge, mult));
    PutGeometryToStream(stream);
    // A negative size is taken as a failed stream and gives 0, the key that names no molecule.
    if (stream.GetSize() < 0) return 0;
    return keyOf(kKeySeed, stream.GetString());
}

// Carries the results key on over the keywords. New keywords thus give a new key here, while
// ResultsKey stays the same.
uint64_t CMolecule::minimisedKey() const {
    const uint64_t molecule = ResultsKey();
    // A failure is passed on as 0; hashing on from it would give a number that looks like a real
    // key.
    if (molecule == 0) return 0;
    std::string keywords;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        keywords = calcs_.GetKeywords();
    }
    return keyOf(molecule, keywords);
}

double CMolecule::Distance(const Vec3& a, const Vec3& b) { return norm(sub(a, b)); }

// The angle at b, from 0 to 180 degrees. atan2 stays exact near both ends, where an arc cosine
// loses digits. Arms (1,0,0) and (0,1,0) give atan2(1, 0), which is 90.
double CMolecule::Angle(const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 u = sub(a, b), v = sub(c, b);
    return std::atan2(norm(cross(u, v)), dot(u, v)) / kDeg;
}

// Signed, from -180 to 180, and growing as d turns right-handed about the direction b to c. With a
// = (1,0,0), b at the origin, c = (0,0,1) and d = (0,1,1) it is +90. b and c must differ, since
// the distance between them is a divisor.
double CMolecule::Dihedral(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    const Vec3 b1 = sub(b, a), b2 = sub(c, b), b3 = sub(d, c);
    const Vec3 n1 = cross(b1, b2), n2 = cross(b2, b3);
    return std::atan2(dot(cross(n1, n2), b2) / norm(b2), dot(n1, n2)) / kDeg;
}

// Takes the last `count` picked atoms, skipping picks of other kinds, and puts them back in
// picking order. Picks A, B, a bond, C with count 2 give B, C. Too few atoms give an empty list,
// never a part of one.
std::vector<int> CMolecule::measuredAtoms(int count) const {
    std::vector<int> out;
    for (auto it = picks_.rbegin(); it != picks_.rend() && static_cast<int>(out.size()) < count; ++it)
        if (auto* c = dynamic_cast<CCenter*>(*it); c && IndexOf(c) >= 0) out.insert(out.begin(), IndexOf(c));
    if (static_cast<int>(out.size()) < count) out.clear();
    return out;
}

void CMolecule::GetStatus(CStatus& status) const {
    std::lock_guard<std::mutex> lock(mutex_);
    status.Clear();
    status.focusState = state_;
    if (state_ == kStateOrbitals) {
        status.kind = CStatus::kOrbitalPlot;
        status.text = orbitalTextUnlocked();
        status.style = graphics_.GetOrbitalsStyle();
        return;
    }
    int count = 0;
    const char* what = "";
    // These values are also the number of atoms to measure: 2, 3 and 4.
    if (state_ == kStateDistance) count = CStatus::kDistance, what = "Distance";
    else if (state_ == kStateAngle) count = CStatus::kAngle, what = "Angle";
    else if (state_ == kStateDihedral) count = CStatus::kDihedral, what = "Dihedral";
    const std::vector<int> atoms = count ? measuredAtoms(count) : std::vector<int>();
    if (atoms.empty() && count) {
        // A measurement under way: what it measures and the atoms picked so far; nothing to edit yet.
        status.kind = CStatus::kMeasurement;
        status.measure = count;
        for (const CEntity* e : picks_)
            if (dynamic_cast<const CCenter*>(e)) status.labelText += (status.labelText.empty() ? "" : "-") + e->GetLabel();
        status.text = std::string(what) + (status.labelText.empty() ? "" : " " + status.labelText);
        return;
    }
    if (atoms.empty()) {
        status.kind = CStatus::kValue;
        status.text = name_;
        return;
    }
    Vec3 p[4];
    for (int i = 0; i < count; ++i) {
        // Indices are stored, not pointers; SetValue takes them from here and checks their range
        // again.
        status.atoms[i] = atoms[static_cast<size_t>(i)];
        p[i] = atoms_[static_cast<size_t>(atoms[static_cast<size_t>(i)])]->GetPosition();
        status.labelText += (i ? "-" : "") + atoms_[static_cast<size_t>(atoms[static_cast<size_t>(i)])]->GetLabel();
    }
    status.kind = CStatus::kMeasurement;
    status.measure = count;
    status.readOnly = false;
    status.value = count == 2 ? Distance(p[0], p[1]) : count == 3 ? Angle(p[0], p[1], p[2]) : Dihedral(p[0], p[1], p[2], p[3]);
    // Three decimals for a distance, one for degrees. A value such as -0.04 would print as -0.0,
    // so the sign of a rounded zero is removed.
    status.valueText = WithoutNegativeZero(Format(count == 2 ? "%.3f" : "%.1f", status.value));
    status.text = std::string(what) + " " + status.labelText;
}

// Reads the wanted value, chooses which side of the measured atoms can move, works out one turn or
// shift and applies it. Each refusal pushes a message and returns 0 before the atoms or the undo
// stack are touched.
uint64_t CMolecule::SetValue(const CStatus& status, const std::string& text, CMsgStack& msgs) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int count = status.measure;
    if (status.kind != CStatus::kMeasurement || count < 2 || count > 4) {
        msgs.Push(kLevelError, "No distance, angle or dihedral is selected.", "molecule", __LINE__);
        return 0;
    }
    int idx[4];
    for (int i = 0; i < count; ++i) {
        idx[i] = status.atoms[i];
        // The status may be older than the last edit, so the indices are tested against the
        // present atoms.
        if (idx[i] < 0 || static_cast<size_t>(idx[i]) >= atoms_.size()) {
            msgs.Push(kLevelError, "The measured atoms are no longer in the molecule.", "molecule", __LINE__);
            return 0;
        }
    }
    std::string t = text;
    Trim(t);
    // strtod sets errno on overflow but does not clear it, so an old error would otherwise refuse
    // a good number.
    errno = 0;
    char* end = nullptr;
    const double want = std::strtod(t.c_str(), &end);
    // 0 and 180 degrees are left out for angles because the three atoms would then lie on a line,
    // with no plane left to turn in. NaN fails each of these tests.
    const bool inRange = count == 2 ? (want > 0 && want <= 1000) : count == 3 ? (want > 0 && want < 180) : std::isfinite(want);
    // The end test refuses trailing text, so "1.5x" is not read as 1.5.
    if (t.empty() || *end != '\0' || errno != 0 || !inRange) {
        msgs.Push(kLevelError, "\"" + text + "\" is not a valid " + (count == 2 ? "distance (above 0 and up to 1000 Å)." :
                  count == 3 ? "angle (between 0 and 180 degrees)." : "dihedral (degrees)."), "molecule", __LINE__);
        return 0;
    }
    auto pos = [&](int i) { return atoms_[static_cast<size_t>(idx[i])]->GetPosition(); };
    // The side that may move forward (the far end's) or backward (the near end's), cut at the measured
    // bond (distance), the apex (angle) or the central bond (dihedral).
    const int first = idx[0], last = idx[count - 1];
    std::vector<int> forward, backward;
    if (count == 2) {
        forward = sideOf(last, first);
        backward = sideOf(first, last);
    } else if (count == 3) {
        forward = sideOf(last, idx[1]);
        backward = sideOf(first, idx[1]);
    } else {
        forward = sideOf(idx[2], idx[1]);
        backward = sideOf(idx[1], idx[2]);
    }
    auto holdsAny = [](const std::vector<int>& side, std::initializer_list<int> atoms) {
        for (int a : atoms)
            if (std::binary_search(side.begin(), side.end(), a)) return true;
        return false;
    };
    bool forwardOk, backwardOk;
    // A side can move only if it holds none of the atoms that must stay. In a chain 0-1-2, the
    // distance 0 to 2 is refused since each side reaches the other end through atom 1; two
    // unconnected pieces can be moved apart freely.
    if (count == 2) {
        forwardOk = !holdsAny(forward, {first});
        backwardOk = !holdsAny(backward, {last});
    } else if (count == 3) {
        forwardOk = !holdsAny(forward, {idx[0], idx[1]});
        backwardOk = !holdsAny(backward, {idx[1], idx[2]});
    } else {
        forwardOk = !holdsAny(forward, {idx[0], idx[1]});
        backwardOk = !holdsAny(backward, {idx[2], idx[3]});
    }
    if (!forwardOk && !backwardOk) {
        msgs.Push(kLevelError, "The value cannot be set: the measured atoms are joined in a ring or a chain on both sides.",
                  "molecule", __LINE__);
        return 0;
    }
    // If both sides can move, the one with fewer atoms does, and the forward one on a tie.
    const bool moveForward = forwardOk && (!backwardOk || forward.size() <= backward.size());
    const std::vector<int>& side = moveForward ? forward : backward;
    // Moving the near end instead takes the opposite motion for the same change of value.
    const double sign = moveForward ? 1.0 : -1.0;

    double r[9];
    std::copy(kIdentity3, kIdentity3 + 9, r);
    Vec3 origin{0, 0, 0}, shift{0, 0, 0};
    if (count == 2) {
        const Vec3 u = sub(pos(1), pos(0));
        if (norm(u) == 0) {
            msgs.Push(kLevelError, "The two atoms lie on one point.", "molecule", __LINE__);
            return 0;
        }
        // Scales the vector between the atoms to the missing length. From 1.5 to 2.0 the far side
        // moves 0.5 outwards, or the near side 0.5 the other way.
        shift = scaled(u, sign * (want - norm(u)) / norm(u));
    } else if (count == 3) {
        const Vec3 n = cross(sub(pos(0), pos(1)), sub(pos(2), pos(1)));
        // The normal of the plane is the turning axis; with the atoms in a line it vanishes and no
        // direction is given.
        if (norm(n) < 1e-12) {
            msgs.Push(kLevelError, "The three atoms lie on one line.", "molecule", __LINE__);
            return 0;
        }
        // A right-handed turn about n takes the first arm towards the last. To go from 100 to 110
        // degrees the last side turns by +10 or the first by -10.
        axisRotation(scaled(n, 1.0 / norm(n)), sign * (want - Angle(pos(0), pos(1), pos(2))) * kDeg, r);
        origin = pos(1);
    } else {
        const Vec3 axis = sub(pos(2), pos(1));
        if (norm(axis) == 0) {
            msgs.Push(kLevelError, "The middle atoms lie on one point.", "molecule", __LINE__);
            return 0;
        }
        // Turning the far side right-handed about the middle bond raises the dihedral by the same
        // amount. From -170 to 170 the turn is 340 degrees, which ends at the same place as -20.
        axisRotation(scaled(axis, 1.0 / norm(axis)), sign * (want - Dihedral(pos(0), pos(1), pos(2), pos(3))) * kDeg, r);
        origin = pos(2);
    }
    // Taken after the last refusal and before the first move, so a refused value leaves no empty
    // undo step.
    pushUndoUnlocked();
    moveAtoms(side, r, origin, shift);
    markEdited(kChangedResults | kChangedGeometry);
    return kChangedResults | kChangedGeometry;
}

CMolList::CMolList() = default;
CMolList::~CMolList() = default;

// Finds the molecule by address. A stranger or null leaves the focus where it was.
bool CMolList::SetFocus(CMolecule* m) {
    for (size_t i = 0; i < mols_.size(); ++i)
        if (mols_[i].get() == m) {
            focus_ = i;
            return true;
        }
    return false;
}

// The list takes ownership and the new molecule gets the focus. Null is refused, so the entries
// can be used unchecked elsewhere.
CMolecule* CMolList::AddMolecule(std::unique_ptr<CMolecule> m) {
    if (!m) return nullptr;
    mols_.push_back(std::move(m));
    focus_ = mols_.size() - 1;
    return mols_.back().get();
}

bool CMolList::DeleteMolecule(CMolecule* m) {
    for (size_t i = 0; i < mols_.size(); ++i)
        if (mols_[i].get() == m) {
            // The focus is an index, and erasing an earlier entry shifts it. The focused molecule
            // is therefore remembered by pointer and looked up again afterwards.
            CMolecule* focus = GetFocus();
            // Must come before the erase, which frees the molecule that m points to.
            MoleculeLeaving(m);
            mols_.erase(mols_.begin() + static_cast<long>(i));
            // If the focused one goes, the next takes its place, or the new last one. Deleting
            // index 2 of three leaves the focus at 1; an empty list has it at 0.
            if (focus == m) focus_ = mols_.empty() ? 0 : std::min(i, mols_.size() - 1);
            else SetFocus(focus);
            return true;
        }
    return false;
}

void CMolList::ClearList() {
    // Each molecule is announced while the whole list is still alive; only then are they freed.
    for (const auto& m : mols_) MoleculeLeaving(m.get());
    mols_.clear();
    focus_ = 0;
}
