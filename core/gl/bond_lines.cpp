// Bond lines by order and the ring side of aromatic bonds.
#include "core/gl/bond_lines.h"

#include <algorithm>
#include <utility>

#include "core/base/vec3_math.h"

using namespace vec3math;

namespace {
constexpr size_t kLargestRing = 8;  // atoms; an aromatic bond in no smaller ring gets no side
}

// The offsets are symmetric about the bond axis except for the aromatic entry, whose dashed line
// stands at +1 only, so there the sign of the side direction decides where it lands. The tables
// are static, so the returned reference stays valid between calls.
const std::vector<BondLine>& BondLinesOf(int order) {
    static const std::vector<BondLine> single = {{0, 1, false}};
    static const std::vector<BondLine> twin = {{-0.5, 0.6, false}, {0.5, 0.6, false}};
    static const std::vector<BondLine> triple = {{-1, 0.5, false}, {0, 0.5, false}, {1, 0.5, false}};
    static const std::vector<BondLine> quadruple = {
        {-1.5, 0.4, false}, {-0.5, 0.4, false}, {0.5, 0.4, false}, {1.5, 0.4, false}};
    static const std::vector<BondLine> aromatic = {{0, 1, false}, {1, 0.45, true}};
    switch (order) {
    case kBondDouble: return twin;
    case kBondTriple: return triple;
    case kBondQuadruple: return quadruple;
    case kBondAromatic: return aromatic;
    default: return single;
    }
}

void AromaticRingSides(const std::vector<std::unique_ptr<CLink>>& bonds, std::vector<Vec3>& sides) {
    // Filled before the early return below, so a reused vector never keeps sides from an earlier
    // call.
    sides.assign(bonds.size(), Vec3{0, 0, 0});
    // Aromatic bonds by atom: (atom, bond index), sorted by atom.
    static std::vector<std::pair<const CCenter*, size_t>> byAtom;  // GUI thread only
    byAtom.clear();
    for (size_t i = 0; i < bonds.size(); ++i) {
        const CLink& b = *bonds[i];
        if (b.IsDeleted() || b.GetType() != kBondAromatic || !b.GetB()) continue;
        // Entered under both ends, so the walk can cross a bond from either atom.
        byAtom.emplace_back(b.GetCenterA(), i);
        byAtom.emplace_back(b.GetB(), i);
    }
    if (byAtom.empty()) return;
    std::sort(byAtom.begin(), byAtom.end());
    struct Step {
        const CCenter* atom;
        int parent;  // index in the walk, -1 for its start
        size_t depth;
    };
    static std::vector<Step> walk;  // GUI thread only
    for (size_t i = 0; i < bonds.size(); ++i) {
        const CLink& b = *bonds[i];
        if (b.IsDeleted() || b.GetType() != kBondAromatic || !b.GetB()) continue;
        // Breadth first from one end to the other without this bond: the first arrival closes the smallest ring.
        const CCenter *from = b.GetB(), *to = b.GetCenterA();
        walk.clear();
        walk.push_back({from, -1, 1});
        int found = -1;
        for (size_t k = 0; k < walk.size() && found < 0; ++k) {
            // A copy, because the push_back below may reallocate walk.
            const Step s = walk[k];
            // Depth counts the atoms from the start, so closing from depth d makes a ring of d +
            // 1: benzene closes at depth 5, and depth 7 is the last that may close one of 8.
            // Depths never decrease along the walk, so everything after this entry is too deep as
            // well.
            if (s.depth >= kLargestRing) break;
            auto range = std::equal_range(byAtom.begin(), byAtom.end(), std::make_pair(s.atom, size_t(0)),
                                          [](const auto& x, const auto& y) { return x.first < y.first; });
            for (auto it = range.first; it != range.second && found < 0; ++it) {
                // Crossing the bond itself would reach the other end at once and hide the real
                // ring.
                if (it->second == i) continue;
                const CLink& l = *bonds[it->second];
                const CCenter* next = l.GetCenterA() == s.atom ? l.GetB() : l.GetCenterA();
                if (next == to) {
                    found = static_cast<int>(k);
                } else if (std::none_of(walk.begin(), walk.end(), [&](const Step& w) { return w.atom == next; })) {
                    walk.push_back({next, static_cast<int>(k), s.depth + 1});
                }
            }
        }
        if (found < 0) continue;
        Vec3 centre = to->GetPosition();
        size_t n = 1;
        // Follows the parents back to the start; n began at 1 for the far end and finishes as the
        // ring's atom count.
        for (int k = found; k >= 0; k = walk[size_t(k)].parent, ++n) centre = add(centre, walk[size_t(k)].atom->GetPosition());
        centre = scaled(centre, 1.0 / double(n));
        const Vec3 middle = scaled(add(from->GetPosition(), to->GetPosition()), 0.5);
        const Vec3 d = sub(centre, middle);
        const double len = norm(d);
        if (len > 1e-9) sides[i] = scaled(d, 1 / len);
    }
}

// For a bond along x seen along z the cross product gives (0, -1, 0); a `towards` of (0, 1, 0) has
// a negative dot product with it and flips it to (0, 1, 0). A zero `towards` leaves it unflipped.
Vec3 BondSide(const Vec3& a, const Vec3& b, const Vec3& view, const Vec3& towards) {
    const Vec3 u = sub(b, a);
    Vec3 s = cross(u, view);
    double len = norm(s);
    if (len < 1e-9 * std::max(1.0, norm(u))) {
        // A bond along the view axis: any direction across it.
        s = cross(u, std::abs(u[0]) < 0.9 * norm(u) ? Vec3{1, 0, 0} : Vec3{0, 1, 0});
        len = norm(s);
        // Only a bond without length still has no direction across it here.
        if (len == 0) return {0, 0, 0};
    }
    s = scaled(s, 1 / len);
    return dot(s, towards) < 0 ? scaled(s, -1) : s;
}
