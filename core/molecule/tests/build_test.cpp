// The build group: the fragment library against RDKit, building ethanol and benzene, the delete, bond, break
// and insert edits, undo per edit, and the preview's attachment calls.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/base/elements.h"
#include "core/molecule/builder.h"
#include "core/molecule/fragment_library.h"
#include "core/molecule/molecule.h"
#include "core/molecule/tests/test_molecules.h"

namespace {

using zq::test::ValenceToward;

// A labelled graph: vertex labels and edges with orders; compared by colour refinement.
struct Graph {
    std::vector<std::string> labels;
    std::vector<std::array<int, 3>> edges;
};

std::vector<std::string> refined(const Graph& g, std::map<std::string, int>& dictionary) {
    std::vector<std::string> colours = g.labels;
    for (size_t round = 0; round < g.labels.size() + 1; ++round) {
        std::vector<std::vector<std::string>> around(colours.size());
        for (const auto& e : g.edges) {
            around[size_t(e[0])].push_back(std::to_string(e[2]) + ":" + colours[size_t(e[1])]);
            around[size_t(e[1])].push_back(std::to_string(e[2]) + ":" + colours[size_t(e[0])]);
        }
        std::vector<std::string> next;
        for (size_t i = 0; i < colours.size(); ++i) {
            std::sort(around[i].begin(), around[i].end());
            std::string key = colours[i] + "|";
            for (const auto& s : around[i]) key += s + ",";
            auto it = dictionary.emplace(key, int(dictionary.size())).first;
            next.push_back("c" + std::to_string(it->second));
        }
        colours = next;
    }
    std::sort(colours.begin(), colours.end());
    return colours;
}

bool sameGraph(const Graph& a, const Graph& b) {
    if (a.labels.size() != b.labels.size() || a.edges.size() != b.edges.size()) return false;
    std::map<std::string, int> dictionary;  // shared, so equal colours mean equal neighbourhoods
    return refined(a, dictionary) == refined(b, dictionary);
}

// Heavy atoms labelled by element, formal charge and open valences (as hydrogens); bonds by order.
Graph graphOf(const CMolecule& m) {
    Graph g;
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) {
        const CCenter* a = m.GetAtom(i);
        const int q = a->GetFormalCharge().IsSet() ? a->GetFormalCharge().numerator : 0;
        g.labels.push_back(std::string(GetElement(a->GetNumber())->symbol) + " " + std::to_string(q) + " " +
                           std::to_string(a->GetOpenValence()));
    }
    for (size_t i = 0; i < m.NumberOfBonds(); ++i)
        g.edges.push_back({m.IndexOf(m.GetBond(i)->GetCenterA()), m.IndexOf(m.GetBond(i)->GetB()), m.GetBond(i)->GetType()});
    return g;
}

struct Reference {
    int family, key;
    std::string smiles;
    Graph graph;
};

std::vector<Reference> loadReferences() {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/fragment_reference.txt");
    std::vector<Reference> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word, family;
        s >> word;
        if (word == "template") {
            Reference r;
            s >> family >> r.key >> std::quoted(r.smiles);
            r.family = family == "atom" ? kFamilyAtom : family == "group" ? kFamilyGroup : kFamilyRing;
            out.push_back(r);
        } else if (word == "atoms") {
            int n;
            s >> n;
            for (int i = 0; i < n; ++i) {
                std::string sym;
                int q, h;
                s >> sym >> q >> h;
                out.back().graph.labels.push_back(sym + " " + std::to_string(q) + " " + std::to_string(h));
            }
        } else if (word == "bonds") {
            int n;
            s >> n;
            for (int i = 0; i < n; ++i) {
                std::array<int, 3> e;
                s >> e[0] >> e[1] >> e[2];
                out.back().graph.edges.push_back(e);
            }
        }
    }
    return out;
}

TEST(FragmentLibrary, EveryTemplateHasTheGraphOfItsRdkitSmilesAndAnAttachment) {
    const std::vector<Reference> refs = loadReferences();
    ASSERT_EQ(refs.size(), 24u + 21u + 31u);
    EXPECT_EQ(LibraryFragmentCount(kFamilyAtom), 24u);
    EXPECT_EQ(LibraryFragmentCount(kFamilyGroup), 21u);
    EXPECT_EQ(LibraryFragmentCount(kFamilyRing), 31u);
    for (const Reference& r : refs) {
        SCOPED_TRACE(r.smiles + " key " + std::to_string(r.key));
        const CMolecule* f = LibraryFragment(r.family, r.key);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(sameGraph(graphOf(*f), r.graph));
        ASSERT_NE(f->GetAttachment(), nullptr);
        EXPECT_EQ(f->GetAttachment()->GetLabel(), f->GetAttachment()->GetLabel());
    }
    // A changed bond order or a lost hydrogen is seen.
    Graph g = refs.back().graph;
    g.edges[0][2] = g.edges[0][2] == 1 ? 2 : 1;
    EXPECT_FALSE(sameGraph(graphOf(*LibraryFragment(refs.back().family, refs.back().key)), g));
    EXPECT_EQ(LibraryFragment(kFamilyGroup, 22), nullptr);
    EXPECT_EQ(LibraryFragment(kFamilyRing, 0), nullptr);
}

TEST(FragmentLibrary, VariantsAttachThroughTheirOwnAtom) {
    auto through = [](int family, int key) {
        const CMolecule* f = LibraryFragment(family, key);
        return std::string(GetElement(f->GetAttachment()->GetCenterA()->GetNumber())->symbol);
    };
    EXPECT_EQ(through(kFamilyGroup, 3), "C");  // amide through C
    EXPECT_EQ(through(kFamilyGroup, 4), "N");  // amide1 through N
    EXPECT_EQ(through(kFamilyGroup, 9), "O");  // ester1 through O
    // Cyclohexyl equatorial and axial: the same carbon, different hydrogens.
    const CMolecule* eq = LibraryFragment(kFamilyRing, 4);
    const CMolecule* ax = LibraryFragment(kFamilyRing, 5);
    EXPECT_EQ(eq->GetAttachment()->GetCenterA()->GetLabel(), ax->GetAttachment()->GetCenterA()->GetLabel());
    EXPECT_NE(eq->GetAttachment()->GetLabel(), ax->GetAttachment()->GetLabel());
}

// Every template's name as a chemist writes it: capitalised words ("Benzene", "Phosphine Oxide"), an attachment
// variant as its parent's name with the attachment in parentheses, the palette's list entries word for word.
TEST(FragmentLibrary, NamesAreSpelledAsChemistsSpellThem) {
    const std::map<std::pair<int, int>, std::string> kPaletteTexts = {
        {{kFamilyAtom, 1}, "Csp3"}, {{kFamilyAtom, 3}, "Car"}, {{kFamilyAtom, 36}, "C-"}, {{kFamilyAtom, 27}, "Si"},
        {{kFamilyAtom, 13}, "H"}, {{kFamilyAtom, 15}, "Cl"}, {{kFamilyAtom, 33}, "O+"},
        {{kFamilyGroup, 2}, "Allenyl"}, {{kFamilyGroup, 3}, "Amide"}, {{kFamilyGroup, 19}, "Azido"},
        {{kFamilyGroup, 20}, "Carboxylate Anion"}, {{kFamilyGroup, 8}, "Carboxylic Acid/Ester"},
        {{kFamilyGroup, 21}, "Isocyano"}, {{kFamilyGroup, 11}, "Nitro"}, {{kFamilyGroup, 13}, "Phosphine Oxide"},
        {{kFamilyGroup, 14}, "Sulfone"}, {{kFamilyGroup, 15}, "Sulfoxide"}, {{kFamilyRing, 1}, "Cyclopropane"},
        {{kFamilyRing, 2}, "Cyclobutane"}, {{kFamilyRing, 3}, "Cyclopentane"}, {{kFamilyRing, 4}, "Cyclohexane"},
        {{kFamilyRing, 8}, "Benzene"}, {{kFamilyRing, 9}, "Naphthalene"}};
    for (const auto& [where, text] : kPaletteTexts) EXPECT_EQ(LibraryFragment(where.first, where.second)->GetName(), text);

    // Attachment variants: first and last key of each family (their names share the first key's name).
    const std::vector<std::array<int, 3>> kVariants = {{kFamilyGroup, 3, 5},  {kFamilyGroup, 8, 9},   {kFamilyRing, 4, 5},
                                                       {kFamilyRing, 6, 7},   {kFamilyRing, 9, 10},  {kFamilyRing, 11, 13},
                                                       {kFamilyRing, 14, 18}, {kFamilyRing, 19, 26}, {kFamilyRing, 27, 31}};
    // Keys that share one picture and one fragment, so one name.
    const std::set<std::pair<int, int>> kSameAsBefore = {{10, 11}, {17, 19}, {18, 21}};
    const std::regex kWords("[A-Z][a-z]+([ /][A-Z][a-z]+)*");
    const std::regex kAttachment("(C[1-9]|[NO]-linked|axial H|second H)(, (C[1-9]|second H))?");
    for (int family : {kFamilyGroup, kFamilyRing}) {
        std::map<std::string, int> seen;
        const int last = family == kFamilyGroup ? 21 : 31;
        for (int key = 1; key <= last; ++key) {
            const std::string name = LibraryFragment(family, key)->GetName();
            SCOPED_TRACE(name);
            const size_t open = name.find(" (");
            EXPECT_TRUE(std::regex_match(name.substr(0, open), kWords));
            int first = key;
            for (const auto& v : kVariants)
                if (v[0] == family && key >= v[1] && key <= v[2]) first = v[1];
            if (first == key) {
                EXPECT_EQ(open, std::string::npos);
            } else {
                ASSERT_NE(open, std::string::npos);
                EXPECT_EQ(name.back(), ')');
                EXPECT_EQ(name.substr(0, open), LibraryFragment(family, first)->GetName());
                EXPECT_TRUE(std::regex_match(name.substr(open + 2, name.size() - open - 3), kAttachment));
            }
            auto [it, fresh] = seen.emplace(name, key);
            if (!fresh) {
                EXPECT_TRUE(family == kFamilyGroup && kSameAsBefore.count({it->second, key}));
            }
        }
    }
}

// The builder's selection for one test, restored afterwards.
class Build : public ::testing::Test {
public:  // the edit table reaches the molecule and helpers
    void SetUp() override { select(1); }
    void TearDown() override { select(1); }
    static void select(int atomType, int group = 0, int ring = 0) {
        builder.m_nAtomType = atomType, builder.m_nGroup = group, builder.m_nRing = ring;
        builder.m_nFragment = 0, builder.m_bUserFragment = 0, builder.m_bInsert = 0;
    }
    uint64_t pick(CEntity* e) { return m_.EditPick(e, msgs_); }
    CLink* valenceOf(size_t atom, int k = 0) { return m_.GetAtom(atom)->GetOpenValenceLink(k); }
    CLink* bondBetween(size_t i, size_t j) {
        for (size_t b = 0; b < m_.NumberOfBonds(); ++b) {
            CLink* l = m_.GetBond(b);
            const int a = m_.IndexOf(l->GetCenterA()), c = m_.IndexOf(l->GetB());
            if ((a == int(i) && c == int(j)) || (a == int(j) && c == int(i))) return l;
        }
        return nullptr;
    }
    // Ethanol as the palette builds it: Csp3 on empty space, Csp3 on a valence, Osp3 on the second carbon.
    void buildEthanol() {
        m_.SetState(kStateBuild);
        ASSERT_NE(pick(nullptr), 0u);
        ASSERT_NE(pick(valenceOf(0)), 0u);
        select(8);
        ASSERT_NE(pick(valenceOf(1)), 0u);
        select(1);
    }
    size_t openValences() const { return m_.NumberOfOpenValences(); }

    CMolecule m_;
    CMsgStack msgs_;
};

double meanOf(const std::multimap<std::string, double>& ref, const std::string& key) {
    double sum = 0;
    int n = 0;
    for (auto [it, end] = ref.equal_range(key); it != end; ++it) sum += it->second, ++n;
    return n ? sum / n : NAN;
}

TEST_F(Build, EthanolMatchesRdkitMmffGeometry) {
    buildEthanol();
    ASSERT_EQ(m_.NumberOfAtoms(), 3u);
    EXPECT_EQ(openValences(), 6u);
    EXPECT_EQ(m_.NumberOfBonds(), 2u);
    EXPECT_EQ(m_.UndoDepth(), 3u);

    std::multimap<std::string, double> bonds, angles;
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/ethanol_mmff.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word, a, b, c;
        double v;
        s >> word;
        if (word == "bond" && s >> a >> b >> v) bonds.emplace(a + b, v);
        if (word == "angle" && s >> a >> b >> c >> v) angles.emplace(a + b + c, v);
    }
    ASSERT_EQ(bonds.size(), 8u);
    // Every substituent of every atom: bonded atoms and open valences (as hydrogens).
    auto symbol = [](const CCenter* a) { return std::string(GetElement(a->GetNumber())->symbol); };
    int checkedBonds = 0, checkedAngles = 0;
    for (size_t i = 0; i < m_.NumberOfAtoms(); ++i) {
        const CCenter* a = m_.GetAtom(i);
        std::vector<std::pair<std::string, Vec3>> around;
        for (size_t b = 0; b < m_.NumberOfBonds(); ++b) {
            const CLink* l = m_.GetBond(b);
            if (l->GetCenterA() == a) around.push_back({symbol(l->GetB()), l->GetB()->GetPosition()});
            if (l->GetB() == a) around.push_back({symbol(l->GetCenterA()), l->GetCenterA()->GetPosition()});
        }
        for (int k = 0; k < a->GetOpenValence(); ++k) around.push_back({"H", a->GetOpenValenceLink(k)->GetEnd()});
        ASSERT_EQ(around.size(), symbol(a) == "C" ? 4u : 2u);
        for (size_t x = 0; x < around.size(); ++x) {
            const std::string key = symbol(a) + around[x].first;
            const double ref = std::isnan(meanOf(bonds, key)) ? meanOf(bonds, around[x].first + symbol(a)) : meanOf(bonds, key);
            EXPECT_NEAR(CMolecule::Distance(a->GetPosition(), around[x].second), ref, 0.03) << key;
            ++checkedBonds;
            for (size_t y = x + 1; y < around.size(); ++y) {
                auto [p, q] = around[x].first == "H" ? std::make_pair(around[y], around[x]) : std::make_pair(around[x], around[y]);
                const double ref3 = meanOf(angles, p.first + symbol(a) + q.first);
                EXPECT_NEAR(CMolecule::Angle(p.second, a->GetPosition(), q.second), ref3, 3.0) << p.first << symbol(a) << q.first;
                ++checkedAngles;
            }
        }
    }
    EXPECT_EQ(checkedBonds, 10);
    EXPECT_EQ(checkedAngles, 13);
}

TEST_F(Build, BenzeneFromTheRingsIsPlanarWithSixOpenValences) {
    select(0, 0, 8);
    m_.SetState(kStateBuild);
    ASSERT_NE(pick(nullptr), 0u);
    ASSERT_EQ(m_.NumberOfAtoms(), 6u);
    EXPECT_EQ(openValences(), 6u);
    // Distance of every atom and valence end from the plane through three carbons.
    const Vec3 a = m_.GetAtom(0)->GetPosition(), b = m_.GetAtom(2)->GetPosition(), c = m_.GetAtom(4)->GetPosition();
    const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    auto off = [&](const Vec3& p) { return std::fabs(((p[0] - a[0]) * n[0] + (p[1] - a[1]) * n[1] + (p[2] - a[2]) * n[2]) / len); };
    for (size_t i = 0; i < 6; ++i) EXPECT_LT(off(m_.GetAtom(i)->GetPosition()), 0.01);
    for (size_t i = 0; i < openValences(); ++i) EXPECT_LT(off(m_.GetOpenValence(i)->GetEnd()), 0.01);
}

// Every edit is one undo step back to the molecule before it.
struct EditCase {
    const char* name;
    std::function<void(Build&)> prepare;  // state, builder selection
    std::function<CEntity*(Build&)> target;
    size_t atoms, bonds, valences;        // after the edit
};

std::string describe(const CMolecule& m) {
    std::ostringstream s;
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) {
        const CCenter* a = m.GetAtom(i);
        s << a->GetLabel() << " " << a->GetNumber() << " " << a->GetPosition()[0] << " " << a->GetPosition()[1] << " "
          << a->GetPosition()[2] << " " << a->GetOpenValence() << ";";
    }
    for (size_t i = 0; i < m.NumberOfBonds(); ++i) s << m.GetBond(i)->GetLabel() << " " << m.GetBond(i)->GetType() << ";";
    return s.str();
}

TEST_F(Build, EditsChangeTheMoleculeAndUndoToTheOneBefore) {
    const std::vector<EditCase> cases = {
        {"delete the oxygen", [](Build& t) { t.m_.SetState(kStateDelete); }, [](Build& t) { return (CEntity*)t.m_.GetAtom(2); }, 2, 1, 6},
        {"delete the middle carbon", [](Build& t) { t.m_.SetState(kStateDelete); }, [](Build& t) { return (CEntity*)t.m_.GetAtom(1); }, 2, 0, 6},
        {"delete an open valence", [](Build& t) { t.m_.SetState(kStateDelete); }, [](Build& t) { return (CEntity*)t.valenceOf(0); }, 3, 2, 5},
        {"break C-O", [](Build& t) { t.m_.SetState(kStateBreak); }, [](Build& t) { return (CEntity*)t.bondBetween(1, 2); }, 3, 1, 8},
        {"delete C-C", [](Build& t) { t.m_.SetState(kStateDelete); }, [](Build& t) { return (CEntity*)t.bondBetween(0, 1); }, 3, 1, 8},
        {"make C1-O ring bond",
         [](Build& t) {
             t.m_.SetState(kStateBond);
             EXPECT_EQ(t.pick(t.valenceOf(0)), kChangedPicks);  // held: a repaint, no edit yet
             EXPECT_EQ(t.m_.UndoDepth(), 3u);
         },
         [](Build& t) { return (CEntity*)t.valenceOf(2); }, 3, 3, 4},
        {"make C=C from two valences",
         [](Build& t) {
             t.m_.SetState(kStateBond);
             t.pick(t.valenceOf(0));
         },
         [](Build& t) { return (CEntity*)t.valenceOf(1); }, 3, 2, 4},
        {"Fluoro replaces the terminal oxygen", [](Build& t) { t.m_.SetState(kStateBuild), t.select(16); }, [](Build& t) { return (CEntity*)t.m_.GetAtom(2); }, 3, 2, 5},
        {"insert flag: Nsp3 into the C-O bond",
         [](Build& t) { t.m_.SetState(kStateBuild), t.select(5), builder.m_bInsert = 1; },
         [](Build& t) { return (CEntity*)t.bondBetween(1, 2); }, 4, 3, 7},
        {"insert flag: methyl on the oxygen atom", [](Build& t) { t.m_.SetState(kStateBuild), builder.m_bInsert = 1; }, [](Build& t) { return (CEntity*)t.m_.GetAtom(2); }, 4, 3, 8},
        {"insert flag: a second molecule on empty space", [](Build& t) { t.m_.SetState(kStateBuild), builder.m_bInsert = 1; }, [](Build&) { return (CEntity*)nullptr; }, 4, 2, 10},
        {"phenyl on a valence", [](Build& t) { t.m_.SetState(kStateBuild), t.select(0, 0, 8); }, [](Build& t) { return (CEntity*)t.valenceOf(2); }, 9, 9, 10},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_.Clear();
        m_.ClearUndo();
        select(1);
        buildEthanol();
        c.prepare(*this);
        const std::string before = describe(m_);
        const size_t depth = m_.UndoDepth();
        EXPECT_NE(pick(c.target(*this)), 0u);
        EXPECT_EQ(m_.NumberOfAtoms(), c.atoms);
        EXPECT_EQ(m_.NumberOfBonds(), c.bonds);
        EXPECT_EQ(openValences(), c.valences);
        EXPECT_EQ(m_.UndoDepth(), depth + 1);
        ASSERT_TRUE(m_.Undo());
        EXPECT_EQ(describe(m_), before);
        EXPECT_EQ(openValences(), 6u);
    }
    EXPECT_EQ(msgs_.GetSize(), 0u);
}

TEST_F(Build, RefusedEditsChangeNothing) {
    buildEthanol();
    const std::string before = describe(m_);
    const size_t depth = m_.UndoDepth();
    // Empty space without the insert flag in a molecule; a group on an atom; break on an atom.
    EXPECT_EQ(pick(nullptr), 0u);
    select(0, 3);
    EXPECT_EQ(pick(m_.GetAtom(2)), 0u);
    m_.SetState(kStateBreak);
    EXPECT_EQ(pick(m_.GetAtom(0)), 0u);
    // A fragment number beyond the builder's list is refused, not read.
    m_.SetState(kStateBuild);
    select(1);
    builder.m_nFragment = int(builder.m_Fragments.size()) + 1;
    EXPECT_EQ(pick(valenceOf(0)), 0u);
    EXPECT_EQ(describe(m_), before);
    EXPECT_EQ(m_.UndoDepth(), depth);
    EXPECT_GE(msgs_.GetSize(), 3u);
    // An entity of another molecule is not ours to edit.
    CMolecule other;
    CCenter* stranger = other.AddAtom(6, {0, 0, 0});
    m_.SetState(kStateDelete);
    EXPECT_EQ(pick(stranger), 0u);
    EXPECT_EQ(m_.NumberOfAtoms(), 3u);
}

TEST_F(Build, InsertedAtomSitsAtCovalentDistancesFromBothNeighbours) {
    buildEthanol();
    select(5);
    builder.m_bInsert = 1;
    ASSERT_NE(pick(bondBetween(1, 2)), 0u);
    ASSERT_EQ(m_.NumberOfAtoms(), 4u);
    const CCenter* n = m_.GetAtom(3);
    ASSERT_EQ(n->GetNumber(), 7);
    ASSERT_NE(bondBetween(1, 3), nullptr);
    ASSERT_NE(bondBetween(3, 2), nullptr);
    EXPECT_EQ(bondBetween(1, 2), nullptr);
    const double rC = GetElement(6)->covalentRadius, rN = GetElement(7)->covalentRadius, rO = GetElement(8)->covalentRadius;
    EXPECT_NEAR(CMolecule::Distance(m_.GetAtom(1)->GetPosition(), n->GetPosition()), rC + rN, 1e-9);
    EXPECT_NEAR(CMolecule::Distance(n->GetPosition(), m_.GetAtom(2)->GetPosition()), rN + rO, 1e-9);
    EXPECT_EQ(n->GetOpenValence(), 1);
    // No two atoms closer than a bond, no open valence end inside another atom.
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j)
            EXPECT_GT(CMolecule::Distance(m_.GetAtom(i)->GetPosition(), m_.GetAtom(j)->GetPosition()), 1.3);
    // The user fragment cannot be built into itself.
    builder.m_bInsert = 0;
    builder.m_pUserFragment->GetFromFragment(m_);
    builder.m_pUserFragment->SetState(kStateBuild);
    select(0);
    builder.m_bUserFragment = 1;
    EXPECT_EQ(builder.m_pUserFragment->EditPick(builder.m_pUserFragment->GetOpenValence(0), msgs_), 0u);
    builder.m_bUserFragment = 0;
    builder.m_pUserFragment->Clear();
    builder.m_pUserFragment->ClearUndo();
}

TEST_F(Build, DeleteSelectedAndClearAreOneUndoStepEach) {
    buildEthanol();
    const std::string before = describe(m_);
    m_.PushStackEntities({m_.GetAtom(2), valenceOf(0)});
    EXPECT_NE(m_.DeleteSelected(), 0u);
    EXPECT_EQ(m_.NumberOfAtoms(), 2u);
    EXPECT_EQ(openValences(), 5u);  // C2 regains one, C1 lost one
    EXPECT_EQ(m_.GetStackSize(), 0u);
    ASSERT_TRUE(m_.Undo());
    EXPECT_EQ(describe(m_), before);
    EXPECT_NE(m_.Clear(), 0u);
    EXPECT_EQ(m_.NumberOfAtoms(), 0u);
    EXPECT_EQ(m_.Clear(), 0u);
    ASSERT_TRUE(m_.Undo());
    EXPECT_EQ(describe(m_), before);
}

// A bond broken and made again between the same two atoms is the bond that was there: single, double,
// triple and aromatic. Before, every bond made between two open valences was single.
TEST_F(Build, BreakThenMakeGivesBackTheBond) {
    struct Case {
        const char* name;
        int order;
    } const cases[] = {{"single", kBondSingle}, {"double", kBondDouble}, {"triple", kBondTriple}, {"aromatic", kBondAromatic}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_.Clear();
        m_.ClearUndo();
        buildEthanol();
        CLink* cc = bondBetween(0, 1);
        cc->SetType(c.order);
        m_.SetState(kStateBreak);
        ASSERT_NE(pick(cc), 0u);
        ASSERT_EQ(bondBetween(0, 1), nullptr);
        // Picked by their atoms: each offers the valence the broken bond left (the highest order it holds).
        m_.SetState(kStateBond);
        EXPECT_EQ(pick(m_.GetAtom(0)), kChangedPicks);
        ASSERT_NE(pick(m_.GetAtom(1)), 0u);
        ASSERT_NE(bondBetween(0, 1), nullptr);
        EXPECT_EQ(bondBetween(0, 1)->GetType(), c.order);
        EXPECT_EQ(openValences(), 6u);
    }
    EXPECT_EQ(msgs_.GetSize(), 0u);
}

// The least distance between the segments p0-p1 and q0-q1, by fine steps along both (Å; a test's measure).
double segmentGap(const Vec3& p0, const Vec3& p1, const Vec3& q0, const Vec3& q1) {
    constexpr int kSteps = 200;
    double least = 1e300;
    for (int i = 0; i <= kSteps; ++i)
        for (int j = 0; j <= kSteps; ++j) {
            const double s = double(i) / kSteps, t = double(j) / kSteps;
            Vec3 p, q;
            for (int k = 0; k < 3; ++k) p[k] = p0[k] + s * (p1[k] - p0[k]), q[k] = q0[k] + t * (q1[k] - q0[k]);
            least = std::min(least, CMolecule::Distance(p, q));
        }
    return least;
}

// A bond broken or deleted leaves its two atoms open valences that lie apart, each turned 30 degrees off the
// bond's line to opposite sides, at its full length. Before, both lay on the line, overlapping by 0.6 Å.
TEST_F(Build, BrokenBondLeavesTwoOpenValencesApart) {
    constexpr double kTurn = 30;        // degrees off the broken bond's line
    constexpr double kApart = 0.5;      // Å: the least gap between the two stubs
    constexpr double kAngleTol = 1e-6;  // degrees
    for (const uint64_t state : {uint64_t(kStateBreak), uint64_t(kStateDelete)}) {
        SCOPED_TRACE(state);
        m_.Clear();
        m_.ClearUndo();
        buildEthanol();
        const Vec3 a = m_.GetAtom(0)->GetPosition(), b = m_.GetAtom(1)->GetPosition();
        m_.SetState(state);
        ASSERT_NE(pick(bondBetween(0, 1)), 0u);
        const CLink* va = ValenceToward(m_, 0, b);
        const CLink* vb = ValenceToward(m_, 1, a);
        ASSERT_TRUE(va && vb);
        const double length = GetElement(6)->covalentRadius + GetElement(1)->covalentRadius;
        EXPECT_NEAR(CMolecule::Distance(a, va->GetEnd()), length, 1e-9);
        EXPECT_NEAR(CMolecule::Distance(b, vb->GetEnd()), length, 1e-9);
        EXPECT_NEAR(CMolecule::Angle(va->GetEnd(), a, b), kTurn, kAngleTol);
        EXPECT_NEAR(CMolecule::Angle(vb->GetEnd(), b, a), kTurn, kAngleTol);
        // Opposite sides: the two ends lie in one plane with the bond's line, the dihedral between them 180.
        EXPECT_NEAR(std::fabs(CMolecule::Dihedral(va->GetEnd(), a, b, vb->GetEnd())), 180, kAngleTol);
        EXPECT_GT(segmentGap(a, va->GetEnd(), b, vb->GetEnd()), kApart);
    }
    EXPECT_EQ(msgs_.GetSize(), 0u);
}

// Make Bond: a second pick that cannot finish the bond says why, keeps a held valence and changes nothing.
TEST_F(Build, MakeBondSaysWhyASecondPickCannotFinish) {
    struct Case {
        const char* name;
        std::function<CEntity*(Build&)> second;
        const char* says;
        bool heldAfter;  // the first valence still held
    };
    const Case cases[] = {
        {"empty space", [](Build&) { return (CEntity*)nullptr; }, "No open valence was picked", true},
        {"another valence of the same atom", [](Build& t) { return (CEntity*)t.valenceOf(0, 1); }, "both open valences picked are C1's", false},
        {"a bond", [](Build& t) { return (CEntity*)t.bondBetween(1, 2); }, "Pick an open valence to make a bond", true},
        {"an atom without open valences",
         [](Build& t) {
             t.m_.SetState(kStateDelete);
             t.pick(t.valenceOf(2));
             t.m_.SetState(kStateBond);
             return (CEntity*)t.m_.GetAtom(2);
         },
         "The atom O3 has no open valence", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_.Clear();
        m_.ClearUndo();
        buildEthanol();
        m_.SetState(kStateBond);
        CLink* first = valenceOf(0);
        ASSERT_EQ(pick(first), kChangedPicks);
        msgs_.Clear();
        CEntity* second = c.second(*this);
        const size_t bonds = m_.NumberOfBonds();
        pick(second);
        EXPECT_EQ(m_.NumberOfBonds(), bonds);
        ASSERT_EQ(msgs_.GetSize(), 1u);
        EXPECT_NE(msgs_.GetText(0).find(c.says), std::string::npos) << msgs_.GetText(0);
        EXPECT_EQ(m_.GetTop() == first, c.heldAfter);
    }
}

// Pyridine by hand: benzene from the rings, one ring carbon deleted (its neighbours keep open valences of the
// deleted bonds' orders, one single and one double), an sp2 nitrogen built on either neighbour's new valence,
// and the ring closed with Make Bond from the nitrogen to the other neighbour. Either way the ring closes with
// its double bonds, to the name database's pyridine; before, the nitrogen on the single neighbour closed
// the ring with a single bond and left a carbon one bond short.
TEST_F(Build, PyridineBuiltByHandClosesWithItsDoubleBonds) {
    for (const int nitrogenOnOrder : {kBondSingle, kBondDouble}) {
        SCOPED_TRACE(nitrogenOnOrder);
        m_.Clear();
        m_.ClearUndo();
        select(0, 0, 8);
        m_.SetState(kStateBuild);
        ASSERT_NE(pick(nullptr), 0u);
        ASSERT_EQ(m_.PutToSmiles(), "c1ccccc1");
        // The ring carbon 0 goes; the two carbons bonded to it are 0 and 4 after it.
        const Vec3 gone = m_.GetAtom(0)->GetPosition();
        const int orderTo1 = bondBetween(0, 1)->GetType(), orderTo5 = bondBetween(0, 5)->GetType();
        ASSERT_NE(orderTo1, orderTo5);
        m_.SetState(kStateDelete);
        ASSERT_NE(pick(m_.GetAtom(0)), 0u);
        ASSERT_EQ(m_.NumberOfAtoms(), 5u);
        EXPECT_EQ(ValenceToward(m_, 0, gone)->GetType(), orderTo1);
        EXPECT_EQ(ValenceToward(m_, 4, gone)->GetType(), orderTo5);
        const size_t on = ValenceToward(m_, 0, gone)->GetType() == nitrogenOnOrder ? 0 : 4, other = 4 - on;
        select(6);  // Nsp2
        m_.SetState(kStateBuild);
        ASSERT_NE(pick(ValenceToward(m_, on, gone)), 0u);
        ASSERT_EQ(m_.NumberOfAtoms(), 6u);
        m_.SetState(kStateBond);
        EXPECT_EQ(pick(m_.GetAtom(5)), kChangedPicks);
        ASSERT_NE(pick(m_.GetAtom(other)), 0u);
        EXPECT_EQ(m_.PutToSmiles(), "c1ccncc1");
        EXPECT_EQ(openValences(), 5u);
        int doubles = 0;
        for (size_t b = 0; b < m_.NumberOfBonds(); ++b) doubles += m_.GetBond(b)->GetType() == kBondDouble;
        EXPECT_EQ(doubles, 3);
    }
    EXPECT_EQ(msgs_.GetSize(), 0u);
}

// Clear is one undo step that gives the whole molecule back: atoms, bonds, open valences, residues and the
// annotations it took.
TEST_F(Build, ClearUndoneGivesTheMoleculeBackWhole) {
    buildEthanol();
    auto note = std::make_unique<CAnnotation>("a note");
    note->SetName("remark");
    m_.AddEntity(std::move(note));
    const std::string before = describe(m_);
    const size_t metas = m_.NumberOfMetas();
    ASSERT_NE(m_.Clear(), 0u);
    EXPECT_TRUE(m_.IsClear());
    ASSERT_TRUE(m_.Undo());
    EXPECT_EQ(describe(m_), before);
    ASSERT_EQ(m_.NumberOfMetas(), metas);
    auto* back = dynamic_cast<CAnnotation*>(m_.EntityByLabel("a note"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetName(), "remark");
}

TEST_F(Build, FragmentAttachmentCyclesAndRoundTrips) {
    CMolecule preview;
    const CMolecule* naphthyl = LibraryFragment(kFamilyRing, 9);
    ASSERT_TRUE(preview.GetFromFragment(*naphthyl));
    EXPECT_EQ(preview.NumberOfAtoms(), 10u);
    EXPECT_EQ(preview.GetAttachment()->GetLabel(), naphthyl->GetAttachment()->GetLabel());
    const std::string first = preview.GetAttachment()->GetLabel();
    std::vector<std::string> seen{first};
    for (size_t i = 1; i < preview.NumberOfOpenValences(); ++i) {
        ASSERT_TRUE(preview.CycleAttachment());
        seen.push_back(preview.GetAttachment()->GetLabel());
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());  // every valence once
    ASSERT_TRUE(preview.CycleAttachment());
    EXPECT_EQ(preview.GetAttachment()->GetLabel(), first);  // and round again
    EXPECT_FALSE(preview.SetAttachment("no such label"));
    const std::string other = preview.GetOpenValence(3)->GetLabel();
    ASSERT_TRUE(preview.SetAttachment(other));

    // The user fragment takes the preview back, attachment included, and builds through it.
    ASSERT_TRUE(preview.PutToFragment(*builder.m_pUserFragment));
    EXPECT_EQ(builder.m_pUserFragment->GetAttachment()->GetLabel(), other);
    select(0);
    builder.m_bUserFragment = 1;
    m_.SetState(kStateBuild);
    ASSERT_NE(pick(nullptr), 0u);
    EXPECT_EQ(m_.NumberOfAtoms(), 10u);
    CMolecule empty;
    EXPECT_FALSE(empty.CycleAttachment());
    EXPECT_EQ(empty.GetAttachment(), nullptr);
    builder.m_bUserFragment = 0;
}

}  // namespace
