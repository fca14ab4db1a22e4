// R/S descriptors of tetrahedral centres by the CIP sequence rules: the neighbours are ranked by atomic
// number over the hierarchical digraph explored sphere by sphere, multiple bonds and ring closures giving
// duplicated atoms (rules 1a and 1b), branches alike but for the configuration of their own centres by
// rules 4 and 5; the sense of the three highest seen from opposite the lowest gives R or S (r or s when
// only rule 5 ranked, a pseudo-asymmetric centre).
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/molecule/molecule.h"

namespace {

constexpr size_t kMaxDigraphNodes = 20000;  // per centre; a centre whose ranking needs more stays unlabelled
// Node visits of the comparisons per centre: symmetric cages tie everywhere and would compare every branch
// seen from every node; such a centre stays unlabelled rather than hold the views up.
constexpr size_t kMaxComparedNodes = 200000;  // the drug set needs under 3,000
constexpr double kFlat = 1e-3;               // Å³: triple products below this are a flat centre

// The molecule as the rules see it: atoms, then one hydrogen per open valence.
struct Graph {
    std::vector<int> z;
    std::vector<Vec3> pos;
    std::vector<std::vector<std::pair<int, int>>> adj;  // (neighbour, bond order)
};

bool CanBeCentre(int z);
bool HoldsLonePairCentre(int z);
char Sense(const Graph& g, size_t centre, const std::vector<int>& ranked);

// The hierarchical digraph of one centre. A node is seen from the node it was reached from: from its parent
// its substituents are its children; from a child (going back towards the root, as the descriptors of
// centres inside a branch need) the other children and its parent.
class Digraph {
public:
    explicit Digraph(const Graph& g) : g_(g) {}

    // Ranks the neighbours of `centre` by rules 1a, 1b, then 4 and 5 over the descriptors of the centres in
    // tied branches. False when two still tie or the digraph grows beyond its bound; *pseudo when only
    // rule 5 (R before S) parted two branches, so the centre is pseudo-asymmetric.
    bool rankNeighbours(int centre, std::vector<int>& ranked, bool* pseudo) {
        nodes_.clear();
        upCache_.clear();
        descriptor_.clear();
        overflow_ = false;
        compared_ = 0;
        nodes_.push_back({centre, g_.z[static_cast<size_t>(centre)], -1, 0, kNotDuplicate, false, {}});
        for (const auto& nb : g_.adj[static_cast<size_t>(centre)]) add(nb.first, 0, false);
        nodes_[0].expanded = true;
        std::vector<int> children = nodes_[0].children;
        *pseudo = false;
        int decidedBy = 0;
        const auto order = [&](int a, int b) {
            const int c = compare({a, 0}, {b, 0});
            if (c != 0) return c;
            return compareByDescriptors(a, b, &decidedBy);
        };
        std::stable_sort(children.begin(), children.end(), [&](int a, int b) { return order(a, b) > 0; });
        for (size_t i = 1; i < children.size(); ++i) {
            decidedBy = 0;
            if (order(children[i - 1], children[i]) == 0) return false;
            *pseudo = *pseudo || decidedBy == 5;
        }
        if (overflow_) return false;
        ranked.clear();
        for (int c : children) ranked.push_back(nodes_[static_cast<size_t>(c)].atom);
        return true;
    }

private:
    static constexpr int kNotDuplicate = 1 << 30;  // rule 1b: farther than any duplicate
    struct Node {
        int atom, z, parent, depth;
        int original;  // rule 1b: depth of the node a duplicate copies; kNotDuplicate for a real atom
        bool expanded;
        std::vector<int> children;  // ranked once expanded
        bool duplicate() const { return original != kNotDuplicate; }
    };
    struct Seen {
        int node, from;  // `node` reached from `from`
    };

    Node& node(int id) { return nodes_[static_cast<size_t>(id)]; }

    int add(int atom, int parent, bool duplicate) {
        if (nodes_.size() >= kMaxDigraphNodes) {
            overflow_ = true;
            return -1;
        }
        int original = kNotDuplicate;
        if (duplicate) {
            // A ring closure copies the atom's node on the path; a multiple bond's copy of the parent's atom
            // copies the parent, and of a neighbour the neighbour's own node one sphere out.
            original = node(parent).depth + 1;
            for (int n = parent; n >= 0; n = node(n).parent)
                if (node(n).atom == atom) {
                    original = node(n).depth;
                    break;
                }
        }
        nodes_.push_back({atom, g_.z[static_cast<size_t>(atom)], parent, node(parent).depth + 1, original, false, {}});
        const int id = static_cast<int>(nodes_.size() - 1);
        node(parent).children.push_back(id);
        return id;
    }
    bool onPath(int id, int atom) {
        for (int n = id; n >= 0; n = node(n).parent)
            if (node(n).atom == atom) return true;
        return false;
    }
    void expand(int id) {
        node(id).expanded = true;
        const Node n = node(id);
        if (n.duplicate()) return;  // phantoms only
        const int from = n.parent >= 0 ? node(n.parent).atom : -1;
        for (const auto& [atom, order] : g_.adj[static_cast<size_t>(n.atom)]) {
            if (atom != from) add(atom, id, onPath(id, atom));
            for (int k = 1; k < order; ++k) add(atom, id, true);
        }
    }
    // The substituents of `s`, highest first.
    std::vector<Seen> subs(Seen s) {
        std::vector<Seen> out;
        if (overflow_) return out;
        if (s.from == node(s.node).parent) {
            if (!node(s.node).expanded) {
                expand(s.node);
                std::vector<int> c = node(s.node).children;
                std::stable_sort(c.begin(), c.end(), [&](int a, int b) { return compare({a, s.node}, {b, s.node}) > 0; });
                node(s.node).children = c;
            }
            for (int c : node(s.node).children) out.push_back({c, s.node});
            return out;
        }
        const auto key = std::make_pair(s.node, s.from);
        if (auto it = upCache_.find(key); it != upCache_.end()) return it->second;
        subs({s.node, node(s.node).parent});  // its children, expanded
        for (int c : node(s.node).children)
            if (c != s.from) out.push_back({c, s.node});
        if (node(s.node).parent >= 0) out.push_back({node(s.node).parent, s.node});
        std::stable_sort(out.begin(), out.end(), [&](Seen a, Seen b) { return compare(a, b) > 0; });
        return upCache_[key] = out;
    }
    // Rule 1a (atomic numbers), then rule 1b (duplicates of nodes nearer the root first), each over the
    // whole branch sphere by sphere, every set padded with phantom atoms. >0 when a ranks higher.
    int compare(Seen a, Seen b) {
        for (int rule : {0, 1}) {
            const auto value = [&](const Seen* s) {
                if (!s) return rule == 0 ? 0 : -kNotDuplicate - 1;
                return rule == 0 ? node(s->node).z : -node(s->node).original;
            };
            if (overflow_) return 0;
            if (value(&a) != value(&b)) return value(&a) > value(&b) ? 1 : -1;
            std::vector<Seen> levelA{a}, levelB{b};
            while (!levelA.empty() || !levelB.empty()) {
                std::vector<Seen> nextA, nextB;
                for (size_t i = 0; i < std::max(levelA.size(), levelB.size()); ++i) {
                    const std::vector<Seen> ca = i < levelA.size() ? subs(levelA[i]) : std::vector<Seen>();
                    const std::vector<Seen> cb = i < levelB.size() ? subs(levelB[i]) : std::vector<Seen>();
                    compared_ += ca.size() + cb.size();
                    if (compared_ > kMaxComparedNodes) overflow_ = true;
                    if (overflow_) return 0;
                    for (size_t k = 0; k < std::max(ca.size(), cb.size()); ++k) {
                        const int x = value(k < ca.size() ? &ca[k] : nullptr);
                        const int y = value(k < cb.size() ? &cb[k] : nullptr);
                        if (x != y) return x > y ? 1 : -1;
                    }
                    nextA.insert(nextA.end(), ca.begin(), ca.end());
                    nextB.insert(nextB.end(), cb.begin(), cb.end());
                }
                levelA.swap(nextA);
                levelB.swap(nextB);
            }
        }
        return 0;
    }
    // The descriptor of a stereo unit inside the digraph: 'R' or 'S' for a centre, its branches ranked by
    // rule 1 as seen from that node (the branch back towards the root is one of them); 'Z' (seqcis) or 'E'
    // for a double bond from the node to a child, by the highest branch on each end; 0 for none.
    char descriptor(int id) {
        if (auto it = descriptor_.find(id); it != descriptor_.end()) return it->second;
        char d = 0;
        const int atom = node(id).atom, parent = node(id).parent, z = node(id).z;  // nodes_ grows below
        const size_t degree = g_.adj[static_cast<size_t>(atom)].size();
        if (!node(id).duplicate() && parent >= 0) {
            if ((degree == 4 && CanBeCentre(z)) || (degree == 3 && HoldsLonePairCentre(z))) {
                std::vector<Seen> around = subs({id, parent});
                around.push_back({parent, id});
                const std::vector<int> atoms = rankedAtoms(around);
                if (atoms.size() == degree) {
                    const char sense = Sense(g_, static_cast<size_t>(atom), atoms);
                    d = sense == '-' ? 0 : sense;
                }
            } else {
                d = doubleBond(id);
            }
        }
        return descriptor_[id] = d;
    }
    // The atoms of `around`, highest first; empty when two tie.
    std::vector<int> rankedAtoms(std::vector<Seen> around) {
        std::stable_sort(around.begin(), around.end(), [&](Seen a, Seen b) { return compare(a, b) > 0; });
        std::vector<int> atoms;
        for (size_t i = 0; i < around.size(); ++i) {
            if ((i > 0 && compare(around[i - 1], around[i]) == 0) || overflow_) return {};
            atoms.push_back(node(around[i].node).atom);
        }
        return atoms;
    }
    char doubleBond(int id) {
        const int atom = node(id).atom, parent = node(id).parent;
        for (Seen other : subs({id, parent})) {
            const int partner = node(other.node).atom;
            if (node(other.node).duplicate() || bondOrder(atom, partner) != 2) continue;
            // The ends' other branches (the partner's copies left out), each end's highest unique.
            std::vector<Seen> near{{parent, id}}, far;
            for (Seen s : subs({id, parent}))
                if (node(s.node).atom != partner) near.push_back(s);
            for (Seen s : subs(other))
                if (node(s.node).atom != atom) far.push_back(s);
            const std::vector<int> a = rankedAtoms(near), b = rankedAtoms(far);
            if (a.empty() || b.empty()) return 0;
            const double dihedral = CMolecule::Dihedral(g_.pos[static_cast<size_t>(a[0])], g_.pos[static_cast<size_t>(atom)],
                                                        g_.pos[static_cast<size_t>(partner)], g_.pos[static_cast<size_t>(b[0])]);
            if (std::fabs(std::fabs(dihedral) - 90) < 1) return 0;  // twisted: no sense
            return std::fabs(dihedral) < 90 ? 'Z' : 'E';
        }
        return 0;
    }
    int bondOrder(int a, int b) const {
        for (const auto& [atom, order] : g_.adj[static_cast<size_t>(a)])
            if (atom == b) return order;
        return 0;
    }
    // The descriptors of a branch's centres in the order rule 1 explores it: sphere by sphere, each in rank.
    std::vector<char> descriptorsOf(int top) {
        std::vector<char> out;
        std::vector<Seen> level{{top, 0}};
        while (!level.empty() && !overflow_) {
            std::vector<Seen> next;
            for (Seen s : level) {
                out.push_back(descriptor(s.node));
                for (Seen c : subs(s)) next.push_back(c);
            }
            level.swap(next);
        }
        return out;
    }
    // Two branches that rule 1 cannot part, at the first place they differ: rule 3 (Z before E), 4a (a centre
    // before none), 4b (like descriptor pairs, each centre's with the branch's first, before unlike), 5 (R
    // before S).
    int compareByDescriptors(int a, int b, int* decidedBy) {
        std::vector<char> da = descriptorsOf(a), db = descriptorsOf(b);
        const size_t n = std::min(da.size(), db.size());
        const auto isBond = [](char c) { return c == 'Z' || c == 'E'; };
        for (size_t i = 0; i < n; ++i)
            if (isBond(da[i]) && isBond(db[i]) && da[i] != db[i]) return *decidedBy = 3, da[i] == 'Z' ? 1 : -1;
        for (size_t i = 0; i < n; ++i) {
            if (isBond(da[i])) da[i] = 0;
            if (isBond(db[i])) db[i] = 0;
        }
        for (size_t i = 0; i < n; ++i)
            if ((da[i] != 0) != (db[i] != 0)) return *decidedBy = 4, da[i] != 0 ? 1 : -1;
        char refA = 0, refB = 0;
        for (size_t i = 0; i < n && !refA; ++i) refA = da[i], refB = db[i];
        for (size_t i = 0; i < n; ++i) {
            if (!da[i]) continue;
            const bool likeA = da[i] == refA, likeB = db[i] == refB;
            if (likeA != likeB) return *decidedBy = 4, likeA ? 1 : -1;
        }
        for (size_t i = 0; i < n; ++i)
            if (da[i] != db[i]) return *decidedBy = 5, da[i] == 'R' ? 1 : -1;
        return 0;
    }

    const Graph& g_;
    std::vector<Node> nodes_;
    std::map<std::pair<int, int>, std::vector<Seen>> upCache_;
    std::map<int, char> descriptor_;
    bool overflow_ = false;
    size_t compared_ = 0;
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
    // One pass for the atoms' indices: IndexOf per bond made every refresh of a protein quadratic.
    std::unordered_map<const CCenter*, int> index;
    index.reserve(atoms_.size());
    for (size_t i = 0; i < atoms_.size(); ++i) index.emplace(atoms_[i].get(), static_cast<int>(i));
    auto indexOf = [&index](const CCenter* c) {
        const auto it = index.find(c);
        return it == index.end() ? -1 : it->second;
    };
    for (const auto& b : bonds_) {
        const int w[3] = {indexOf(b->GetCenterA()), indexOf(b->GetB()), b->GetType()};
        mix(w, sizeof w);
    }
    for (const auto& v : valences_) {
        const int host = indexOf(v->GetCenterA());
        mix(&host, sizeof host);
        mix(v->GetEnd().data(), sizeof(Vec3));
    }
    if (chiralityKnown_ && key == chiralityKey_) return chiralCentres_;
    Graph g;
    for (const auto& a : atoms_) g.z.push_back(a->GetNumber()), g.pos.push_back(a->GetPosition());
    g.adj.resize(atoms_.size() + valences_.size());
    for (const auto& b : bonds_) {
        const int i = indexOf(b->GetCenterA()), j = indexOf(b->GetB());
        if (i < 0 || j < 0) continue;
        // Aromatic and generic bonds count as single: the builder keeps Kekulé orders where it knows them.
        const int order = b->GetType() >= kBondDouble && b->GetType() <= kBondQuadruple ? b->GetType() : 1;
        g.adj[static_cast<size_t>(i)].emplace_back(j, order);
        g.adj[static_cast<size_t>(j)].emplace_back(i, order);
    }
    for (size_t k = 0; k < valences_.size(); ++k) {
        const int h = static_cast<int>(atoms_.size() + k), host = indexOf(valences_[k]->GetCenterA());
        g.z.push_back(1);
        g.pos.push_back(valences_[k]->GetEnd());
        if (host < 0) continue;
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
        bool pseudo = false;
        if ((n == 4 && CanBeCentre(g.z[i])) || lonePair) {
            if (digraph.rankNeighbours(static_cast<int>(i), ranked, &pseudo)) rs = Sense(g, i, ranked);
        }
        // A pseudo-asymmetric centre keeps its sense through a reflection: lower case, as CIP writes it.
        if (pseudo && rs != '-') rs = rs == 'R' ? 'r' : 's';
        if (rs != '-') ++centres;
        atoms_[i]->SetChirality(rs);
    }
    chiralityKnown_ = true;
    chiralityKey_ = key;
    chiralCentres_ = centres;
    return centres;
}
