// Tests of the conformer list: window, new lowest, duplicates, symmetric duplicates, growth and its failure,
// statistics, NOE counts and copies; and of the Boltzmann populations.
#include "mechanics/conformers/conf_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mechanics/conformers/populations.h"
#include "mechanics/conformers/tests/conf_fixtures.h"
#include "mechanics/molecule/print_level.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

using zq::conformers::addConformer;
using zq::conformers::calcBoltzmannPopulation;
using zq::conformers::ConfListPtr;
using zq::conformers::ConfRecord;
using zq::conformers::countSatisfiedNoe;
using zq::conformers::kConfDuplicate;
using zq::conformers::kConfKeepDegenerate;
using zq::conformers::kConfNoMemory;
using zq::conformers::kConfOutsideWindow;
using zq::conformers::kConfSymmetricDuplicate;
using zq::conformers::newConfList;
using zq::conformers::updateConfListStats;
using zq::units::kInvRT;

namespace {

using zq::conformers::test::chainMolecule;
using zq::conformers::test::setChain;

// Energies far apart compared with the chain's energy tolerance (0.008 kcal/mol) are never duplicates.
constexpr double kStep = 0.05;  // kcal/mol
// With kStep 0.05 the 87 energies of the growth test run from -9.0 to -4.7, so none of them
// reaches 0 and all lie inside the 10 kcal/mol window.
constexpr double kBase = -9.0;  // kcal/mol; 0 would mark a deleted entry

// Shared base of the list and population tests. The molecule is only the carrier of the current
// candidate; what has been kept lives in list_, so a test that loops over cases has to replace
// list_ itself.
class ConfListTest : public ::testing::Test {
  protected:
    // Also called by hand inside a test to get a fresh molecule. It does not touch list_.
    void SetUp() override {
        mol_ = chainMolecule(180.0);
        mol_->search.energyWindow = 10.0;
        mol_->search.maxConformers = 100;
        mol_->search.maxIterations = 1000;
        mol_->flags |= kMmForBuilder;  // no intermediate saves
    }
    // addConformer takes no coordinates or energy: it reads them from the molecule, so setChain
    // must run first. A positive result means stored; the refusals are compared with the kConf
    // codes.
    int add(double dihedral, double energy, const ConfRecord* record = nullptr) {
        setChain(mol_.get(), dihedral, energy);
        return addConformer(mol_.get(), list_.get(), record);
    }
    MmMoleculePtr mol_;
    ConfListPtr list_{newConfList()};
};

// The extremes start inverted, lowest at 1e38 and highest at -1e38, so that the first real energy
// replaces both.
TEST_F(ConfListTest, NewListIsEmpty) {
    EXPECT_EQ(list_->count, 0);
    EXPECT_EQ(list_->capacity, 0);
    EXPECT_EQ(list_->lowestEnergy, 1e38);
    EXPECT_EQ(list_->highestEnergy, -1e38);
    EXPECT_EQ(list_->meanEnergy, 0.0);
}

// The limit is lowest + energyWindow, here -5.0 + 10.0 = 5.0. Candidates at or above the lowest
// leave that limit where it is, so the cases do not influence each other.
TEST_F(ConfListTest, WindowBounds) {
    EXPECT_GT(add(180.0, -5.0), 0);  // the first candidate is always stored
    EXPECT_EQ(list_->lowestEnergy, -5.0);
    struct Case {
        double dihedral, energy;
        int expected;
    };
    const Case kCases[] = {
        {0.0, 5.0, 1},  // exactly lowest + window: admitted
        {100.0, 5.0 + 1e-9, kConfOutsideWindow},
        {120.0, 20.0, kConfOutsideWindow},
    };
    for (const Case& c : kCases) {
        const int r = add(c.dihedral, c.energy);
        if (c.expected > 0)
            EXPECT_GT(r, 0) << c.energy;
        else
            EXPECT_EQ(r, c.expected) << c.energy;
    }
    EXPECT_EQ(list_->count, 2);
}

TEST_F(ConfListTest, NewLowestDeletesOnlyEntriesStrictlyAboveTheWindow) {
    // The tiny addend keeps the energy from being exactly 0, which would read as a deleted entry.
    add(180.0, 0.0 + 1e-24);
    add(0.0, 2.0);
    add(120.0, 4.0);
    ASSERT_EQ(list_->count, 3);
    EXPECT_GT(add(100.0, -6.0), 0);  // window now ends at 4.0: the entry at 4.0 stays
    EXPECT_EQ(list_->confEnergies[2], 4.0);
    EXPECT_GT(add(150.0, -6.5), 0);           // ends at 3.5: 4.0 goes, 2.0 stays
    EXPECT_EQ(list_->confEnergies[2], -6.5);  // the deleted slot was reused
    EXPECT_EQ(list_->confEnergies[1], 2.0);
    EXPECT_EQ(list_->lowestEnergy, -6.5);
}

// A duplicate never adds an entry. Only energy and coordinates can pass to the kept one; its
// record stays that of the first arrival, whichever copy is lower.
TEST_F(ConfListTest, DuplicatesKeepTheLowerCopyAndTheEntryRecord) {
    ConfRecord record;
    record.code = "aag+";
    record.solvEnergy = -3.0;
    add(180.0, -1.0, &record);
    ConfRecord other;
    other.code = "zzzz";
    EXPECT_EQ(add(180.0, -1.0, &other), kConfDuplicate);
    EXPECT_EQ(list_->confEnergies[0], -1.0);
    // Two degrees of torsion and 0.004 kcal/mol, half the energy tolerance, still count as the
    // same structure.
    EXPECT_EQ(add(182.0, -1.004, &other), kConfDuplicate);  // lower: replaces energy and coordinates
    EXPECT_EQ(list_->count, 1);
    EXPECT_EQ(list_->confEnergies[0], -1.004);
    EXPECT_EQ(list_->confRecords[0].code, "aag+");
    EXPECT_EQ(list_->confRecords[0].solvEnergy, -3.0);
    EXPECT_EQ(list_->confCoords[0][9], mol_->coords[9]);
}

// Dihedrals 65 and -65 at one energy are mirror images. The codes decide between the two kinds of
// duplicate: equal non-empty codes merge without counting, while empty or different codes raise
// symmetryCount. kConfKeepDegenerate stores the image as an entry of its own.
TEST_F(ConfListTest, MirrorImagesAreCountedKeptOrMergedByCode) {
    struct Case {
        uint32_t flags3;
        const char *kept, *candidate;
        int expected, count, symmetryCount;
    };
    const Case kCases[] = {
        {0, "", "", kConfSymmetricDuplicate, 1, 1},
        {0, "g+", "g+", kConfDuplicate, 1, 0},  // equal codes: an ordinary duplicate
        {0, "g+", "g-", kConfSymmetricDuplicate, 1, 1},
        {kConfKeepDegenerate, "", "", 1, 2, 0},
    };
    for (const Case& c : kCases) {
        // The mirror images are kept on the molecule, in symConfList, so a new list alone would
        // leave the previous case's images behind.
        SetUp();
        mol_->flags3 = c.flags3;
        list_.reset(newConfList());
        ConfRecord kept, candidate;
        kept.code = c.kept;
        candidate.code = c.candidate;
        add(65.0, -4.0, &kept);
        const int r = add(-65.0, -4.0, &candidate);
        if (c.expected > 0)
            EXPECT_GT(r, 0);
        else
            EXPECT_EQ(r, c.expected) << c.kept << "/" << c.candidate;
        EXPECT_EQ(list_->count, c.count);
        EXPECT_EQ(list_->confRecords[0].symmetryCount, c.symmetryCount);
        if (c.expected == kConfSymmetricDuplicate) {
            ASSERT_TRUE(mol_->search.symConfList);
            // The image goes to this second list, not to list_, whose count therefore stays at 1.
            // A repeat can then be recognised against it.
            EXPECT_EQ(mol_->search.symConfList->count, 1);
            // The same mirror image again is a duplicate of the stored one, not counted twice.
            EXPECT_EQ(add(-65.0, -4.0, &candidate), kConfDuplicate);
            EXPECT_EQ(list_->confRecords[0].symmetryCount, 1);
        }
    }
}

// One geometry serves for all entries because energies 0.05 apart are never duplicates. They rise
// steadily, so after the first none is a new lowest and nothing is pruned while the list grows.
TEST_F(ConfListTest, GrowthAndItsFailure) {
    // Each row gives the entry that forces a growth and the capacity after it: 32 at first, then
    // int(1.25 * 32) + 16 = 56 and int(1.25 * 56) + 16 = 86.
    const int kGrowths[][2] = {{1, 32}, {33, 56}, {57, 86}};
    int stored = 0;
    for (const auto& g : kGrowths) {
        while (stored < g[0]) ASSERT_GT(add(180.0, kBase + kStep * stored++), 0);
        EXPECT_EQ(list_->capacity, g[1]) << g[0];
        EXPECT_EQ(list_->count, g[0]);
    }
    while (stored < 86) add(180.0, kBase + kStep * stored++);
    // The list is exactly full here, so the next add has to grow it and meets the forced failure.
    zq::conformers::testing::failNextGrowths(1);
    EXPECT_EQ(add(180.0, kBase + kStep * 86), kConfNoMemory);
    EXPECT_EQ(list_->count, 86);
    EXPECT_EQ(list_->capacity, 86);
    // A failed growth must leave the old entries intact. Exact comparison works because the same
    // expression produced the stored values.
    for (int i = 0; i < 86; ++i) ASSERT_EQ(list_->confEnergies[static_cast<size_t>(i)], kBase + kStep * i);
    EXPECT_GT(add(180.0, kBase + kStep * 86), 0);  // the next growth succeeds
    EXPECT_EQ(list_->capacity, int(1.25 * 86) + 16);
}

// Pruning starts once the count, new lowest included, reaches the limit. With examine 0 the limit
// is 6: 5 + 1 entries are cut to one, 4 + 1 stay. With examine 4 it is 7: 5 + 1 stay, 6 + 1 are
// cut.
TEST_F(ConfListTest, ANewLowestInALongListPrunesIt) {
    struct Case {
        int examine, entries, expected;  // entries before the new lowest; kept after it
    };
    // maxConfs 1: the limit is int(examine / 4) + 4 + 2; clustering then keeps the lowest alone.
    const Case kCases[] = {{0, 5, 1}, {0, 4, 5}, {4, 5, 6}, {4, 6, 1}};
    // 140 and -140 are mirror images, as are 100 and the later -100, but their energies differ by
    // 0.1 or more, so they remain separate entries.
    const double dihedrals[] = {180.0, 0.0, 60.0, 100.0, 140.0, -140.0};
    for (const Case& c : kCases) {
        list_.reset(newConfList());
        mol_->search.maxConformers = 1;
        mol_->search.maxIterations = c.examine;
        for (int i = 0; i < c.entries; ++i) ASSERT_GT(add(dihedrals[i], -1.0 + 0.1 * i), 0);
        zq::test::MessageCapture quiet;
        EXPECT_GT(add(-100.0, -2.0), 0);  // a new lowest
        EXPECT_EQ(list_->count, c.expected) << c.examine << " " << c.entries;
        EXPECT_EQ(list_->lowestEnergy, -2.0);
    }
}

TEST_F(ConfListTest, StatisticsOverKeptEntries) {
    add(180.0, 1.0);
    add(0.0, 2.0);
    add(120.0, 4.5);
    EXPECT_EQ(list_->lowestEnergy, 1.0);
    EXPECT_EQ(list_->highestEnergy, 4.5);
    EXPECT_DOUBLE_EQ(list_->meanEnergy, 2.5);
    // Zero marks every entry deleted. Writing the energies directly bypasses addConformer, so the
    // statistics must be refreshed by hand; they return to the values of an empty list.
    for (double& e : list_->confEnergies) e = 0.0;
    updateConfListStats(list_.get());
    EXPECT_EQ(list_->lowestEnergy, 1e38);
    EXPECT_EQ(list_->highestEnergy, -1e38);
    EXPECT_EQ(list_->meanEnergy, 0.0);
}

TEST_F(ConfListTest, CopyIsDeepAndSizedToTheEntries) {
    ConfRecord record;
    record.code = "a";
    add(180.0, 1.0, &record);
    add(0.0, 2.0);
    list_->partitionEnergyIncrement = 0.25;
    ConfListPtr copy(copyConfList(mol_.get(), list_.get()));
    EXPECT_EQ(copy->count, 2);
    EXPECT_EQ(copy->capacity, 2);
    EXPECT_EQ(copy->partitionEnergyIncrement, 0.25);
    EXPECT_EQ(copy->confRecords[0].code, "a");
    // Shifting a coordinate of the source shows that the copy has its own storage.
    list_->confCoords[0][0] += 1.0;
    EXPECT_NE(copy->confCoords[0][0], list_->confCoords[0][0]);
}

// A constraint is met when at least one of its atom pairs is within the target distance.
TEST_F(ConfListTest, NoeChecksCountAnyCloseAtomPair) {
    MmConstraint close, far, other;
    close.kind = far.kind = 6;
    close.atoms[0] = 1;
    close.atoms[1] = 4;  // C1...C4 of the chain: 3.9 Å anti, 2.6 Å cis
    close.target = 3.0;
    far = close;
    far.atoms[1] = 2;
    // The nearest atoms of the chain are 1.54 Å apart, so a target of 1.0 fails for the named pair
    // and for the group alike.
    far.target = 1.0;
    far.equivCount[1] = 1;
    far.equivAtoms[1][0] = 3;  // C1...C4 again through the group
    // A kind the check does not handle still counts in the total, is never satisfied, and is
    // reported by its 0-based position, here 2.
    other.kind = 7;
    mol_->movedCons = {close, far, other};
    mol_->nMovedCons = 3;
    zq::test::MessageCapture capture;
    const std::vector<double> cis = zq::conformers::test::chainCoords(0.0);
    const std::vector<double> anti = zq::conformers::test::chainCoords(180.0);
    int total = 0;
    // Only the first constraint holds: 2.6 Å against 3.0. In the anti chain 3.9 Å breaks it too,
    // and the total may be passed as null.
    EXPECT_EQ(countSatisfiedNoe(mol_.get(), cis.data(), &total), 1);
    EXPECT_EQ(total, 3);
    EXPECT_EQ(countSatisfiedNoe(mol_.get(), anti.data(), nullptr), 0);
    EXPECT_NE(capture.text().find("DEBUG: do not know how to double check constraint 2 (7)\n"),
              std::string::npos);
    add(0.0, 1.0);
    EXPECT_EQ(list_->confRecords[0].noeSatisfied, 1);
}

// Population table lines and the correction, with the energies in kcal/mol.
class PopulationTest : public ConfListTest {
  protected:
    // Returns the printed table; the correction is left in list_->partitionEnergyIncrement, so
    // tests read it after this call.
    std::string run() {
        zq::test::MessageCapture capture;
        calcBoltzmannPopulation(mol_.get(), list_.get());
        return capture.text();
    }
};

TEST_F(PopulationTest, SingleConformerHoldsEverything) {
    setMmPrintLevel(mol_.get(), 2);
    add(180.0, -5.0);
    const std::string out = run();
    EXPECT_NE(out.find("\n Analyzing population at 298.15 K\n"), std::string::npos);
    EXPECT_NE(out.find("   1 100.000 %"), std::string::npos) << out;
    EXPECT_NE(out.find(" 0.000% not in most favorable conformer.\n"), std::string::npos);
    EXPECT_EQ(list_->partitionEnergyIncrement, 0.0);
}

// An entry weighs 1 + symmetryCount. Two entries of equal energy with weights 1 and 3 share the
// population as 1/4 and 3/4.
TEST_F(PopulationTest, SymmetricDuplicatesWeighAndDeletedEntriesDoNot) {
    setMmPrintLevel(mol_.get(), 2);
    mol_->flags2 = (mol_->flags2 & ~kMm2EnergyUnitMask) | kUnitKcal;
    add(180.0, -5.0);
    add(0.0, -5.0 + 0.1);
    add(60.0, -5.0);
    list_->confEnergies[1] = 0.0;  // deleted
    list_->confRecords[2].symmetryCount = 2;
    // The code is printed in pieces of two characters, each followed by a space: "g+" and "a "
    // give "g+ a  ".
    list_->confRecords[2].code = "g+a ";
    const std::string out = run();
    EXPECT_NE(out.find("   1  25.000 %"), std::string::npos) << out;
    EXPECT_NE(out.find("   2  75.000 %"), std::string::npos) << out;
    EXPECT_NE(out.find(" [ 3]  g+ a  \n"), std::string::npos) << out;
    // Rows are numbered over the remaining entries, so the third slot prints as row 2 and there is
    // no row 3.
    EXPECT_EQ(out.find("   3 "), std::string::npos);
    // The most favorable conformer is the one with the largest population, 75 %, not the first in
    // the list.
    EXPECT_NE(out.find(" 25.000% not in most favorable conformer."), std::string::npos) << out;
    EXPECT_EQ(list_->partitionEnergyIncrement, 0.0);  // equal energies
}

TEST_F(PopulationTest, CorrectionInTheJobUnitAndNegligibleOnesDropped) {
    zq::molecule::setMmPrintLevel(mol_.get(), 1);
    struct Case {
        uint32_t unit;
        double lowest, gap;
        const char* line;
        double stored;
    };
    // Two entries gap apart: correction = gap / (1 + exp(gap / RT)).
    const double gap = 1.0;
    // This is the mean energy above the lowest: the upper entry's population 1 / (1 + exp(gap /
    // RT)) times the gap. At 298.15 K a gap of 1 kcal/mol gives about 0.156.
    const double c = gap / (1.0 + std::exp(gap * kInvRT));
    char kj[64], au[64], kcal[64];
    std::snprintf(kj, sizeof kj, "      %f kJ/mol \n", 4.184 * c);
    std::snprintf(au, sizeof au, "      %f au/mol \n", 0.003738185405262429 * c);
    std::snprintf(kcal, sizeof kcal, "      %f kcal \n", c);
    // In the last case the correction is about 0.005, but 1e-6 of the lowest energy is 1, so it is
    // dropped and 0 is stored.
    const Case kCases[] = {
        {kUnitKj, -5.0, gap, kj, c},
        {kUnitAu, -5.0, gap, au, c},
        {kUnitKcal, -5.0, gap, kcal, c},
        {kUnitKcal, -1e6, 0.01, "      0.000000 kcal \n", 0.0},  // below 1e-6 of the lowest energy
    };
    for (const Case& k : kCases) {
        list_.reset(newConfList());
        mol_->flags2 = (mol_->flags2 & ~kMm2EnergyUnitMask) | k.unit;
        add(180.0, k.lowest);
        add(0.0, k.lowest + k.gap);
        const std::string out = run();
        EXPECT_NE(out.find(k.line), std::string::npos) << out;
        // The unit changes only the printed line; the stored correction stays in kcal/mol.
        EXPECT_NEAR(list_->partitionEnergyIncrement, k.stored, 1e-12);
    }
}

}  // namespace
