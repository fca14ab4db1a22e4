#include "minlib/multi_bonds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "testsupport/test_support.h"

namespace {

struct Skeleton {
    std::string name;
    std::vector<int> element;
    std::vector<std::pair<int, int>> bonds;  // 0-based
    std::vector<int> sums;                   // expected bond-order sum per atom
};

// The skeleton with every bond single; atoms lie apart on a line (the assignment reads no geometry).
MmMoleculePtr buildSkeleton(const Skeleton& s) {
    const int n = static_cast<int>(s.element.size());
    MmMoleculePtr mol(createMmMolecule(n, 0, nullptr, nullptr));
    for (int i = 0; i < n; ++i) {
        const double xyz[3] = {1.5 * i, 0.0, 0.0};
        EXPECT_EQ(setMmAtom(mol.get(), i + 1, s.element[static_cast<size_t>(i)], nullptr, nullptr, xyz, 0), 0);
    }
    for (const auto& [a, b] : s.bonds) EXPECT_EQ(setMmBond(mol.get(), a + 1, b + 1, 1), 0);
    return mol;
}

std::vector<int> orderSums(const MmMolecule* mol) {
    std::vector<int> sums(static_cast<size_t>(mol->nAtoms), 0);
    for (const MmBond& b : mol->bonds) {
        sums[static_cast<size_t>(b.atomA)] += b.order;
        sums[static_cast<size_t>(b.atomB)] += b.order;
    }
    return sums;
}

std::vector<Skeleton> readCases(const std::string& path) {
    std::ifstream in(path);
    std::vector<Skeleton> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "name") {
            cases.emplace_back();
            std::getline(words >> std::ws, cases.back().name);
        } else if (key == "atoms") {
            for (int z; words >> z;) cases.back().element.push_back(z);
        } else if (key == "bonds") {
            for (std::string pair; words >> pair;) {
                const size_t dash = pair.find('-');
                cases.back().bonds.emplace_back(std::stoi(pair.substr(0, dash)), std::stoi(pair.substr(dash + 1)));
            }
        } else if (key == "sums") {
            for (int v; words >> v;) cases.back().sums.push_back(v);
        }
    }
    return cases;
}

// Edge cases and drug-like molecules (RDKit's Kekule forms, tools/make_multi_bond_cases.py):
// every atom gets the bond-order sum of its usual valence, the kinds array and the connection table agree.
TEST(GenerateMultiBonds, GivesEveryAtomItsValence) {
    const std::vector<Skeleton> cases = readCases(std::string(ZQ_TEST_DATA) + "/multi_bond_cases.txt");
    ASSERT_EQ(cases.size(), 20u);
    for (const Skeleton& s : cases) {
        SCOPED_TRACE(s.name);
        MmMoleculePtr mol = buildSkeleton(s);
        std::vector<int> kinds(s.bonds.size(), -1);
        ASSERT_EQ(generateMultiBonds(mol.get(), kinds.data()), kMultiBondsOk);
        EXPECT_EQ(orderSums(mol.get()), s.sums);
        for (size_t k = 0; k < s.bonds.size(); ++k) {
            const MmBond& b = mol->bonds[k];
            EXPECT_EQ(kinds[k], b.order);
            EXPECT_EQ(zq::molecule::getIcBondValue(mol->ic.get(), b.atomA, b.atomB), b.order);
        }
    }
}

TEST(GenerateMultiBonds, TripleBondsAndUnchangedMolecules) {
    const std::vector<Skeleton> cases = readCases(std::string(ZQ_TEST_DATA) + "/multi_bond_cases.txt");
    auto find = [&](const std::string& name) {
        for (const Skeleton& s : cases)
            if (s.name == name) return s;
        return Skeleton{};
    };
    // Ethyne: both carbons lack two bonds, so the forced phase raises by 2 at once; a null kinds is allowed.
    MmMoleculePtr ethyne = buildSkeleton(find("ethyne"));
    ASSERT_EQ(generateMultiBonds(ethyne.get(), nullptr), kMultiBondsOk);
    EXPECT_EQ(ethyne->bonds[0].order, 3);
    // Methane has no candidate bond.
    MmMoleculePtr methane = buildSkeleton(find("methane"));
    std::vector<int> kinds(4, -1);
    ASSERT_EQ(generateMultiBonds(methane.get(), kinds.data()), kMultiBondsOk);
    EXPECT_EQ(kinds, std::vector<int>(4, 1));
    // A molecule that already has a double bond is refused and left as it was.
    zq::test::MessageCapture capture;
    Skeleton ethene = find("ethene");
    MmMoleculePtr drawn = buildSkeleton(ethene);
    drawn->bonds[0].order = 2;
    EXPECT_EQ(generateMultiBonds(drawn.get(), nullptr), kMultiBondsNotSingle);
    EXPECT_NE(capture.text().find("Inconsitency in drawing double bonds.  double allready exsist?\n"),
              std::string::npos);
    EXPECT_EQ(drawn->bonds[0].order, 2);
    for (size_t k = 1; k < drawn->bonds.size(); ++k) EXPECT_EQ(drawn->bonds[k].order, 1);
}

int usualValence(int z) {
    switch (z) {
        case 1: case 9: case 17: case 35: case 53: return 1;
        case 5: case 7: case 15: return 3;
        case 6: case 14: return 4;
        case 8: case 16: case 34: return 2;
        default: return -1;
    }
}

// The validation suite's neutral molecules whose atoms all have their usual valence: the assignment gives
// every atom the suite's own bond-order sum on at least 300 of them (misses: cross-conjugated and quinoid
// rings, where the greedy choice strands a free valence).
TEST(GenerateMultiBonds, ValidationSuiteBondOrders) {
    const auto suite = zq::test::readSuiteSdf(std::string(ZQ_MMFF_SUITE_DIR) + "/MMFF94_dative.sdf.gz");
    ASSERT_FALSE(suite.empty());
    zq::test::MessageCapture quiet;
    int considered = 0, agreed = 0;
    std::string misses;
    for (const auto& m : suite) {
        if (m.charge != 0) continue;
        Skeleton s;
        s.name = m.name;
        s.element = m.element;
        s.sums.assign(m.element.size(), 0);
        for (size_t k = 0; k < m.bondA.size(); ++k) {
            s.bonds.emplace_back(m.bondA[k] - 1, m.bondB[k] - 1);
            s.sums[static_cast<size_t>(m.bondA[k] - 1)] += m.bondOrder[k];
            s.sums[static_cast<size_t>(m.bondB[k] - 1)] += m.bondOrder[k];
        }
        bool usual = true;
        for (size_t i = 0; i < s.element.size(); ++i) usual = usual && s.sums[i] == usualValence(s.element[i]);
        if (!usual) continue;
        ++considered;
        MmMoleculePtr mol = buildSkeleton(s);
        if (generateMultiBonds(mol.get(), nullptr) == kMultiBondsOk && orderSums(mol.get()) == s.sums)
            ++agreed;
        else
            misses += " " + s.name;
    }
    std::printf("generateMultiBonds: %d of %d suite molecules agree; misses:%s\n", agreed, considered,
                misses.c_str());
    EXPECT_GE(agreed, 300) << misses;
}

}  // namespace
