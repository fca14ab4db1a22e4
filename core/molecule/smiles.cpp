// The canonical SMILES writer, and the molecule commands that go with it: charge and multiplicity, clearing.
//
// Atoms are ranked by their invariants and refined by their neighbours' ranks until every atom has a rank of
// its own (ties broken one at a time); the text is written depth first from the lowest rank, neighbours in
// rank order, fragments sorted. Six-membered rings of carbon and nitrogen whose every atom has one double
// bond inside the ring system are written aromatic, so both Kekulé forms of a ring give one text.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <unordered_map>

#include "core/base/elements.h"
#include "core/molecule/molecule.h"

namespace {

// Parallel arrays indexed by atom number in the graph, which differs from the index in the
// molecule because deleted atoms and implicit hydrogens are left out. Every bond is stored twice,
// once in the list of each end, so a change of order has to be made in both.
struct Graph {
    struct Edge {
        int to;
        int order;  // 1, 2, 3, 4 or 5 (aromatic)
    };
    std::vector<int> z, hydrogens, charge;
    std::vector<bool> aromatic;
    std::vector<std::vector<Edge>> edges;
    int Size() const { return static_cast<int>(z.size()); }
    // The pointer leads into the atom's edge list and is lost once an edge is added there.
    Edge* Find(int a, int b) {
        for (Edge& e : edges[static_cast<size_t>(a)])
            if (e.to == b) return &e;
        return nullptr;
    }
    int Order(int a, int b) const {
        for (const Edge& e : edges[static_cast<size_t>(a)])
            if (e.to == b) return e.order;
        return 0;
    }
};

// An unset charge or one with a denominator other than 1 counts as 0, so a half charge does not
// appear in the text.
int formalCharge(const CCenter* atom) {
    const CFraction& q = atom->GetFormalCharge();
    return q.IsSet() && q.denominator == 1 ? q.numerator : 0;
}

// A hydrogen written as part of its heavy neighbour: neutral and with exactly one bond, to a non-hydrogen.
bool isImplicitHydrogen(const CCenter* atom, const std::vector<const CLink*>& bonds) {
    // The bond count is tested before bonds[0] is read. Both atoms of H2 fail the last test below
    // and stay in the graph, giving [H][H]; a hydrogen bridging two atoms stays as well.
    if (atom->GetNumber() != 1 || formalCharge(atom) != 0 || bonds.size() != 1) return false;
    const CCenter* other = bonds[0]->GetCenterA() == atom ? bonds[0]->GetB() : bonds[0]->GetCenterA();
    return other->GetNumber() != 1;
}

// Marks the six-rings of C and N whose atoms each have one double bond to an atom of a ring so marked.
void perceiveAromaticRings(Graph& g) {
    const int n = g.Size();
    std::vector<std::array<int, 6>> rings;
    std::vector<int> path;
    std::vector<char> onPath(static_cast<size_t>(n), 0);
    auto ringAtom = [&](int a) { return (g.z[static_cast<size_t>(a)] == 6 || g.z[static_cast<size_t>(a)] == 7); };
    // Each ring once: its lowest atom starts the path, and the second atom is below the last.
    std::function<void(int)> grow = [&](int a) {
        if (path.size() == 6) {
            // A full path is a ring only if its last atom is bonded to its first. Each ring is
            // walked both ways round, and this keeps one: 0,1,2,3,4,5 passes, while 0,5,4,3,2,1
            // does not.
            if (g.Find(a, path[0]) && path[1] < path[5]) {
                std::array<int, 6> ring{};
                std::copy(path.begin(), path.end(), ring.begin());
                rings.push_back(ring);
            }
            return;
        }
        for (const Graph::Edge& e : g.edges[static_cast<size_t>(a)]) {
            // Atoms numbered below the start are skipped, since rings through them were found when
            // they were the start themselves.
            if (e.to <= path[0] || onPath[static_cast<size_t>(e.to)] || !ringAtom(e.to)) continue;
            // The path and its marks change together and are undone together after the call;
            // otherwise other branches would find the atom blocked.
            path.push_back(e.to), onPath[static_cast<size_t>(e.to)] = 1;
            grow(e.to);
            path.pop_back(), onPath[static_cast<size_t>(e.to)] = 0;
        }
    };
    for (int a = 0; a < n; ++a) {
        if (!ringAtom(a)) continue;
        path = {a}, onPath[static_cast<size_t>(a)] = 1;
        grow(a);
        onPath[static_cast<size_t>(a)] = 0;
    }
    // Gives -1 for no double bond and for more than one, as at the middle carbon of an allene.
    // Bonds stored with order 5 are not counted, so rings that came in aromatic drop out here and
    // keep the marks they have.
    auto doublePartner = [&](int a) {
        int partner = -1, count = 0;
        for (const Graph::Edge& e : g.edges[static_cast<size_t>(a)])
            if (e.order == 2) partner = e.to, ++count;
        return count == 1 ? partner : -1;
    };
    std::vector<bool> keep(rings.size(), true);
    // Rings with an atom lacking a single partner must go first, because the loop below uses the
    // partner as an index without testing for -1.
    for (size_t r = 0; r < rings.size(); ++r)
        for (int a : rings[r])
            if (doublePartner(a) < 0) keep[r] = false;
    // Dropping a ring can leave a neighbouring ring's atom with its partner outside, so passes
    // repeat until nothing changes; rings are only ever removed, so this ends. A ring with two
    // C=CH2 groups falls in the first pass, as the outer carbons lie in no ring. In naphthalene a
    // partner may lie in the other ring, and both stay.
    for (bool changed = true; changed;) {
        changed = false;
        std::vector<int> inKept(static_cast<size_t>(n), 0);
        for (size_t r = 0; r < rings.size(); ++r)
            if (keep[r])
                for (int a : rings[r]) inKept[static_cast<size_t>(a)] = 1;
        for (size_t r = 0; r < rings.size(); ++r) {
            if (!keep[r]) continue;
            for (int a : rings[r])
                if (!inKept[static_cast<size_t>(doublePartner(a))]) keep[r] = false, changed = true;
        }
    }
    // Orders are overwritten only after all rings are decided, because doublePartner looks for
    // order 2. A bond shared by two rings is simply set twice.
    for (size_t r = 0; r < rings.size(); ++r) {
        if (!keep[r]) continue;
        for (int i = 0; i < 6; ++i) {
            const int a = rings[r][static_cast<size_t>(i)], b = rings[r][static_cast<size_t>((i + 1) % 6)];
            g.aromatic[static_cast<size_t>(a)] = true;
            g.Find(a, b)->order = 5;
            g.Find(b, a)->order = 5;
        }
    }
}

// Ranks 0..n-1, one per atom, equal only for atoms the refinement cannot tell apart before tie-breaking.
std::vector<int> canonicalRanks(const Graph& g) {
    const size_t n = static_cast<size_t>(g.Size());
    using Key = std::vector<long>;
    // Keys compare from left to right, so the number of neighbours weighs most and atoms at chain
    // ends get the lowest ranks.
    std::vector<Key> keys(n);
    for (size_t i = 0; i < n; ++i)
        keys[i] = {static_cast<long>(g.edges[i].size()), g.z[i], g.aromatic[i] ? 1 : 0, g.hydrogens[i], g.charge[i]};
    std::vector<int> rank(n, 0);
    // Sorts the atoms by key and numbers the distinct keys from 0 without gaps, writing into rank
    // and returning how many there are: keys 5, 3, 5 give ranks 1, 0, 1 and the count 2.
    auto rankBy = [&](const std::vector<Key>& k) {
        std::vector<size_t> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return k[a] < k[b]; });
        int classes = 0;
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 && k[order[i]] != k[order[i - 1]]) ++classes;
            rank[order[i]] = classes;
        }
        return n ? classes + 1 : 0;
    };
    int classes = rankBy(keys);
    for (;;) {
        // Refine until the number of classes stops growing.
        for (;;) {
            std::vector<Key> next(n);
            for (size_t i = 0; i < n; ++i) {
                std::vector<long> around;
                // Packs the neighbour's rank and the bond order into one number; orders stay below
                // 8, so different pairs never collide. Rank 3 over a double bond gives 3 * 8 + 2 =
                // 26.
                for (const Graph::Edge& e : g.edges[i]) around.push_back(rank[static_cast<size_t>(e.to)] * 8L + e.order);
                // Sorted so that the order in which bonds were stored has no effect on the key.
                std::sort(around.begin(), around.end());
                // The atom's own rank leads its key, so a pass can split classes but never merge
                // or reorder them. That is why an unchanged count means that nothing more can be
                // told apart.
                next[i] = {rank[i]};
                next[i].insert(next[i].end(), around.begin(), around.end());
            }
            const int refined = rankBy(next);
            if (refined == classes) break;
            classes = refined;
        }
        // With as many classes as atoms every rank is unique. An empty graph leaves here at once.
        if (classes == static_cast<int>(n)) return rank;
        // Break the lowest tie: its first atom goes ahead of the others.
        std::vector<int> count(n, 0);
        for (size_t i = 0; i < n; ++i) ++count[static_cast<size_t>(rank[i])];
        // Fewer classes than atoms means that some rank is shared, so the search for it stops
        // within the array.
        int tied = 0;
        while (count[static_cast<size_t>(tied)] < 2) ++tied;
        std::vector<Key> split(n);
        bool first = true;
        for (size_t i = 0; i < n; ++i) {
            const bool chosen = first && rank[i] == tied;
            if (chosen) first = false;
            // Doubling makes room between ranks: for a tie at rank 2 the chosen atom gets 4, the
            // others 5, and rank 3 becomes 6, so the order of the rest holds. Each split adds a
            // class, which brings the outer loop to its end.
            split[i] = {rank[i] * 2L + (rank[i] == tied && !chosen ? 1 : 0)};
        }
        classes = rankBy(split);
    }
}

// The smallest standard valence at or above the bonds' sum; -1 for elements written in brackets.
int implicitHydrogens(int z, int bondSum) {
    static const std::map<int, std::vector<int>> valences = {{5, {3}},    {6, {4}},       {7, {3, 5}},
                                                             {8, {2}},    {9, {1}},       {15, {3, 5}},
                                                             {16, {2, 4, 6}}, {17, {1}},  {35, {1}},
                                                             {53, {1}}};
    const auto found = valences.find(z);
    if (found == valences.end()) return -1;
    // Valences are listed in rising order, so the first that fits is the smallest: sulfur with a
    // bond sum of 3 takes 4 and gets one hydrogen. A sum above the whole list gives 0.
    for (int v : found->second)
        if (v >= bondSum) return v - bondSum;
    return 0;
}

std::string atomText(const Graph& g, int a) {
    const size_t i = static_cast<size_t>(a);
    const ElementInfo* element = GetElement(g.z[i]);
    std::string symbol = element && g.z[i] > 0 ? element->symbol : "*";
    int bondSum = 0, aromaticBonds = 0;
    for (const Graph::Edge& e : g.edges[i]) e.order == 5 ? ++aromaticBonds : bondSum += e.order;
    if (g.aromatic[i]) {
        symbol[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(symbol[0])));
        // The extra 1 stands for the atom's share in the ring's double bonds. A benzene carbon has
        // 2 + 1 = 3 and so one implied hydrogen, written c; a carbon where two rings join has 3 +
        // 1 = 4 and none.
        bondSum += aromaticBonds + 1;
    }
    const int implicit = implicitHydrogens(g.z[i], bondSum);
    // The bare symbol is used only if a reader would add the same number of hydrogens. A count of
    // -1 never matches, which forces brackets for unlisted elements. An aromatic nitrogen with two
    // ring bonds and one hydrogen implies 0, so it becomes [nH].
    if (g.charge[i] == 0 && implicit == g.hydrogens[i]) return symbol;
    std::string text = "[" + symbol;
    if (g.hydrogens[i] > 0) text += "H" + (g.hydrogens[i] > 1 ? std::to_string(g.hydrogens[i]) : std::string());
    const int q = g.charge[i];
    // The number is written only above 1: ammonium gives [NH4+], a doubly charged calcium [Ca+2].
    if (q != 0) text += (q > 0 ? "+" : "-") + (std::abs(q) > 1 ? std::to_string(std::abs(q)) : std::string());
    return text + "]";
}

std::string bondText(const Graph& g, int a, int b, int order) {
    switch (order) {
    case 2: return "=";
    case 3: return "#";
    case 4: return "$";
    case 5: return "";
    // A bond left out between two aromatic atoms is read as aromatic, so a true single bond there,
    // as between the rings of biphenyl, needs its dash.
    default: return g.aromatic[static_cast<size_t>(a)] && g.aromatic[static_cast<size_t>(b)] ? "-" : "";
    }
}

// Writes one fragment in two walks over the same tree. Only order_ is cleared between calls, so
// each fragment needs a new writer. The graph is held by reference and must outlive it.
class Writer {
public:
    Writer(const Graph& g, const std::vector<int>& rank) : g_(g) {
        sorted_.resize(static_cast<size_t>(g.Size()));
        for (int a = 0; a < g.Size(); ++a) {
            sorted_[static_cast<size_t>(a)] = g.edges[static_cast<size_t>(a)];
            std::sort(sorted_[static_cast<size_t>(a)].begin(), sorted_[static_cast<size_t>(a)].end(),
                      [&](const Graph::Edge& x, const Graph::Edge& y) {
                          return rank[static_cast<size_t>(x.to)] < rank[static_cast<size_t>(y.to)];
                      });
        }
    }

    // The fragment of the start atom; the atoms it reaches are marked done.
    std::string Fragment(int start, std::vector<char>& done) {
        order_.clear();
        // All ring closures must be known before writing starts, because a ring's digit first
        // appears at the atom reached first, ahead of the atom that closes it.
        findClosures(start, -1, done);
        std::string text;
        write(start, text);
        return text;
    }

private:
    // Depth first in rank order: edges to atoms already reached, other than the parent, close rings.
    void findClosures(int a, int parent, std::vector<char>& done) {
        done[static_cast<size_t>(a)] = 1;
        order_[a] = static_cast<int>(order_.size());
        for (const Graph::Edge& e : sorted_[static_cast<size_t>(a)]) {
            if (e.to == parent) continue;
            if (done[static_cast<size_t>(e.to)]) {
                // A ring bond is met from both ends, and the order test records it only at the
                // later atom. In a ring 0, 1, 2 atom 2 records the closure to 0; back at 0, atom 2
                // is already done but has the higher order, so nothing is added.
                if (order_.count(e.to) && order_[e.to] < order_[a]) closures_[a].push_back(e.to), opens_[e.to].push_back(a);
                continue;
            }
            children_[a].push_back(e);
            findClosures(e.to, a, done);
        }
    }

    static std::string digitText(int digit) {
        // Numbers from 10 up need the percent sign, since "12" alone would be read as the two
        // closures 1 and 2.
        return digit < 10 ? std::to_string(digit) : "%" + std::to_string(digit);
    }

    void write(int a, std::string& text) {
        text += atomText(g_, a);
        std::vector<int> closed;  // free again after this atom: a digit is not closed and reopened at one atom
        for (int other : closures_[a]) {
            // The other atom was reached earlier and is already written, so the digit is present
            // in the map.
            const int digit = digits_[std::make_pair(std::min(a, other), std::max(a, other))];
            text += digitText(digit);
            closed.push_back(digit);
        }
        // The lowest digit goes to the ring whose far end is written first.
        std::sort(opens_[a].begin(), opens_[a].end(),
                  [&](int x, int y) { return order_[x] < order_[y]; });
        for (int other : opens_[a]) {
            int digit = 1;
            // The lowest released digit is reused before a new one is taken, which keeps numbers
            // small in molecules with many rings.
            if (!free_.empty()) {
                const auto lowest = std::min_element(free_.begin(), free_.end());
                digit = *lowest;
                free_.erase(lowest);
            } else {
                digit = ++lastDigit_;
            }
            digits_[std::make_pair(std::min(a, other), std::max(a, other))] = digit;
            // The bond symbol is written only where the ring opens; the closing atom shows just
            // the digit.
            text += bondText(g_, a, other, g_.Order(a, other));
            text += digitText(digit);
        }
        free_.insert(free_.end(), closed.begin(), closed.end());
        const std::vector<Graph::Edge>& kids = children_[a];
        for (size_t k = 0; k < kids.size(); ++k) {
            // All children but the last are put in parentheses, and the last continues the chain.
            // Isobutane starts at a methyl, and its middle carbon has two children left, giving
            // CC(C)C.
            const bool branch = k + 1 < kids.size();
            if (branch) text += "(";
            text += bondText(g_, a, kids[k].to, kids[k].order);
            write(kids[k].to, text);
            if (branch) text += ")";
        }
    }

    const Graph& g_;
    std::vector<std::vector<Graph::Edge>> sorted_;
    std::map<int, int> order_;
    std::map<int, std::vector<int>> closures_, opens_;
    std::map<int, std::vector<Graph::Edge>> children_;
    std::map<std::pair<int, int>, int> digits_;
    std::vector<int> free_;
    // The highest digit handed out so far; it grows only when free_ is empty.
    int lastDigit_ = 0;
};

}  // namespace

std::string CMolecule::PutToSmiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unordered_map<const CCenter*, std::vector<const CLink*>> bondsOf;
    for (const auto& b : bonds_) {
        // The second end is tested for null before it is asked whether it is deleted.
        if (b->IsDeleted() || !b->GetB() || b->GetCenterA()->IsDeleted() || b->GetB()->IsDeleted()) continue;
        bondsOf[b->GetCenterA()].push_back(b.get());
        bondsOf[b->GetB()].push_back(b.get());
    }
    Graph g;
    std::unordered_map<const CCenter*, int> index;
    std::vector<const CCenter*> implicit;
    for (const auto& atom : atoms_) {
        if (atom->IsDeleted()) continue;
        if (isImplicitHydrogen(atom.get(), bondsOf[atom.get()])) {
            implicit.push_back(atom.get());
            continue;
        }
        index[atom.get()] = g.Size();
        g.z.push_back(atom->GetNumber());
        // Open valences count as hydrogens, and the drawn ones are added below, so methane gives C
        // whether its hydrogens are drawn or left open.
        g.hydrogens.push_back(atom->GetOpenValence());
        g.charge.push_back(formalCharge(atom.get()));
        g.aromatic.push_back(false);
        g.edges.emplace_back();
    }
    // A separate pass, because a hydrogen may stand before its heavy neighbour in the atom list.
    // That neighbour is neither deleted nor a hydrogen, so it is in the index.
    for (const CCenter* h : implicit) {
        const CLink* b = bondsOf[h][0];
        ++g.hydrogens[static_cast<size_t>(index.at(b->GetCenterA() == h ? b->GetB() : b->GetCenterA()))];
    }
    for (const auto& b : bonds_) {
        const auto a = index.find(b->GetCenterA()), c = index.find(b->GetB());
        // Bonds to implicit hydrogens, to deleted atoms or without a second end find no index and
        // drop out. Of several bonds between the same two atoms the first one counts.
        if (b->IsDeleted() || a == index.end() || c == index.end() || g.Find(a->second, c->second)) continue;
        int order = b->GetType();
        // A type outside 1 to 5 is written as a single bond.
        if (order < 1 || order > 5) order = 1;
        g.edges[static_cast<size_t>(a->second)].push_back({c->second, order});
        g.edges[static_cast<size_t>(c->second)].push_back({a->second, order});
    }
    // Atoms with stored aromatic bonds are marked whatever their element or ring size; the ring
    // search then adds the rings drawn with alternating bonds.
    for (int a = 0; a < g.Size(); ++a)
        for (const Graph::Edge& e : g.edges[static_cast<size_t>(a)])
            if (e.order == 5) g.aromatic[static_cast<size_t>(a)] = true;
    perceiveAromaticRings(g);

    const std::vector<int> rank = canonicalRanks(g);
    std::vector<int> byRank(static_cast<size_t>(g.Size()));
    // Inverts the ranks. They are all different, so each slot is filled exactly once.
    for (int a = 0; a < g.Size(); ++a) byRank[static_cast<size_t>(rank[static_cast<size_t>(a)])] = a;
    std::vector<char> done(static_cast<size_t>(g.Size()), 0);
    std::vector<std::string> fragments;
    for (int a : byRank) {
        if (done[static_cast<size_t>(a)]) continue;
        Writer writer(g, rank);
        fragments.push_back(writer.Fragment(a, done));
    }
    // Sorting the finished texts makes their order independent of the atoms' order: sodium and
    // chloride ions give [Cl-].[Na+].
    std::sort(fragments.begin(), fragments.end());
    std::string text;
    for (const std::string& f : fragments) text += (text.empty() ? "" : ".") + f;
    return text;
}

void CMolecule::AutoSetChargeMultiplicity() {
    CMsgStack ignored;  // without ZQMin the default charges stay 0, as before
    // Comes before the sum, which reads the atoms' formal charges.
    UpdateDefaultFormalCharges(ignored);
    std::lock_guard<std::mutex> lock(mutex_);
    int charge = 0, electrons = 0;
    for (const auto& atom : atoms_) {
        if (atom->IsDeleted()) continue;
        charge += formalCharge(atom.get());
        electrons += atom->GetNumber() + atom->GetOpenValence();  // each open valence is a hydrogen
    }
    // A positive charge means missing electrons: nitrogen with four open valences and charge 1 has
    // 7 + 4 - 1 = 10.
    electrons -= charge;
    calcs_.SetCharge(charge);
    // Only the lowest spin is chosen: 1 for an even count and 2 for an odd one. O2 with its 16
    // electrons therefore gets 1, and a triplet has to be set separately.
    calcs_.SetMultiplicity(electrons % 2 == 0 ? 1 : 2);
}

