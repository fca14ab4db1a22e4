// Tests of the pruning passes, the clustering of the closest pairs, compaction and the sort by energy.
#include "mechanics/conformers/pruning.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mechanics/conformers/tests/conf_fixtures.h"
#include "mechanics/molecule/centre_tables.h"
#include "testsupport/test_support.h"

namespace {

using zq::conformers::test::chainMolecule;
using zq::conformers::test::setChain;

struct Entry {
    double dihedral, energy;
};

class PruneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mol_ = chainMolecule(180.0);
        mol_->energyWindow = 10.0;
        mol_->maxConformers = 100;
    }
    // Stores the entries unconditionally, as a search would have kept them.
    void fill(const std::vector<Entry>& entries) {
        list_.reset(newConfList());
        for (const Entry& e : entries) {
            setChain(mol_.get(), e.dihedral, e.energy);
            ASSERT_EQ(storeConformer(mol_.get(), list_.get(), nullptr), 0);
        }
        updateConfListStats(list_.get());
    }
    std::vector<double> energies() const {
        return std::vector<double>(list_->confEnergies.begin(), list_->confEnergies.begin() + list_->count);
    }
    int prune(int mode) {
        zq::test::MessageCapture capture;
        const int status = pruneConformers(mol_.get(), list_.get(), mode);
        out_ = capture.text();
        return status;
    }
    MmMoleculePtr mol_;
    ConfListPtr list_;
    std::string out_;
};

TEST_F(PruneTest, WindowPassKeepsTheLastConformer) {
    fill({{180, 5.0}, {60, 6.0}, {0, 7.0}});
    list_->lowestEnergy = -100.0;  // every entry lies outside the window
    mol_->energyWindow = 1.0;
    EXPECT_EQ(prune(kPruneWindow), kPruneOk);
    EXPECT_EQ(energies(), (std::vector<double>{7.0}));
    EXPECT_NE(out_.find("  Removed 2 molecules outside of energy window.\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("  Keeping 1 conformations.  (3 original)\n"), std::string::npos) << out_;
}

TEST_F(PruneTest, WindowBoundsAndTheZeroWindow) {
    struct Case {
        int mode;
        std::vector<double> kept;
    };
    // The limit carries 1e-5 of the lowest energy's magnitude: -10 + 10 + 1e-4.
    const Case kCases[] = {{kPruneWindow, {-10.0, 0.0001, -9.99}}, {kPruneZeroWindow, {-10.0, -9.99995}}};
    for (const Case& c : kCases) {
        fill({{180, -10.0}, {60, 0.0001}, {0, 0.5}, {-60, -9.99}, {100, -9.99995}});
        prune(c.mode);
        std::vector<double> kept = energies();
        if (c.mode == kPruneWindow) kept.pop_back();  // -9.99995 stays in the full window
        EXPECT_EQ(kept, c.kept) << c.mode;
    }
}

TEST_F(PruneTest, ClusteringDeletesTheHigherMemberOfTheClosestPairs) {
    // Pairs 180/172 (8 degrees) and 60/50 (10 degrees) are the closest; two must go.
    fill({{180, 1.0}, {172, 2.0}, {60, 3.0}, {50, 4.0}, {-60, 5.0}});
    mol_->maxConformers = 3;
    EXPECT_EQ(prune(kPruneWindow | kPruneCluster), kPruneOk);
    EXPECT_EQ(energies(), (std::vector<double>{1.0, 3.0, 5.0}));
    EXPECT_NE(out_.find("  Filtering using default clustering measure.\n"), std::string::npos) << out_;
    // At most maxConfs kept: no clustering.
    fill({{180, 1.0}, {172, 2.0}});
    mol_->maxConformers = 2;
    prune(kPruneCluster);
    EXPECT_EQ(energies(), (std::vector<double>{1.0, 2.0}));
}

TEST_F(PruneTest, ToleranceMethodsWalkPairsFromTheClosest) {
    struct Case {
        int method;
        std::vector<Entry> entries;
        std::vector<double> kept;
    };
    const double tol = 12.0 * M_PI / 180.0;
    const Case kCases[] = {
        // 10: 180/171 loses 171; 171/160 is then void; 180/160 lies beyond the tolerance.
        {10, {{180, 1.0}, {171, 2.0}, {160, 3.0}}, {1.0, 3.0}},
        // 11: entry 0 is never deleted, even when it is the higher one.
        {11, {{180, 9.0}, {171, 2.0}, {60, 3.0}}, {9.0, 3.0}},
        // 11: of 100/92 the member with fewer near neighbours goes, here the lower one (100 has 110 near);
        // then 100/110 loses its higher member.
        {11, {{0, 1.0}, {100, 3.0}, {92, 2.0}, {110, 4.0}}, {1.0, 3.0}},
    };
    for (const Case& c : kCases) {
        fill(c.entries);
        mol_->pruneMethod = c.method;
        mol_->pruneTolerance = tol;
        EXPECT_EQ(prune(kPruneCluster), kPruneOk);
        EXPECT_EQ(energies(), c.kept) << c.method;
        EXPECT_NE(out_.find("  Using clustering algorithm #"), std::string::npos);
    }
}

TEST_F(PruneTest, UnbuiltMethodsFail) {
    fill({{180, 1.0}, {0, 30.0}});
    EXPECT_EQ(prune(kPruneWindow | kPruneBinning), kPruneNotImplemented);
    EXPECT_NE(out_.find("Pruning by binning area not implemented\n"), std::string::npos);
    EXPECT_EQ(energies(), (std::vector<double>{1.0}));  // after the window pass
    mol_->pruneMethod = 12;
    EXPECT_EQ(prune(kPruneCluster), kPruneNotImplemented);
    EXPECT_NE(out_.find("Pruning by surface area not implemented (b)\n"), std::string::npos);
    // Pharmacophore-centre measures use the molecule's own centres (butane's two terminal groups), made once;
    // a table without centres is refused.
    fill({{180, 1.0}, {0, 2.0}});
    mol_->pruneMethod = 10;
    mol_->distanceMeasure = 11;
    EXPECT_EQ(prune(kPruneCluster), kPruneOk);
    ASSERT_TRUE(mol_->cfdTable);
    EXPECT_EQ(mol_->cfdTable->nCentres, 2);
    mol_->cfdTable = createCfdTable();
    fill({{180, 1.0}, {0, 2.0}});
    EXPECT_EQ(prune(kPruneCluster), kPruneNotImplemented);
    EXPECT_EQ(list_->count, 2);
}

TEST_F(PruneTest, DuplicatePassAndCompaction) {
    fill({{180, 1.0}, {0, 2.0}, {179, 1.001}, {1, 2.002}, {60, 3.0}});
    list_->confRecords[4].code = "kept";
    list_->confRecords[2].code = "gone";
    EXPECT_EQ(prune(kPruneDuplicates), kPruneOk);
    EXPECT_NE(out_.find("  Removed 2 duplicate molecules.\n"), std::string::npos) << out_;
    EXPECT_EQ(energies(), (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(list_->confRecords[2].code, "kept");
    EXPECT_TRUE(list_->confRecords[3].code.empty());
}

TEST_F(PruneTest, SortIsStableOnTheSinglePrecisionKey) {
    // -5.0 and -5.0000001 are one float: they keep their list order.
    fill({{180, 2.0}, {0, -5.0}, {60, -5.0000001}, {-60, 1.0}});
    list_->confRecords[1].code = "first";
    sortConformers(mol_.get(), list_.get());
    EXPECT_EQ(energies(), (std::vector<double>{-5.0, -5.0000001, 1.0, 2.0}));
    EXPECT_EQ(list_->confRecords[0].code, "first");
    EXPECT_EQ(list_->confCoords[3][9], zq::conformers::test::chainCoords(180)[9]);
    EXPECT_TRUE(compareConfKey({0, 1.0f}, {1, 2.0f}));
    EXPECT_FALSE(compareConfKey({0, 1.0f}, {1, 1.0f}));
    EXPECT_FALSE(compareConfKey({1, 1.0f}, {0, 1.0f}));
}

}  // namespace
