// R/S descriptors of tetrahedral centres by the CIP sequence rules: the neighbours are ranked by atomic
// number over the hierarchical digraph explored sphere by sphere, multiple bonds and ring closures giving
// duplicated atoms; the sense of the three highest seen from opposite the lowest gives R or S.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/molecule.h"

namespace {

constexpr size_t kMaxDigraphNodes = 20000;  // per centre; a centre whose ranking needs more stays unlabelled
constexpr double kFlat = 1e-3;               // Å³: triple products below this are a flat centre

// The molecule as the rules see it: atoms, then one hydrogen per open valence.
struct Graph {
    std::vector<int> z;
    std::vector<Vec3> pos;
    std::vector<std::vector<std::pair<int, int>>> adj;  // (neighbour, bond order)
};

class Digraph {
public:
    explicit Digraph(const Graph& g) : g_(g) {}

    // Ranks the neighbours of `centre`; false when two tie or the digraph grows beyond its bound.
    bool rankNeighbours(int centre, std::vector<int>& ranked) {
        nodes_.clear();
        nodes_.push_back({centre, g_.z[centre], -1, false, false, {}});
        for (const auto& nb : g_.adj[centre]) add(nb.first, 0, false);
        nodes_[0].expanded = true;
        std::vector<int> children = nodes_[0].children;
        bool tie = false;
        std::stable_sort(children.begin(), children.end(), [&](int a, int b) { return compare(a, b) > 0; });
        for (size_t i = 1; i < children.size(); ++i) tie = tie || compare(children[i - 1], children[i]) == 0;
        if (tie || overflow_) return false;
        ranked.clear();
        for (int c : children) ranked.push_back(nodes_[static_cast<size_t>(c)].atom);
        return true;
    }

private:
    struct Node {
        int atom, z, parent;
        bool duplicate, expanded;
        std::vector<int> children;  // ranked once expanded
    };

    int add(int atom, int parent, bool duplicate) {
        if (nodes_.size() >= kMaxDigraphNodes) {
            overflow_ = true;
            return -1;
        }
        nodes_.push_back({atom, g_.z[static_cast<size_t>(atom)], parent, duplicate, false, {}});
        const int id = static_cast<int>(nodes_.size() - 1);
        nodes_[static_cast<size_t>(parent)].children.push_back(id);
        return id;
    }
    bool onPath(int node, int atom) const {
        for (int n = node; n >= 0; n = nodes_[static_cast<size_t>(n)].parent)
            if (nodes_[static_cast<size_t>(n)].atom == atom) return true;
        return false;
    }
    // The node's substituents, highest first: its neighbours but the one it was reached from, a duplicate of
    // a neighbour already on the path (a ring closure), and a duplicate per extra order of a multiple bond.
    const std::vector<int>& ranked(int id) {
        if (nodes_[static_cast<size_t>(id)].expanded) return nodes_[static_cast<size_t>(id)].children;
        nodes_[static_cast<size_t>(id)].expanded = true;
        const Node n = nodes_[static_cast<size_t>(id)];
        if (n.duplicate) return nodes_[static_cast<size_t>(id)].children;  // phantoms only
        const int from = n.parent >= 0 ? nodes_[static_cast<size_t>(n.parent)].atom : -1;
        for (const auto& [atom, order] : g_.adj[static_cast<size_t>(n.atom)]) {
            if (atom != from) add(atom, id, onPath(id, atom));
            for (int k = 1; k < order; ++k) add(atom, id, true);
        }
        std::vector<int> children = nodes_[static_cast<size_t>(id)].children;
        std::stable_sort(children.begin(), children.end(), [&](int a, int b) { return compare(a, b) > 0; });
        nodes_[static_cast<size_t>(id)].children = children;
        return nodes_[static_cast<size_t>(id)].children;
    }
    // Sphere by sphere: atomic numbers of the branches' roots, then each sphere's substituent sets in the
    // order of their ranked parents, each set padded with phantom atoms (0). >0 when a ranks higher.
    int compare(int a, int b) {
        if (overflow_) return 0;
        const int za = nodes_[static_cast<size_t>(a)].z, zb = nodes_[static_cast<size_t>(b)].z;
        if (za != zb) return za > zb ? 1 : -1;
        std::vector<int> levelA{a}, levelB{b};
        while (!levelA.empty() || !levelB.empty()) {
            std::vector<int> nextA, nextB;
            for (size_t i = 0; i < std::max(levelA.size(), levelB.size()); ++i) {
                const std::vector<int> ca = i < levelA.size() ? ranked(levelA[i]) : std::vector<int>();
                const std::vector<int> cb = i < levelB.size() ? ranked(levelB[i]) : std::vector<int>();
                if (overflow_) return 0;
                for (size_t k = 0; k < std::max(ca.size(), cb.size()); ++k) {
                    const int x = k < ca.size() ? nodes_[static_cast<size_t>(ca[k])].z : 0;
                    const int y = k < cb.size() ? nodes_[static_cast<size_t>(cb[k])].z : 0;
                    if (x != y) return x > y ? 1 : -1;
                }
                nextA.insert(nextA.end(), ca.begin(), ca.end());
                nextB.insert(nextB.end(), cb.begin(), cb.end());
            }
            levelA.swap(nextA);
            levelB.swap(nextB);
        }
        return 0;
    }

    const Graph& g_;
    std::vector<Node> nodes_;
    bool overflow_ = false;
};

double Det(const Vec3& a, const Vec3& b, const Vec3& c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// Elements whose four-coordinate atoms can be stereocentres.
bool CanBeCentre(int z) {
    switch (z) {
    case 6: case 7: case 14: case 15: case 16: case 32: case 33: case 34: case 52: return true;
    default: return false;
    }
}

// Three-coordinate atoms whose lone pair keeps their configuration (sulfoxides, sulfonium ions, phosphines).
bool HoldsLonePairCentre(int z) { return z == 15 || z == 16 || z == 34 || z == 52; }

// R or S from the ranked neighbours (a lone pair, lowest, stands opposite the three bonds); '-' when flat.
char Sense(const Graph& g, size_t centre, const std::vector<int>& ranked) {
    const Vec3& c = g.pos[centre];
    Vec3 low;
    if (ranked.size() == 4) {
        low = g.pos[static_cast<size_t>(ranked[3])];
    } else {
        low = c;
        for (int k : ranked) {
            const Vec3& p = g.pos[static_cast<size_t>(k)];
            const double d = std::sqrt((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) + (p[2] - c[2]) * (p[2] - c[2]));
            if (d < 1e-6) return '-';
            for (int x = 0; x < 3; ++x) low[x] -= (p[x] - c[x]) / d;
        }
    }
    auto rel = [&](int k) {
        const Vec3& p = g.pos[static_cast<size_t>(ranked[static_cast<size_t>(k)])];
        return Vec3{p[0] - low[0], p[1] - low[1], p[2] - low[2]};
    };
    // Seen from opposite the lowest, 1 -> 2 -> 3 clockwise (a negative triple product) is R; a flat centre
    // (below kFlat Å³) has no sense.
    const double det = Det(rel(0), rel(1), rel(2));
    return det < -kFlat ? 'R' : det > kFlat ? 'S' : '-';
}

}  // namespace

size_t CMolecule::UpdateChirality() {
    std::lock_guard<std::mutex> lock(mutex_);
    return updateChiralityUnlocked();
}

size_t CMolecule::updateChiralityUnlocked() {
    // The views ask after every refresh: an unchanged molecule keeps its labels.
    uint64_t key = 1469598103934665603ULL;
    auto mix = [&key](const void* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) key = (key ^ static_cast<const unsigned char*>(bytes)[i]) * 1099511628211ULL;
    };
    for (const auto& a : atoms_) {
        const int z = a->GetNumber();
        const CCenter* self = a.get();  // replaced atoms (undo, reading) have no labels yet
        mix(&self, sizeof self);
        mix(&z, sizeof z);
        mix(a->GetPosition().data(), sizeof(Vec3));
    }
    for (const auto& b : bonds_) {
        const int w[3] = {IndexOf(b->GetCenterA()), IndexOf(b->GetB()), b->GetType()};
        mix(w, sizeof w);
    }
    for (const auto& v : valences_) {
        const int host = IndexOf(v->GetCenterA());
        mix(&host, sizeof host);
        mix(v->GetEnd().data(), sizeof(Vec3));
    }
    if (chiralityKnown_ && key == chiralityKey_) return chiralCentres_;
    Graph g;
    for (const auto& a : atoms_) g.z.push_back(a->GetNumber()), g.pos.push_back(a->GetPosition());
    g.adj.resize(atoms_.size() + valences_.size());
    for (const auto& b : bonds_) {
        const int i = IndexOf(b->GetCenterA()), j = IndexOf(b->GetB());
        // Aromatic and generic bonds count as single: the builder keeps Kekulé orders where it knows them.
        const int order = b->GetType() >= kBondDouble && b->GetType() <= kBondQuadruple ? b->GetType() : 1;
        g.adj[static_cast<size_t>(i)].emplace_back(j, order);
        g.adj[static_cast<size_t>(j)].emplace_back(i, order);
    }
    for (size_t k = 0; k < valences_.size(); ++k) {
        const int h = static_cast<int>(atoms_.size() + k), host = IndexOf(valences_[k]->GetCenterA());
        g.z.push_back(1);
        g.pos.push_back(valences_[k]->GetEnd());
        g.adj[static_cast<size_t>(host)].emplace_back(h, 1);
        g.adj[static_cast<size_t>(h)].emplace_back(host, 1);
    }
    Digraph digraph(g);
    size_t centres = 0;
    for (size_t i = 0; i < atoms_.size(); ++i) {
        char rs = '-';
        std::vector<int> ranked;
        const size_t n = g.adj[i].size();
        const bool lonePair = n == 3 && HoldsLonePairCentre(g.z[i]);
        if ((n == 4 && CanBeCentre(g.z[i])) || lonePair) {
            if (digraph.rankNeighbours(static_cast<int>(i), ranked)) rs = Sense(g, i, ranked);
        }
        if (rs != '-') ++centres;
        atoms_[i]->SetChirality(rs);
    }
    chiralityKnown_ = true;
    chiralityKey_ = key;
    chiralCentres_ = centres;
    return centres;
}
