// Wildman-Crippen atom typing: valence charges, rings, aromaticity and the per-element type predicates.
#include "outside/clogp/crippen_types.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>

namespace clogp {

namespace {

const char* const kTypeNames[kTypeCount] = {
    "C1",  "C2",  "C3",  "C4",  "C5",  "C6",  "C7",  "C8",  "C9",  "C10", "C11", "C12", "C13", "C14", "C15",
    "C16", "C17", "C18", "C19", "C20", "C21", "C22", "C23", "C24", "C25", "C26", "C27", "CS",  "H1",  "H2",
    "H3",  "H4",  "HS",  "N1",  "N2",  "N3",  "N4",  "N5",  "N6",  "N7",  "N8",  "N9",  "N10", "N11", "N12",
    "N13", "N14", "NS",  "O1",  "O2",  "O3",  "O4",  "O5",  "O6",  "O7",  "O8",  "O9",  "O10", "O11", "O12",
    "OS",  "F",   "Cl",  "Br",  "I",   "Hal", "P",   "S1",  "S2",  "S3",  "Me1", "Me2"};

const char* const kElements[] = {"H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al",
                                 "Si", "P",  "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe",
                                 "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",
                                 "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te",
                                 "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb",
                                 "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt",
                                 "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa",
                                 "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr"};

enum BondKind : int { kSingle = 1, kDouble = 2, kTriple = 3, kAromatic = 4 };

struct Neighbour {
    int atom;
    int kind;  // BondKind after aromaticity
};

// What the predicates read of one atom.
struct Atom {
    int z = 0;
    int charge = 0;
    bool aromatic = false;
    int hydrogens = 0;  // explicit hydrogen neighbours
    int degree = 0;     // all neighbours
    std::vector<Neighbour> nbrs;
};

using Pred = std::function<bool(const Neighbour&)>;

class Typer {
  public:
    explicit Typer(const MolGraph& mol);
    int type(int i) const;

  private:
    void inferCharges(const MolGraph& mol);
    void findAromaticity(const MolGraph& mol);
    int piElectrons(int i, const std::vector<std::vector<std::pair<int, int>>>& adj,
                    const std::vector<bool>& ringBond, const MolGraph& mol) const;

    // True when the branches can be given distinct neighbours of atom i.
    bool star(int i, std::initializer_list<Pred> branches) const;
    bool star(int i, const std::vector<Pred>& branches) const;

    int carbon(int i) const;
    int hydrogen(int i) const;
    int nitrogen(int i) const;
    int oxygen(int i) const;
    int other(int i) const;

    std::vector<Atom> atoms_;
};

// Oxygen double bonds to chlorine, bromine or iodine become single (perchlorate's charged form), as the
// reference reads such groups.
MolGraph normalised(const MolGraph& in) {
    MolGraph mol = in;
    for (MolGraph::Bond& b : mol.bonds) {
        const int za = mol.element[b.a], zb = mol.element[b.b];
        const bool halogenOxo = (za == 8 && (zb == 17 || zb == 35 || zb == 53)) ||
                                (zb == 8 && (za == 17 || za == 35 || za == 53));
        if (halogenOxo && b.order == 2) b.order = 1;
    }
    return mol;
}

Typer::Typer(const MolGraph& input) : atoms_(input.element.size()) {
    const MolGraph mol = normalised(input);
    for (size_t i = 0; i < atoms_.size(); ++i) atoms_[i].z = mol.element[i];
    for (const MolGraph::Bond& b : mol.bonds) {
        atoms_[b.a].degree++;
        atoms_[b.b].degree++;
        if (atoms_[b.b].z == 1) atoms_[b.a].hydrogens++;
        if (atoms_[b.a].z == 1) atoms_[b.b].hydrogens++;
    }
    inferCharges(mol);
    findAromaticity(mol);
}

// Formal charges from the bond orders, hydrogens counted as they stand. Atoms written with aromatic bonds
// keep 0: their valence is not known without a Kekule structure.
void Typer::inferCharges(const MolGraph& mol) {
    std::vector<int> valence(atoms_.size(), 0);
    std::vector<bool> declared(atoms_.size(), false);
    for (const MolGraph::Bond& b : mol.bonds) {
        for (int end : {b.a, b.b}) {
            if (b.order == kAromaticOrder) {
                declared[end] = true;
            } else {
                valence[end] += b.order;
            }
        }
    }
    for (size_t i = 0; i < atoms_.size(); ++i) {
        if (declared[i]) continue;
        const int v = valence[i];
        int& q = atoms_[i].charge;
        switch (atoms_[i].z) {
            case 7:
            case 15:
                q = v == 4 ? 1 : v == 2 ? -1 : 0;
                if (atoms_[i].z == 7 && v == 1) q = -2;
                break;
            case 8:
                q = v == 1 ? -1 : v == 3 ? 1 : v == 0 ? -2 : 0;
                break;
            case 16:
            case 34:
                q = v == 1 ? -1 : (v == 3 || v == 5) ? 1 : 0;
                break;
            case 9:
            case 17:
            case 35:
            case 53:
                q = v == 0 ? -1 : v > 1 ? v - 1 : 0;
                break;
            case 5:
                q = v == 4 ? -1 : 0;
                break;
            case 3:
            case 11:
            case 19:
            case 37:
            case 55:
                q = v == 0 ? 1 : 0;
                break;
            default:
                break;
        }
    }
}

// π electrons that atom i gives a ring, -1 when it cannot be part of an aromatic ring.
int Typer::piElectrons(int i, const std::vector<std::vector<std::pair<int, int>>>& adj,
                       const std::vector<bool>& ringBond, const MolGraph& mol) const {
    const Atom& a = atoms_[i];
    if (a.degree > 3) return -1;
    int doubles = 0, partner = -1;
    bool inRing = false;
    for (const auto& [j, bond] : adj[i]) {
        const int order = mol.bonds[bond].order;
        if (order == 3) return -1;
        if (order == 2) {
            ++doubles;
            partner = j;
            inRing = ringBond[bond];
        }
    }
    if (doubles > 1) return -1;
    if (doubles == 1) {
        if (inRing) return 1;
        // An exocyclic double bond to N, O or S takes the atom's electron; to carbon it still gives one.
        const int pz = atoms_[partner].z;
        return pz == 7 || pz == 8 || pz == 16 ? 0 : 1;
    }
    switch (a.z) {
        case 7:
            return (a.charge == 0 && a.degree == 3) || (a.charge == -1 && a.degree == 2) ? 2 : -1;
        case 8:
        case 16:
        case 34:
        case 52:
            return a.charge == 0 && a.degree == 2 ? 2 : -1;
        case 15:
            return a.charge == 0 && a.degree == 3 ? 2 : -1;
        case 5:
            return a.degree == 3 ? 0 : -1;
        default:
            return -1;
    }
}

void Typer::findAromaticity(const MolGraph& mol) {
    const int n = static_cast<int>(atoms_.size());
    const int nb = static_cast<int>(mol.bonds.size());
    std::vector<std::vector<std::pair<int, int>>> adj(n);
    for (int k = 0; k < nb; ++k) {
        adj[mol.bonds[k].a].push_back({mol.bonds[k].b, k});
        adj[mol.bonds[k].b].push_back({mol.bonds[k].a, k});
    }

    // Bonds on a cycle (no bridge), by depth-first search with low links; only they can lie on a ring.
    std::vector<bool> cyclic(nb, false);
    {
        std::vector<int> order(n, -1), low(n, 0);
        int counter = 0;
        struct Frame {
            int atom, viaBond;
            size_t next;
        };
        for (int root = 0; root < n; ++root) {
            if (order[root] >= 0) continue;
            std::vector<Frame> stack{{root, -1, 0}};
            order[root] = low[root] = counter++;
            while (!stack.empty()) {
                Frame& f = stack.back();
                if (f.next < adj[f.atom].size()) {
                    const auto [v, bond] = adj[f.atom][f.next++];
                    if (bond == f.viaBond) continue;
                    if (order[v] < 0) {
                        order[v] = low[v] = counter++;
                        stack.push_back({v, bond, 0});
                    } else {
                        low[f.atom] = std::min(low[f.atom], order[v]);
                        cyclic[bond] = true;  // a bond outside the search tree closes a cycle
                    }
                    continue;
                }
                const Frame done = f;
                stack.pop_back();
                if (stack.empty()) break;
                const int parent = stack.back().atom;
                low[parent] = std::min(low[parent], low[done.atom]);
                if (low[done.atom] <= order[parent]) cyclic[done.viaBond] = true;
            }
        }
    }

    // The smallest ring through each cyclic bond: a shortest path between its atoms that avoids it.
    std::vector<bool> ringBond(nb, false);
    std::set<std::vector<int>> seen;
    std::vector<std::vector<int>> rings;         // atoms in ring order
    std::vector<std::vector<int>> ringBondSets;  // bond indices
    std::vector<int> prev(n, -2), prevBond(n);
    for (int k = 0; k < nb; ++k) {
        const int s = mol.bonds[k].a, t = mol.bonds[k].b;
        if (s == t || !cyclic[k]) continue;
        prev[s] = -1;
        std::vector<int> queue{s};
        for (size_t q = 0; q < queue.size() && prev[t] == -2; ++q) {
            const int u = queue[q];
            for (const auto& [v, bond] : adj[u]) {
                if (bond == k || prev[v] != -2) continue;
                prev[v] = u;
                prevBond[v] = bond;
                queue.push_back(v);
            }
        }
        std::vector<int> path, bonds{k};
        if (prev[t] != -2) {
            for (int v = t; v != -1; v = prev[v]) {
                path.push_back(v);
                if (prev[v] != -1) bonds.push_back(prevBond[v]);
            }
        }
        for (int v : queue) prev[v] = -2;  // only what this search touched
        if (path.empty()) continue;
        for (int bond : bonds) ringBond[bond] = true;
        std::vector<int> key = path;
        std::sort(key.begin(), key.end());
        if (seen.insert(key).second) {
            rings.push_back(path);
            ringBondSets.push_back(bonds);
        }
    }

    std::vector<bool> aromaticBond(nb, false);
    for (int k = 0; k < nb; ++k) {
        if (mol.bonds[k].order == kAromaticOrder && ringBond[k]) aromaticBond[k] = true;
    }
    std::vector<int> electrons(n, -1);
    for (int i = 0; i < n; ++i) electrons[i] = piElectrons(i, adj, ringBond, mol);

    // A ring, or two rings sharing a bond, whose atoms all take part and hold 4n+2 π electrons is aromatic.
    // Of two rings only the outline becomes aromatic: the shared bond stays as it is (azulene's).
    auto tryAtoms = [&](const std::vector<int>& ringIndices) {
        std::set<int> members;
        std::map<int, int> uses;
        for (int r : ringIndices) {
            members.insert(rings[r].begin(), rings[r].end());
            for (int bond : ringBondSets[r]) uses[bond]++;
        }
        int total = 0;
        for (int a : members) {
            if (electrons[a] < 0) return;
            total += electrons[a];
        }
        if (total % 4 != 2) return;
        for (const auto& [bond, count] : uses) {
            if (count == 1) aromaticBond[bond] = true;
        }
    };
    const int nRings = static_cast<int>(rings.size());
    for (int r = 0; r < nRings; ++r) tryAtoms({r});
    // Pairs of rings that share exactly one bond, found through the rings of each bond.
    std::vector<std::vector<int>> ringsOfBond(nb);
    for (int r = 0; r < nRings; ++r) {
        for (int bond : ringBondSets[r]) ringsOfBond[bond].push_back(r);
    }
    std::set<std::pair<int, int>> pairs;
    for (const std::vector<int>& on : ringsOfBond) {
        for (size_t x = 0; x < on.size(); ++x) {
            for (size_t y = x + 1; y < on.size(); ++y)
                pairs.insert({std::min(on[x], on[y]), std::max(on[x], on[y])});
        }
    }
    for (const auto& [r, t] : pairs) {
        int shared = 0;
        for (int bond : ringBondSets[r]) {
            shared += std::count(ringBondSets[t].begin(), ringBondSets[t].end(), bond) > 0;
        }
        if (shared == 1) tryAtoms({r, t});
    }

    for (int k = 0; k < nb; ++k) {
        const MolGraph::Bond& b = mol.bonds[k];
        if (aromaticBond[k]) atoms_[b.a].aromatic = atoms_[b.b].aromatic = true;
    }
    for (int k = 0; k < nb; ++k) {
        const MolGraph::Bond& b = mol.bonds[k];
        int kind = aromaticBond[k] ? kAromatic : b.order == kAromaticOrder ? kSingle : b.order;
        atoms_[b.a].nbrs.push_back({b.b, kind});
        atoms_[b.b].nbrs.push_back({b.a, kind});
    }
}

bool Typer::star(int i, std::initializer_list<Pred> branches) const {
    return star(i, std::vector<Pred>(branches));
}

// A matching of branches to distinct neighbours by augmenting paths: polynomial however many neighbours
// an atom has.
bool Typer::star(int i, const std::vector<Pred>& branches) const {
    const std::vector<Neighbour>& nbrs = atoms_[i].nbrs;
    if (branches.size() > nbrs.size()) return false;
    std::vector<std::vector<bool>> fits(branches.size(), std::vector<bool>(nbrs.size()));
    for (size_t b = 0; b < branches.size(); ++b) {
        bool any = false;
        for (size_t k = 0; k < nbrs.size(); ++k) any |= fits[b][k] = branches[b](nbrs[k]);
        if (!any) return false;
    }
    std::vector<int> owner(nbrs.size(), -1);
    std::vector<bool> visited;
    std::function<bool(size_t)> augment = [&](size_t b) {
        for (size_t k = 0; k < nbrs.size(); ++k) {
            if (!fits[b][k] || visited[k]) continue;
            visited[k] = true;
            if (owner[k] < 0 || augment(static_cast<size_t>(owner[k]))) {
                owner[k] = static_cast<int>(b);
                return true;
            }
        }
        return false;
    };
    for (size_t b = 0; b < branches.size(); ++b) {
        visited.assign(nbrs.size(), false);
        if (!augment(b)) return false;
    }
    return true;
}

// Type indices by name, in kTypeNames order.
enum TypeId : int {
    C1,
    C2,
    C3,
    C4,
    C5,
    C6,
    C7,
    C8,
    C9,
    C10,
    C11,
    C12,
    C13,
    C14,
    C15,
    C16,
    C17,
    C18,
    C19,
    C20,
    C21,
    C22,
    C23,
    C24,
    C25,
    C26,
    C27,
    CS,
    H1,
    H2,
    H3,
    H4,
    HS,
    N1,
    N2,
    N3,
    N4,
    N5,
    N6,
    N7,
    N8,
    N9,
    N10,
    N11,
    N12,
    N13,
    N14,
    NS,
    O1,
    O2,
    O3,
    O4,
    O5,
    O6,
    O7,
    O8,
    O9,
    O10,
    O11,
    O12,
    OS,
    F,
    Cl,
    Br,
    I,
    Hal,
    P,
    S1,
    S2,
    S3,
    Me1,
    Me2
};

bool inList(int z, std::initializer_list<int> list) {
    return std::find(list.begin(), list.end(), z) != list.end();
}

// Neighbour tests: the bond kind first, then what the neighbour atom is.
bool sa(const Neighbour& n) {
    return n.kind == kSingle || n.kind == kAromatic;
}

int Typer::carbon(int i) const {
    const Atom& a = atoms_[i];
    const int h = a.hydrogens, x = a.degree;
    const auto& A = atoms_;
    auto aliph = [&](const Neighbour& n) { return !A[n.atom].aromatic; };
    auto heavyAliph = [&](const Neighbour& n) { return aliph(n) && A[n.atom].z != 1; };
    auto cAliph = [&](const Neighbour& n) { return aliph(n) && A[n.atom].z == 6; };
    auto arom = [&](const Neighbour& n) { return A[n.atom].aromatic; };
    auto cArom = [&](const Neighbour& n) { return arom(n) && A[n.atom].z == 6; };
    auto hetero = [&](const Neighbour& n) {
        return aliph(n) && inList(A[n.atom].z, {7, 8, 15, 16, 9, 17, 35, 53});
    };
    const Pred saC = [&](const Neighbour& n) { return sa(n) && cAliph(n); };
    const Pred saHeavy = [&](const Neighbour& n) { return sa(n) && heavyAliph(n); };
    const Pred saHet = [&](const Neighbour& n) { return sa(n) && hetero(n); };
    const Pred saArom = [&](const Neighbour& n) { return sa(n) && arom(n); };
    const Pred dblC = [&](const Neighbour& n) { return n.kind == kDouble && cAliph(n); };

    if (!a.aromatic) {
        if (h == 4 || (h == 3 && star(i, {saC})) || (h == 2 && star(i, {saC, saC}))) return C1;
        if ((h == 1 && star(i, {saC, saC, saC})) || (h == 0 && star(i, {saC, saC, saC, saC}))) return C2;
        if ((h == 3 && star(i, {saHet})) || (h == 2 && x == 4 && star(i, {saHet, saHeavy}))) return C3;
        if ((h == 1 && x == 4 && star(i, {saHet, saHeavy, saHeavy})) ||
            (h == 0 && x == 4 && star(i, {saHet, saHeavy, saHeavy, saHeavy})))
            return C4;
        if (star(i, {[&](const Neighbour& n) {
                     return n.kind == kDouble && heavyAliph(n) && A[n.atom].z != 6;
                 }}))
            return C5;
        if ((h == 2 && star(i, {dblC})) || (h == 1 && star(i, {dblC, saHeavy})) ||
            (h == 0 && star(i, {dblC, saHeavy, saHeavy})) || star(i, {dblC, dblC}))
            return C6;
        if (x == 2 && star(i, {[&](const Neighbour& n) { return n.kind == kTriple && heavyAliph(n); }}))
            return C7;
        if (h == 3 && star(i, {[&](const Neighbour& n) { return sa(n) && cArom(n); }})) return C8;
        if (h == 3 && star(i, {saArom})) return C9;
        if (x == 4 && star(i, {saArom})) {
            if (h == 2) return C10;
            if (h == 1) return C11;
            if (h == 0) return C12;
        }
        if (star(i, {dblC, saArom, saHeavy}) ||
            star(i, {dblC, [&](const Neighbour& n) { return sa(n) && cArom(n); }, saArom}) ||
            (h == 1 && star(i, {dblC, saArom})) ||
            star(i, {[&](const Neighbour& n) { return n.kind == kDouble && cArom(n); }}))
            return C26;
        if (x == 4 &&
            star(i, {[&](const Neighbour& n) {
                     return sa(n) && aliph(n) && !inList(A[n.atom].z, {1, 6, 7, 8, 15, 16, 9, 17, 35, 53});
                 }}))
            return C27;
        return CS;
    }

    if (h == 0 &&
        star(
            i, {[&](const Neighbour& n) {
                return n.kind == kSingle && aliph(n) && !inList(A[n.atom].z, {1, 6, 7, 8, 16, 9, 17, 35, 53});
            }}))
        return C13;
    const int halogens[4][2] = {{9, C14}, {17, C15}, {35, C16}, {53, C17}};
    for (const auto& [z, t] : halogens) {
        if (star(i, {[&, z = z](const Neighbour& n) { return sa(n) && A[n.atom].z == z; }})) return t;
    }
    if (h == 1) return C18;
    const Pred ring = [&](const Neighbour& n) { return n.kind == kAromatic && arom(n); };
    if (star(i, {ring, ring, ring})) return C19;
    if (star(i, {ring, ring, [&](const Neighbour& n) { return n.kind == kSingle && arom(n); }})) return C20;
    const int substituents[4][2] = {{6, C21}, {7, C22}, {8, C23}, {16, C24}};
    for (const auto& [z, t] : substituents) {
        if (star(i, {ring, ring, [&, z = z](const Neighbour& n) {
                         return n.kind == kSingle && aliph(n) && A[n.atom].z == z;
                     }}))
            return t;
    }
    if (star(i, {ring, ring, [&](const Neighbour& n) {
                     return n.kind == kDouble && aliph(n) && inList(A[n.atom].z, {6, 7, 8});
                 }}))
        return C25;
    return CS;
}

int Typer::hydrogen(int i) const {
    const auto& A = atoms_;
    auto aliph = [&](int j) { return !A[j].aromatic; };
    // The hydrogen's oxygen (aliphatic) with a further neighbour k that passes test.
    auto viaOxygen = [&](const std::function<bool(const Neighbour&)>& test) {
        return star(i, {[&](const Neighbour& o) {
                        if (!sa(o) || A[o.atom].z != 8 || !aliph(o.atom)) return false;
                        for (const Neighbour& k : A[o.atom].nbrs) {
                            if (k.atom != i && sa(k) && test(k)) return true;
                        }
                        return false;
                    }});
    };
    if (star(i, {[&](const Neighbour& n) { return sa(n) && (A[n.atom].z == 6 || A[n.atom].z == 1); }}))
        return H1;
    if (viaOxygen([&](const Neighbour& k) {
            return (A[k.atom].z == 6 && aliph(k.atom) && A[k.atom].degree == 4) ||
                   (A[k.atom].z == 6 && !aliph(k.atom));
        }))
        return H2;
    if (viaOxygen([&](const Neighbour& k) { return !inList(A[k.atom].z, {6, 7, 8, 16}); })) return H2;
    if (star(i, {[&](const Neighbour& n) { return sa(n) && !inList(A[n.atom].z, {6, 7, 8}); }})) return H2;
    if (star(i, {[&](const Neighbour& n) { return sa(n) && A[n.atom].z == 7; }})) return H3;
    if (viaOxygen([&](const Neighbour& k) { return A[k.atom].z == 7; })) return H3;
    if (viaOxygen([&](const Neighbour& k) {
            if (A[k.atom].z != 6 || !aliph(k.atom)) return false;
            for (const Neighbour& m : A[k.atom].nbrs) {
                const int z = A[m.atom].z;
                if (m.kind == kDouble && (z == 6 || z == 7 || (aliph(m.atom) && (z == 8 || z == 16))))
                    return true;
            }
            return false;
        }))
        return H4;
    if (viaOxygen(
            [&](const Neighbour& k) { return aliph(k.atom) && (A[k.atom].z == 8 || A[k.atom].z == 16); }))
        return H4;
    return HS;
}

int Typer::nitrogen(int i) const {
    const Atom& a = atoms_[i];
    const int h = a.hydrogens, q = a.charge;
    const auto& A = atoms_;
    if (a.aromatic) return q > 0 ? N12 : q == 0 ? N11 : NS;
    auto aliph = [&](const Neighbour& n) { return !A[n.atom].aromatic; };
    auto heavy = [&](const Neighbour& n) { return A[n.atom].z != 1; };
    const Pred saHeavyAliph = [&](const Neighbour& n) { return sa(n) && aliph(n) && heavy(n); };
    const Pred saHeavy = [&](const Neighbour& n) { return sa(n) && heavy(n); };
    const Pred saArom = [&](const Neighbour& n) { return sa(n) && !aliph(n); };
    const Pred dblHeavy = [&](const Neighbour& n) { return n.kind == kDouble && heavy(n); };
    const Pred tplHeavyAliph = [&](const Neighbour& n) { return n.kind == kTriple && aliph(n) && heavy(n); };

    if (q == 0) {
        if (h == 2 && star(i, {saHeavyAliph})) return N1;
        if (h == 1 && star(i, {saHeavyAliph, saHeavyAliph})) return N2;
        if (h == 2 && star(i, {saArom})) return N3;
        if (h == 1 && star(i, {saHeavy, saArom})) return N4;
        if (h == 1 && star(i, {dblHeavy})) return N5;
        if (star(i, {dblHeavy, saHeavy})) return N6;
        if (star(i, {saHeavyAliph, saHeavyAliph, saHeavyAliph})) return N7;
        if (star(i, {saArom, saHeavy, saHeavyAliph}) || star(i, {saArom, saArom, saArom})) return N8;
        if (star(i, {tplHeavyAliph})) return N9;
        return NS;
    }
    if (q > 0 && h >= 1 && h <= 3) return N10;
    if (q > 0 && h == 0) {
        const Pred dblHeavyAliph = [&](const Neighbour& n) {
            return n.kind == kDouble && aliph(n) && heavy(n);
        };
        if (star(i, {saHeavyAliph, saHeavyAliph, saHeavyAliph, saHeavyAliph}) ||
            star(i, {dblHeavyAliph, saHeavyAliph, saHeavy}) ||
            star(i, {[&](const Neighbour& n) { return n.kind == kDouble && A[n.atom].z == 6; },
                     [&](const Neighbour& n) { return n.kind == kDouble && A[n.atom].z == 7; }}))
            return N13;
    }
    if (q > 0 && star(i, {tplHeavyAliph})) return N14;
    if (q < 0) return N14;
    // The middle nitrogen of an azide.
    if (q > 0 &&
        star(i, {[&](const Neighbour& n) {
                     return n.kind == kDouble && A[n.atom].z == 7 && aliph(n) && A[n.atom].charge < 0;
                 },
                 [&](const Neighbour& n) { return n.kind == kDouble && A[n.atom].z == 7 && aliph(n); }}))
        return N14;
    return NS;
}

int Typer::oxygen(int i) const {
    const Atom& a = atoms_[i];
    const int h = a.hydrogens, x = a.degree, q = a.charge;
    const auto& A = atoms_;
    if (a.aromatic) return O1;
    auto aliph = [&](int j) { return !A[j].aromatic; };
    auto heavy = [&](int j) { return A[j].z != 1; };
    if (h == 1 || h == 2) return O2;
    const Pred saHeavyAliph = [&](const Neighbour& n) { return sa(n) && aliph(n.atom) && heavy(n.atom); };
    if (star(i, {saHeavyAliph, saHeavyAliph})) return O3;
    if (star(i, {[&](const Neighbour& n) { return sa(n) && !aliph(n.atom); },
                 [&](const Neighbour& n) { return sa(n) && heavy(n.atom); }}))
        return O4;
    if (star(i, {[&](const Neighbour& n) {
                 return n.kind == kDouble && (A[n.atom].z == 7 || A[n.atom].z == 8);
             }}) ||
        (x == 1 && q < 0 && star(i, {[&](const Neighbour& n) { return sa(n) && A[n.atom].z == 7; }})))
        return O5;
    if ((x == 1 && (q == -1 || q == -2) &&
         star(i, {[&](const Neighbour& n) { return sa(n) && A[n.atom].z == 16; }})) ||
        (q == 0 && star(i, {[&](const Neighbour& n) {
                            return n.kind == kDouble && A[n.atom].z == 16 && A[n.atom].charge == 0;
                        }})))
        return O6;
    // The carbon a carbonyl-like oxygen hangs on, and tests of that carbon's other neighbours.
    auto onCarbon = [&](int bondKind, const std::function<bool(int c)>& test) {
        return star(i, {[&](const Neighbour& n) {
                        return n.kind == bondKind && A[n.atom].z == 6 && aliph(n.atom) && test(n.atom);
                    }});
    };
    auto others = [&](int c, std::vector<Pred> branches) {
        std::vector<Pred> guarded;
        for (Pred& p : branches)
            guarded.push_back([&, p](const Neighbour& n) { return n.atom != i && sa(n) && p(n); });
        return star(c, guarded);
    };
    const Pred cAliph = [&](const Neighbour& n) { return A[n.atom].z == 6 && aliph(n.atom); };
    const Pred cArom = [&](const Neighbour& n) { return A[n.atom].z == 6 && !aliph(n.atom); };
    const Pred heavyAliph = [&](const Neighbour& n) { return aliph(n.atom) && heavy(n.atom); };
    if (q == -1 && onCarbon(kSingle, [&](int c) {
            for (const Neighbour& m : A[c].nbrs) {
                if (m.atom != i && m.kind == kDouble && A[m.atom].z == 8 && aliph(m.atom)) return true;
            }
            return false;
        }))
        return O12;
    if (x == 1 && q < 0 && star(i, {[&](const Neighbour& n) {
                                    return sa(n) && heavy(n.atom) &&
                                           !(aliph(n.atom) && (A[n.atom].z == 7 || A[n.atom].z == 16));
                                }}))
        return O7;
    if (star(i,
             {[&](const Neighbour& n) { return n.kind == kDouble && A[n.atom].z == 6 && !aliph(n.atom); }}))
        return O8;
    const bool o9 = onCarbon(kDouble, [&](int c) {
        const Atom& ca = A[c];
        if (ca.hydrogens == 1 && others(c, {cAliph})) return true;
        if (others(c, {cAliph, heavyAliph})) return true;
        if (ca.hydrogens == 1 && others(c, {[&](const Neighbour& n) {
                                            return aliph(n.atom) && (A[n.atom].z == 7 || A[n.atom].z == 8);
                                        }}))
            return true;
        if (ca.hydrogens == 2) return true;
        if (ca.degree == 2) {
            for (const Neighbour& m : ca.nbrs) {
                if (m.atom != i && m.kind == kDouble && A[m.atom].z == 8 && aliph(m.atom)) return true;
            }
        }
        return false;
    });
    if (o9) return O9;
    const bool o10 = onCarbon(kDouble, [&](int c) {
        const Pred anyC = [&](const Neighbour& n) { return A[n.atom].z == 6; };
        const Pred aromHeavy = [&](const Neighbour& n) { return !aliph(n.atom) && heavy(n.atom); };
        return (A[c].hydrogens == 1 && others(c, {cArom})) || others(c, {anyC, aromHeavy}) ||
               others(c, {cArom, heavyAliph});
    });
    if (o10) return O10;
    const Pred hetero = [&](const Neighbour& n) { return heavy(n.atom) && A[n.atom].z != 6; };
    if (onCarbon(kDouble, [&](int c) { return others(c, {hetero, hetero}); })) return O11;
    return OS;
}

int Typer::other(int i) const {
    const Atom& a = atoms_[i];
    const int z = a.z, q = a.charge;
    switch (z) {
        case 9:
            return q == 0 ? F : q < 0 ? Hal : -1;
        case 17:
            return q == 0 ? Cl : q < 0 ? Hal : -1;
        case 35:
            return q == 0 ? Br : q < 0 ? Hal : -1;
        case 53:
            return q == 0 ? I : Hal;
        case 15:
            return P;
        case 16:
            if (a.aromatic) return S3;
            if (q != 0 && q != -5 && q != 4 && q >= -4 && q <= 6) return S2;
            if (q == 0 && star(i, {[&](const Neighbour& n) {
                                   return n.kind == kDouble && !atoms_[n.atom].aromatic &&
                                          inList(atoms_[n.atom].z, {7, 8, 15, 16});
                               }}))
                return S2;
            return S1;
        default:
            break;
    }
    if (inList(z, {3, 11, 19, 37, 55})) return q == 1 ? Hal : Me1;
    if (inList(z, {4, 12, 20, 38, 56, 5, 13, 31, 49, 81, 14, 32, 50, 82, 33, 51, 83, 34, 52, 84})) return Me1;
    if ((z >= 21 && z <= 30) || (z >= 39 && z <= 48) || (z >= 72 && z <= 80)) return Me2;
    return -1;
}

int Typer::type(int i) const {
    switch (atoms_[i].z) {
        case 1:
            return hydrogen(i);
        case 6:
            return carbon(i);
        case 7:
            return nitrogen(i);
        case 8:
            return oxygen(i);
        default:
            return other(i);
    }
}

}  // namespace

const char* typeName(int type) {
    return type >= 0 && type < kTypeCount ? kTypeNames[type] : "";
}

int typeIndex(const std::string& name) {
    for (int t = 0; t < kTypeCount; ++t) {
        if (name == kTypeNames[t]) return t;
    }
    return -1;
}

int atomicNumber(const char* symbol) {
    if (!symbol) return 0;
    std::string s;
    for (const char* p = symbol; *p && !std::isspace(static_cast<unsigned char>(*p)); ++p) s += *p;
    for (size_t z = 0; z < sizeof kElements / sizeof kElements[0]; ++z) {
        const char* e = kElements[z];
        if (s.size() == std::strlen(e) && std::equal(s.begin(), s.end(), e, [](char a, char b) {
                return std::tolower(a) == std::tolower(b);
            }))
            return static_cast<int>(z) + 1;
    }
    return 0;
}

std::vector<int> assignTypes(const MolGraph& mol) {
    const Typer typer(mol);
    std::vector<int> types(mol.element.size());
    for (size_t i = 0; i < types.size(); ++i) types[i] = typer.type(static_cast<int>(i));
    return types;
}

}  // namespace clogp
