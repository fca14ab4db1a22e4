// AMBER terms: rule conversions read from small parameter files, and the bonded energies of small molecules
// and a dipeptide against GROMACS's amber99.
#include "mechanics/forcefield/amber_params.h"
#include "mechanics/forcefield/amber_terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/forcefield/tests/amber_fixture.h"
#include "runtime/job_settings.h"

using zq::forcefield::freeAmberStatics;

namespace {

using zq::test::setUpAmber;

// GROMACS's energies come from the same coordinates in double precision; what is left is the rounding of
// the back-converted parameters (six decimals of kcal/mol units).
constexpr double kGromacsTolerance = 1e-3;  // kcal/mol

// One molecule of the reference file, filled tag by tag in readReference; the energy slots follow
// the order of the four kernel calls in the GROMACS comparison.
struct Reference {
    std::string name;
    std::vector<std::string> types;
    std::set<std::array<int, 4>> impropers;  // 0-based i, j, centre, l
    std::map<int, double> improperV;         // by centre, kcal/mol
    double energy[4] = {};                   // bond, angle, proper, improper
};

std::vector<Reference> readReference() {
    std::vector<Reference> out;
    std::ifstream in(zq::test::amberDataDir() + "amber99_gromacs_reference.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Drops the tag and its separator. A line of a single character would make substr throw,
        // since position 2 lies past its end.
        std::istringstream s(line.substr(2));
        if (line[0] == 'M') {
            out.emplace_back();
            s >> out.back().name;
        } else if (line[0] == 'T') {
            for (std::string t; s >> t;) out.back().types.push_back(t);
        } else if (line[0] == 'I') {
            std::array<int, 4> a{};
            double v = 0.0;
            s >> a[0] >> a[1] >> a[2] >> a[3] >> v;
            // The file counts atoms from 1, the force-field arrays from 0.
            for (int& x : a) --x;
            out.back().impropers.insert(a);
            // Keyed by the third atom, the centre. The impropers sharing a centre overwrite each
            // other here, so the file has to give them one common value.
            out.back().improperV[a[2]] = v;
        } else if (line[0] == 'E') {
            for (double& e : out.back().energy) s >> e;
        }
    }
    return out;
}

class AmberTerms : public ::testing::Test {
  protected:
    // Runs before each test of this fixture, with the same release repeated in TearDown, so
    // neither side relies on what a neighbouring test left behind.
    void SetUp() override {
        freeAmberStatics();
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    }
    void TearDown() override { freeAmberStatics(); }
};

TEST_F(AmberTerms, BondedEnergiesMatchGromacsAmber99) {
    const std::vector<Reference> refs = readReference();
    // Without this count an unreadable file would give no records, and the loop below would pass
    // without comparing anything.
    ASSERT_EQ(refs.size(), 4u);
    for (const Reference& ref : refs) {
        zq::test::MessageCapture capture;
        const zq::test::AmberRun r = setUpAmber(zq::test::amberSdf(ref.name), "AMBER99 POSTSOLVENT=NONE");
        // Fatal, unlike the comparisons further down, because the lines below dereference r.ff and
        // r.mol.
        ASSERT_EQ(r.status, 0) << ref.name << "\n" << capture.text();
        EXPECT_EQ(r.types, ref.types) << ref.name;
        const MmForceField& ff = *r.ff;
        const double* x = r.mol->coords.data();
        // Two doubles per bond; the extra two keep the buffer non-empty for a record without
        // bonds.
        std::vector<double> geom(2 * ff.bondK.size() + 2, 0.0);
        double e[4] = {};
        // Reads the bond arrays from their start, which is right only while nBondTerms is 0:
        // harmonic bonds are stored after the nBondTerms ones, and a mixed record would need the
        // pointers advanced past those.
        zq::energy::calcHarmonicStretch(ff.nHarmBondTerms, x, ff.bondAtoms.data(), ff.bondR0.data(),
                                        ff.bondK.data(), 0, 0, geom.data(), &e[0], nullptr, nullptr);
        zq::energy::calcHarmonicBend(ff.nHarmAngleTerms, x, ff.harmAngleAtoms.data(),
                                     ff.harmAngleParams.data(), 0, 0, &e[1], nullptr, nullptr);
        zq::energy::calcFourierTorsion(ff.nTorsionTerms, x, ff.torsionAtoms.data(), ff.torsionV.data(), 0.0,
                                       0, 0, &e[2], nullptr, nullptr);
        // Impropers go through the same Fourier kernel as the proper torsions, with four
        // amplitudes per term, but into their own energy slot.
        zq::energy::calcFourierTorsion(ff.nOopTerms, x, ff.oopAtoms.data(), ff.oopParamsFourier.data(), 0.0,
                                       0, 0, &e[3], nullptr, nullptr);
        // A fold stored with a negative amplitude is the AMBER term minus twice its barrier: the constant
        // that the storage implies.
        double offset = 0.0;
        // For example, a twofold line with barrier 0.2 and phase 0 is stored as -0.4. Its energy
        // comes out 0.4 below the AMBER value, and subtracting the offset of -0.4 restores it.
        // Positive amplitudes add nothing to the sum.
        for (int t = 0; t < ff.nTorsionTerms; ++t)
            for (int f = 0; f < 4; ++f) offset += std::min(ff.torsionV[static_cast<size_t>(4 * t + f)], 0.0);
        EXPECT_NEAR(e[0], ref.energy[0], kGromacsTolerance) << ref.name << " bonds";
        EXPECT_NEAR(e[1], ref.energy[1], kGromacsTolerance) << ref.name << " angles";
        EXPECT_NEAR(e[2] - offset, ref.energy[2], kGromacsTolerance) << ref.name << " torsions";
        // No offset here: a twofold improper with phase 180 is stored with a positive amplitude,
        // as the acetone case below shows with 21.0.
        EXPECT_NEAR(e[3], ref.energy[3], kGromacsTolerance) << ref.name << " impropers";
        // Impropers term by term: three records per trigonal centre, each with the centre's amber99 V.
        std::set<std::array<int, 4>> ours;
        for (int o = 0; o < ff.nOopTerms; ++o) {
            // Each record is eight integers wide, and the first four are the atoms, with the
            // centre third.
            const int32_t* a = &ff.oopAtoms[static_cast<size_t>(8 * o)];
            ours.insert({a[0], a[1], a[2], a[3]});
            const auto v = ref.improperV.find(a[2]);
            // Fatal because the next line dereferences v; the message adds 1 to match the
            // numbering of the reference file.
            ASSERT_NE(v, ref.improperV.end()) << ref.name << " centre " << a[2] + 1;
            // Slot 1 is the twofold amplitude, stored as twice the file's constant, so 21.0 halves
            // back to 10.5.
            EXPECT_NEAR(0.5 * ff.oopParamsFourier[static_cast<size_t>(4 * o + 1)], v->second, 1e-5)
                << ref.name;
        }
        EXPECT_EQ(ours, ref.impropers) << ref.name;
    }
}

// Staggered, with hydrogens 3 to 5 on the first carbon and 6 to 8 on the second. That gives 7
// bonds, 12 angles and 3 x 3 = 9 torsions, the counts the cases below rely on.
zq::test::SuiteMolecule ethane() {
    return zq::test::smallMolecule(
        {6, 6, 1, 1, 1, 1, 1, 1},
        {0,     0,     0,     1.53, 0,     0, -0.39, 1.03, 0,    -0.39, -0.51, 0.89,
         -0.39, -0.51, -0.89, 1.92, -1.03, 0, 1.92,  0.51, 0.89, 1.92,  0.51,  -0.89},
        {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {2, 6, 1}, {2, 7, 1}, {2, 8, 1}});
}
// Atom 1 is the carbonyl carbon, bonded to both methyl carbons and the oxygen. It is the only
// trigonal centre, so every improper record belongs to it.
zq::test::SuiteMolecule acetone() {
    return zq::test::smallMolecule(
        {6, 6, 6, 8, 1, 1, 1, 1, 1, 1},
        {0,   0,    0,   1.5, 0,    0,     -0.75, 1.3, 0, -0.6,  -1.05, 0,    2.0,   0.9, 0.3,
         1.9, -0.8, 0.6, 1.9, -0.3, -0.95, -1.85, 1.2, 0, -0.45, 1.9,   0.85, -0.45, 1.9, -0.85},
        {{1, 2, 1}, {1, 3, 1}, {1, 4, 2}, {2, 5, 1}, {2, 6, 1}, {2, 7, 1}, {3, 8, 1}, {3, 9, 1}, {3, 10, 1}});
}

// Each file line's conversion into the stored constants, and the refusals of the term sections.
TEST(AmberTermRules, LinesBecomeTheStoredConstants) {
    const std::string nonbon = "$BEGIN NONBON\nCT 1.908 0.1094\nHC 1.487 0.0157\n$END\n";
    const std::string bonds = "$BEGIN BOND\nCT-HC 340.0 1.09\nCT-CT 310.0 1.526\n$END\n";
    const std::string angles = "$BEGIN ANGLE\nHC-CT-HC 35.0 109.5\nCT-CT-HC 50.0 109.5\n$END\n";
    // The stored amplitude is twice the line's barrier divided by its path count: 2 x 1.4 / 9,
    // about 0.311.
    const double v = 2.0 * 1.4 / 9.0;
    // An empty message means that the output is not examined, and a null check suits the refusals,
    // which leave no constants to read.
    struct Case {
        const char* what;
        zq::test::SuiteMolecule molecule;
        std::string file;
        uint32_t flags;  // ORed into the molecule's first flag word
        int status;
        const char* message;
        std::function<void(const MmForceField&)> check;
    };
    const Case cases[] = {
        {"a BOND rule", zq::test::methane(), nonbon + bonds + angles, 0, 0, "",
         [](const MmForceField& ff) {
             // AMBER bonds all land in the harmonic list, here the four C-H bonds of methane.
             EXPECT_EQ(ff.nBondTerms, 0);
             EXPECT_EQ(ff.nHarmBondTerms, 4);
             EXPECT_DOUBLE_EQ(ff.bondK[0], 340.0 * 0.013895402358744549);
             EXPECT_DOUBLE_EQ(ff.bondR0[0], 1.09);
         }},
        {"an ANGLE rule", zq::test::methane(), nonbon + bonds + "$BEGIN ANGLE\nHC-CT-HC 50.0 109.5\n$END\n",
         0, 0, "",
         [](const MmForceField& ff) {
             // Four hydrogens around one carbon form 4 x 3 / 2 = 6 angles.
             ASSERT_EQ(ff.nHarmAngleTerms, 6);
             // Each angle takes two slots, the reference angle in radians first and then the force
             // constant.
             EXPECT_DOUBLE_EQ(ff.harmAngleParams[0], 109.5 * 0.01745329252);
             EXPECT_DOUBLE_EQ(ff.harmAngleParams[1], 50.0 * 0.0003046174198194834 * 45.61627588723656);
         }},
        {"a negative ANGLE constant makes 1-3 stretches", zq::test::methane(),
         nonbon + bonds + "$BEGIN ANGLE\nHC-CT-HC -20.0 2.5\n$END\n", 0, 0, "",
         [](const MmForceField& ff) {
             EXPECT_EQ(ff.nHarmAngleTerms, 0);
             // The six angles become six stretches appended after the four bonds, so index 4 is
             // the first of them.
             ASSERT_EQ(ff.nHarmBondTerms, 10);
             // The constant loses its sign. The first two factors multiply to about 1, leaving the
             // 20.0 scaled like a BOND constant; they stay written out so that the expected value
             // rounds closely enough for the strict comparison.
             EXPECT_DOUBLE_EQ(ff.bondK[4],
                              20.0 * 0.0003046174198194834 * 3282.806349658536 * 0.013895402358744549);
             // With a negative constant the second number is used as a distance and is not
             // converted to radians.
             EXPECT_DOUBLE_EQ(ff.bondR0[4], 2.5);
         }},
        {"X-CT-CT-X periodicity 3", ethane(),
         nonbon + bonds + angles + "$BEGIN DIHE\nX-CT-CT-X 9 1.4 0.0 3\n$END\n", 0, 0, "",
         [v](const MmForceField& ff) {
             ASSERT_EQ(ff.nTorsionTerms, 9);
             // Periodicity n sits in slot n - 1 of the term's four amplitudes. Phase 0 is stored
             // positive for n = 3 but negative for n = 2, where phase 180 gives the positive sign,
             // as the next two cases check.
             EXPECT_DOUBLE_EQ(ff.torsionV[2], v);
             // Of ethane's 28 atom pairs, 7 are bonded and 12 span an angle, which leaves the 9
             // hydrogen pairs three bonds apart.
             EXPECT_EQ(ff.pairSets[0].count, 9);
         }},
        {"periodicity 2, phase 0", ethane(),
         nonbon + bonds + angles + "$BEGIN DIHE\nX-CT-CT-X 9 1.4 0.0 2\n$END\n", 0, 0, "",
         [v](const MmForceField& ff) { EXPECT_DOUBLE_EQ(ff.torsionV[1], -v); }},
        {"periodicity 2, phase 180", ethane(),
         nonbon + bonds + angles + "$BEGIN DIHE\nX-CT-CT-X 9 1.4 180.0 2\n$END\n", 0, 0, "",
         [v](const MmForceField& ff) { EXPECT_DOUBLE_EQ(ff.torsionV[1], v); }},
        {"lines -2 and 3 of one torsion make one rule", ethane(),
         nonbon + bonds + angles + "$BEGIN DIHE\nHC-CT-CT-HC 1 0.2 0.0 -2\nHC-CT-CT-HC 1 0.15 0.0 3\n$END\n",
         0, 0, "",
         [](const MmForceField& ff) {
             // Both lines have a path count of 1, so the barriers are only doubled: 0.2 becomes
             // -0.4 in slot 1, and 0.15 becomes 0.3 in slot 2.
             EXPECT_DOUBLE_EQ(ff.torsionV[1], -0.4);
             EXPECT_DOUBLE_EQ(ff.torsionV[2], 0.3);
         }},
        {"a phase of 90 is refused", ethane(),
         nonbon + bonds + angles + "$BEGIN DIHE\nX-CT-CT-X 9 1.4 90.0 3\n$END\n", 0, 6,
         "Torsions offsets of 0 and 180 are not (yet) implemented.\n", nullptr},
        {"without DEFZERO a missing torsion rule fails", ethane(), nonbon + bonds + angles, 0, 6,
         " Unable to find torsion parameter for HC-CT-CT-HC\n", nullptr},
        {"with DEFZERO a missing torsion adds none, a missing angle has k 0 at the current angle", ethane(),
         nonbon + bonds + "$BEGIN ANGLE\nHC-CT-HC 35.0 109.5\n$END\n", 0x400, 0, "",
         [](const MmForceField& ff) {
             EXPECT_EQ(ff.nTorsionTerms, 0);
             // Six H-C-H angles find their rule and the six C-C-H angles fall back, yet all twelve
             // are stored.
             ASSERT_EQ(ff.nHarmAngleTerms, 12);
             // The first angle is H3-C1-C2 (from bond C1-C2, centre C1): about 110 degrees here, constant 0.
             EXPECT_EQ(ff.harmAngleParams[1], 0.0);
             // 1.8 radians is about 103 degrees, so the measured angle clears it, while a
             // reference left at 0 would not.
             EXPECT_GT(ff.harmAngleParams[0], 1.8);
         }},
        {"an improper found with one wildcard prints its count", acetone(),
         "$BEGIN NONBON\nCT 1.908 0.1094\n$END\n$BEGIN BOND\nCT-HC 340 1.09\nC-CT 317 1.522\nC-O 570 "
         "1.229\n$END\n"
         "$BEGIN ANGLE\nHC-CT-HC 35 109.5\nC-CT-HC 50 109.5\n$END\n$BEGIN ANGLE\nCT-C-CT 63 117\nCT-C-O 80 "
         "120.4\n$END\n"
         "$BEGIN OOP\nX-CT-C-O 10.5 180 2\n$END\n",
         0x400 | 3, 0, "  1X\n",
         [](const MmForceField& ff) {
             ASSERT_EQ(ff.nOopTerms, 3);
             EXPECT_EQ(ff.oopAtoms[2], 0);
             // Twice the 10.5 of the file line; an OOP line has no path count to divide by.
             EXPECT_DOUBLE_EQ(ff.oopParamsFourier[1], 21.0);
         }},
    };
    for (const Case& c : cases) {
        // A fresh folder per case, declared before the run so that it is destroyed after it.
        zq::test::AmberParamFolder folder;
        folder.write("params.AMBER99", c.file);
        zq::test::MessageCapture capture;
        const uint32_t flags = c.flags;
        const zq::test::AmberRun r =
            setUpAmber(c.molecule, "AMBER99 POSTSOLVENT=NONE", [flags](MmMolecule& m) { m.flags |= flags; });
        // Not fatal, so one failing case does not hide the remaining ones.
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << capture.text();
        if (c.message[0]) {
            EXPECT_NE(capture.text().find(c.message), std::string::npos) << c.what << "\n" << capture.text();
        }
        // The status test keeps a failed setup from being dereferenced through r.ff.
        if (c.check && r.status == 0) c.check(*r.ff);
    }
}

}  // namespace
