// The build group: fragments with their attachment, and the edits of the build, delete, bond and break states.
#include <algorithm>
#include <cmath>
#include <functional>

#include "core/base/elements.h"
#include "core/base/vec3_math.h"
#include "core/molecule/builder.h"
#include "core/molecule/fragment_library.h"
#include "core/molecule/molecule.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const uint64_t kEdited = kChangedResults | kChangedGeometry;
const double kNoTurn[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

using namespace vec3math;

Vec3 unit(const Vec3& a, const Vec3& fallback = {1, 0, 0}) {
    const double n = norm(a);
    return n > 1e-12 ? scaled(a, 1 / n) : fallback;
}
// Rodrigues rotation of v about the unit axis u.
Vec3 turn(const Vec3& v, const Vec3& u, double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    return add(add(scaled(v, c), scaled(cross(u, v), s)), scaled(u, dot(u, v) * (1 - c)));
}
// Any unit vector perpendicular to u.
Vec3 perpendicular(const Vec3& u) { return unit(cross(u, std::fabs(u[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0})); }

double covalentRadius(int z) {
    const ElementInfo* e = GetElement(z);
    return e && e->covalentRadius > 0 ? e->covalentRadius : 0.77;
}
// Where a restored open valence ends: its hydrogen's place along `dir`.
Vec3 valenceEnd(const CCenter* a, const Vec3& dir) {
    return add(a->GetPosition(), scaled(unit(dir), covalentRadius(a->GetNumber()) + covalentRadius(1)));
}
// The type an open valence keeps of the bond it stands for: its order (single to triple) or aromatic, so that the
// bond made on it again is the one that was there.
int valenceOrder(int bondOrder) {
    return (bondOrder >= kBondDouble && bondOrder <= kBondTriple) || bondOrder == kBondAromatic ? bondOrder : kBondSingle;
}
// The order a valence asks of a bond made on it: an aromatic one counts as single unless it meets another.
int askedOrder(int valenceType) {
    return valenceType >= kBondDouble && valenceType <= kBondTriple ? valenceType : kBondSingle;
}
// The bond two open valences make: two aromatic ones an aromatic bond, else the larger order either asks, as
// a fragment built on an open valence takes it; a ring broken or opened by hand closes as it was.
int joinedOrder(int a, int b) {
    if (a == kBondAromatic && b == kBondAromatic) return kBondAromatic;
    return std::max(askedOrder(a), askedOrder(b));
}

// A point beside `a` other than `skip` for a torsion reference: its first bonded neighbour, else its first
// other open valence's end.
bool referencePoint(const CMolecule& m, const CCenter* a, const CEntity* skip, Vec3& p) {
    for (size_t i = 0; i < m.NumberOfBonds(); ++i) {
        const CLink* b = m.GetBond(i);
        if (b == skip) continue;
        if (b->GetCenterA() == a) return p = b->GetB()->GetPosition(), true;
        if (b->GetB() == a) return p = b->GetCenterA()->GetPosition(), true;
    }
    for (size_t i = 0; i < a->NumberOfChildren(); ++i) {
        auto* v = dynamic_cast<const CLink*>(a->GetChild(i));
        if (v && v != skip && v->IsOpenValence()) return p = v->GetEnd(), true;
    }
    return false;
}

// A broken bond leaves each atom an open valence toward the other; both on the bond's line, they would
// overlap for most of their length and a click on either could take the other. Each is turned away from
// the line by kBrokenTurn, to opposite sides in the plane of a neighbour, so that the two stubs lie apart.
constexpr double kBrokenTurn = 30 * kPi / 180;

void turnApart(const CMolecule& m, CLink* va, CLink* vb) {
    const CCenter* a = va->GetCenterA();
    const CCenter* b = vb->GetCenterA();
    const Vec3 u = unit(sub(b->GetPosition(), a->GetPosition()));
    Vec3 side = perpendicular(u), ref;
    for (const auto& [atom, skip] : {std::pair{a, va}, std::pair{b, vb}}) {
        if (!referencePoint(m, atom, skip, ref)) continue;
        const Vec3 d = sub(ref, atom->GetPosition());
        const Vec3 off = sub(d, scaled(u, dot(d, u)));
        if (norm(off) > 1e-6) {
            side = unit(off);
            break;
        }
    }
    const double c = std::cos(kBrokenTurn), s = std::sin(kBrokenTurn);
    auto place = [&](CLink* v, const Vec3& dir) {
        const double length = norm(sub(v->GetEnd(), v->GetCenterA()->GetPosition()));
        v->SetEnd(add(v->GetCenterA()->GetPosition(), scaled(dir, length)));
    };
    place(va, sub(scaled(u, c), scaled(side, s)));
    place(vb, add(scaled(u, -c), scaled(side, s)));
}

}  // namespace

bool CMolecule::GetFromFragment(const CMolecule& fragment) {
    if (&fragment == this) return true;
    std::string attachment;
    Snapshot s;
    {
        std::lock_guard<std::mutex> lock(fragment.mutex_);
        s = fragment.snapshot();
        attachment = fragment.attachment_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    restore(s);
    attachment_ = attachment;
    name_ = fragment.name_;
    markEdited(kEdited);
    return true;
}

bool CMolecule::PutToFragment(CMolecule& fragment) const { return fragment.GetFromFragment(*this); }

CLink* CMolecule::GetAttachment() const {
    for (const auto& v : valences_)
        if (v->GetLabel() == attachment_) return v.get();
    return valences_.empty() ? nullptr : valences_.front().get();
}

bool CMolecule::CycleAttachment() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (valences_.empty()) return false;
    size_t at = 0;
    for (size_t i = 0; i < valences_.size(); ++i)
        if (valences_[i]->GetLabel() == attachment_) at = i + 1;
    attachment_ = valences_[at % valences_.size()]->GetLabel();
    return true;
}

bool CMolecule::SetAttachment(const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& v : valences_)
        if (v->GetLabel() == label) return attachment_ = label, true;
    return false;
}

std::string CMolecule::newAtomLabel(const std::string& symbol) const {
    for (size_t n = atoms_.size() + 1;; ++n) {
        const std::string label = symbol + std::to_string(n);
        if (std::none_of(atoms_.begin(), atoms_.end(), [&](const auto& a) { return a->GetLabel() == label; })) return label;
    }
}

CLink* CMolecule::addValenceUnlocked(CCenter* a, const Vec3& end, int order) {
    std::string label;
    for (int k = a->GetOpenValence() + 1;; ++k) {
        label = a->GetLabel() + "-ov" + std::to_string(k);
        if (std::none_of(valences_.begin(), valences_.end(), [&](const auto& v) { return v->GetLabel() == label; })) break;
    }
    valences_.push_back(std::make_unique<CLink>(a, nullptr, order, label));
    CLink* v = valences_.back().get();
    v->SetEnd(end);
    a->AddChild(v);
    return v;
}

void CMolecule::removeValenceUnlocked(CLink* v) {
    v->GetCenterA()->RemoveChild(v);
    picks_.erase(std::remove(picks_.begin(), picks_.end(), v), picks_.end());
    valences_.erase(std::remove_if(valences_.begin(), valences_.end(), [&](const auto& p) { return p.get() == v; }),
                    valences_.end());
}

// A removed bond leaves each atom an open valence toward the other (of the bond's order) when asked.
void CMolecule::removeBondUnlocked(CLink* b, bool restoreValences) {
    CCenter* a = b->GetCenterA();
    CCenter* c = b->GetB();
    const int order = valenceOrder(b->GetType());
    picks_.erase(std::remove(picks_.begin(), picks_.end(), b), picks_.end());
    bonds_.erase(std::remove_if(bonds_.begin(), bonds_.end(), [&](const auto& p) { return p.get() == b; }), bonds_.end());
    if (!restoreValences) return;
    addValenceUnlocked(a, valenceEnd(a, sub(c->GetPosition(), a->GetPosition())), order);
    addValenceUnlocked(c, valenceEnd(c, sub(a->GetPosition(), c->GetPosition())), order);
}

// The atom goes with its open valences; each bonded neighbour gets an open valence in the bond's place.
void CMolecule::removeAtomUnlocked(CCenter* a) {
    std::vector<CLink*> bonds;
    for (const auto& b : bonds_)
        if (b->GetCenterA() == a || b->GetB() == a) bonds.push_back(b.get());
    for (CLink* b : bonds) {
        CCenter* n = b->GetCenterA() == a ? b->GetB() : b->GetCenterA();
        const int order = valenceOrder(b->GetType());
        removeBondUnlocked(b, false);
        addValenceUnlocked(n, valenceEnd(n, sub(a->GetPosition(), n->GetPosition())), order);
    }
    std::vector<CLink*> own;
    for (const auto& v : valences_)
        if (v->GetCenterA() == a) own.push_back(v.get());
    for (CLink* v : own) removeValenceUnlocked(v);
    picks_.erase(std::remove(picks_.begin(), picks_.end(), a), picks_.end());
    atoms_.erase(std::remove_if(atoms_.begin(), atoms_.end(), [&](const auto& p) { return p.get() == a; }), atoms_.end());
}

uint64_t CMolecule::EditPick(CEntity* picked, CMsgStack& msgs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (picked) {
        auto* c = dynamic_cast<CCenter*>(picked);
        auto* l = dynamic_cast<CLink*>(picked);
        const bool ours = (c && IndexOf(c) >= 0) ||
                          (l && std::any_of(bonds_.begin(), bonds_.end(), [&](const auto& b) { return b.get() == l; })) ||
                          (l && std::any_of(valences_.begin(), valences_.end(), [&](const auto& v) { return v.get() == l; }));
        if (!ours) return 0;
    }
    uint64_t r = 0;
    if (state_ & kStateBuild) r = buildAt(picked, msgs);
    else if (state_ & kStateDelete) r = deletePicked(picked);
    else if (state_ & kStateBond) r = bondPicked(picked, msgs);
    else if (state_ & kStateBreak) r = breakPicked(picked, msgs);
    markEdited(r & kEdited);
    return r;
}

// Build state. An open valence takes the selection; an atom is replaced by the selected atom type (with the
// insert flag the selection goes on the atom's first open valence instead); with the insert flag a bond gets
// the selected atom type inserted; empty space takes the selection in an empty molecule, or with the insert
// flag in any molecule.
uint64_t CMolecule::buildAt(CEntity* picked, CMsgStack& msgs) {
    const CMolecule* f = BuildSelection(builder, msgs);
    if (!f) return 0;
    if (f == this) {  // the user fragment built into itself: its lock is already held
        msgs.Push(kLevelWarning, "A fragment cannot be built onto itself.", "Builder", __LINE__);
        return 0;
    }
    auto* l = dynamic_cast<CLink*>(picked);
    auto* c = dynamic_cast<CCenter*>(picked);
    if (!picked) {
        if (!atoms_.empty() && !builder.m_bInsert) return 0;
        pushUndoUnlocked();
        return placeAtViewCentre(*f);
    }
    if (l && l->IsOpenValence()) {
        pushUndoUnlocked();
        return attachAt(l, *f, msgs);
    }
    if (c && builder.m_bInsert) {
        if (c->GetOpenValence() == 0) {
            msgs.Push(kLevelWarning, "The atom " + c->GetLabel() + " has no open valence to build on.", "Builder", __LINE__);
            return 0;
        }
        pushUndoUnlocked();
        return attachAt(c->GetOpenValenceLink(0), *f, msgs);
    }
    if (f->NumberOfAtoms() != 1) {
        msgs.Push(kLevelWarning, "Only an atom type replaces an atom or goes into a bond.", "Builder", __LINE__);
        return 0;
    }
    if (c) {
        // The atom leaves an open valence on its one neighbour (or none when alone), and the new atom type is
        // built there: a terminal or lone atom only, so no bond is lost.
        std::vector<CLink*> bonds;
        for (const auto& b : bonds_)
            if (b->GetCenterA() == c || b->GetB() == c) bonds.push_back(b.get());
        if (bonds.size() > 1) {
            msgs.Push(kLevelWarning, "Only a terminal atom can be replaced; " + c->GetLabel() + " has " +
                      std::to_string(bonds.size()) + " bonds.", "Builder", __LINE__);
            return 0;
        }
        pushUndoUnlocked();
        const Vec3 at = c->GetPosition();
        CCenter* n = bonds.empty() ? nullptr : (bonds[0]->GetCenterA() == c ? bonds[0]->GetB() : bonds[0]->GetCenterA());
        removeAtomUnlocked(c);
        if (!n) {
            const uint64_t r = placeAtViewCentre(*f);
            const Vec3 shift = sub(at, atoms_.back()->GetPosition());
            for (size_t i = 0; i < atoms_.back()->NumberOfChildren(); ++i)
                if (auto* v = dynamic_cast<CLink*>(atoms_.back()->GetChild(i))) v->SetEnd(add(v->GetEnd(), shift));
            atoms_.back()->SetPosition(at);
            return r;
        }
        return attachAt(valences_.back().get(), *f, msgs);
    }
    if (l && builder.m_bInsert) {
        // A-B becomes A-X-B: X on A's restored valence, B's side moved onto X's valence nearest to B.
        CCenter* a = l->GetCenterA();
        CCenter* b = l->GetB();
        pushUndoUnlocked();
        std::vector<int> side = sideOf(IndexOf(b), IndexOf(a));
        const bool ring = std::find(side.begin(), side.end(), IndexOf(a)) != side.end();
        removeBondUnlocked(l, true);
        CLink* va = valences_[valences_.size() - 2].get();
        CLink* vb = valences_.back().get();
        attachAt(va, *f, msgs);
        CCenter* x = atoms_.back().get();
        CLink* best = nullptr;
        for (size_t i = 0; i < x->NumberOfChildren(); ++i) {
            auto* v = dynamic_cast<CLink*>(x->GetChild(i));
            if (v && v->IsOpenValence() &&
                (!best || Distance(v->GetEnd(), b->GetPosition()) < Distance(best->GetEnd(), b->GetPosition())))
                best = v;
        }
        if (best) {
            if (!ring) {
                const Vec3 want = add(x->GetPosition(), scaled(unit(sub(best->GetEnd(), x->GetPosition())),
                                                              covalentRadius(x->GetNumber()) + covalentRadius(b->GetNumber())));
                moveAtoms(side, kNoTurn, {0, 0, 0}, sub(want, b->GetPosition()));
            }
            removeValenceUnlocked(best);
            removeValenceUnlocked(vb);
            bonds_.push_back(std::make_unique<CLink>(x, b, kBondSingle, x->GetLabel() + "-" + b->GetLabel()));
        }
        return kEdited;
    }
    return 0;
}

// A fragment's atoms, bonds and open valences (all but `skipValence`) added with their positions mapped by
// `to`; the new atoms in the fragment's order.
std::vector<CCenter*> CMolecule::addFragmentUnlocked(const Snapshot& s, int skipValence,
                                                     const std::function<Vec3(const Vec3&)>& to) {
    std::vector<CCenter*> made;
    for (const auto& a : s.atoms) {
        const ElementInfo* e = GetElement(a.z);
        atoms_.push_back(std::make_unique<CCenter>(a.z, to(a.pos), newAtomLabel(e ? e->symbol : "X")));
        atoms_.back()->SetType(a.type);
        atoms_.back()->SetFormalCharge(a.charge);
        made.push_back(atoms_.back().get());
    }
    for (const auto& b : s.bonds) {
        CCenter* p = made[size_t(b.a)];
        CCenter* q = made[size_t(b.b)];
        bonds_.push_back(std::make_unique<CLink>(p, q, b.type, p->GetLabel() + "-" + q->GetLabel()));
    }
    for (size_t i = 0; i < s.valences.size(); ++i)
        if (int(i) != skipValence) addValenceUnlocked(made[size_t(s.valences[i].a)], to(s.valences[i].end), s.valences[i].type);
    return made;
}

// The fragment's template goes where the view centre is drawn (the molecule starts there).
uint64_t CMolecule::placeAtViewCentre(const CMolecule& fragment) {
    // v = s R (x - c) + t = 0  =>  x = c - R^T t / s
    Vec3 p = center_;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) p[i] -= rot_[i * 4 + k] * trans_[k] / scale_;
    Snapshot s;
    {
        std::lock_guard<std::mutex> lock(fragment.mutex_);
        s = fragment.snapshot();
    }
    Vec3 centroid{0, 0, 0};
    for (const auto& a : s.atoms) centroid = add(centroid, scaled(a.pos, 1.0 / s.atoms.size()));
    const Vec3 shift = sub(p, centroid);
    addFragmentUnlocked(s, -1, [&](const Vec3& x) { return add(x, shift); });
    return kEdited;
}

// Attaching: the fragment's attachment atom goes along the target valence at the sum of the two covalent
// radii, its attachment valence turned to point back at the target atom, and the fragment turned about the
// new bond so that the first neighbours of the two atoms are anti (staggered for sp3 centres).
uint64_t CMolecule::attachAt(CLink* valence, const CMolecule& fragment, CMsgStack& msgs) {
    Snapshot s;
    int attach = -1;
    {
        std::lock_guard<std::mutex> lock(fragment.mutex_);
        s = fragment.snapshot();
        const CLink* fv = fragment.GetAttachment();
        for (size_t i = 0; i < fragment.valences_.size(); ++i)
            if (fragment.valences_[i].get() == fv) attach = int(i);
    }
    if (attach < 0) {
        msgs.Push(kLevelWarning, "The fragment has no open valence to attach through.", "Builder", __LINE__);
        return 0;
    }
    CCenter* target = valence->GetCenterA();
    const auto& fa = s.atoms[size_t(s.valences[size_t(attach)].a)];
    const Vec3 u = unit(sub(valence->GetEnd(), target->GetPosition()));
    const Vec3 d = unit(sub(s.valences[size_t(attach)].end, fa.pos));
    // Rotation taking d onto -u.
    Vec3 axis = cross(d, scaled(u, -1));
    const double cosA = std::max(-1.0, std::min(1.0, -dot(d, u)));
    double angle = std::acos(cosA);
    axis = std::sqrt(dot(axis, axis)) < 1e-9 ? perpendicular(d) : unit(axis);
    if (cosA > 1 - 1e-12) angle = 0;
    const Vec3 at = add(target->GetPosition(), scaled(u, covalentRadius(target->GetNumber()) + covalentRadius(fa.z)));
    auto place = [&](const Vec3& p, double torsion) { return add(at, turn(turn(sub(p, fa.pos), axis, angle), u, torsion)); };

    // The torsion: the dihedral X-target-atom-Y made 180 degrees.
    double torsion = 0;
    Vec3 x;
    if (referencePoint(*this, target, valence, x)) {
        const int ia = s.valences[size_t(attach)].a;
        bool found = false;
        Vec3 y;
        for (const auto& b : s.bonds)
            if (!found && (b.a == ia || b.b == ia)) y = s.atoms[size_t(b.a == ia ? b.b : b.a)].pos, found = true;
        for (size_t i = 0; i < s.valences.size() && !found; ++i)
            if (int(i) != attach && s.valences[i].a == ia) y = s.valences[i].end, found = true;
        if (found) {
            const double phi = Dihedral(x, target->GetPosition(), at, place(y, 0));
            torsion = (180 - phi) * kPi / 180;
            if (std::fabs(std::fabs(Dihedral(x, target->GetPosition(), at, place(y, torsion))) - 180) > 1)
                torsion = -torsion;
        }
    }

    const std::vector<CCenter*> made = addFragmentUnlocked(s, attach, [&](const Vec3& p) { return place(p, torsion); });
    CCenter* joined = made[size_t(s.valences[size_t(attach)].a)];
    const int order = std::max(askedOrder(valence->GetType()), askedOrder(s.valences[size_t(attach)].type));
    removeValenceUnlocked(valence);
    bonds_.push_back(std::make_unique<CLink>(target, joined, order, target->GetLabel() + "-" + joined->GetLabel()));
    return kEdited;
}

// Delete state: an atom goes and its neighbours get open valences; a bond is broken into two open
// valences; an open valence goes.
uint64_t CMolecule::deletePicked(CEntity* picked) {
    if (!picked) return 0;
    pushUndoUnlocked();
    if (auto* c = dynamic_cast<CCenter*>(picked)) removeAtomUnlocked(c);
    else if (auto* l = dynamic_cast<CLink*>(picked); l && l->IsOpenValence()) removeValenceUnlocked(l);
    else if (l) breakBondUnlocked(l);
    return kEdited;
}

// Bond state: the first pick (an open valence, or an atom with one) is held on the pick stack, which a repaint
// shows; the second, on another atom, joins the two: their valences go and a bond of the order they ask is
// made (joinedOrder), or an existing bond between them gains an order (up to triple). A picked atom offers
// its valence of the highest order, and of those the one pointing most towards the held atom.
uint64_t CMolecule::bondPicked(CEntity* picked, CMsgStack& msgs) {
    CLink* first = dynamic_cast<CLink*>(GetTop());
    const bool held = first && first->IsOpenValence() &&
                      std::any_of(valences_.begin(), valences_.end(), [&](const auto& p) { return p.get() == first; });
    CLink* v = dynamic_cast<CLink*>(picked);
    auto* c = dynamic_cast<CCenter*>(picked);
    if (c) {
        v = nullptr;
        double best = 0;
        for (int k = 0; k < c->GetOpenValence(); ++k) {
            CLink* o = c->GetOpenValenceLink(k);
            double toward = 0;
            if (held && first->GetCenterA() != c)
                toward = dot(unit(sub(o->GetEnd(), c->GetPosition())),
                             unit(sub(first->GetCenterA()->GetPosition(), c->GetPosition())));
            // Order first (an aromatic valence between single and double), then direction.
            const double rank = o->GetType() == kBondAromatic ? 1.5 : askedOrder(o->GetType());
            const double score = 10.0 * rank + toward;
            if (!v || score > best) v = o, best = score;
        }
    }
    if (!v || !v->IsOpenValence()) {
        // A click that cannot start or finish the bond says why; the held valence stays held.
        const std::string waiting = held ? " " + first->GetCenterA()->GetLabel() + "'s open valence is held." : "";
        if (c)
            msgs.Push(kLevelWarning, "The atom " + c->GetLabel() + " has no open valence to make a bond." + waiting,
                      "Builder", __LINE__);
        else if (picked)
            msgs.Push(kLevelWarning, "Pick an open valence to make a bond." + waiting, "Builder", __LINE__);
        else if (held)
            msgs.Push(kLevelWarning, "No open valence was picked: pick one of another atom to bond it to " +
                      first->GetCenterA()->GetLabel() + ".", "Builder", __LINE__);
        else
            msgs.Push(kLevelWarning, "No open valence was picked: pick an open valence, or its atom, to start a bond.",
                      "Builder", __LINE__);
        return 0;
    }
    if (!held || first->GetCenterA() == v->GetCenterA()) {
        if (held && first != v)
            msgs.Push(kLevelWarning, "A bond joins two atoms: both open valences picked are " + v->GetCenterA()->GetLabel() +
                      "'s. The last one is held; pick an open valence of another atom.", "Builder", __LINE__);
        picks_.clear();
        picks_.push_back(v);
        return kChangedPicks;
    }
    CCenter* a = first->GetCenterA();
    CCenter* b = v->GetCenterA();
    CLink* existing = nullptr;
    for (const auto& bd : bonds_)
        if ((bd->GetCenterA() == a && bd->GetB() == b) || (bd->GetCenterA() == b && bd->GetB() == a)) existing = bd.get();
    if (existing && (existing->GetType() < kBondSingle || existing->GetType() >= kBondTriple)) {
        msgs.Push(kLevelWarning, "The bond " + existing->GetLabel() + " cannot take a higher order.", "Builder", __LINE__);
        picks_.clear();
        return 0;
    }
    pushUndoUnlocked();
    picks_.clear();
    const int order = joinedOrder(first->GetType(), v->GetType());
    removeValenceUnlocked(first);
    removeValenceUnlocked(v);
    if (existing) existing->SetType(existing->GetType() + 1);
    else bonds_.push_back(std::make_unique<CLink>(a, b, order, a->GetLabel() + "-" + b->GetLabel()));
    return kEdited;
}

// Break state: the picked bond becomes an open valence on each of its atoms.
uint64_t CMolecule::breakPicked(CEntity* picked, CMsgStack& msgs) {
    auto* l = dynamic_cast<CLink*>(picked);
    if (!l || l->IsOpenValence()) {
        if (picked) msgs.Push(kLevelWarning, "Pick a bond to break it.", "Builder", __LINE__);
        return 0;
    }
    pushUndoUnlocked();
    breakBondUnlocked(l);
    return kEdited;
}

void CMolecule::breakBondUnlocked(CLink* b) {
    removeBondUnlocked(b, true);
    turnApart(*this, valences_[valences_.size() - 2].get(), valences_.back().get());
}

uint64_t CMolecule::DeleteSelected() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries are matched by address only: an atom removed first takes its links with it.
    auto find = [](const auto& list, const CEntity* e) {
        for (const auto& p : list)
            if (p.get() == e) return p.get();
        return static_cast<decltype(list.front().get())>(nullptr);
    };
    const std::vector<CEntity*> picked = picks_;
    if (std::none_of(picked.begin(), picked.end(), [&](CEntity* e) { return find(atoms_, e) || find(bonds_, e) || find(valences_, e); }))
        return 0;
    pushUndoUnlocked();
    for (CEntity* e : picked)
        if (CCenter* c = find(atoms_, e)) removeAtomUnlocked(c);
    for (CEntity* e : picked) {
        if (CLink* v = find(valences_, e)) removeValenceUnlocked(v);
        else if (CLink* b = find(bonds_, e)) breakBondUnlocked(b);
    }
    picks_.clear();
    markEdited(kEdited);
    return kEdited;
}

// The undo step keeps what goes besides the atoms and residues (annotations, ...), so that Undo gives the
// molecule back whole.
uint64_t CMolecule::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (atoms_.empty() && metas_.empty()) return 0;
    pushUndoUnlocked();
    auto cleared = std::make_shared<std::vector<std::unique_ptr<CEntity>>>();
    for (auto& m : metas_) {
        if (dynamic_cast<const CResidue*>(m.get())) continue;  // the snapshot holds them
        for (size_t i = m->NumberOfChildren(); i-- > 0;)
            if (dynamic_cast<const CCenter*>(m->GetChild(i))) m->RemoveChild(m->GetChild(i));
        cleared->push_back(std::move(m));
    }
    undo_.back().cleared = std::move(cleared);
    picks_.clear();
    valences_.clear();
    bonds_.clear();
    atoms_.clear();
    metas_.clear();
    markEdited(kEdited);
    return kEdited;
}
