// Find in Structure: placements of a fragment in a molecule by element and connectivity.
#include <algorithm>
#include <functional>
#include <set>

#include "core/molecule/molecule.h"

namespace {

constexpr size_t kMaxSteps = 2000000;  // backtracking steps per search: a pathological fragment gives up

struct Graph {
    std::vector<int> z;
    std::vector<std::vector<char>> bonded;  // adjacency matrix (fragments and molecules of builder size)
    std::vector<std::vector<int>> neighbours;
};

}  // namespace

bool CMolecule::MatchSegment(CMolecule& fragment, const int state[3], int out[3], bool wrap, int /*mode*/) {
    fragment.atomMatch_.clear();
    const size_t nf = fragment.NumberOfAtoms(), nm = NumberOfAtoms();
    if (nf == 0 || nf > nm || state[1] < 1) return false;
    auto graphOf = [](const CMolecule& m) {
        Graph g;
        const size_t n = m.NumberOfAtoms();
        g.bonded.assign(n, std::vector<char>(n, 0));
        g.neighbours.resize(n);
        for (size_t i = 0; i < n; ++i) g.z.push_back(m.GetAtom(i)->GetNumber());
        for (size_t k = 0; k < m.NumberOfBonds(); ++k) {
            const int a = m.IndexOf(m.GetBond(k)->GetCenterA()), b = m.IndexOf(m.GetBond(k)->GetB());
            if (a < 0 || b < 0 || g.bonded[a][b]) continue;
            g.bonded[a][b] = g.bonded[b][a] = 1;
            g.neighbours[a].push_back(b), g.neighbours[b].push_back(a);
        }
        return g;
    };
    const Graph f = graphOf(fragment), g = graphOf(*this);

    // Placements in order, each set of atoms once, until the wanted occurrence.
    std::set<std::vector<int>> seen;
    std::vector<int> map(nf, -1), found;
    std::vector<char> used(nm, 0);
    size_t steps = 0;
    int count = 0;
    const int want = state[1];
    std::vector<int> firstPlacement;
    std::function<bool(size_t)> place = [&](size_t i) -> bool {
        if (++steps > kMaxSteps) return true;
        if (i == nf) {
            std::vector<int> key(map);
            std::sort(key.begin(), key.end());
            if (!seen.insert(key).second) return false;
            ++count;
            if (count == 1) firstPlacement = map;
            if (count == want) {
                found = map;
                return true;
            }
            return false;
        }
        for (size_t a = 0; a < nm; ++a) {
            if (used[a] || g.z[a] != f.z[i]) continue;
            bool fits = true;
            for (size_t j = 0; j < i && fits; ++j)
                if (f.bonded[i][j] && !g.bonded[a][static_cast<size_t>(map[j])]) fits = false;
            if (!fits) continue;
            map[i] = static_cast<int>(a), used[a] = 1;
            if (place(i + 1)) return true;
            used[a] = 0, map[i] = -1;
        }
        return false;
    };
    place(0);
    int occurrence = want;
    if (found.empty()) {
        if (!wrap || firstPlacement.empty()) return false;
        found = firstPlacement;
        occurrence = 1;
    }
    for (int a : found) fragment.atomMatch_.push_back(atoms_[static_cast<size_t>(a)].get());
    // The id: the smallest matched atom number and the count of atoms, enough to tell placements apart in turn.
    std::vector<int> key(found);
    std::sort(key.begin(), key.end());
    int id = 1;
    for (int a : key) id = id * 31 + a + 1;
    out[0] = state[0];
    out[1] = occurrence;
    out[2] = id;
    return true;
}
