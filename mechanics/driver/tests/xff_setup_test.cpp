// The generic X force field as the last fall-back: terms from classes and elements, and its gradients.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/energy/tests/calc_g_probe.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/sybyl_test_molecules.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/job_settings.h"
#include "testsupport/finite_difference.h"

using zq::driver::setupMmForceField;
using zq::molecule::typeLabelOf;

namespace {

using zq::test::calcGEnergy;

// Without a SYBYL parameter file (an empty program root) a SYBYL job with EXTEND falls back to X.
class XffSetupTest : public ShippedMmffTest {
  protected:
    // mkdtemp rewrites the trailing X characters in place, so the template has to be a writable
    // array and not a pointer to a literal. The base suite is set up first, and the program root
    // is redirected to the new empty directory only once that directory exists: a failed assertion
    // returns before root() or the program root changes.
    static void SetUpTestSuite() {
        ShippedMmffTest::SetUpTestSuite();
        char folder[] = "/tmp/xffrootXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root() = folder;
        setProgramRoot(folder);
    }
    // rmdir removes only an empty directory, so the cleanup relies on the tests writing nothing
    // into the root. The base suite is torn down last, the reverse of the set-up order.
    static void TearDownTestSuite() {
        rmdir(root().c_str());
        ShippedMmffTest::TearDownTestSuite();
    }
    // The function-local static gives both suite hooks the same string without a separate
    // definition outside the class.
    static std::string& root() {
        static std::string path;
        return path;
    }
    // The molecule table is read on the first call and kept until the process ends, so the
    // returned reference stays valid across tests.
    static const zq::test::SuiteMolecule& molecule(const char* name) {
        static const auto all = zq::test::readSybylTestMolecules();
        return all.at(name);
    }

    // The shared pointer owns the molecule, which in turn owns the force field. A pointer from
    // ff() is therefore good only while a Run, or another owner of the molecule, is alive. The
    // initial status of -1 marks a run that never reached the force-field set-up.
    struct Run {
        std::shared_ptr<MmMolecule> mol;
        int status = -1;
        std::string text;
        MmForceField* ff() const { return mol ? mol->forceField.get() : nullptr; }
    };
    // Builds the molecule with the fixed keywords plus extra, checks the run, then does the
    // set-up. If building or checking fails, it returns early with status still -1 and empty text,
    // so the callers' assertion that status is 0 catches that as well.
    static Run setUpX(const zq::test::SuiteMolecule& m, const char* extra = "") {
        Run r;
        int status = 0;
        r.mol = zq::test::buildSuiteMolecule(
            m, std::string("SYBYL EXTEND POSTSOLVENT=NONE NOSYMTRY ") + extra, status);
        if (!r.mol || status != 0 || zq::driver::checkRun(r.mol.get()) != 0) return r;
        MmMolecule* mol = r.mol.get();
        // Set-up receives a mutable pointer, so it works on a copy holding exactly three values
        // per atom.
        std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms);
        std::vector<double> g(x.size(), 0.0);
        int nCons = 0, limit = 0, report = 1, more = 0, charge = 0, cycles = 0, flags = 0;
        double energy = 0.0, norm = 0.0;
        // Capture is switched on and cleared just before set-up, so the text excludes messages
        // printed while the molecule was built and checked.
        capturing() = true;
        capturedText().clear();
        setupMmForceField(mol, x.data(), g.data(), &nCons, &limit, nullptr, nullptr, &report, nullptr, &more,
                          &cycles, &energy, &norm, &charge, &r.status, &flags);
        capturing() = false;
        r.text = capturedText();
        return r;
    }
};

// Ethanol: bonds from the period table, van der Waals classes by element in order of first appearance,
// tetrahedral angles, threefold torsions with 0.2, and labels from the geometry classes.
TEST_F(XffSetupTest, EthanolTerms) {
    const Run r = setUpX(molecule("ethanol"), "PRINTLEV=3");
    ASSERT_EQ(r.status, 0) << r.text;
    // The two messages belong together: SYBYL typing fails and X is tried, yet the method heading
    // still names Sybyl.
    EXPECT_NE(r.text.find("Fatal Error in determining Sybyl Atom types. Trying X\n"), std::string::npos);
    EXPECT_NE(r.text.find(" Method              :           Sybyl (with extensions)\n"), std::string::npos)
        << r.text;
    const MmForceField& ff = *r.ff();
    EXPECT_EQ(typeLabelOf(ff, 0), "C.4_");
    EXPECT_EQ(typeLabelOf(ff, 3), "H.1_");
    ASSERT_EQ(ff.nHarmBondTerms, 8);
    EXPECT_DOUBLE_EQ(ff.bondR0[0], 1.5);  // C-C
    // The stored constant is 640 divided by 143.9325, about 4.447.
    EXPECT_NEAR(ff.bondK[0], 640.0 / 143.9325, 1e-12);
    EXPECT_EQ(ff.nVdwClasses, 3);  // C, O, H
    EXPECT_EQ(ff.vdwClass[0], 0);
    EXPECT_EQ(ff.vdwClass[1], 0);
    EXPECT_DOUBLE_EQ(ff.vdwRTable[0], 3.4);
    EXPECT_DOUBLE_EQ(ff.vdwEpsTable[0], 0.12);
    // The pair tables are square, indexed by row times class count plus column. With three
    // classes, entry 0 is C-C, and row 0 with the class of atom 3, a hydrogen, gives C-H.
    EXPECT_DOUBLE_EQ(ff.vdwRTable[0 * 3 + ff.vdwClass[3]], 2.9);
    // Each of the two carbons has four neighbours and so six angles, and the oxygen adds one: 6 +
    // 6 + 1 = 13.
    EXPECT_EQ(ff.nHarmAngleTerms, 13);
    for (int t = 0; t < ff.nHarmAngleTerms; ++t) {
        // Angles are stored in radians and converted to degrees here. Each term holds the angle
        // first and its force constant second.
        EXPECT_NEAR(ff.harmAngleParams[2 * t] * 57.295779512896175, 109.471, 1e-6);
        EXPECT_NEAR(ff.harmAngleParams[2 * t + 1] * 0.043844, 0.02, 1e-12);
    }
    EXPECT_EQ(ff.nOopTerms, 0);
    // Nine torsions run about C-C (three ends times three) and three about C-O (three times one).
    ASSERT_EQ(ff.nTorsionTerms, 12);
    for (int t = 0; t < ff.nTorsionTerms; ++t) {
        EXPECT_EQ(ff.torsionV[4 * t + 2], 0.2);
        EXPECT_EQ(ff.torsionV[4 * t] + ff.torsionV[4 * t + 1] + ff.torsionV[4 * t + 3], 0.0);
    }
    EXPECT_EQ(ff.pairSets[0].count, 12);  // ethanol's twelve 1-4 pairs, all distinct
}

// Out-of-plane terms at trigonal centres (one per centre, stored halved), twofold barriers of 8 about
// aromatic bonds, and no torsion through a linear centre.
TEST_F(XffSetupTest, TrigonalAndLinearCentres) {
    const Run acetone = setUpX(molecule("acetone"));
    ASSERT_EQ(acetone.status, 0) << acetone.text;
    ASSERT_EQ(acetone.ff()->nOopTerms, 1);
    // The central atom sits in the second slot of an out-of-plane term.
    EXPECT_EQ(acetone.ff()->oopAtoms[1], 1);  // the carbonyl carbon
    EXPECT_DOUBLE_EQ(acetone.ff()->oopParams[0], 240.0);

    const Run aniline = setUpX(molecule("aniline"));
    ASSERT_EQ(aniline.status, 0) << aniline.text;
    const MmForceField& ff = *aniline.ff();
    EXPECT_EQ(ff.nOopTerms, 7);  // six ring carbons and the N.pl3 nitrogen, trigonal as well
    int ringTorsions = 0;
    for (int t = 0; t < ff.nTorsionTerms; ++t) {
        // Torsion atoms are stored eight integers per term, with the two middle atoms at positions
        // 1 and 2. Indices below 6 are the ring carbons, so the test on both picks torsions about
        // ring bonds and leaves out those about C-N.
        const int32_t* a = ff.torsionAtoms.data() + 8 * t;
        if (a[1] < 6 && a[2] < 6) {
            ++ringTorsions;
            EXPECT_EQ(ff.torsionV[4 * t + 1], 8.0);
        }
    }
    // Each of the six ring bonds has two further neighbours at either end, giving 6 x 2 x 2 = 24.
    EXPECT_EQ(ringTorsions, 24);

    const Run nitrile = setUpX(molecule("acetonitrile"));
    ASSERT_EQ(nitrile.status, 0) << nitrile.text;
    // Every four-atom chain here has the linear nitrile carbon as a middle atom, so none may
    // produce a term.
    EXPECT_EQ(nitrile.ff()->nTorsionTerms, 0);
}

TEST_F(XffSetupTest, GradientsAgreeWithFiniteDifferences) {
    constexpr double kGradTolerance = 1e-5;  // scaled difference
    for (const char* name : {"aniline", "acetamide", "dmso", "acetonitrile"}) {
        const Run r = setUpX(molecule(name));
        ASSERT_EQ(r.status, 0) << name << r.text;
        const std::vector<double> x(molecule(name).xyz);
        std::vector<double> g;
        calcGEnergy(r.ff(), x, &g);
        // The same energy function serves both sides: given a vector it also fills the analytic
        // gradient, and given null it returns only the energy at each displaced point.
        const auto numeric = zq::test::numericGradient(
            [&](const std::vector<double>& p) { return calcGEnergy(r.ff(), p, nullptr); }, x);
        EXPECT_LT(zq::test::maxScaledDiff(g, numeric), kGradTolerance) << name;
    }
}

}  // namespace
