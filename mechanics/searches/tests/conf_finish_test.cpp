// The end of a conformer search: butane's folders with their weights, the scratch folders it removes (and
// the one it must not), the records of a search that leaves one result, failed property runs, and the
// symmetry breaking of flat single bonds.
#include "mechanics/searches/conf_finish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mechanics/conformers/conf_output.h"
#include "mechanics/conformers/tests/molecule_file.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/searches/tests/search_engine.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/molecule_folder.h"
#include "mechanics/runs/slot_pool.h"
#include "mechanics/searches/tests/search_fixture.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/prop_archive.h"
#include "testsupport/test_support.h"

using zq::molecule_io::clearMoleculeDir;
using zq::molecule_io::writeMolTag;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

using zq::searches::breakPlanarSymmetry;

namespace {

using zq::test::TempDir;

constexpr double kButaneAnti = -5.075973;  // RDKit's MMFF94 anti minimum, kcal/mol

bool isFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Butane of the conformer tests' molecule file, created with the given keywords.
MmMoleculePtr butane(const char* keywords) {
    static const std::vector<zq::test::MoleculeText> kMolecules = zq::test::readMoleculeFile(
        std::string(ZQ_TEST_DATA) + "/../../../conformers/tests/data/molecules.txt");
    const zq::test::MoleculeText& m = kMolecules.at(0);
    EXPECT_EQ(m.name, "butane");
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(static_cast<int>(m.elements.size()), 0, keywords, &status));
    EXPECT_EQ(status, 0);
    for (size_t a = 0; a < m.elements.size(); ++a)
        setMmAtom(mol.get(), static_cast<int>(a) + 1, m.elements[a], nullptr, nullptr, &m.xyz[3 * a], 1);
    for (const std::vector<int>& b : m.bonds) setMmBond(mol.get(), b[0], b[1], b[2]);
    return mol;
}

double realOf(const MmPropList* props, const char* name) {
    const MmProp* p = findProp(props, name);
    return p ? p->realValue : std::nan("");
}

class ConfFinishTest : public SearchOutputTest {
  protected:
    void SetUp() override {
        SearchOutputTest::SetUp();
        zq::searches::fixture::installEngineServices();  // as the engine starts: runs started here choose its kind
    }
    std::string conformer(int i) const { return dir_ / ("Conformer." + std::to_string(i)); }
};

TEST_F(ConfFinishTest, PlainSearchLeavesWeightedFoldersAndRemovesOnlyItsScratch) {
    const char* keys = "MMFF94 SEARCHMETHOD=SYST PRINTLEV=1 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP CPUCNT=1";
    MmMoleculePtr mol = butane(keys);
    MmSlotPool* pool = createMmSlotPool(1);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(addMmSlotCopy(pool, 0, butane(keys), mol.get(), ""), 0);
    mol->slotPool = pool;
    // The scratch folders of the job and of its slot, and one of the same name in the working folder that
    // belongs to somebody else.
    const std::string base = jobFilePath("BASE");
    ASSERT_EQ(writeMolTag((base + "qv_conf_scratch").c_str()), 1);
    ASSERT_EQ(writeMolTag((base + "qv_conf_scratch.1").c_str()), 1);
    TempDir elsewhere("zq_conf_cwd");
    zq::test::CwdGuard back;
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    ASSERT_EQ(writeMolTag("qv_conf_scratch"), 1);

    ASSERT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << capturedText();
    freeMmSlotPools();
    EXPECT_NE(capturedText().find("\nSkipping properties calculation\n"), std::string::npos) << capturedText();
    EXPECT_NEAR(mol->energy, kButaneAnti, 1e-3);
    EXPECT_FALSE(isFolder(base + "qv_conf_scratch"));
    EXPECT_FALSE(isFolder(base + "qv_conf_scratch.1"));
    EXPECT_TRUE(isFolder(elsewhere / "qv_conf_scratch"));

    // Anti alone, the two gauche forms as one entry of weight 2.
    std::vector<double> weights;
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(isFolder(conformer(i))) << i;
        MmPropList props;
        int count = 0;
        ASSERT_EQ(readPropArcPath(conformer(i) + "/proparc", &props, &count), kPropArcOk) << i;
        weights.push_back(realOf(&props, "G"));
        EXPECT_EQ(realOf(&props, "DEGENCOUNT"), weights.back());
        EXPECT_NE(findProp(&props, "TORLABEL"), nullptr);
    }
    EXPECT_EQ(weights, (std::vector<double>{1.0, 2.0}));
    // The folders name the force field and the job's unit: without them their runs would take the defaults.
    EXPECT_EQ(zq::test::readFile(conformer(1) + "/input").rfind("MMFF94  OPT DEFUNITS=KCAL\n", 0), 0u);
    EXPECT_FALSE(isFolder(conformer(3)));
}

TEST_F(ConfFinishTest, SingleResultSearchLeavesRecordsAndNoFolder) {
    MmMoleculePtr mol = butane(
        "MMFF94 SEARCHMETHOD=SYST SCONFANAL SAVEINPROPARC RAND_SEED=-5 PRINTLEV=1 DEFUNITS=KCAL "
        "POSTSOLVENT=NONE");
    ASSERT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << capturedText();
    EXPECT_NE(capturedText().find("  Lowest energy conformation      -5.0760 kcal/mol\n"), std::string::npos)
        << capturedText();
    EXPECT_NEAR(mol->energy, kButaneAnti, 1e-3);
    const MmPropList* props = mol->propList.get();
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(realOf(props, "USED_SEED"), 4294967291.0);  // the seed's 32 bits read unsigned
    EXPECT_NEAR(realOf(props, "PARTITION_ENERGY_INCREMENT"), 0.2723, 5e-5);
    EXPECT_EQ(realOf(props, "SYSTEMATIC_CONFORMERS"), 3.0);
    EXPECT_EQ(realOf(props, "CONFORMERS_SAVED"), 2.0);
    for (const char* name : {"CONF_ATOMS_PRUNED", "CONF_ATOM_INDICES", "CONF_COORDS", "CONF_ENERGY_LIST",
                             "CONF_SOLVENERGY_LIST", "CONF_NOTPRUNED_LIST", "CONF_AVG_VOLUME", "CONF_AVG_AREA",
                             "CONF_AVG_PAREA", "CONF_AVG_OVALITY"})
        EXPECT_NE(findProp(props, name), nullptr) << name;
    // SAVEINPROPARC alone prunes the hydrogens of every heavy atom: the four carbons remain.
    EXPECT_EQ(findProp(props, "CONF_ATOM_INDICES")->rows, 4);
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(isFolder(conformer(i))) << i;
}

// Energy of a single point of butane at coords with keywords, kcal/mol.
double butaneSinglePoint(const double* coords, const char* keywords) {
    MmMoleculePtr mol = butane(keywords);
    std::copy(coords, coords + 3 * mol->nAtoms, mol->coords.begin());
    EXPECT_EQ(zq::driver::startRun(mol.get(), kRunInThread8), 0) << keywords;
    return mol->energy;
}

// An aqueous search ranks its conformers by gas-phase plus solvation energy and records the two apart: each
// conformer's gas-phase and solvation energies, checked against single points at its coordinates (one in the
// gas phase, one with the solvent model in the energy); the anti form's gas-phase energy is RDKit's.
TEST_F(ConfFinishTest, AqueousSearchRecordsGasPhaseAndSolvationEnergiesApart) {
    constexpr double kTolerance = 1e-6;  // kcal/mol; the records hold the runs' own values
    MmMoleculePtr mol = butane(
        "MMFFAQ SEARCHMETHOD=SYST SCONFANAL SAVEINPROPARC RAND_SEED=-5 PRINTLEV=1 "
        "DEFUNITS=KCAL");
    ASSERT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << capturedText();
    const MmPropList* props = mol->propList.get();
    ASSERT_NE(props, nullptr);
    const MmProp* gas = findProp(props, "CONF_ENERGY_LIST");
    const MmProp* solvation = findProp(props, "CONF_SOLVENERGY_LIST");
    const MmProp* coords = findProp(props, "CONF_NOTPRUNED_LIST");
    ASSERT_TRUE(gas && solvation && coords);
    const size_t n3 = 3 * static_cast<size_t>(mol->nAtoms);
    ASSERT_EQ(gas->values.size(), 2u);
    ASSERT_EQ(solvation->values.size(), 2u);
    ASSERT_EQ(coords->values.size(), 2 * n3);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const double* x = coords->values.data() + i * n3;
        const double gasPhase = butaneSinglePoint(x, "MMFF94 POSTSOLVENT=NONE PRINTLEV=0");
        const double solvent = butaneSinglePoint(x, "MMFF94 SOLVENT=SM50R POSTSOLVENT=NONE PRINTLEV=0");
        EXPECT_NE(solvation->values[i], 0.0);
        EXPECT_NEAR(solvation->values[i], solvent - gasPhase, kTolerance);
        EXPECT_NEAR(gas->values[i], gasPhase, kTolerance);
    }
    EXPECT_NEAR(*std::min_element(gas->values.begin(), gas->values.end()), kButaneAnti, 1e-3);
}

// A search run again in the same job folder leaves no folder of the earlier run beyond its own count: butane
// with KEEPDEGE keeps anti and both gauche forms, without it two conformers, and a single-result search none.
TEST_F(ConfFinishTest, RerunLeavesNoFolderOfTheEarlierRunBeyondItsCount) {
    struct Case {
        const char* rerun;
        int folders;
    };
    const Case kCases[] = {
        {"MMFF94 SEARCHMETHOD=SYST PRINTLEV=1 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP", 2},
        {"MMFF94 SEARCHMETHOD=SYST SCONFANAL PRINTLEV=1 DEFUNITS=KCAL POSTSOLVENT=NONE", 0},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr first = butane(
            "MMFF94 SEARCHMETHOD=SYST KEEPDEGENERATE PRINTLEV=1 DEFUNITS=KCAL POSTSOLVENT=NONE SKIPPROP");
        ASSERT_EQ(zq::searches::fixture::doConfSearch(first.get()), 0) << capturedText();
        ASSERT_TRUE(isFolder(conformer(3)));
        // Folders of names the search never makes are nobody's to remove.
        const std::string other = dir_ / "Conformer.03";
        ASSERT_EQ(writeMolTag(other.c_str()), 1);
        MmMoleculePtr again = butane(c.rerun);
        ASSERT_EQ(zq::searches::fixture::doConfSearch(again.get()), 0) << capturedText();
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(isFolder(conformer(i)), i <= c.folders) << c.rerun << " " << i;
        EXPECT_TRUE(isFolder(other));
        clearMoleculeDir(other.c_str());
    }
}

TEST_F(ConfFinishTest, PropertyRunsThatAllFailEndTheSearchWithOne) {
    // The program root of this test holds no sibling engine: every property run fails.
    MmMoleculePtr mol = butane("MMFF94 SEARCHMETHOD=SYST PRINTLEV=1 DEFUNITS=KCAL POSTSOLVENT=NONE");
    EXPECT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 1);
    const std::string out = capturedText();
    EXPECT_NE(out.find("\nCalculating properties ...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  An error occured while calculating properties\n"), std::string::npos) << out;
    EXPECT_TRUE(isFolder(conformer(1)));
}

// Turns the listed atoms by deg degrees about the axis through atoms from and to.
void twist(std::vector<double>& c, int from, int to, const std::vector<int>& atoms, double deg) {
    const double* p = &c[3 * from];
    double k[3] = {c[3 * to] - p[0], c[3 * to + 1] - p[1], c[3 * to + 2] - p[2]};
    const double len = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    for (double& v : k) v /= len;
    const double t = deg * M_PI / 180.0, cs = std::cos(t), sn = std::sin(t);
    for (int a : atoms) {
        double v[3] = {c[3 * a] - p[0], c[3 * a + 1] - p[1], c[3 * a + 2] - p[2]};
        const double dot = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
        const double cross[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
        for (int i = 0; i < 3; ++i) c[3 * a + i] = p[i] + v[i] * cs + cross[i] * sn + k[i] * dot * (1.0 - cs);
    }
}

MmMoleculePtr planarMolecule(const std::vector<int>& elements, const std::vector<double>& xyz,
                             const std::vector<std::vector<int>>& bonds) {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(static_cast<int>(elements.size()), 0, "", &status));
    for (size_t a = 0; a < elements.size(); ++a)
        setMmAtom(mol.get(), static_cast<int>(a) + 1, elements[a], nullptr, nullptr, &xyz[3 * a], 1);
    for (const std::vector<int>& b : bonds) setMmBond(mol.get(), b[0], b[1], 1);
    return mol;
}

// A flat molecule around two single bonds, A(0)-B(1) and B(1)-C(4), each end with three neighbours: A holds
// H2 and H3, B holds C4 and H5, C4 holds H6 and H7. twistA and twistC turn the hydrogens of A and of C4 out
// of the plane (degrees).
MmMoleculePtr flatPair(double twistA, double twistC) {
    std::vector<double> xyz = {0.0,  0.0,  0.0, 1.45, 0.0, 0.0, -0.6, 0.9, 0.0, -0.6, -0.9, 0.0,
                               2.05, 1.2,  0.0, 2.05, -0.9, 0.0, 1.5, 2.1, 0.0, 3.1,  1.1,  0.0};
    twist(xyz, 0, 1, {2, 3}, twistA);
    twist(xyz, 1, 4, {6, 7}, twistC);
    return planarMolecule({6, 6, 1, 1, 6, 1, 1, 1}, xyz,
                          {{1, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}, {5, 7}, {5, 8}});
}

double dihedralDeg(const std::vector<double>& c, int a, int b, int d, int e) {
    return zq::geometry::getDihedral(&c[3 * a], &c[3 * b], &c[3 * d], &c[3 * e]) * 180.0 / M_PI;
}

TEST(BreakPlanarSymmetry, TurnsTheSmallerSideOfFlatBondsUntilOneIsNotFlat) {
    struct Case {
        const char* what;
        double twistA, twistC;
        int turned;
        double moveAB, moveBC;  // |change| of the dihedrals H2-A-B-C4 and A-B-C4-H6, degrees
    };
    const Case kCases[] = {
        {"both flat: both turned", 0.0, 0.0, 2, 1.0, 1.0},
        {"the second not flat: only the first", 0.0, 30.0, 1, 1.0, 0.0},
        {"the first not flat: the scan ends before the flat second", 30.0, 0.0, 0, 0.0, 0.0},
        {"within half a degree counts as flat", 0.4, 0.0, 2, 1.0, 1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        MmMoleculePtr mol = flatPair(c.twistA, c.twistC);
        std::vector<double> coords = mol->coords;
        const double ab = dihedralDeg(coords, 2, 0, 1, 4), bc = dihedralDeg(coords, 0, 1, 4, 6);
        EXPECT_EQ(breakPlanarSymmetry(mol.get(), coords.data()), c.turned);
        EXPECT_NEAR(std::fabs(dihedralDeg(coords, 2, 0, 1, 4) - ab), c.moveAB, 1e-9);
        EXPECT_NEAR(std::fabs(dihedralDeg(coords, 0, 1, 4, 6) - bc), c.moveBC, 1e-9);
        // The smaller side turns: A-B moves A's hydrogens (3 atoms against 5), B-C4 C4's.
        EXPECT_EQ(coords[3 * 5 + 2], mol->coords[3 * 5 + 2]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(coords[3 + k], mol->coords[3 + k], 1e-12);
    }
    // Two sides of equal size are left alone: a flat A-B with two hydrogens at each end.
    MmMoleculePtr even = planarMolecule({6, 6, 1, 1, 1, 1},
                                        {0, 0, 0, 1.45, 0, 0, -0.6, 0.9, 0, -0.6, -0.9, 0, 2.05, 0.9, 0, 2.05, -0.9, 0},
                                        {{1, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}});
    std::vector<double> coords = even->coords;
    EXPECT_EQ(breakPlanarSymmetry(even.get(), coords.data()), 0);
    EXPECT_EQ(coords, even->coords);
}

}  // namespace
