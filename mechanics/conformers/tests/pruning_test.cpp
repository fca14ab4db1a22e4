// Tests of the pruning passes, the clustering of the closest pairs, compaction and the sort by energy.
#include "mechanics/conformers/pruning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/conformers/similarity.h"
#include "mechanics/conformers/tests/conf_fixture.h"
#include "mechanics/conformers/tests/conf_fixtures.h"
#include "mechanics/molecule/centre_tables.h"
#include "testsupport/test_support.h"

using zq::molecule::createCfdTable;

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
        mol_->search.energyWindow = 10.0;
        mol_->search.maxConformers = 100;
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
    mol_->search.energyWindow = 1.0;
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
    mol_->search.maxConformers = 3;
    EXPECT_EQ(prune(kPruneWindow | kPruneCluster), kPruneOk);
    EXPECT_EQ(energies(), (std::vector<double>{1.0, 3.0, 5.0}));
    EXPECT_NE(out_.find("  Filtering using default clustering measure.\n"), std::string::npos) << out_;
    // At most maxConfs kept: no clustering.
    fill({{180, 1.0}, {172, 2.0}});
    mol_->search.maxConformers = 2;
    prune(kPruneCluster);
    EXPECT_EQ(energies(), (std::vector<double>{1.0, 2.0}));
}

// The default measure leaves out turns that move only hydrogens and bonds to a linear atom; every other bond
// with a heavy atom beyond each end counts, a symmetric terminal rotor over its period (C(CH3)3 and CF3 120
// degrees, an amide's planar N(CH3)2 180). Two alike groups on a pyramidal amine nitrogen are no symmetric
// rotor (the lone pair takes three places).
TEST(ClusterTorsions, LeaveOutHydrogenPhasesAndLinearAtomsAndWrapSymmetricRotors) {
    struct Counted {
        int a, b;   // central bond, 1-based
        int order;  // the torsion repeats after 360 / order degrees
    };
    struct Case {
        const char* molecule;
        size_t count;
        std::vector<Counted> counted;
        std::vector<std::pair<int, int>> left;
    };
    const Case kCases[] = {
        {"propanol", 1, {{2, 3, 1}}, {{1, 2}, {3, 4}}},        // CH3 and OH ends left out
        {"trifluoroethanol", 1, {{2, 3, 3}}, {{1, 2}}},        // OH left out, CF3 over 120 degrees
        {"butynol", 0, {}, {{2, 3}, {3, 4}}},                  // the triple bond's atoms
        {"cumene", 7, {{2, 4, 1}}, {{1, 2}}},                  // isopropyl turns count; six ring bonds
        {"tert_butylbenzene", 7, {{5, 6, 1}, {2, 5, 3}}, {{1, 2}}},
        {"dimethylaminoethane", 1, {{2, 3, 1}}, {{1, 2}, {3, 4}}},
        {"dimethylacetamide", 1, {{2, 4, 2}}, {{4, 5}}},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol = zq::test::loadMolecule(c.molecule);
        ASSERT_TRUE(mol);
        const std::vector<ClusterTorsion> torsions = clusterTorsions(mol.get());
        EXPECT_EQ(torsions.size(), c.count) << c.molecule;
        const auto find = [&](int a, int b) -> const ClusterTorsion* {
            for (const ClusterTorsion& t : torsions)
                if ((t.atoms[1] == a - 1 && t.atoms[2] == b - 1) || (t.atoms[2] == a - 1 && t.atoms[1] == b - 1))
                    return &t;
            return nullptr;
        };
        for (const Counted& b : c.counted) {
            const ClusterTorsion* t = find(b.a, b.b);
            ASSERT_TRUE(t) << c.molecule << " " << b.a << "-" << b.b;
            EXPECT_NEAR(t->period, 2.0 * M_PI / b.order, 1e-12) << c.molecule << " " << b.a << "-" << b.b;
        }
        for (const auto& b : c.left)
            EXPECT_FALSE(find(b.first, b.second)) << c.molecule << " " << b.first << "-" << b.second;
    }
}

// Atoms 0-1-2 along a bend (1, 0, 0), (0, 0, 0), (0, 0, 1.5), then one atom per given dihedral about 1-2.
std::vector<double> torsionFan(std::initializer_list<double> degrees) {
    std::vector<double> xyz = {1, 0, 0, 0, 0, 0, 0, 0, 1.5};
    for (double d : degrees) xyz.insert(xyz.end(), {std::cos(d * M_PI / 180.0), std::sin(d * M_PI / 180.0), 1.5});
    return xyz;
}

// A symmetric rotor's torsion difference wraps at its period: a carboxylate turned by 180 degrees is the same
// conformer, turned by 90 degrees another one (its oxygens 1.5 A away).
TEST(ClusterTorsions, SymmetricRotorsWrapAtTheirPeriod) {
    const std::vector<ClusterTorsion> torsions = {{{0, 1, 2, 3}, M_PI}};
    const std::vector<double> a = torsionFan({10.0});
    const struct {
        double degrees, difference;
    } kCases[] = {{10, 0}, {190, 0}, {-170, 0}, {100, 90}, {-80, 90}, {200, 10}, {-5, 15}};
    for (const auto& c : kCases)
        EXPECT_NEAR(maxClusterTorsionDiff(torsions, a.data(), torsionFan({c.degrees}).data()) * 180.0 / M_PI,
                    c.difference, 1e-9)
            << c.degrees;
}

// The two methyls of an amine's N(CH3)2 (atoms 3 and 4) may stand in each other's places: swapped they are
// the same conformer, one of them turned to where the lone pair was another. clusterTorsions gives the twin.
TEST(ClusterTorsions, AnAminesTwinMethylsMatchEitherWay) {
    const std::vector<ClusterTorsion> torsions = {{{0, 1, 2, 3}, 2.0 * M_PI, {-1, 4}}};
    const std::vector<double> a = torsionFan({60, -60});
    const struct {
        double first, second, difference;
    } kCases[] = {{-60, 60, 0}, {-50, 65, 10}, {180, 60, 120}, {60, 180, 120}, {65, -60, 5}};
    for (const auto& c : kCases)
        EXPECT_NEAR(maxClusterTorsionDiff(torsions, a.data(), torsionFan({c.first, c.second}).data()) * 180.0 / M_PI,
                    c.difference, 1e-9)
            << c.first << " " << c.second;
    MmMoleculePtr mol = zq::test::loadMolecule("dimethylaminoethane");
    ASSERT_TRUE(mol);
    const std::vector<ClusterTorsion> found = clusterTorsions(mol.get());
    ASSERT_EQ(found.size(), 1u);
    // C1-C2-N3(C4)(C5): the torsion ends in one methyl, its twin is the other.
    const std::pair<int, int> methyls = std::minmax(found[0].atoms[3], found[0].alternates[1]);
    EXPECT_EQ(methyls, std::make_pair(3, 4));
    EXPECT_EQ(found[0].alternates[0], -1);
}

// A chain C-C-C-O-H at heavy dihedral phi and hydroxyl dihedral psi (degrees).
std::vector<double> propanolCoords(double phi, double psi) {
    std::vector<double> xyz = zq::conformers::test::chainCoords(phi);
    // The hydrogen 0.97 Å from the oxygen, angle 108 degrees, dihedral psi about the C-O bond.
    const double* b = &xyz[3];
    const double* c = &xyz[6];
    const double* d = &xyz[9];
    double bc[3], n[3], m[3], u[3];
    for (int k = 0; k < 3; ++k) {
        bc[k] = c[k] - b[k];
        u[k] = d[k] - c[k];
    }
    const auto unit = [](double* v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int k = 0; k < 3; ++k) v[k] /= l;
    };
    unit(u);
    n[0] = bc[1] * u[2] - bc[2] * u[1];
    n[1] = bc[2] * u[0] - bc[0] * u[2];
    n[2] = bc[0] * u[1] - bc[1] * u[0];
    unit(n);
    m[0] = n[1] * u[2] - n[2] * u[1];
    m[1] = n[2] * u[0] - n[0] * u[2];
    m[2] = n[0] * u[1] - n[1] * u[0];
    const double r = 0.97, angle = 108.0 * M_PI / 180.0, t = psi * M_PI / 180.0;
    const double local[3] = {-r * std::cos(angle), r * std::sin(angle) * std::cos(t),
                             r * std::sin(angle) * std::sin(t)};
    double h[3];
    for (int k = 0; k < 3; ++k) h[k] = d[k] + local[0] * u[k] + local[1] * m[k] + local[2] * n[k];
    xyz.insert(xyz.end(), h, h + 3);
    return xyz;
}

// The default clustering at MAXCONFS keeps, of conformers that differ only in a hydrogen's phase, the lowest,
// before it merges distinct conformers: the second-lowest distinct conformer (phi 70, 0.16 up) outlives the
// hydroxyl turns of the lowest (9 and 9.5 up), which a measure over the O-H torsion too would keep instead.
TEST(ClusterTorsions, HydrogenPhasesMergeIntoTheLowestFirst) {
    std::vector<double> xyz = propanolCoords(180.0, 180.0);
    MmMoleculePtr mol =
        zq::test::buildMolecule({6, 6, 6, 8, 1}, xyz, {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}});
    mol->search.energyWindow = 10.0;
    mol->search.maxConformers = 2;
    struct Entry {
        double phi, psi, energy;
    };
    const Entry kEntries[] = {{180, 180, 1.0}, {70, 180, 1.16}, {180, 60, 10.0}, {180, -60, 10.5}};
    ConfListPtr list(newConfList());
    for (const Entry& e : kEntries) {
        xyz = propanolCoords(e.phi, e.psi);
        std::copy(xyz.begin(), xyz.end(), mol->coords.begin());
        mol->energy = e.energy;
        ASSERT_EQ(storeConformer(mol.get(), list.get(), nullptr), 0);
    }
    updateConfListStats(list.get());
    ASSERT_NEAR(maxBondTorsionDiff(mol.get(), list->coordsOf(0), list->coordsOf(2)), 2.0 * M_PI / 3.0, 1e-6);
    zq::test::MessageCapture capture;
    ASSERT_EQ(pruneConformers(mol.get(), list.get(), kPruneWindow | kPruneCluster), kPruneOk);
    EXPECT_EQ(std::vector<double>(list->confEnergies.begin(), list->confEnergies.begin() + list->count),
              (std::vector<double>{1.0, 1.16}));
}

// Past the default MAXCONFS the default clustering keeps every distinct conformer within 3 kcal/mol of the
// lowest and cuts only above that; a MAXCONFS the job gave stays a hard cap. 144 conformers of a five-atom
// chain on a 30-degree grid of its two torsions (none within the 15-degree merging of another), 120 of them
// within 3 kcal/mol.
TEST(DefaultPruning, KeepsEveryDistinctLowConformerPastTheDefaultCap) {
    struct Case {
        int maxConformers;
        int kept;
    };
    for (const Case c : {Case{kDefaultMaxConformers, 120}, Case{99, 99}}) {
        std::vector<double> xyz = propanolCoords(180.0, 180.0);
        MmMoleculePtr mol =
            zq::test::buildMolecule({6, 6, 6, 6, 6}, xyz, {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}});
        mol->search.energyWindow = 10.0;
        mol->search.maxConformers = c.maxConformers;
        ConfListPtr list(newConfList());
        for (int k = 0; k < 144; ++k) {
            xyz = propanolCoords(-165.0 + 30.0 * (k % 12), -165.0 + 30.0 * (k / 12));
            std::copy(xyz.begin(), xyz.end(), mol->coords.begin());
            mol->energy = k < 120 ? 1.0 + 0.02 * k : 5.0 + 0.01 * k;
            ASSERT_EQ(storeConformer(mol.get(), list.get(), nullptr), 0);
        }
        updateConfListStats(list.get());
        zq::test::MessageCapture capture;
        ASSERT_EQ(pruneConformers(mol.get(), list.get(), kPruneWindow | kPruneCluster), kPruneOk);
        EXPECT_EQ(list->count, c.kept) << c.maxConformers;
        for (int i = 0; i < list->count; ++i)
            EXPECT_LT(list->confEnergies[static_cast<size_t>(i)], 4.0) << c.maxConformers;
    }
}

// The final pruning at default settings of a list as a search leaves it: RDKit's MMFF94 minima of pregabalin
// within the 10 kcal/mol window, 185 of them with their hydroxyl and amine phases (tools/
// make_prune_list_reference.py). Thinned to MAXCONFS=100, the list keeps a conformer within 0.5 Å heavy-atom
// RMSD of every minimum RDKit finds within 3 kcal/mol of the lowest.
TEST(DefaultPruning, KeepsEveryLowMinimumOfARealList) {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/pregabalin_list.txt");
    std::string line;
    std::vector<int> elements;
    std::vector<std::vector<int>> bonds;
    struct Entry {
        double energy;
        int group;
        std::set<int> near;  // the RDKit minima it stands for (0.5 Å heavy-atom RMSD)
        std::vector<double> xyz;
    };
    std::vector<Entry> entries;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string tag;
        w >> tag;
        if (tag == "Z") {
            for (int z = 0; w >> z;) elements.push_back(z);
        } else if (tag == "B") {
            std::vector<int> b(3);
            w >> b[0] >> b[1] >> b[2];
            bonds.push_back(b);
        } else if (tag == "C") {
            Entry e;
            std::string near;
            w >> e.energy >> e.group >> near;
            std::istringstream groups(near);
            for (std::string g; std::getline(groups, g, ',');)
                if (g != "-") e.near.insert(std::stoi(g));
            for (double v = 0.0; w >> v;) e.xyz.push_back(v);
            entries.push_back(e);
        }
    }
    ASSERT_GT(entries.size(), 100u);
    MmMoleculePtr mol = zq::test::buildMolecule(elements, entries[0].xyz, bonds);
    ASSERT_EQ(mol->search.maxConformers, 100);
    ASSERT_EQ(mol->search.energyWindow, 10.0);
    ASSERT_EQ(mol->search.pruneMethod, 0);
    ASSERT_EQ(mol->search.distanceMeasure, 0);
    // The list in the order a search might meet them: not by energy.
    ConfListPtr list(newConfList());
    for (size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[(k * 7) % entries.size()];
        std::copy(e.xyz.begin(), e.xyz.end(), mol->coords.begin());
        mol->energy = e.energy;
        ConfRecord record;
        record.solvEnergy = static_cast<double>((k * 7) % entries.size());  // the test's own tag of the entry
        ASSERT_EQ(storeConformer(mol.get(), list.get(), &record), 0);
    }
    updateConfListStats(list.get());
    zq::test::MessageCapture capture;
    ASSERT_EQ(pruneConformers(mol.get(), list.get(), kPruneWindow | kPruneCluster), kPruneOk);
    ASSERT_EQ(list->count, 100);
    std::set<int> low, kept;
    for (const Entry& e : entries)
        if (e.group >= 0) low.insert(e.group);
    for (int i = 0; i < list->count; ++i) {
        const Entry& e = entries[static_cast<size_t>(list->confRecords[static_cast<size_t>(i)].solvEnergy)];
        kept.insert(e.near.begin(), e.near.end());
    }
    for (int g : low)
        EXPECT_TRUE(kept.count(g)) << "RDKit minimum " << g << " (of " << low.size() << ") lost";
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
        mol_->search.pruneMethod = c.method;
        mol_->search.pruneTolerance = tol;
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
    mol_->search.pruneMethod = 12;
    EXPECT_EQ(prune(kPruneCluster), kPruneNotImplemented);
    EXPECT_NE(out_.find("Pruning by surface area not implemented (b)\n"), std::string::npos);
    // Pharmacophore-centre measures use the molecule's own centres (butane's two terminal groups), made once;
    // a table without centres is refused.
    fill({{180, 1.0}, {0, 2.0}});
    mol_->search.pruneMethod = 10;
    mol_->search.distanceMeasure = 11;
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
