// Torsion fold settings of the conformer search: which bonds rotate and into how many minima.
#include <vector>

#include "core/molecule/molecule.h"

namespace {

// Decides which bonds a conformer search turns and stores a fold count on each bond.
// RotatableBonds builds a neighbour table and returns one flag per bond index; GetFoldStatus and
// DefaultFolds index their own bond list with those flags while holding the molecule's lock, so
// the order cannot shift between the two steps.
constexpr unsigned kMaxFolds = 12;  // 30-degree steps

// Bonds that a conformer search rotates: single, outside every ring, with a heavy atom beyond each end.
std::vector<bool> RotatableBonds(const CMolecule& m) {
    const size_t n = m.NumberOfAtoms();
    std::vector<std::vector<std::pair<int, size_t>>> adj(n);  // (neighbour, bond)
    for (size_t k = 0; k < m.NumberOfBonds(); ++k) {
        const int a = m.IndexOf(m.GetBond(k)->GetCenterA()), b = m.IndexOf(m.GetBond(k)->GetB());
        adj[static_cast<size_t>(a)].emplace_back(b, k);
        adj[static_cast<size_t>(b)].emplace_back(a, k);
    }
    // Hydrogens do not count: in butane only the middle bond passes at both ends, since each
    // terminal carbon has nothing but hydrogens besides its chain neighbour.
    auto heavyBeyond = [&](int atom, int other) {
        for (const auto& nb : adj[static_cast<size_t>(atom)])
            if (nb.first != other && m.GetAtom(static_cast<size_t>(nb.first))->GetNumber() > 1) return true;
        return false;
    };
    // A bond lies in a ring when its ends stay joined without it.
    auto inRing = [&](int from, int to, size_t bond) {
        std::vector<bool> seen(n, false);
        std::vector<int> stack{from};
        seen[static_cast<size_t>(from)] = true;
        while (!stack.empty()) {
            const int a = stack.back();
            stack.pop_back();
            for (const auto& nb : adj[static_cast<size_t>(a)]) {
                // The bond is barred by its index, not by its end atoms. In a triangle 0-1-2 with
                // bond 0-1 barred, the walk goes 0, 2, 1 and reports a ring.
                if (nb.second == bond || seen[static_cast<size_t>(nb.first)]) continue;
                if (nb.first == to) return true;
                seen[static_cast<size_t>(nb.first)] = true;
                stack.push_back(nb.first);
            }
        }
        return false;
    };
    std::vector<bool> out(m.NumberOfBonds(), false);
    for (size_t k = 0; k < m.NumberOfBonds(); ++k) {
        const CLink* b = m.GetBond(k);
        const int a = m.IndexOf(b->GetCenterA()), c = m.IndexOf(b->GetB());
        if (b->GetType() != kBondSingle && b->GetType() != kBondGeneric) continue;
        out[k] = heavyBeyond(a, c) && heavyBeyond(c, a) && !inRing(a, c, k);
    }
    return out;
}

}  // namespace

int CMolecule::GetFoldStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<bool> rotatable = RotatableBonds(*this);
    bool any = false;
    for (size_t k = 0; k < bonds_.size(); ++k) {
        // A single bond with a fold set decides the answer: 2 means folds are set, 1 that there
        // are only candidates, 0 that nothing can rotate.
        if (bonds_[k]->GetFold() != 0) return 2;
        any = any || rotatable[k];
    }
    return any ? 1 : 0;
}

bool CMolecule::DefaultFolds(unsigned folds, CMsgStack& msgs) {
    if (folds < 1 || folds > kMaxFolds) {
        msgs.Push(kLevelError, Format("A default of %u torsion folds is outside 1 to %u.", folds, kMaxFolds), "folds", __LINE__);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<bool> rotatable = RotatableBonds(*this);
    // Bonds that do not rotate are reset to 0, so earlier settings on them are lost. With folds =
    // 3, butane's carbon chain gets 0, 3, 0.
    for (size_t k = 0; k < bonds_.size(); ++k) bonds_[k]->SetFold(rotatable[k] ? static_cast<int>(folds) : 0);
    return true;
}
