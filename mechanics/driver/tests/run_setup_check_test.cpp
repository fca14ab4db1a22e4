// Tests of the run set-up check: conflicting keywords, symmetry, pinning, constraints, ranges, box, dummies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "mechanics/driver/run_modes.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule/run_defaults.h"
#include "mechanics/molecule_io/input_writer.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::mmPrintLevel;
using zq::molecule::runDefaults;
using zq::molecule::RunDefaults;
using zq::molecule_io::constraintSetupKeywords;
using zq::molecule_io::SetupWords;

using zq::driver::checkMmSetup;
using zq::molecule::mmAtomLabel;

namespace {

using zq::test::capturedOutput;

struct MoleculeDeleter {
    void operator()(MmMolecule* mol) const { freeMmMolecule(mol); }
};
using MoleculePtr = std::unique_ptr<MmMolecule, MoleculeDeleter>;

// n atoms 1.5 Å apart on a line; elements cycle through the list given.
MoleculePtr chain(int n, std::initializer_list<int> elements = {6}) {
    int status = -1;
    MoleculePtr mol(createMmMolecule(n, 10, "", &status));
    EXPECT_EQ(status, 0);
    const std::vector<int> z(elements);
    for (int a = 1; a <= n; ++a) {
        const double xyz[3] = {1.5 * a, 0.0, 0.0};
        EXPECT_EQ(setMmAtom(mol.get(), a, z[static_cast<size_t>(a - 1) % z.size()], nullptr, nullptr, xyz, 0),
                  0);
    }
    zq::molecule::setMmPrintLevel(mol.get(), 0);
    return mol;
}

class RunSetupCheckTest : public ::testing::Test {
  protected:
    zq::test::MessageCapture messages_;
};

// The keyword writer leaves out what a run derives by itself: the check of a job and the check of another run
// that reads the job's written set-up back settle the same tolerances, procedure and cycle limit, and both
// are what runDefaults gives for the job's words.
TEST_F(RunSetupCheckTest, WrittenSetUpReadsBackToTheCheckedRun) {
    struct Case {
        int atoms;
        const char* keywords;
    };
    const Case kCases[] = {
        {3, "OPT"},
        {3, "OPT TOLB=0.001"},
        {3, "OPT TOLE=0.01"},
        {3, "OPT TOLG=0.2"},
        {3, "OPT TOLB=0.0005 TOLG=0.00025 TOLE=1.875e-07"},  // the derived values spelled out
        {3, "OPT STEPPED_MIN"},
        {3, "OPT SIMPLE_MIN"},
        {3, "OPT NO_HUGEHESS"},
        {3, "OPT MAXSYMATOMS=2"},  // a plain minimisation stepped by the check
        {3, "OPT STEPPED_MIN MAXSYMATOMS=2"},
        {5, "OPT TOLB=0.002 MAXSYMATOMS=4"},
    };
    for (const Case& c : kCases) {
        for (const SetupWords which : {SetupWords::kAll, SetupWords::kChanged}) {
            SCOPED_TRACE(std::string(c.keywords) + (which == SetupWords::kAll ? " (all)" : " (changed)"));
            MoleculePtr job = chain(c.atoms);
            ASSERT_EQ(setMmKeys(job.get(), c.keywords), 0);
            const RunDefaults expected =
                runDefaults(job->options, c.atoms, job->flags & kMmOptProcedureMask, job->maxCycles);
            ASSERT_EQ(checkMmSetup(job.get()), 0);
            const std::string line = " OPT" + constraintSetupKeywords(job.get(), which);
            MoleculePtr child = chain(c.atoms);
            ASSERT_EQ(setMmKeys(child.get(), line.c_str()), 0) << line;
            ASSERT_EQ(checkMmSetup(child.get()), 0) << line;
            for (const MmMolecule* m : {job.get(), child.get()}) {
                EXPECT_EQ(m->options.energyTolerance, expected.energyTolerance) << line;
                EXPECT_EQ(m->options.gradientTolerance, expected.gradientTolerance) << line;
                EXPECT_EQ(m->flags & kMmOptProcedureMask, expected.procedure) << line;
                EXPECT_EQ(m->maxCycles, expected.maxCycles) << line;
            }
            EXPECT_EQ(child->options.baseTolerance, job->options.baseTolerance) << line;
        }
    }
}

TEST_F(RunSetupCheckTest, DefaultsAndConflicts) {
    MoleculePtr mol = chain(3);
    mol->flags |= kMmOptimise | kMmDefZero;  // OPT with DEFZERO
    EXPECT_EQ(checkMmSetup(mol.get()), 1);
    EXPECT_EQ(capturedOutput(), "OPT AND DEFZERO keywords cannot be combined\n");
    EXPECT_EQ(mol->options.forceFieldCode, 0);  // refused before anything else

    capturedOutput().clear();
    mol->flags2 |= kMm2IgnoreWarn;
    mol->flags |= 3;  // print level
    EXPECT_EQ(checkMmSetup(mol.get()), 0);
    EXPECT_EQ(
        capturedOutput(),
        "OPT AND DEFZERO keywords cannot be combined\n ...continueing because of IGNORE_WARN keyword\n");
    EXPECT_EQ(mol->options.forceFieldCode, kFfMmff94);
    EXPECT_TRUE(mol->flags & kMmFfFallback);
    EXPECT_TRUE(mol->flags2 & kMm2FfVariant);
    EXPECT_EQ(mmPrintLevel(mol.get()), 3);
    EXPECT_EQ(mol->maxCycles > 0, true);
    EXPECT_EQ(mol->options.gradientTolerance, 0.5 * 0.0005);
    EXPECT_DOUBLE_EQ(mol->options.energyTolerance, 3 * 0.25 * 0.0005 * 0.0005);
    const double steps[6] = {1.4, 1.35, 1.3, 1.2, 1.1, 1.0};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(mol->options.scaleSteps[k], steps[k]);

    // Without OPT or dynamics there is no cycle limit and no constraint.
    MoleculePtr single = chain(3);
    single->flags |= kMmApplyConstraints;
    single->maxCycles = 40;
    EXPECT_EQ(checkMmSetup(single.get()), 0);
    EXPECT_EQ(single->maxCycles, 0);
    EXPECT_FALSE(single->flags & kMmApplyConstraints);
}

TEST_F(RunSetupCheckTest, SymmetryGoesOffForLargeOrPartialRuns) {
    MoleculePtr big = chain(200);
    big->flags |= kMmOptimise | 1;
    big->maxCycles = 0;
    EXPECT_EQ(checkMmSetup(big.get()), 0);
    EXPECT_TRUE(big->flags & kMmNoSymmetry);
    EXPECT_EQ(big->flags & kMmOptProcedureMask, static_cast<uint32_t>(kMmOptStepped));  // STEPPED_MIN
    EXPECT_EQ(capturedOutput(),
              "\n     Turning Off Symmetry, Too many atoms (200>175)\n     Override with MAXSYMATOMS=200\n");
    EXPECT_EQ(big->maxCycles, 25);

    // FREEZE=2,3 with PARTIAL freezes the range, which turns symmetry off.
    capturedOutput().clear();
    MoleculePtr part = chain(5);
    part->flags |= kMmOptimise | kMmFrozenAtoms | 1;
    part->options.firstFrozenAtom = 2;
    part->options.lastFrozenAtom = 3;
    EXPECT_EQ(checkMmSetup(part.get()), 0);
    EXPECT_EQ(part->atomMobility[0], 1);
    EXPECT_EQ(part->atomMobility[1], 0);
    EXPECT_EQ(part->atomMobility[2], 0);
    EXPECT_TRUE(part->flags & kMmNoSymmetry);
    EXPECT_EQ(capturedOutput(), "\n     Turning Off Symmetry, Can't use with partial minimization\n");

    // PARTIAL with every atom frozen: nothing to optimise, every atom free again.
    MoleculePtr none = chain(2);
    none->flags |= kMmOptimise | kMmFrozenAtoms;
    none->atomMobility[0] = none->atomMobility[1] = 0;
    EXPECT_EQ(checkMmSetup(none.get()), 0);
    EXPECT_FALSE(none->flags & (kMmOptimise | kMmFrozenAtoms));
    EXPECT_EQ(none->atomMobility[0], 1);
}

// A field strength without a field and a field without a strength are refused, and so is a minimisation
// that a field pulls without end; a field turns symmetry off (it acts along the input's z).
TEST_F(RunSetupCheckTest, ExternalFieldKeywords) {
    constexpr const char* kNoStrength = "\n EXTERNAL_FIELD= needs a strength: give FIELD_STRENGTH= (not 0)\n";
    constexpr const char* kNoMinimum =
        "\n The external field pulls the whole molecule along z and nothing holds it, so a minimisation\n"
        " has no minimum: give a box with walls (CUBE= or BOX_XYZ=) and their strength (WALL_EPS=: the\n"
        " default 0.0001 lets a molecule sink into the floor), freeze or pin an atom, or run a single\n"
        " point (NOOPT) or dynamics.\n";
    enum Holder { kNothing, kWalls, kFrozenAtom, kPinnedAtom };
    struct Case {
        int kind;  // 0 no field
        double strength;
        uint32_t run;  // first flag word bits of the run
        Holder holder;
        int charge;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {0, 0.5, kMmOptimise, kNothing, 0, 1,
         "\n FIELD_STRENGTH= needs a field: give EXTERNAL_FIELD=GRAVITY or EXTERNAL_FIELD=ELECTRIC\n"},
        {0, 0.0, kMmOptimise, kNothing, 0, 0, ""},
        {kFieldGravity, 0.0, kMmOptimise, kNothing, 0, 1, kNoStrength},
        {kFieldGravity, 0.5, kMmOptimise, kNothing, 0, 1, kNoMinimum},
        {kFieldGravity, -0.5, 0, kNothing, 0, 0, ""},  // a single point
        {kFieldGravity, 0.5, kMmOptimise, kWalls, 0, 0, ""},
        {kFieldGravity, 0.5, kMmOptimise, kFrozenAtom, 0, 0, ""},
        {kFieldGravity, 0.5, kMmOptimise, kPinnedAtom, 0, 0, ""},
        {kFieldElectric, 0.5, kMmOptimise, kNothing, 0, 0, ""},  // neutral: the field turns it only
        {kFieldElectric, 0.5, kMmOptimise, kNothing, 1, 1, kNoMinimum},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.strength << " " << c.holder << " " << c.charge);
        capturedOutput().clear();
        MoleculePtr mol = chain(3);
        mol->flags |= c.run;
        if (c.kind != 0) {
            mol->flags2 |= kMm2ExternalField;
            mol->options.externalField = c.kind;
        }
        mol->options.fieldStrength = c.strength;
        mol->totalCharge = c.charge;
        if (c.holder == kWalls) {
            mol->flags2 |= kMm2SoftWall;
            mol->boxX = mol->boxY = mol->boxZ = 20.0;
        } else if (c.holder == kFrozenAtom) {
            mol->flags |= kMmFrozenAtoms;
            mol->atomMobility[0] = 0;
        } else if (c.holder == kPinnedAtom) {
            mol->nPinned = 1;
        }
        EXPECT_EQ(checkMmSetup(mol.get()), c.status);
        EXPECT_EQ(capturedOutput(), c.message);
        if (c.status == 0) {
            EXPECT_EQ((mol->flags & kMmNoSymmetry) != 0, c.kind != 0);
        }
    }
}

// FREEZE= is read before the atoms are known: the set-up refuses a range past the last atom, or over atom
// lines that made no atom, with the keyword's message (both froze nothing, or less than named, without a word).
TEST_F(RunSetupCheckTest, FrozenRangeMustNameAtomsOfTheMolecule) {
    struct Case {
        int first, last;
        bool skipLines;  // atoms made from lines 3 to 7 only (USEONLY=3-7)
        int status;
        const char* message;
        int frozenAtom, freeAtom;  // indices, when accepted
    };
    const Case kCases[] = {
        {13, 19, false, 1, " Bad value for 'FREEZE=13-19': the molecule's atoms end at 5\n", 0, 0},
        {3, 6, false, 1, " Bad value for 'FREEZE=3-6': the molecule's atoms end at 5\n", 0, 0},
        {1, 2, true, 1, " Bad value for 'FREEZE=1-2': those atom lines made no atom\n", 0, 0},
        {2, 8, true, 1, " Bad value for 'FREEZE=2-8': the molecule's atoms end at 7\n", 0, 0},
        {5, 5, false, 0, "", 4, 3},
        {2, 3, true, 0, "", 0, 1},  // line 3 is atom 0
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
        capturedOutput().clear();
        MoleculePtr mol = chain(5);
        mol->flags |= kMmOptimise | kMmFrozenAtoms;
        mol->options.firstFrozenAtom = c.first;
        mol->options.lastFrozenAtom = c.last;
        if (c.skipLines) {
            mol->atomMap.assign(10, -1);
            mol->atomMapInverse.assign(10, -1);
            for (int k = 0; k < 5; ++k) {
                mol->atomMap[static_cast<size_t>(k + 2)] = k;
                mol->atomMapInverse[static_cast<size_t>(k)] = k + 2;
            }
        }
        EXPECT_EQ(checkMmSetup(mol.get()), c.status);
        EXPECT_EQ(capturedOutput(), c.message);
        if (c.status == 0) {
            EXPECT_EQ(mol->atomMobility[static_cast<size_t>(c.frozenAtom)], 0);
            EXPECT_EQ(mol->atomMobility[static_cast<size_t>(c.freeAtom)], 1);
        }
    }
}

// Requests no part of the run would carry out are refused before it starts: a minimiser variant that is not
// built (every minimisation and single point would go without its evaluation), frequencies in internal
// coordinates, and the frozen/moving interaction energy where no method computes it.
TEST_F(RunSetupCheckTest, RequestsNotBuiltAreRefused) {
    struct Case {
        const char* what;
        int pcgMethod;
        uint32_t flags, flags2;
        const char* message;  // "" when the run is ready
    };
    constexpr uint32_t kCells = kMm2FarMpm1;
    constexpr const char* kPcg = "is built for 0 and 100 to 199 only";
    constexpr const char* kThermo = "MMTHERMO (frequencies in internal coordinates) is not built;\n";
    constexpr const char* kTrack = "ERROR: partial frozen-nonfrozen energy not implemented";
    const Case kCases[] = {
        {"default method", 0, kMmOptimise, 0, ""},
        {"method 100", 100, kMmOptimise, 0, ""},
        {"method 199", 199, kMmOptimise, 0, ""},
        {"method 5", 5, kMmOptimise, 0, kPcg},
        {"method 99", 99, 0, 0, kPcg},
        {"method 200", 200, kMmOptimise, 0, kPcg},
        {"MMTHERMO with FREQ", 0, kMmOptimise | kMmFreqNumerical, kMm2Thermo, ""},
        {"MMTHERMO alone", 0, kMmOptimise, kMm2Thermo, kThermo},
        {"frozen energy, cells and a cut-off", 0, kMmOptimise | kMmFrozenAtoms | kMmTrackNbFrozenE, kCells,
         ""},
        {"frozen energy without cells", 0, kMmOptimise | kMmFrozenAtoms | kMmTrackNbFrozenE, 0, kTrack},
        {"frozen energy in dynamics without a recipe", 0, kMmFrozenAtoms | kMmTrackNbFrozenE,
         kCells | kMm2Dynamics, kTrack},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        capturedOutput().clear();
        MoleculePtr mol = chain(3);
        mol->options.pcgMethod = c.pcgMethod;
        mol->flags |= c.flags;
        mol->flags2 |= c.flags2;
        mol->atomMobility[0] = 0;
        mol->options.farElectRange = 12.0;
        mol->options.farElect2Range = 14.0;
        EXPECT_EQ(checkMmSetup(mol.get()), c.message[0] == '\0' ? 0 : 1) << capturedOutput();
        if (c.message[0] != '\0') {
            EXPECT_NE(capturedOutput().find(c.message), std::string::npos);
        }
    }
}

// A dynamics run's time step within the keyword rows' range and the steps it would take within its counter:
// judged on the cycle limit the step loop counts to, so a long run of ordinary steps is refused as surely as
// a short run of tiny ones. A record's step set by a caller, not by the keyword, is checked alike.
TEST_F(RunSetupCheckTest, DynamicsStepsWithinTheCounter) {
    struct Case {
        const char* keywords;
        double timeStep;      // ps set on the record after the keywords; 0: as the keywords left it
        const char* message;  // "" when the run is ready
    };
    constexpr const char* kCounter = "is more than the step counter holds (2147483646):\n";
    const Case kCases[] = {
        {"DYNAMICS TIME_STEP=1 SIM_TIME=10", 0.0, ""},
        {"DYNAMICS TIME_STEP=0.001 OPTCYCLE=500", 0.0, ""},
        {"DYNAMICS TIME_STEP=0.5 SIM_TIME=1000000", 0.0, ""},      // 2e9 + 2 steps
        {"DYNAMICS DYN_STEP=1e-6 SIM_TIME=2147.483644", 0.0, ""},  // the counter's last cycle
        {"DYNAMICS DYN_STEP=1e-6 SIM_TIME=2147.483645", 0.0,
         "\n Dynamics of 2147483647 or more steps at a time step of 0.001 fs is more than the step counter"},
        {"DYNAMICS TIME_STEP=0.5 SIM_TIME=10000000", 0.0, kCounter},  // 2e10 steps
        {"DYNAMICS TIME_STEP=2 SIM_TIME=1e9", 0.0, kCounter},
        {"DYNAMICS OPTCYCLE=2147483647", 0.0, kCounter},
        {"DYNAMICS OPTCYCLE=100", 1e-303, "\n The dynamics time step 1e-300 fs lies outside 0.001 to 100 fs"},
        {"DYNAMICS OPTCYCLE=100", -0.001, "lies outside 0.001 to 100 fs"},
        {"DYNAMICS OPTCYCLE=100", std::nan(""), "lies outside 0.001 to 100 fs"},
        {"DYNAMICS OPTCYCLE=100", 0.2, "lies outside 0.001 to 100 fs"},
        // Without dynamics the step is not looked at.
        {"OPT OPTCYCLE=2147483647", 1e-303, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        MoleculePtr mol = chain(3);
        ASSERT_EQ(setMmKeys(mol.get(), c.keywords), 0);
        zq::molecule::setMmPrintLevel(mol.get(), 0);
        if (c.timeStep != 0.0) mol->options.timeStep = c.timeStep;
        capturedOutput().clear();
        EXPECT_EQ(checkMmSetup(mol.get()), c.message[0] == '\0' ? 0 : 1) << capturedOutput();
        if (c.message[0] != '\0') {
            EXPECT_NE(capturedOutput().find(c.message), std::string::npos) << capturedOutput();
        }
    }
}

TEST_F(RunSetupCheckTest, PinningAndNoeConstraints) {
    MoleculePtr mol = chain(5, {6, 1, 8, 1, 7});
    mol->options.pinMode = 2;
    mol->options.pinForce = 0.5;
    mol->flags |= kMmOptimise | kMmApplyConstraints;
    const int kinds[4] = {1, 6, 2, 7};
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(setMmCons(mol.get(), 1, 2, k == 2 ? 3 : 0, 0, 1.0 + k, kinds[k]), 0);
    EXPECT_EQ(checkMmSetup(mol.get()), 0);
    EXPECT_EQ(mol->nPinned, 3);
    EXPECT_EQ(mol->pinnedAtoms, std::vector<int32_t>({0, 2, 4}));
    ASSERT_EQ(mol->pinnedData.size(), 24u);
    EXPECT_EQ(mol->pinnedData[8], 4.5);  // x of the second pinned atom
    EXPECT_EQ(mol->pinnedData[11], 0.5);
    EXPECT_EQ(mol->options.pinMode, 1);
    ASSERT_EQ(mol->nConstraints, 2);
    EXPECT_EQ(mol->constraints[0].kind, 1);
    EXPECT_EQ(mol->constraints[1].kind, 2);
    ASSERT_EQ(mol->nMovedCons, 2);
    EXPECT_EQ(mol->movedCons[0].target, 2.0);
    EXPECT_EQ(mol->movedCons[1].kind, 7);

    MoleculePtr bad = chain(4);
    bad->options.pinMode = 100;
    EXPECT_EQ(checkMmSetup(bad.get()), 1);
    EXPECT_EQ(capturedOutput(), "Illegal Pinning Mode [error=1]\n");
    EXPECT_EQ(bad->nPinned, 0);
    EXPECT_EQ(bad->options.forceFieldCode, kFfMmff94);  // the rules went on
}

TEST_F(RunSetupCheckTest, NonBondedRanges) {
    const std::string kTouch =
        "\nEnd of 'touch' region (1.200000 VdW) is too large,\n  beginning of 'near' region (6.000000 A) is "
        "too "
        "small\n  VdW cuttof must occur in near section\n  ..1.200000 *5.0*(1+2*0.001000)\n  ..   5.0 = Max. "
        "VdW "
        "radii\n";
    struct Case {
        double nearRange, farElect, farElect2;
        int expected;
        std::string message;
        double effectiveFar, effectiveFar2;
    };
    const Case kCases[] = {
        {8.5, 2e32, 4e32, 0, "", 2e32, 4e32},
        {6.013, 2e32, 4e32, 0, "", 2e32, 4e32},
        {6.0, 2e32, 4e32, 4, kTouch, 2e32, 4e32},
        {8.5, -1.0, 4e32, 0, "", 7.0, 9.5},  // FARELECT alone takes the van der Waals range
        {8.5, 5.0, 4e32, 0, "", 5.0, 9.0},
        {8.5, 2e32, 20.0, 0, "", 16.0, 20.0},
        {8.5, 2e32, 10.0, 4,
         "\nElectrostatic cuttoff (10.000000) range is too close to the VdW (9.500000)\n"
         "\nBeginning of the charge cuttof region (10.500000..10.000000) A) is invalid\n",
         10.5, 10.0},
    };
    for (const Case& c : kCases) {
        MoleculePtr mol = chain(2);
        mol->options.nearRange = c.nearRange;
        mol->options.farElectRange = c.farElect;
        mol->options.farElect2Range = c.farElect2;
        capturedOutput().clear();
        EXPECT_EQ(checkMmSetup(mol.get()), c.expected) << c.nearRange << " " << c.farElect2;
        EXPECT_EQ(capturedOutput(), c.message);
        EXPECT_EQ(mol->nbRanges[1], c.nearRange);
        EXPECT_EQ(mol->nbRanges[6], c.effectiveFar);
        EXPECT_EQ(mol->nbRanges[7], c.effectiveFar2);
    }

    MoleculePtr mol = chain(2);
    mol->options.vdwCutoff = 10.0;
    EXPECT_EQ(checkMmSetup(mol.get()), 4);
    EXPECT_NE(capturedOutput().find("\nVan-der-Wall cuttof region is incorrect [10.000000..9.500000]\n"),
              std::string::npos);
}

// The cell driver behind a cut-off has no multipole far field: FARMPM=3 and 4 with a cut-off are refused
// before the run with the driver's line, once; without a cut-off (the oct tree) and with method 1 they run.
TEST_F(RunSetupCheckTest, MultipoleMethodsAreRefusedBehindACutOff) {
    const std::string kLine = "Multipole expansion not valid with NB-cuttofs\n";
    struct Case {
        uint32_t method;
        double farElect, farElect2;
        int expected;
    };
    const Case kCases[] = {
        {kMm2FarMpm3, 10.0, 12.0, 1}, {kMm2FarMpm4, 10.0, 12.0, 1},
        {kMm2FarMpm3, -1.0, 4e32, 1},  // FARELECT alone: the van der Waals range, a cut-off too
        {kMm2FarMpm3, 2e32, 4e32, 0},  {kMm2FarMpm4, 2e32, 4e32, 0}, {kMm2FarMpm1, 10.0, 12.0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.method << std::dec << " " << c.farElect);
        capturedOutput().clear();
        MoleculePtr mol = chain(3);
        mol->flags |= kMmOptimise;
        mol->flags2 |= c.method;
        mol->options.farElectRange = c.farElect;
        mol->options.farElect2Range = c.farElect2;
        EXPECT_EQ(checkMmSetup(mol.get()), c.expected) << capturedOutput();
        const std::string& out = capturedOutput();
        const size_t at = out.find(kLine);
        EXPECT_EQ(at != std::string::npos, c.expected != 0) << out;
        if (at != std::string::npos) {
            EXPECT_EQ(out.find(kLine, at + 1), std::string::npos) << out;
        }
    }
}

TEST_F(RunSetupCheckTest, PeriodicBox) {
    struct Case {
        double box, farElect, farElect2;
        int expected;
        const char* message;
    };
    const Case kCases[] = {
        {20.0, 7.0, 11.0, 1,
         "ERROR:  When using PBC the long range cutoff (11.000000) must\n        be less than 1/2 the box "
         "width "
         "(20.000000)\n"},
        {20.0, 7.0, 9.0, 0, ""},
        {20.0, 2e32, 4e32, 0, ""},  // no cut-off, no test
        {0.0, 7.0, 9.0, 1, "ERROR: no BOX info found\n"},
    };
    for (const Case& c : kCases) {
        MoleculePtr mol = chain(2);
        mol->flags2 |= kMm2PeriodicBox;
        mol->boxX = mol->boxY = mol->boxZ = c.box;
        mol->options.farElectRange = c.farElect;
        mol->options.farElect2Range = c.farElect2;
        capturedOutput().clear();
        EXPECT_EQ(checkMmSetup(mol.get()), c.expected) << c.box << " " << c.farElect2;
        EXPECT_EQ(capturedOutput(), c.message);
    }
}

TEST_F(RunSetupCheckTest, DummyAtoms) {
    // Without the fall-back a dummy atom is refused, by label when it has one.
    MoleculePtr mol = chain(3, {6, 0, 6});
    mol->options.forceFieldCode = kFfMmff94;
    std::strcpy(mmAtomLabel(mol.get(), 1), "DU7");
    EXPECT_EQ(checkMmSetup(mol.get()), 1);
    EXPECT_EQ(capturedOutput(), " Error: Dummy Atom 'DU7' (2) not allowed\n");
    capturedOutput().clear();
    mmAtomLabel(mol.get(), 1)[0] = '\0';
    EXPECT_EQ(checkMmSetup(mol.get()), 1);
    EXPECT_EQ(capturedOutput(), " Error: Dummy Atom (2) not allowed\n");

    // With it each dummy takes an element from its bonds.
    struct Case {
        int value;  // of the one bond; -1 for none
        int neighbourElement;
        int expected;
    };
    const Case kCases[] = {{-1, 6, 18}, {1, 6, 1}, {1, 35, 17}, {2, 6, 8}, {5, 6, 8}, {3, 6, 7}, {4, 6, 82}};
    for (const Case& c : kCases) {
        MoleculePtr one = chain(2, {c.neighbourElement, 0});
        if (c.value >= 0) {
            ASSERT_EQ(setMmBond(one.get(), 1, 2, c.value), 0);
        }
        one->flags |= kMmFfFallback;
        one->options.forceFieldCode = kFfMmff94;
        EXPECT_EQ(checkMmSetup(one.get()), 0) << c.value;
        EXPECT_EQ(one->atomicNumber[1], c.expected) << c.value << " " << c.neighbourElement;
        ASSERT_FALSE(one->dummyTypeBackup.empty());
        EXPECT_EQ(one->dummyTypeBackup[1], 0);
    }
}

// Geometries a run cannot start from are refused before any calculation: bonded atoms at one point, and
// coordinates that reach the record without a reader (library calls, archives) that are not finite or
// absurdly large. Unbonded atoms at one point and dummy points on their atom are left alone.
TEST_F(RunSetupCheckTest, UnusableGeometries) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        int atom;         // 0-based atom moved
        double xyz[3];    // to here (atom 0 sits at 1.5, 0, 0)
        bool bonded;      // atoms 0 and 1 bonded
        int element1;     // of atom 1
        int answer;
        const char* message;
    };
    const Case kCases[] = {
        {"bonded at one point", 1, {1.5, 0.0, 0.0}, true, 6, 1,
         " Error: Bonded atoms 'C1' (1) and 'C2' (2) lie at one point\n"},
        {"bonded 5e-5 apart", 1, {1.5, 5e-5, 0.0}, true, 6, 1,
         " Error: Bonded atoms 'C1' (1) and 'C2' (2) lie at one point\n"},
        {"bonded 0.01 apart", 1, {1.5, 0.01, 0.0}, true, 6, 0, ""},
        {"unbonded at one point", 1, {1.5, 0.0, 0.0}, false, 6, 0, ""},
        {"dummy on its atom", 1, {1.5, 0.0, 0.0}, true, 0, 0, ""},
        {"not a number", 2, {nan, 0.0, 0.0}, true, 6, 1,
         " Error: Atom 'C3' (3) has coordinates that are not finite or beyond 1e+06 A\n"},
        {"infinite", 2, {0.0, -HUGE_VAL, 0.0}, true, 6, 1,
         " Error: Atom 'C3' (3) has coordinates that are not finite or beyond 1e+06 A\n"},
        {"1e300", 0, {0.0, 0.0, 1e300}, false, 6, 1,
         " Error: Atom 'C1' (1) has coordinates that are not finite or beyond 1e+06 A\n"},
    };
    for (const Case& c : kCases) {
        MoleculePtr mol = chain(3, {6, c.element1, 6});
        mol->flags |= kMmFfFallback;  // the dummy keeps its place, re-typed
        mol->options.forceFieldCode = kFfMmff94;
        if (c.bonded) {
            ASSERT_EQ(setMmBond(mol.get(), 1, 2, c.element1 == 0 ? -100 : 1), 0);
        }
        std::copy(c.xyz, c.xyz + 3, &mol->coords[3 * static_cast<size_t>(c.atom)]);
        capturedOutput().clear();
        EXPECT_EQ(checkMmSetup(mol.get()), c.answer) << c.name;
        EXPECT_EQ(capturedOutput(), c.message) << c.name;
    }
    // The library's own entries refuse such coordinates at once.
    MoleculePtr mol = chain(3);
    const double bad[3] = {0.0, nan, 0.0};
    EXPECT_EQ(setMmAtom(mol.get(), 1, 6, nullptr, nullptr, bad, 0), 1);
    EXPECT_EQ(modMmAtom(mol.get(), 1, 0, bad, nullptr), 1);
    EXPECT_EQ(mol->coords[1], 0.0);
}

TEST_F(RunSetupCheckTest, InputConstraintsThawCountAndEngineMode) {
    struct Case {
        int thawValue, constraints, expectedThaw;
    };
    // THAW= keeps its count only while it is below the number of active constraints.
    const Case kCases[] = {{2, 3, 2}, {3, 3, 0}, {0, 3, 0}, {5, 1, 0}};
    for (const Case& c : kCases) {
        MoleculePtr mol = chain(4);
        mol->flags |= kMmOptimise | kMmOptThaw;
        mol->options.consBase = c.thawValue;
        for (int k = 0; k < c.constraints; ++k)
            ASSERT_EQ(setMmCons(mol.get(), 1, 2 + k % 3, 0, 0, 1.5, 1), 0);
        EXPECT_EQ(checkMmSetup(mol.get()), 0);
        EXPECT_EQ(mol->nInputConstraints, c.constraints);  // taken from the active count when unset
        EXPECT_EQ(mol->consFixedCount, c.expectedThaw) << c.thawValue << " of " << c.constraints;
        EXPECT_TRUE(mol->flags & kMmApplyConstraints);
        EXPECT_TRUE(mol->flags & kMmNoSymmetry);
    }

    struct EngineCase {
        int searchType;
        const char* method;
        uint32_t flags3;
        int expected;
    };
    const EngineCase kEngines[] = {
        {1, "B3LYP", 0, 1},
        {6, "HF", 0x10000, -1},
        {2, "", 0, 0},
        {4, "B3LYP", 0, 0},
    };
    for (const EngineCase& c : kEngines) {
        MoleculePtr mol = chain(3);
        mol->search.searchType = c.searchType;
        std::strcpy(mol->options.methodText, c.method);
        mol->flags3 |= c.flags3;
        EXPECT_EQ(checkMmSetup(mol.get()), 0);
        EXPECT_EQ(mol->confEngineMode, c.expected) << c.searchType << " " << c.method;
    }
}

TEST_F(RunSetupCheckTest, SearchesWithUnbuiltPruningAreRefusedBeforeTheyRun) {
    struct Case {
        int searchType, pruneMethod;
        uint32_t flags3;
        int expected;
        const char* message;
    };
    const Case kCases[] = {
        {2, 5, 0, 1, "Pruning by binning area not implemented\n"},
        {3, 1, 0, 1, "Pruning by binning area not implemented\n"},
        {1, 12, 0, 1, "Pruning by surface area not implemented (b)\n"},
        {2, 0, 0, 0, ""},
        {2, 10, 0, 0, ""},
        {2, 99, 0, 0, ""},
        {2, 9, 0x20000, 0, ""},  // a dry run prunes with method 0
        {4, 9, 0, 0, ""},        // profiles do not prune
        {0, 9, 0, 0, ""},
    };
    for (const Case& c : kCases) {
        MoleculePtr mol = chain(3);
        mol->search.searchType = c.searchType;
        mol->search.pruneMethod = c.pruneMethod;
        mol->flags3 = c.flags3;
        capturedOutput().clear();
        EXPECT_EQ(checkMmSetup(mol.get()), c.expected) << c.searchType << " " << c.pruneMethod;
        EXPECT_EQ(capturedOutput(), c.message) << c.searchType << " " << c.pruneMethod;
    }
}

// A search minimises its conformers however it was named, so the check keeps its constraints, parks its NOEs
// and keeps its pins as an optimisation's. SEARCHMETHOD= sets no OPT: the check cleared CONSTRAIN and the
// constraint count, and the search then turned OPT on and ran free of them. A dry run and the profiles keep
// their own OPT setting.
TEST_F(RunSetupCheckTest, SearchesKeepTheirConstraintsAsAnOptimisation) {
    struct Case {
        int searchType;
        uint32_t flags3;
        bool minimises;
    };
    const Case kCases[] = {
        {2, 0, true},        {3, 0, true},  {1, 0, true},  {7, 0, true},
        {2, 0x20000, false}, {4, 0, false}, {0, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.searchType);
        MoleculePtr mol = chain(5, {6, 1, 8, 1, 7});
        mol->search.searchType = c.searchType;
        mol->flags3 |= c.flags3;
        mol->flags |= kMmApplyConstraints;  // CONSTRAIN, without OPT
        mol->options.pinMode = 2;           // PINHEAVY
        ASSERT_EQ(setMmCons(mol.get(), 1, 2, 3, 4, 60.0, 3), 0);
        ASSERT_EQ(setMmCons(mol.get(), 1, 5, 0, 0, 3.0, 6), 0);  // an NOE, not honoured
        EXPECT_EQ(checkMmSetup(mol.get()), 0);
        EXPECT_EQ((mol->flags & kMmOptimise) != 0, c.minimises);
        EXPECT_EQ((mol->flags & kMmApplyConstraints) != 0, c.minimises);
        EXPECT_EQ(mol->nConstraints, c.minimises ? 1 : 0);
        EXPECT_EQ(mol->nMovedCons, c.minimises ? 1 : 0);
        EXPECT_EQ(mol->nPinned, 3);
    }
}

// The checkpoint ring's slots: no more than the run fills, and without MAX_CHECKPOINT= no more than it allows
// (every step of 2^31 steps once asked for 840 GB).
TEST_F(RunSetupCheckTest, CheckpointSlotsAreBounded) {
    struct Case {
        int every, cycles, maxSlots, slots;
        bool told;
    };
    const Case kCases[] = {
        {10, 50, 0, 5, false},
        {10, 50, 3, 3, false},
        {10, 50, 90, 6, false},
        {1, 2147483647, 0, 100000, true},
        {1, 2147483647, 100000, 100000, false},
    };
    for (const Case& c : kCases) {
        MoleculePtr mol = chain(1);
        mol->run.checkpointEvery = c.every;
        mol->options.optCycles = c.cycles;
        mol->run.maxCheckpoints = c.maxSlots;
        capturedOutput().clear();
        EXPECT_EQ(checkMmSetup(mol.get()), 0) << c.cycles;
        EXPECT_EQ(mol->run.maxCheckpoints, c.slots) << c.cycles;
        EXPECT_EQ(mol->run.checkpointData.size(), static_cast<size_t>(c.slots) * 2 * 7) << c.cycles;
        EXPECT_EQ(
            capturedOutput().find("Keeping the latest 100000 of 2147483647 checkpoints") != std::string::npos,
            c.told);
    }
}

}  // namespace
