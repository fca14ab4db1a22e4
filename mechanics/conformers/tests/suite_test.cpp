// The ring list and the chirality signs on the MMFF94 validation suite, against RDKit's answers
// (tests/data/rdkit_suite.txt, written by tools/make_conformer_test_data.py).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "mechanics/conformers/branches.h"
#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/forcefield/tests/mmff_suite.h"

namespace {

struct RdkitAnswers {
    std::vector<int> ringSizes;
    std::set<int> stereoCentres;  // 0-based
};

std::map<std::string, RdkitAnswers> readRdkitSuite() {
    std::map<std::string, RdkitAnswers> out;
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/rdkit_suite.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, sizes, centres;
        std::getline(fields, name, ';');
        std::getline(fields, sizes, ';');
        std::getline(fields, centres, ';');
        RdkitAnswers& a = out[name];
        std::istringstream s(sizes), c(centres);
        for (int v = 0; s >> v;) a.ringSizes.push_back(v);
        for (int v = 0; c >> v;) a.stereoCentres.insert(v - 1);
    }
    return out;
}

class SuiteComparison : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_ = new std::vector<zq::test::SuiteMolecule>(
            zq::test::readSuiteSdf(std::string(ZQ_MMFF_SUITE_DIR) + "/MMFF94_dative.sdf.gz"));
        rdkit_ = new std::map<std::string, RdkitAnswers>(readRdkitSuite());
    }
    static void TearDownTestSuite() {
        delete suite_;
        delete rdkit_;
    }
    static std::vector<zq::test::SuiteMolecule>* suite_;
    static std::map<std::string, RdkitAnswers>* rdkit_;
};
std::vector<zq::test::SuiteMolecule>* SuiteComparison::suite_ = nullptr;
std::map<std::string, RdkitAnswers>* SuiteComparison::rdkit_ = nullptr;

TEST_F(SuiteComparison, SmallestRingOfEveryAtomMatchesRdkit) {
    ASSERT_EQ(suite_->size(), 761u);
    int compared = 0;
    for (const zq::test::SuiteMolecule& m : *suite_) {
        const auto found = rdkit_->find(m.name);
        ASSERT_NE(found, rdkit_->end()) << m.name;
        int status = 0;
        std::shared_ptr<MmMolecule> mol = zq::test::buildSuiteMolecule(m, "", status);
        ASSERT_TRUE(mol) << m.name;
        ASSERT_EQ(buildMmRingList(mol.get()), 1);
        ASSERT_EQ(found->second.ringSizes.size(), static_cast<size_t>(mol->nAtoms)) << m.name;
        for (int atom = 0; atom < mol->nAtoms; ++atom) {
            const int ring = findSmallestRingOf(mol.get(), atom);
            const int size = ring < 0 ? 0 : mol->confRings[static_cast<size_t>(ring)].count();
            EXPECT_EQ(size, found->second.ringSizes[static_cast<size_t>(atom)]) << m.name << " atom " << atom + 1;
            ++compared;
        }
    }
    EXPECT_GT(compared, 10000);
}

// Why RDKit calls a centre possible that has two alike branches here: the two alike branches are its
// ring bonds (cis/trans ring stereo, as in a 1,4-disubstituted cyclohexane). "" otherwise.
std::string explainRdkitOnly(const MmMolecule* mol, int atom) {
    const std::vector<int32_t> nb = zq::conformers::bondListNeighbours(mol, atom);
    std::vector<int32_t> visited, path;
    for (size_t i = 0; i < nb.size(); ++i)
        for (size_t j = i + 1; j < nb.size(); ++j) {
            int32_t pair[2] = {nb[i], nb[j]};
            if (countDistinctBranches(mol, pair, 2, atom) != 1) continue;
            if (findBondRingPath(mol, atom, nb[i], visited, path).count() > 0 &&
                findBondRingPath(mol, atom, nb[j], visited, path).count() > 0)
                return "ring";
        }
    return "";
}

TEST_F(SuiteComparison, FourNeighbourStereoCentresMatchRdkit) {
    int centres = 0, ring = 0, listed = 0;
    for (const zq::test::SuiteMolecule& m : *suite_) {
        const RdkitAnswers& rd = rdkit_->at(m.name);
        int status = 0;
        std::shared_ptr<MmMolecule> mol = zq::test::buildSuiteMolecule(m, "", status);
        ASSERT_TRUE(mol) << m.name;
        std::set<int> ours;
        std::vector<int> signs(static_cast<size_t>(mol->nAtoms), 0);
        for (int atom = 0; atom < mol->nAtoms; ++atom) {
            signs[static_cast<size_t>(atom)] = getChiralSign(mol.get(), atom, 2);
            if (signs[static_cast<size_t>(atom)] != 0) ours.insert(atom);
        }
        centres += static_cast<int>(ours.size());
        for (int atom : ours) EXPECT_TRUE(rd.stereoCentres.count(atom)) << m.name << " atom " << atom + 1;
        for (int atom : rd.stereoCentres) {
            if (ours.count(atom)) continue;
            std::string why = explainRdkitOnly(mol.get(), atom);
            // RDKit 2022.09 calls this carbon possible though its two CH2-S-SO3 branches are the same.
            if (m.name == "DONFOB" && atom + 1 == 14) why = "listed";
            EXPECT_NE(why, "") << m.name << " atom " << atom + 1 << ": RDKit's centre is not explained";
            ring += why == "ring" ? 1 : 0;
            listed += why == "listed" ? 1 : 0;
        }
        // The mirror image has every sign the other way round.
        for (size_t k = 0; k < mol->coords.size(); k += 3) mol->coords[k] = -mol->coords[k];
        for (int atom : ours) EXPECT_EQ(getChiralSign(mol.get(), atom, 2), 3 - signs[static_cast<size_t>(atom)]);
    }
    // Counts of the suite at the time of writing: a change shows up here first.
    EXPECT_EQ(centres, 517);
    EXPECT_EQ(ring, 70);
    EXPECT_EQ(listed, 1);
}

}  // namespace
