// Pick records mapped back through the current context's name table.
#include "core/gl/pick.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/gl/gl_context.h"
#include "core/molecule/molecule.h"

namespace {

// Hit i of the buffer, bounds-checked: false when the buffer ends before it.
bool hitAt(const uint32_t* buffer, size_t words, int hits, int i, const uint32_t*& hit) {
    size_t at = 0;
    for (int k = 0; k < hits; ++k) {
        if (at + 3 > words) return false;
        const size_t len = 3 + size_t(buffer[at]);
        if (at + len > words) return false;
        if (k == i) {
            hit = buffer + at;
            return true;
        }
        at += len;
    }
    return false;
}

bool decode(const uint32_t* hit, PickFrame& frame) {
    frame = PickFrame();
    if (!pGLC || hit[0] < 4) return false;
    const uint32_t* names = hit + 3;
    frame.document = pGLC->AddressOfName(names[1]);
    frame.molecule = static_cast<CMolecule*>(const_cast<void*>(pGLC->AddressOfName(names[2])));
    frame.entity = static_cast<CEntity*>(const_cast<void*>(pGLC->AddressOfName(names[3])));
    if (!frame.molecule || !frame.entity) {
        frame = PickFrame();
        return false;
    }
    frame.kind = frame.entity->GetKind();
    frame.value = static_cast<float>(hit[1] / 4294967295.0);
    if (frame.kind == kKindCenter) {
        frame.center = static_cast<CCenter*>(frame.entity);
        frame.index = frame.molecule->IndexOf(frame.center);
    } else if (frame.kind == kKindLink) {
        frame.center = static_cast<CLink*>(frame.entity)->GetCenterA();
    } else if ((frame.kind & kKindChartEntities) && hit[0] >= 6) {
        // A chart's place: the point number (0 between points) and the axis value there.
        frame.index = static_cast<int>(std::min<uint32_t>(names[4], INT32_MAX));
        float v;
        std::memcpy(&v, &names[5], sizeof v);
        frame.value = v;
    }
    return true;
}

}  // namespace

int PickIndex(const uint32_t* record, int hits, int i, PickFrame& frame, size_t bufferWords) {
    frame = PickFrame();
    const uint32_t* hit = nullptr;
    if (!record || hits <= 0 || i < 0 || i >= hits || !hitAt(record + kPickHeaderWords, bufferWords, hits, i, hit)) return -1;
    return decode(hit, frame) ? i : -1;
}

int PickFilter(const uint32_t* record, int hits, uint64_t kindMask, PickFrame& frame, size_t bufferWords) {
    frame = PickFrame();
    if (!record || hits <= 0) return -1;
    int best = -1;
    uint32_t bestDepth = 0;
    for (int i = 0; i < hits; ++i) {
        PickFrame f;
        const uint32_t* hit = nullptr;
        if (!hitAt(record + kPickHeaderWords, bufferWords, hits, i, hit)) break;
        if (!decode(hit, f) || !(f.kind & kindMask)) continue;
        if (best < 0 || hit[1] < bestDepth) {
            best = i;
            bestDepth = hit[1];
            frame = f;
        }
    }
    return best;
}

namespace {

// Atoms a measurement needs in a measuring state, 0 in any other state.
int MeasuredCount(uint64_t state) {
    return state == kStateDistance ? 2 : state == kStateAngle ? 3 : state == kStateDihedral ? 4 : 0;
}

// One click of a measurement onto the stack of its atoms: an atom goes on top; a bond joined to the top atom
// adds its other atom, a bond joined to the atom below the top turns the last two round first (two bonds
// picked about a shared atom), and any other bond starts a new measurement with its two atoms. A finished
// measurement starts again. False when nothing changed (an atom already measured, an open valence), with
// the reason in `why`.
bool PushMeasured(std::vector<CEntity*>& picks, CEntity* entity, size_t count, std::string& why) {
    picks.erase(std::remove_if(picks.begin(), picks.end(), [](CEntity* e) { return !dynamic_cast<CCenter*>(e); }),
                picks.end());
    if (picks.size() >= count) picks.clear();
    auto measured = [&](const CEntity* a) { return std::find(picks.begin(), picks.end(), a) != picks.end(); };
    if (auto* atom = dynamic_cast<CCenter*>(entity)) {
        if (measured(atom)) {
            why = atom->GetLabel() + " is already in this measurement: pick another atom.";
            return false;
        }
        picks.push_back(atom);
        return true;
    }
    auto* link = dynamic_cast<CLink*>(entity);
    if (!link || link->IsOpenValence()) {
        why = "An open valence cannot be measured: pick an atom or a bond.";
        return false;
    }
    CCenter *p = link->GetCenterA(), *q = link->GetB();
    if (!picks.empty() && picks.back() == q) std::swap(p, q);
    if (picks.size() >= 2 && picks.back() != p && (picks[picks.size() - 2] == p || picks[picks.size() - 2] == q)) {
        if (picks[picks.size() - 2] == q) std::swap(p, q);
        std::swap(picks[picks.size() - 1], picks[picks.size() - 2]);
    }
    if (!picks.empty() && picks.back() == p) {
        if (measured(q) || picks.size() + 1 > count) {
            why = "The bond " + link->GetLabel() + " adds no atom to this measurement: pick another atom.";
            return false;
        }
        picks.push_back(q);
        return true;
    }
    picks.clear();
    picks.insert(picks.end(), {p, q});
    return true;
}

// The nearest hit a measurement can take: an atom or a bond of this molecule. An open valence pointing at
// the viewer lies in front of its atom, so a click on the atom's centre would reach the valence first.
bool MeasuredHit(const uint32_t* record, int hits, const CMolecule* m, PickFrame& frame) {
    bool found = false;
    for (int i = 0; i < hits; ++i) {
        PickFrame f;
        if (PickIndex(record, hits, i, f) < 0 || f.molecule != m || !(f.kind & (kKindCenter | kKindLink))) continue;
        if (auto* l = dynamic_cast<CLink*>(f.entity); l && l->IsOpenValence()) continue;
        if (!found || f.value < frame.value) frame = f, found = true;
    }
    return found;
}

// What Make Bond takes under the click: a stub begins at its atom's centre, so a click on an atom reaches
// its stubs as well, and one with its stubs in front (pointing at the viewer) reaches them first. A click
// that reaches one open valence of an atom takes that valence, even where the ball lies in front of the
// stub; one that reaches several takes their atom, which offers the valence that suits the bond. Null when
// no open valence of this molecule is reached.
CEntity* BondPickHit(const uint32_t* record, int hits, const CMolecule* m) {
    CLink* nearest = nullptr;
    float depth = 0;
    std::vector<const CCenter*> owners;
    for (int i = 0; i < hits; ++i) {
        PickFrame f;
        if (PickIndex(record, hits, i, f) < 0 || f.molecule != m) continue;
        auto* l = dynamic_cast<CLink*>(f.entity);
        if (!l || !l->IsOpenValence()) continue;
        owners.push_back(l->GetCenterA());
        if (!nearest || f.value < depth) nearest = l, depth = f.value;
    }
    if (!nearest) return nullptr;
    const auto reached = std::count(owners.begin(), owners.end(), nearest->GetCenterA());
    return reached > 1 ? static_cast<CEntity*>(nearest->GetCenterA()) : nearest;
}

}  // namespace

uint64_t CMolecule::HandlePick(const uint32_t* record, int hits, CMsgStack& msgs) {
    const int count = MeasuredCount(state_);
    PickFrame frame;
    if (state_ & (kStateBuild | kStateDelete | kStateBond | kStateBreak)) {
        if (state_ & kStateBond)
            if (CEntity* e = BondPickHit(record, hits, this)) return EditPick(e, msgs);
        const bool hit = PickFilter(record, hits, kKindCenter | kKindLink, frame) >= 0 && frame.molecule == this;
        return EditPick(hit ? frame.entity : nullptr, msgs);
    }
    if (!(state_ & kStateView) && count == 0) return 0;
    if (count == 0) {
        if (PickFilter(record, hits, kKindCenter | kKindLink, frame) < 0 || frame.molecule != this) return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        PushStackEntities({frame.entity});
        return kChangedPicks;  // the view shows the new pick
    }
    if (!MeasuredHit(record, hits, this, frame)) {
        // Only an open valence under the click: say so, rather than drop the click without a word.
        if (PickFilter(record, hits, kKindLink, frame) >= 0 && frame.molecule == this)
            msgs.Push(kLevelWarning, "An open valence cannot be measured: pick an atom or a bond.", "Builder", __LINE__);
        return 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::string why;
    if (PushMeasured(picks_, frame.entity, static_cast<size_t>(count), why)) return kChangedPicks;
    if (!why.empty()) msgs.Push(kLevelWarning, why, "Builder", __LINE__);
    return 0;
}

uint64_t CMolecule::HandleDoublePick(const uint32_t* record, int hits, CMsgStack&) {
    if (!(state_ & kStateView)) return 0;
    PickFrame frame;
    if (PickFilter(record, hits, kKindCenter | kKindLink, frame) < 0 || frame.molecule != this || !frame.center) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    picks_.clear();
    for (int i : sideOf(IndexOf(frame.center), -1)) picks_.push_back(atoms_[static_cast<size_t>(i)].get());
    return kChangedPicks;
}
