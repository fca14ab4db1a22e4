// The canonical SMILES writer against RDKit, the shipped name index, point groups, charge and multiplicity.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <sstream>

#include "core/molecule/name_database.h"
#include "core/molecule/smiles_input.h"
#include "core/molecule/symmetry.h"

namespace {

// Checks the SMILES writer, the name index, the symmetry finder and the charge and multiplicity
// guess. The name list is parsed into records that keep their molecule as raw text, and each use
// reads that text into a new molecule, so one record can be built in many atom orders. The SMILES
// written from it is compared with the stored one in the first test and serves as the key for the
// name lookup in a later one. The remaining tests build small molecules by hand, mostly with open
// valences in place of hydrogens.
struct Listed {
    std::string name, block, smiles, rdkit;
    size_t atoms = 0;
};

// tools/make_name_database.py: the name list's molecules as RDKit exports them, our SMILES (which RDKit read
// back to its canonical SMILES of the source when the file was made) and RDKit's.
std::vector<Listed> ReadNameList() {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/smiles/name_list.txt");
    std::vector<Listed> list;
    Listed cur;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The block keeps each line of the record, keywords included, because SmilesOf hands it
        // whole to ReadAtomsAndBonds.
        cur.block += line + "\n";
        std::istringstream f(line);
        std::string word;
        f >> word;
        // The rest of the line is taken, not one word, so a name may contain spaces.
        if (word == "mol") std::getline(f >> std::ws, cur.name);
        if (word == "atom") ++cur.atoms;
        if (word == "smiles") f >> cur.smiles;
        if (word == "rdkit") f >> cur.rdkit;
        // Both halves of the comma expression belong to the if: the record is stored and then
        // reset, so nothing carries over into the next. A record without its end line is dropped.
        if (word == "end") list.push_back(cur), cur = Listed();
    }
    return list;
}

// A null order reads the atoms as listed. The read is checked with EXPECT because ASSERT cannot be
// used in a function that returns a value; after a failure the SMILES of whatever was read is
// still returned.
std::string SmilesOf(const Listed& m, const std::vector<int>* order = nullptr) {
    CMolecule mol;
    std::istringstream in(m.block);
    std::string name;
    EXPECT_TRUE(ReadAtomsAndBonds(in, mol, name, order)) << m.name;
    return mol.PutToSmiles();
}

TEST(Smiles, NameListMatchesRdkitInAnyAtomOrder) {
    const std::vector<Listed> list = ReadNameList();
    // A data file that cannot be opened gives an empty list, and the loop below would then pass
    // without testing anything.
    ASSERT_GE(list.size(), 100u);
    // The fixed seed repeats the same shuffles on each run, so a failing order can be reproduced.
    std::mt19937 random(47);
    for (const Listed& m : list) {
        EXPECT_EQ(SmilesOf(m), m.smiles) << m.name << " (RDKit: " << m.rdkit << ")";
        std::vector<int> order(m.atoms);
        std::iota(order.begin(), order.end(), 0);
        for (int shuffle = 0; shuffle < 3; ++shuffle) {
            std::shuffle(order.begin(), order.end(), random);
            EXPECT_EQ(SmilesOf(m, &order), m.smiles) << m.name << " shuffled";
        }
    }
}

// Hydrogens as atoms of their own read as implicit ones; a lone or charged hydrogen stays an atom.
TEST(Smiles, ExplicitHydrogenAtomsAndBothKekuleForms) {
    CMolecule water;
    CCenter* o = water.AddAtom(8, {0, 0, 0});
    water.AddBond(o, water.AddAtom(1, {1, 0, 0}));
    water.AddOpenValence(o, {0, 1, 0});
    EXPECT_EQ(water.PutToSmiles(), "O");
    water.AddAtom(1, {5, 5, 5})->SetFormalCharge(CFraction(1));
    EXPECT_EQ(water.PutToSmiles(), "O.[H+]");

    std::string texts[2];
    for (int form = 0; form < 2; ++form) {
        CMolecule ring;
        CCenter* c[6];
        for (int i = 0; i < 6; ++i) {
            c[i] = ring.AddAtom(6, {std::cos(i * M_PI / 3), std::sin(i * M_PI / 3), 0});
            ring.AddOpenValence(c[i], {0, 0, 1});
        }
        // Form 0 puts the double bonds at i = 0, 2, 4 and form 1 at i = 1, 3, 5, giving the two
        // Kekule structures of one ring.
        for (int i = 0; i < 6; ++i) ring.AddBond(c[i], c[(i + 1) % 6], (i + form) % 2 ? kBondSingle : kBondDouble);
        texts[form] = ring.PutToSmiles();
    }
    EXPECT_EQ(texts[0], "c1ccccc1");
    EXPECT_EQ(texts[1], texts[0]);
}

TEST(NameIndex, EveryShippedEntryLooksUpToItsOwnName) {
    CNameDatabase db;
    db.Startup(ZQ_NAME_DATABASE);
    // The lookups below come after Shutdown, so the loaded entries must outlast it.
    db.Shutdown();
    ASSERT_TRUE(db.IsLoaded());
    EXPECT_EQ(db.GetMsgStack().GetSize(), 0u);
    const std::vector<Listed> list = ReadNameList();
    std::ifstream index(std::string(ZQ_NAME_DATABASE) + "/" + kNameIndexFile);
    size_t entries = 0;
    for (std::string line; std::getline(index, line);) entries += !line.empty() && line[0] != '#';
    // Catches index entries that the list lacks; the loop below walks the list and would never
    // meet them.
    EXPECT_EQ(entries, list.size());
    for (const Listed& m : list) {
        std::string name;
        EXPECT_TRUE(db.Lookup(SmilesOf(m), name)) << m.name;
        EXPECT_EQ(name, m.name);
    }
    // The preset text shows that a failed lookup clears the name instead of leaving it untouched.
    std::string name = "stale";
    EXPECT_FALSE(db.Lookup("C1CC", name));
    EXPECT_EQ(name, "");
}

// Ideal geometries, hydrogens as open valences: the symmetry input takes them as hydrogen atoms.
TEST(Symmetry, WaterBenzeneAndMethane) {
    struct Case {
        const char* what;
        std::function<void(CMolecule&)> build;
        const char* group;
    };
    const double t = std::acos(-1.0 / 3.0) / 2;  // half the tetrahedral angle
    const std::vector<Case> cases = {
        {"water",
         [](CMolecule& m) {
             CCenter* o = m.AddAtom(8, {0, 0, 0});
             m.AddOpenValence(o, {0.757, 0.586, 0});
             m.AddOpenValence(o, {-0.757, 0.586, 0});
         },
         "C2v"},
        {"benzene",
         [](CMolecule& m) {
             CCenter* c[6];
             for (int i = 0; i < 6; ++i) {
                 const double a = i * M_PI / 3;
                 c[i] = m.AddAtom(6, {1.39 * std::cos(a), 1.39 * std::sin(a), 0});
                 m.AddOpenValence(c[i], {2.47 * std::cos(a), 2.47 * std::sin(a), 0});
             }
             // The bond orders alternate, yet D6h is expected: they must not lower the group to
             // that of a ring with three-fold symmetry.
             for (int i = 0; i < 6; ++i) m.AddBond(c[i], c[(i + 1) % 6], i % 2 ? kBondSingle : kBondDouble);
         },
         "D6h"},
        {"methane",
         [t](CMolecule& m) {
             CCenter* c = m.AddAtom(6, {0, 0, 0});
             // Two hydrogens lie above in the xz plane and two below in the yz plane. With s about
             // 0.890 and z about 0.629, any two directions have a cosine of -1/3, the tetrahedral
             // angle.
             const double s = 1.09 * std::sin(t), z = 1.09 * std::cos(t);
             m.AddOpenValence(c, {s, 0, z});
             m.AddOpenValence(c, {-s, 0, z});
             m.AddOpenValence(c, {0, s, -z});
             m.AddOpenValence(c, {0, -s, -z});
         },
         "Td"},
    };
    for (const Case& c : cases) {
        CMolecule m;
        c.build(m);
        CFragment fragment;
        for (size_t i = 0; i < m.NumberOfAtoms(); ++i) fragment.AddAtom(m.GetAtom(i));
        std::string group;
        CMsgStack msgs;
        EXPECT_TRUE(symLibrary.GetSymmetry(fragment, group, msgs));
        EXPECT_EQ(group, c.group) << c.what;
    }
    std::string group = "stale";
    CMsgStack msgs;
    // An empty fragment has no group: the call must fail and clear the old text.
    EXPECT_FALSE(symLibrary.GetSymmetry(CFragment(), group, msgs));
    EXPECT_EQ(group, "");
}

TEST(ChargeMultiplicity, FromFormalChargesAndElectronCount) {
    struct Case {
        int z, charge, valences, wantCharge, wantMultiplicity;
    };
    // Electrons are z plus one per open valence minus the charge. Methyl has 6 + 3 = 9, an odd
    // number and so a doublet; water, ammonium (7 + 4 - 1) and hydroxide (8 + 1 + 1) have 10 each
    // and are singlets.
    for (const Case& c : std::vector<Case>{{8, 0, 2, 0, 1}, {6, 0, 3, 0, 2}, {7, 1, 4, 1, 1}, {8, -1, 1, -1, 1}}) {
        CMolecule m;
        CCenter* a = m.AddAtom(c.z, {0, 0, 0});
        if (c.charge) a->SetFormalCharge(CFraction(c.charge));
        for (int v = 0; v < c.valences; ++v) m.AddOpenValence(a, {1.0 * v, 1, 0});
        m.AutoSetChargeMultiplicity();
        EXPECT_EQ(m.GetCalculations().GetCharge(), c.wantCharge) << c.z;
        EXPECT_EQ(m.GetCalculations().GetMultiplicity(), c.wantMultiplicity) << c.z;
    }
}

}  // namespace
