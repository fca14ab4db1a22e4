// R/S (r/s) by the CIP rules against RDKit's CIP labeler: textbook centres, with those decided by like/unlike
// pairs and pseudo-asymmetric ones (hydrogens as atoms and as open valences), the drug set, and the labels.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/molecule/atom_labels.h"
#include "core/molecule/molecule.h"

namespace {

struct CipMolecule {
    std::string set, name;
    std::vector<int> z;
    std::vector<Vec3> pos;
    std::vector<std::array<int, 3>> bonds;
    std::map<int, char> labels;  // RDKit's, by atom
};

std::vector<CipMolecule> ReadCip() {
    std::vector<CipMolecule> out;
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/cip_rdkit.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string word;
        w >> word;
        if (word == "molecule") {
            out.emplace_back();
            w >> out.back().set >> out.back().name;
        } else if (word == "atom") {
            int z;
            Vec3 p;
            w >> z >> p[0] >> p[1] >> p[2];
            out.back().z.push_back(z);
            out.back().pos.push_back(p);
        } else if (word == "bond") {
            std::array<int, 3> b;
            w >> b[0] >> b[1] >> b[2];
            out.back().bonds.push_back(b);
        } else if (word == "cip") {
            int i;
            char rs;
            w >> i >> rs;
            out.back().labels[i] = rs;
        }
    }
    return out;
}

// The molecule with every atom, or with the hydrogens on one heavy atom as open valences (heavy atoms keep
// their indices: the reference lists them before their hydrogens only in the textbook set, so the heavy
// atoms are added first and `index` maps the reference's numbers).
std::unique_ptr<CMolecule> Build(const CipMolecule& c, bool valences, std::vector<int>& index) {
    auto m = std::make_unique<CMolecule>();
    index.assign(c.z.size(), -1);
    std::vector<int> host(c.z.size(), -1);
    if (valences)
        for (const auto& b : c.bonds) {
            if (c.z[b[0]] == 1 && c.z[b[1]] != 1) host[b[0]] = b[1];
            if (c.z[b[1]] == 1 && c.z[b[0]] != 1) host[b[1]] = b[0];
        }
    std::vector<CCenter*> atoms(c.z.size(), nullptr);
    for (size_t i = 0; i < c.z.size(); ++i)
        if (host[i] < 0) {
            index[i] = static_cast<int>(m->NumberOfAtoms());
            atoms[i] = m->AddAtom(c.z[i], c.pos[i]);
        }
    for (const auto& b : c.bonds)
        if (atoms[b[0]] && atoms[b[1]]) m->AddBond(atoms[b[0]], atoms[b[1]], b[2]);
    for (size_t i = 0; i < c.z.size(); ++i)
        if (host[i] >= 0) m->AddOpenValence(atoms[host[i]], c.pos[i]);
    return m;
}

// Atom by atom: ours against RDKit's, '-' where one side has no label.
std::vector<std::string> Differences(const CipMolecule& c, const CMolecule& m, const std::vector<int>& index) {
    std::vector<std::string> out;
    for (size_t i = 0; i < c.z.size(); ++i) {
        if (index[i] < 0) continue;
        const char ours = m.GetAtom(static_cast<size_t>(index[i]))->GetChirality();
        const auto it = c.labels.find(static_cast<int>(i));
        const char theirs = it == c.labels.end() ? '-' : it->second;
        if (ours != theirs) out.push_back(c.name + " atom " + std::to_string(i + 1) + ": " + ours + " (RDKit " + theirs + ")");
    }
    return out;
}

TEST(Chirality, TextbookCentresMatchRdkit) {
    const std::vector<CipMolecule> all = ReadCip();
    size_t textbook = 0;
    for (const CipMolecule& c : all) {
        if (c.set != "textbook") continue;
        ++textbook;
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.labels.empty());
        for (bool valences : {false, true}) {
            std::vector<int> index;
            auto m = Build(c, valences, index);
            EXPECT_EQ(m->UpdateChirality(), c.labels.size()) << valences;
            for (const std::string& d : Differences(c, *m, index)) ADD_FAILURE() << d << (valences ? " (open valences)" : "");
        }
    }
    EXPECT_EQ(textbook, 28u);
}

// Cages whose centres are all alike tie in every branch through every rule: no labels, and the comparisons of
// the centres' descriptors inside those branches end.
TEST(Chirality, CagesOfAlikeCentresGetNoLabels) {
    size_t cages = 0;
    for (const CipMolecule& c : ReadCip()) {
        if (c.set != "cage") continue;
        ++cages;
        SCOPED_TRACE(c.name);
        std::vector<int> index;
        auto m = Build(c, false, index);
        EXPECT_EQ(m->UpdateChirality(), 0u);
        for (size_t i = 0; i < m->NumberOfAtoms(); ++i) EXPECT_EQ(m->GetAtom(i)->GetChirality(), '-') << i;
    }
    EXPECT_EQ(cages, 2u);
}

// Where the drug set's labels differ from RDKit's, and why: at a phosphate's P(=O)(O-)(OH)OR the Kekule
// form's digraph ranks =O (a duplicated P) first and O- (nothing beyond) last; RDKit ranks O- above OH, as
// if the double bond were shared between the two.
const std::vector<std::string> kKnownDifferences = {
    "phosphocholine_1 atom 8: R (RDKit S)",  // P(=O)(O-)(OH)OR
    "ribose5p_anion_1 atom 7: S (RDKit R)",  // P(=O)(O-)(OH)OR
};

TEST(Chirality, DrugSetMatchesRdkitButForTheKnownDifferences) {
    std::vector<std::string> differences;
    size_t centres = 0, molecules = 0;
    for (const CipMolecule& c : ReadCip()) {
        if (c.set != "drug") continue;
        ++molecules;
        std::vector<int> index;
        auto m = Build(c, false, index);
        m->UpdateChirality();
        centres += c.labels.size();
        for (const std::string& d : Differences(c, *m, index)) differences.push_back(d);
    }
    EXPECT_EQ(molecules, 142u);
    EXPECT_EQ(centres, 167u);  // five of them pseudo-asymmetric (r or s)
    EXPECT_EQ(differences, kKnownDifferences);
}

TEST(Chirality, CrambinsAlphaCarbonsAreL) {
    // L-amino acids: S at every alpha carbon but cysteine's, which sulfur makes R; glycine has none.
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/pdb/1CRN.pdb");
    CMolecule m;
    CMsgStack msgs;
    ASSERT_EQ(m.GetFromPDB(in, 1, msgs), 1);
    m.UpdateChirality();
    size_t alpha = 0;
    for (size_t r = 0; r < m.NumberOfMetas(); ++r) {
        const CEntity* residue = m.GetMeta(r);
        const std::string name = residue->GetLabel().substr(0, 3);
        for (size_t i = 0; i < residue->NumberOfChildren(); ++i) {
            const auto* atom = dynamic_cast<const CCenter*>(residue->GetChild(i));
            if (!atom || atom->GetPdbName() != "CA") continue;
            ++alpha;
            EXPECT_EQ(atom->GetChirality(), name == "GLY" ? '-' : name == "CYS" ? 'R' : 'S') << residue->GetLabel();
        }
    }
    EXPECT_EQ(alpha, 46u);
}

TEST(Chirality, LabelsShowTheDescriptor) {
    CMolecule m;
    CCenter* c = m.AddAtom(6, {0, 0, 0});
    CCenter* f = m.AddAtom(9, {0, 0, 1.35});
    CCenter* cl = m.AddAtom(17, {1.67, 0, -0.59});
    CCenter* br = m.AddAtom(35, {-0.96, 1.66, -0.68});
    m.AddBond(c, f), m.AddBond(c, cl), m.AddBond(c, br);
    m.AddOpenValence(c, {-0.51, -0.89, -0.36});
    constexpr uint64_t kRS = 0x200000;
    EXPECT_EQ(AtomLabelText(*c, kRS), "?");
    EXPECT_EQ(m.UpdateChirality(), 1u);
    const std::string first = AtomLabelText(*c, kRS);
    EXPECT_TRUE(first == "R" || first == "S");
    EXPECT_EQ(AtomLabelText(*f, kRS), "");
    // The mirror image has the other descriptor.
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) {
        Vec3 p = m.GetAtom(i)->GetPosition();
        m.GetAtom(i)->SetPosition({-p[0], p[1], p[2]});
    }
    Vec3 e = m.GetOpenValence(0)->GetEnd();
    m.GetOpenValence(0)->SetEnd({-e[0], e[1], e[2]});
    m.UpdateChirality();
    EXPECT_NE(AtomLabelText(*c, kRS), first);
}

}  // namespace
