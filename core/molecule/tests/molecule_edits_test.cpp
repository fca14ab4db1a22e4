// Hydrogens grown on open valences: where they go, what they count, and that the molecule's SMILES and engine
// input keep the same atoms.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/molecule/molecule.h"
#include "core/molecule/tests/minimize_fixtures.h"
#include "core/storage/storage.h"

namespace {

using zq::test::AddCrambin;
using zq::test::AddEthanol;

std::string EngineInput(const CMolecule& m) {
    CStream stream;
    stream.fopen();
    CMsgStack msgs;
    EXPECT_TRUE(m.PutToQVInput(stream, msgs));
    return stream.GetString();
}

// The engine input's atoms (element and the coordinates as written, labels and charge hints left out) and
// its bonds, each sorted.
struct InputAtoms {
    std::vector<std::string> atoms, bonds;
};
InputAtoms Parse(const std::string& input) {
    InputAtoms r;
    std::istringstream in(input);
    std::string line;
    int section = 0;  // 0 header, 1 atoms, 2 bonds
    int header = 0;
    while (std::getline(in, line)) {
        if (section == 0) {
            if (++header == 3) section = 1;  // keywords, title, charge line
            continue;
        }
        if (line == "ENDCART") section = 2;
        else if (line == "BONDS" || line == "END" || line == "#ENDMOLE") continue;
        else if (section == 1) {
            std::istringstream f(line);
            std::string z, x, y, w;
            f >> z >> x >> y >> w;
            r.atoms.push_back(z + " " + x + " " + y + " " + w);
        } else {
            r.bonds.push_back(line);
        }
    }
    std::sort(r.atoms.begin(), r.atoms.end());
    std::sort(r.bonds.begin(), r.bonds.end());
    return r;
}

// Ethanol's six open valences become six hydrogens at their ends, each singly bonded to its atom; one undo
// step takes them back. With picked atoms only theirs grow.
TEST(CoreMoleculeEdits, GrowHydrogensOnEthanol) {
    CMolecule m;
    AddEthanol(m);
    std::vector<std::pair<const CCenter*, Vec3>> valences;
    for (size_t k = 0; k < m.NumberOfOpenValences(); ++k)
        valences.emplace_back(m.GetOpenValence(k)->GetCenterA(), m.GetOpenValence(k)->GetEnd());
    const std::string smiles = m.PutToSmiles();
    m.ClearModified();
    EXPECT_EQ(m.GrowHydrogens(false), 6);
    EXPECT_EQ(m.NumberOfOpenValences(), 0u);
    ASSERT_EQ(m.NumberOfAtoms(), 9u);
    ASSERT_EQ(m.NumberOfBonds(), 8u);
    for (size_t k = 0; k < valences.size(); ++k) {
        const CCenter* h = m.GetAtom(3 + k);
        EXPECT_EQ(h->GetNumber(), 1);
        EXPECT_EQ(h->GetPosition(), valences[k].second);
        const CLink* b = m.GetBond(2 + k);
        EXPECT_EQ(b->GetCenterA(), valences[k].first);
        EXPECT_EQ(b->GetB(), h);
        EXPECT_EQ(b->GetType(), kBondSingle);
    }
    EXPECT_EQ(m.PutToSmiles(), smiles);
    EXPECT_EQ(m.GetModified() & kChangedGeometry, kChangedGeometry);
    EXPECT_EQ(m.GrowHydrogens(false), 0);  // nothing left to grow
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(m.NumberOfAtoms(), 3u);
    EXPECT_EQ(m.NumberOfOpenValences(), 6u);

    m.PushStackEntities({m.GetAtom(2)});  // the oxygen: its one valence
    EXPECT_EQ(m.GrowHydrogens(true), 1);
    EXPECT_EQ(m.NumberOfOpenValences(), 5u);
    m.ClearPickStack(~uint64_t(0));
    EXPECT_EQ(m.GrowHydrogens(true), 0);
}

// Crambin gains as many hydrogens as RDKit gives the entry's atoms; its SMILES and the engine input's atoms
// and bonds stay the same (the input writes open valences as hydrogens, in the order they are grown).
TEST(CoreMoleculeEdits, GrowHydrogensOnCrambinMatchesRdkit) {
    std::ifstream ref(std::string(ZQ_TEST_DATA) + "/pdb/1CRN_rdkit.txt");
    ASSERT_TRUE(ref);
    int rdkitHydrogens = 0;
    std::string line;
    while (std::getline(ref, line)) {
        std::istringstream f(line);
        std::string kind, element;
        int serial, hydrogens;
        if (f >> kind && kind == "atom" && f >> serial >> element >> hydrogens) rdkitHydrogens += hydrogens;
    }
    ASSERT_GT(rdkitHydrogens, 0);
    CMolecule m;
    ASSERT_TRUE(AddCrambin(m, std::string(ZQ_TEST_DATA) + "/pdb"));
    const size_t heavy = m.NumberOfAtoms();
    const std::string smiles = m.PutToSmiles();
    const InputAtoms before = Parse(EngineInput(m));
    EXPECT_EQ(m.GrowHydrogens(false), rdkitHydrogens);
    EXPECT_EQ(m.NumberOfAtoms(), heavy + static_cast<size_t>(rdkitHydrogens));
    EXPECT_EQ(m.NumberOfOpenValences(), 0u);
    EXPECT_EQ(m.PutToSmiles(), smiles);
    const InputAtoms after = Parse(EngineInput(m));
    EXPECT_EQ(after.atoms.size(), heavy + static_cast<size_t>(rdkitHydrogens));
    EXPECT_EQ(after.atoms, before.atoms);
    EXPECT_EQ(after.bonds, before.bonds);
}

}  // namespace
