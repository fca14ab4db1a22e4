// Energy profiles through the sibling engine: a butane torsion profile whose points ZQSpd runs through ZQMech
// agrees with the same profile run in process, and an engine that ends 0 without an archive is a failure.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/dynamics/coordinate_driving.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/molecule_io/molecule_folder.h"
#include "mechanics/runs/engine_runs.h"
#include "runtime/job_settings.h"
#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

using zq::dynamics::driveCoordinates;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs
using zq::molecule_io::kMolDirWritten;
using zq::molecule_io::writeMoleculeDir;

namespace {

using zq::test::readFile;
using zq::test::writeFile;

// RDKit's anti butane (tools/make_profile_reference.py) driven from -180 to -120 degrees in 7 points.
constexpr const char* kButane =
    "Butane torsion profile\n\n"
    "C -1.540650 -0.373107 0.364299\nC -0.697496 0.403160 -0.634674\nC 0.742045 -0.106222 -0.667184\n"
    "C 1.585200 0.670045 -1.666157\nH -1.136055 -0.277714 1.376994\nH -1.574760 -1.436420 0.106327\n"
    "H -2.566692 0.007827 0.371176\nH -0.710609 1.466184 -0.367114\nH -1.146843 0.314004 -1.630625\n"
    "H 0.755159 -1.169246 -0.934744\nH 1.191393 -0.017065 0.328767\nH 1.619310 1.733358 -1.408185\n"
    "H 1.180605 0.574652 -2.678852\nH 2.611242 0.289111 -1.673034\nEND\nBONDS\n1 2 1\n1 5 1\n1 6 1\n"
    "1 7 1\n2 3 1\n2 8 1\n2 9 1\n3 4 1\n3 10 1\n3 11 1\n4 12 1\n4 13 1\n4 14 1\nEND\nDYNCON\n"
    "1 2 3 4 -180.0 0 -120.0 7\nEND\n";

// A row of the profile table: its energy and whether it ends with " Not Converged".
struct TableRow {
    double energy = 0.0;
    bool notConverged = false;
};

// The profile table's rows by point (threads print rows as their points finish).
std::vector<TableRow> tableRows(const std::string& output) {
    std::vector<TableRow> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(" ) ");
        if (at == std::string::npos || at > 5) continue;
        const int point = std::atoi(line.c_str());
        std::istringstream w(line.substr(at + 3));
        double angle = 0, energy = 0;
        if (point < 1 || !(w >> angle >> energy)) continue;
        if (out.size() < static_cast<size_t>(point)) out.resize(static_cast<size_t>(point));
        out[static_cast<size_t>(point) - 1] = {energy, line.find(" Not Converged") != std::string::npos};
    }
    return out;
}

// The energy column of the profile table by point.
std::vector<double> tableEnergies(const std::string& output) {
    std::vector<double> out;
    for (const TableRow& row : tableRows(output)) out.push_back(row.energy);
    return out;
}

// The geometries of the profile's points as its job's property archive keeps them (PROFILE_COORDS).
std::vector<double> profileCoords(const std::string& folder) {
    const std::string props = readFile(folder + "/proparc");
    std::vector<double> out;
    const size_t at = props.find("PROP VALUE PROFILE_COORDS");
    if (at == std::string::npos) return out;
    std::istringstream in(props.substr(props.find('\n', at) + 1));
    for (std::string word; in >> word && word != "END";) out.push_back(std::strtod(word.c_str(), nullptr));
    return out;
}

// Ethanol with a water hydrogen-bonded to its hydroxyl, the O...O distance driven from 2.8 to 3.6 A in 4
// points: a profile that the electrostatic ranges and the solvation model move.
constexpr const char* kEthanolWater =
    "Ethanol and water\n\n"
    "C -1.2 0.05 0.0\nC 0.3 -0.1 0.05\nO 0.85 1.2 0.0\nH -1.6 1.1 0.1\nH -1.6 -0.5 0.9\nH -1.6 -0.4 -0.95\n"
    "H 0.7 -0.65 0.95\nH 0.65 -0.7 -0.8\nH 1.85 1.1 0.05\nO 3.7 1.3 0.0\nH 4.1 2.1 0.3\nH 4.1 0.6 0.5\nEND\n"
    "BONDS\n1 2 1\n2 3 1\n1 4 1\n1 5 1\n1 6 1\n2 7 1\n2 8 1\n3 9 1\n10 11 1\n10 12 1\nEND\n"
    "DYNCON\n3 10 0 0 2.8 0 3.6 4\nEND\n";

// Anti pentane (MMFF94's minimum) driven from 180 to 60 degrees in 5 points with C1 and C5 held within 3.0 A
// by an NOE: the first points stop on their run's cycle limit.
constexpr const char* kPentane =
    "Pentane NOE profile\n\n"
    "C 2.520088 -0.000659 -0.266797\nC 1.262110 -0.068684 0.584329\nC 0.000000 0.000000 -0.275048\n"
    "C -1.262110 -0.068684 0.584329\nC -2.520088 -0.000659 -0.266797\nH 2.559997 0.934854 -0.833859\n"
    "H 2.559996 -0.834227 -0.975252\nH 3.410325 -0.051386 0.367884\nH 1.269009 0.759169 1.302889\n"
    "H 1.269009 -1.000160 1.162277\nH 0.000000 -0.827605 -0.994921\nH 0.000000 0.931438 -0.854333\n"
    "H -1.269009 0.759169 1.302889\nH -1.269009 -1.000160 1.162277\nH -2.559997 0.934854 -0.833859\n"
    "H -3.410325 -0.051386 0.367884\nH -2.559996 -0.834227 -0.975252\n"
    "END\nBONDS\n1 2 1\n2 3 1\n3 4 1\n4 5 1\n1 6 1\n1 7 1\n1 8 1\n2 9 1\n"
    "2 10 1\n3 11 1\n3 12 1\n4 13 1\n4 14 1\n5 15 1\n5 16 1\n5 17 1\nEND\n"
    "DYNCON\n1 2 3 4 180.0 0 60.0 5\nEND\nCONSTRAIN\nNOE1 1 5 3.0\nEND\n";

// kButane driven in 3 points instead of 7.
std::string butaneInThreePoints() {
    std::string text = kButane;
    const size_t at = text.find("-120.0 7\n");
    return text.replace(at, 9, "-120.0 3\n");
}

std::string runJob(const std::string& folder, const std::string& keywords, int expectedStatus = 0,
                   const std::string& molecule = kButane) {
    mkdir(folder.c_str(), 0755);
    writeFile(folder + "/input.cur", keywords + "\n" + molecule);
    const std::string word = "*PATH*" + folder + "/?NAME?butane";
    zq::test::ChildProcess child =
        zq::test::spawnChild({ZQ_MECH_PROGRAM, word, "-u", "-i", "input.cur", "-o", "output"});
    const int status = zq::test::finishChild(child);
    EXPECT_EQ(status, expectedStatus) << readFile(folder + "/output");
    return readFile(folder + "/output");
}

// A link planted under a point's folder name, first point or later, in process or in worker slots, ends
// the profile with a failure and nothing written through it.
TEST(ProfileEngine, LinkedPointFolderEndsTheProfile) {
    for (const char* point : {"Profile.0001", "Profile.0003"}) {
        for (const char* threads : {"", " CPUCNT=2"}) {
            SCOPED_TRACE(std::string(point) + threads);
            zq::test::TempDir dir("zq_profile");
            zq::test::TempDir outside("zq_profile_outside");
            writeFile(outside / "keep", "x\n");
            const std::string job = dir / "job";
            ASSERT_EQ(mkdir(job.c_str(), 0755), 0);
            ASSERT_EQ(symlink(outside.path().c_str(), (job + "/" + point).c_str()), 0);
            const std::string output = runJob(
                job, std::string("MMFF94 DYNCON DEFUNITS=KCAL POSTSOLVENT=NONE PRINTLEV=1") + threads, 1);
            EXPECT_NE(output.find(std::string(point) + "': a link of that name is in the way"),
                      std::string::npos)
                << output;
            EXPECT_NE(readFile(job + "/ret_code").find("Unable to write the profile folder"),
                      std::string::npos);
            EXPECT_EQ(readFile(outside / "keep"), "x\n");
            struct stat st {};
            EXPECT_NE(stat((outside / "_quorvel").c_str(), &st), 0);
        }
    }
}

TEST(ProfileEngine, EngineProfileMatchesTheInProcessOne) {
    zq::test::TempDir dir("zq_profile");
    const std::string here =
        runJob(dir / "inproc", "MMFF94 SDYNCON DEFUNITS=KCAL POSTSOLVENT=NONE PRINTLEV=1");
    const std::string there =
        runJob(dir / "engine", "MMFF94 DYNCON DO_PROPARC DEFUNITS=KCAL POSTSOLVENT=NONE PRINTLEV=1");
    const std::string threaded =
        runJob(dir / "threads", "MMFF94 SDYNCON DEFUNITS=KCAL POSTSOLVENT=NONE PRINTLEV=1 CPUCNT=2");
    const std::vector<double> a = tableEnergies(here), b = tableEnergies(there);
    const std::vector<double> c = tableEnergies(threaded);
    ASSERT_EQ(a.size(), 7u) << here;
    ASSERT_EQ(b.size(), 7u) << there;
    ASSERT_EQ(c.size(), 7u) << threaded;
    // The same constrained runs from the same starts, whoever runs them.
    for (size_t p = 0; p < a.size(); ++p) {
        EXPECT_NEAR(a[p], b[p], 1e-4) << p;
        EXPECT_NEAR(a[p], c[p], 1e-4) << p;
    }
    for (int p = 1; p <= 7; ++p) {
        char name[32];
        std::snprintf(name, sizeof name, "/Profile.%04d/archive", p);
        EXPECT_TRUE(zq::test::pathExists(dir / "engine" + name)) << name;
    }
    const std::string props = readFile(dir / "engine" + "/proparc");
    EXPECT_NE(props.find("PROFILE_COORDS 7  42"), std::string::npos) << props.substr(0, 400);
    EXPECT_NE(props.find("PROFILE_ENERGIES 7"), std::string::npos);
}

// The sibling engine's points carry the external field: butane hung by a hydrogen under gravity gives the
// same profile through the engine as in process, far from the profile without the field.
TEST(ProfileEngine, EngineProfileKeepsTheExternalField) {
    zq::test::TempDir dir("zq_profile");
    const std::string common = " DEFUNITS=KCAL POSTSOLVENT=NONE PRINTLEV=1 FREEZE=14-14";
    const std::string field = common + " EXTERNAL_FIELD=GRAVITY FIELD_STRENGTH=0.5";
    const std::vector<double> none = tableEnergies(runJob(dir / "none", "MMFF94 SDYNCON" + common));
    const std::vector<double> here = tableEnergies(runJob(dir / "inproc", "MMFF94 SDYNCON" + field));
    const std::vector<double> there = tableEnergies(runJob(dir / "engine", "MMFF94 DYNCON" + field));
    ASSERT_EQ(none.size(), 7u);
    ASSERT_EQ(here.size(), 7u);
    ASSERT_EQ(there.size(), 7u);
    for (size_t p = 0; p < here.size(); ++p) {
        EXPECT_NEAR(here[p], there[p], 1e-4) << p;
        EXPECT_LT(here[p], none[p] - 10.0) << p;
    }
}

// The sibling engine's points carry the job's energy model (the force field, the box, the non-bonded ranges
// and method, the solvation model) and its constraint set-up (NOE constraints honoured, the optimisation
// procedure, the tolerances, frozen atoms): each profile through the engine gives the energies of the same
// profile in process. Its point line used to carry only the force field, so the engine relaxed each point in
// another model (butane with CUT_OFF=3: 3322 kJ/mol at its first point through the engine, 227 in process)
// and without the job's NOE constraint (the unconstrained -21.238, -13.017, -4.679 kJ/mol where the process
// gives 157.843, 127.138, 51.280). Pins (PINHEAVY) hold the atoms where the job starts, which a point's input
// cannot say: the engine's profile is refused before its first point.
TEST(ProfileEngine, EngineProfileKeepsTheJobsEnergyModel) {
    constexpr double kSameRun = 1e-4;       // kJ/mol: the same runs from the same numbers
    constexpr double kSameGeometry = 1e-6;  // A: the same runs, a point that ran out in the archive's digits
    constexpr double kSameMinimum = 1e-3;   // A: converged runs whose last digits part on a flat surface
    constexpr const char* kNoe = "CONSTRAIN\nNOE1 1 4 3.2\nEND\n";
    constexpr const char* kDistance = "CONSTRAIN\nDIST 1 4 3.6\nEND\n";
    constexpr const char* kFrozen = "FROZEN\n1 2\nEND\n";
    enum Molecule { kOnButane, kOnEthanolWater, kOnPentane };
    struct Case {
        const char* keywords;
        Molecule molecule;
        const char* section = "";       // appended to the molecule
        const char* refusal = nullptr;  // through the engine: the job's reason, before any point
    };
    const Case kCases[] = {
        {"CUT_OFF=3", kOnButane},
        {"VDW=3 VDW2=5", kOnButane},
        {"PBC CUBE=10 CUT_OFF=4.5", kOnButane},
        {"USE_MASA_NB", kOnButane},
        {"ADDSOLVENT=SM50R", kOnButane},
        {"ADDSOLVENT=SASA_FG", kOnButane},
        {"MMFFUB=2", kOnButane},  // labelled "MMFFUB+", which the engine read as MMFF94s
        {"AMBER99", kOnButane},   // labelled "Amber", which the engine refused
        {"FARELECT=3", kOnEthanolWater},
        {"ADDSOLVENT=SASA_FG", kOnEthanolWater},
        // The constraint set-up.
        {"CONSTRAIN HONOR_NOES", kOnButane, kNoe},  // the engine dropped the NOE: the unconstrained profile
        {"CONSTRAIN", kOnButane, kDistance},        // a constraint strength raised by an earlier point stayed
        {"THAW", kOnButane},                        // the engine kept the driven dihedral: -13.017 for -21.238
        {"THAW=1", kOnButane, kDistance},           // in process the first point's thaw dropped the list's end
        {"TSOPT=0.5", kOnButane},                   // in process the point's energy lacked a torsion: -14.451
        {"NO_HUGEHESS", kOnButane},                 // TSOPT's bit as well
        {"THAW_NON_HS", kOnButane},                 // the engine froze the carbons: -21.238 at every point
        {"TOLG=20 TOLE=50 TOLB=0.5", kOnButane},    // the engine's default tolerances: -13.017 for -13.254
        {"STEPPED_MIN", kOnButane},
        {"FREEZE=1-2", kOnButane},
        {"FREEZE=1-2 FARMPM=1", kOnButane},  // the cell method's re-sort refused the moved block in both runs
        {"PARTIAL", kOnButane, kFrozen},
        {"MMFFUB FARMPM=1 FARELECT=9.9 TRACK_NB_FROZEN_E PARTIAL", kOnButane, kFrozen},
        // A driven dihedral against an NOE: the first points stop on their cycle limit, which the engine's
        // points used to run without (141.14 against 150.74 kcal/mol in process, and unmarked), and each
        // point's path hangs on the last digit of its start.
        {"CONSTRAIN HONOR_NOES", kOnPentane},
        // OPT with DEFZERO runs only past the warning: the engine's points used to be refused ("OPT AND
        // DEFZERO keywords cannot be combined", "Failed on first step").
        {"DEFZERO IGNORE_WARN", kOnButane},
        {"PINHEAVY", kOnButane, "", " PINHEAVY cannot be carried to the sibling engine's profile points"},
        {"PINHEAVY=0.5", kOnButane, "", " PINHEAVY cannot be carried to the sibling engine's profile points"},
    };
    zq::test::TempDir dir("zq_profile");
    int k = 0;
    for (const Case& c : kCases) {
        const char* const kNames[] = {" (butane)", " (ethanol and water)", " (pentane)"};
        SCOPED_TRACE(std::string(c.keywords) + kNames[c.molecule]);
        const std::string molecule = (c.molecule == kOnEthanolWater ? std::string(kEthanolWater)
                                      : c.molecule == kOnPentane ? std::string(kPentane)
                                                                  : butaneInThreePoints()) +
                                     c.section;
        const size_t points = c.molecule == kOnEthanolWater ? 4 : c.molecule == kOnPentane ? 5 : 3;
        const std::string keys = std::string(" PRINTLEV=1 ") + c.keywords;
        const std::string tag = std::to_string(k++);
        const std::string inProcess = dir / ("inproc" + tag);
        const std::vector<TableRow> here = tableRows(runJob(inProcess, "MMFF94 SDYNCON" + keys, 0, molecule));
        ASSERT_EQ(here.size(), points);
        const std::string engine = dir / ("engine" + tag);
        const std::string output = runJob(engine, "MMFF94 DYNCON" + keys, c.refusal ? 1 : 0, molecule);
        if (c.refusal) {
            EXPECT_NE(readFile(engine + "/ret_code").find(c.refusal), std::string::npos)
                << readFile(engine + "/ret_code");
            EXPECT_TRUE(tableEnergies(output).empty()) << output;
            EXPECT_FALSE(zq::test::pathExists(engine + "/Profile.0001"));
            continue;
        }
        const std::vector<TableRow> there = tableRows(output);
        ASSERT_EQ(there.size(), here.size());
        for (size_t p = 0; p < here.size(); ++p) {
            EXPECT_NEAR(here[p].energy, there[p].energy, kSameRun) << p;
            EXPECT_EQ(here[p].notConverged, there[p].notConverged) << p << output;
        }
        if (c.molecule == kOnPentane) {
            EXPECT_TRUE(here[0].notConverged);  // the row the cycle limit stops
        }
        const std::vector<double> a = profileCoords(inProcess), b = profileCoords(engine);
        ASSERT_EQ(a.size(), points * 3 * (c.molecule == kOnPentane ? 17 : c.molecule == kOnEthanolWater ? 12 : 14));
        ASSERT_EQ(b.size(), a.size());
        const double same = c.molecule == kOnPentane ? kSameGeometry : kSameMinimum;
        for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], same) << k;
    }
}

// A row's energy is the energy of the geometry its point archives: each point of the pentane NOE profile run
// through the engine, computed again by a single point of its own from that archive, marked rows included.
TEST(ProfileEngine, RowsAreTheEnergiesOfTheArchivedGeometries) {
    constexpr double kKjPerKcal = 4.184;
    constexpr double kSamePoint = 1e-4;  // kJ/mol
    zq::test::TempDir dir("zq_profile");
    const std::string job = dir / "engine";
    const std::vector<TableRow> rows =
        tableRows(runJob(job, "MMFF94 DYNCON PRINTLEV=1 CONSTRAIN HONOR_NOES", 0, kPentane));
    ASSERT_EQ(rows.size(), 5u);
    for (int p = 1; p <= 5; ++p) {
        char name[32];
        std::snprintf(name, sizeof name, "/Profile.%04d", p);
        // The point's own input without its line and constraints; the job reads its start from the archive.
        const std::string input = readFile(job + name + "/input");
        const size_t from = input.find('\n') + 1, to = input.find("ENDHESS\n") + 8;
        ASSERT_LT(from, to) << input;
        const std::string single = dir / ("single" + std::to_string(p));
        ASSERT_EQ(mkdir(single.c_str(), 0755), 0);
        writeFile(single + "/fort.11", readFile(job + name + "/archive"));
        runJob(single, "SOPT MMFF94 PRINTLEV=1", 0, input.substr(from, to - from));
        const std::string archive = readFile(single + "/archive");
        const size_t at = archive.find("ENERGY");
        ASSERT_NE(at, std::string::npos) << archive;
        const double energy = std::strtod(archive.c_str() + archive.find('\n', at), nullptr) * kKjPerKcal;
        EXPECT_NEAR(rows[static_cast<size_t>(p) - 1].energy, energy, kSamePoint) << p;
    }
}

// A point whose last minimisation stopped on its cycle limit (a point's run allows 2.5 cycles per atom plus 50,
// in process and through the engine alike) is passed over with status 0 once its constraints are met: the job
// goes on, but its row says the point did not converge, whoever ran it. CHARMM butane stops every point at 87
// cycles; its rows used to carry no mark, and through the engine its points ran without the limit (407
// cycles), never stopped short and gave other rows. Points that converge (MMFF94) carry no mark. A stopped
// point's row depends on every digit it starts from: the engine's rows equal those in process, which hold
// the first point's -180 degrees as 180, as the engine reads it (they used to differ by up to 0.19 kJ/mol).
TEST(ProfileEngine, PointsStoppedOnTheirCycleLimitSayNotConverged) {
    constexpr double kSameRun = 1e-4;  // kJ/mol
    struct Case {
        const char* keywords;
        bool marked;           // every row marked, else none
        bool sameAsInProcess;  // the rows of CHARMM SDYNCON
    };
    const Case kCases[] = {
        {"CHARMM SDYNCON", true, true},
        {"CHARMM SDYNCON CPUCNT=2", true, false},  // each point starts where the last collected one ended
        {"CHARMM DYNCON", true, true},
        {"MMFF94 SDYNCON", false, false},
        {"MMFF94 DYNCON", false, false},
        {"CHARMM SDYNCON NOOPT", false, false},  // single points run no minimisation
    };
    zq::test::TempDir dir("zq_profile");
    std::vector<TableRow> inProcess;
    int k = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        const std::string output = runJob(dir / ("job" + std::to_string(k++)), c.keywords);
        EXPECT_NE(output.find("Successful completion"), std::string::npos);
        const std::vector<TableRow> rows = tableRows(output);
        ASSERT_EQ(rows.size(), 7u) << output;
        if (inProcess.empty()) inProcess = rows;
        for (size_t p = 0; p < rows.size(); ++p) {
            EXPECT_EQ(rows[p].notConverged, c.marked) << p << output;
            if (c.sameAsInProcess) {
                EXPECT_NEAR(rows[p].energy, inProcess[p].energy, kSameRun) << p;
            }
        }
    }
}

// A point whose run fails ends the profile with the run's status, in process, in worker threads or through
// the engine: butane with a boron for its last carbon, which MMFF94 cannot type and NOEXTEND leaves without
// parameters. The passes used to retry the refused set-up as a pass out of cycles, so every point was a
// success at 0 kJ/mol and the job ended with "Successful completion".
TEST(ProfileEngine, FailedPointRunsEndTheProfile) {
    std::string boron = butaneInThreePoints();
    boron.replace(boron.find("C 1.585200"), 1, "B");
    struct Case {
        const char* keywords;
        const char* reason;
        const char* message;  // in the job's output
    };
    const Case kCases[] = {
        {"MMFF94 SDYNCON PRINTLEV=1 NOEXTEND", " Failed on first step", "--------------------------- (5)"},
        {"MMFF94 SDYNCON PRINTLEV=1 NOEXTEND CPUCNT=2", " Failed on first step",
         "--------------------------- (5)"},
        {"MMFF94 DYNCON PRINTLEV=1 NOEXTEND", " Failed on first step", "..Exiting early"},
        {"MMFF94 FFTEST PRINTLEV=1 NOEXTEND", " Failed on the start optimisation",
         " The start optimisation of the force-field test failed (5)"},
    };
    zq::test::TempDir dir("zq_profile");
    int k = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        const std::string job = dir / ("job" + std::to_string(k++));
        const std::string output = runJob(job, c.keywords, 1, boron);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(output.find("Successful completion"), std::string::npos) << output;
        EXPECT_NE(readFile(job + "/ret_code").find(c.reason), std::string::npos)
            << readFile(job + "/ret_code");
    }
}

// A point whose run failed has no energy: it is left out of the profile's extrema and of the selected
// structure, where a refused set-up used to leave the energy of a pass that never ran (0).
TEST(ProfileEngine, FailedPointHasNoEnergy) {
    // The process's own run reads the shipped parameter files: a run without them would leave this process's
    // parameter tables loaded from elsewhere for every later test in it.
    struct ProgramRoot {
        ProgramRoot() { setProgramRoot(ZQ_SHIPPED_DATA_DIR); }
        ~ProgramRoot() { setProgramRoot(""); }
    } root;
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(3, 2, "OPT MMFF94 NOEXTEND CONSTRAIN POSTSOLVENT=NONE", &status));
    ASSERT_TRUE(mol);
    const double xyz[3][3] = {{0, 0, 0}, {1.2, 0, 0}, {-0.3, 1.15, 0}};
    const int z[3] = {5, 1, 1};  // BH2: no MMFF94 type for the boron
    for (int a = 0; a < 3; ++a) setMmAtom(mol.get(), a + 1, z[a], nullptr, nullptr, xyz[a], 1);
    setMmBond(mol.get(), 1, 2, 1);
    setMmBond(mol.get(), 1, 3, 1);
    ASSERT_EQ(setMmCons(mol.get(), 1, 2, 0, 0, 1.25, 0), 0);
    zq::test::MessageCapture capture;
    ASSERT_EQ(zq::driver::checkRun(mol.get()), 0) << capture.text();
    EXPECT_EQ(runProfileJob(mol.get(), "", "", true, 0), 5) << capture.text();
    EXPECT_EQ(mol->energy, 1e38);
}

class EngineRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        resetJobSettings();
        setProcessCommandLine("ZQMech *PATH*/jobs/run/?NAME?water -u");
        setProgramFolder(ZQ_MECH_PROGRAM);  // ZQSpd lies in the build folder
        unsetenv("ZQSPD_FAIL_CODE");
        int status = -1;
        mol_.reset(createMmMolecule(3, 0, "OPT MMFF94", &status));
        const double xyz[3][3] = {{0, 0, 0}, {1.1, 0, 0}, {-0.2, 0.95, 0}};
        const int z[3] = {8, 1, 1};
        for (int a = 0; a < 3; ++a) setMmAtom(mol_.get(), a + 1, z[a], nullptr, nullptr, xyz[a], 1);
        setMmBond(mol_.get(), 1, 2, 1);
        setMmBond(mol_.get(), 1, 3, 1);
    }
    void TearDown() override {
        unsetenv("ZQSPD_FAIL_CODE");
        setProcessCommandLine("");
        resetJobSettings();
    }
    // A single-result profile of the O-H distance (1.0 to 1.2 Å, three points) with an engine method, its
    // points run by a stand-in ZQSpd: a shell script whose body follows the change into the point's folder
    // ($f). The job folder is dir_/job; answers the text printed.
    std::string runEngineProfile(const std::string& body) {
        const std::string root = dir_ / "root";
        const std::string job = dir_ / "job";
        mkdir(root.c_str(), 0755);
        mkdir(job.c_str(), 0755);
        writeFile(root + "/ZQSpd",
                  "#!/bin/sh\nf=${1#\\*PATH\\*}\nf=${f%%\\?NAME\\?*}\ncd \"$f\" || exit 1\n" + body);
        chmod((root + "/ZQSpd").c_str(), 0755);
        std::vector<std::string> rest;
        scanJobArgs({root + "/bin/ZQMech", "*PATH*" + job + "/?NAME?water", "-u"}, &rest);
        setProgramFolder((root + "/bin/ZQMech").c_str());
        setProcessCommandLine("ZQMech *PATH*" + job + "/?NAME?water -u");
        std::snprintf(mol_->options.methodText, sizeof mol_->options.methodText, "%s", "B3LYP");
        mol_->search.searchType = 4;
        mol_->search.searchFlag = 1;
        EXPECT_EQ(setMmDynCons(mol_.get(), 1, 2, 0, 0, 1.1, 0, 1.0, 1.2, 2), 0);
        zq::test::MessageCapture capture;
        std::string reason;
        EXPECT_EQ(driveCoordinates(mol_.get(), reason), 0) << reason << capture.text();
        return capture.text();
    }
    zq::test::TempDir dir_{"zq_engine_runs"};
    MmMoleculePtr mol_;
};

// An engine that ends 0 without writing an archive has computed nothing: -10 and no energy, never a
// conformer of energy 1e-24.
TEST_F(EngineRuns, SuccessNeedsTheEnginesOwnArchive) {
    const std::string folder = dir_ / "point";
    ASSERT_EQ(writeMoleculeDir(mol_.get(), folder.c_str(), nullptr, " OPT MMFF94", nullptr, 0),
              kMolDirWritten);
    setenv("ZQSPD_FAIL_CODE", "0", 1);
    {
        zq::test::MessageCapture capture;
        EXPECT_EQ(runEngineOnConformer(mol_.get(), folder.c_str(), 0), -10);
        EXPECT_NE(capture.text().find("without writing an archive with an energy"), std::string::npos)
            << capture.text();
    }
    EXPECT_EQ(mol_->energy, 1e38);
    // The folder keeps the archive it had: the engine wrote none.
    EXPECT_TRUE(zq::test::pathExists(folder + "/archive"));
    EXPECT_FALSE(zq::test::pathExists(folder + "/fort.11"));
    // The stretched water's single point comes back from the engine's archive (its minimum is 0).
    unsetenv("ZQSPD_FAIL_CODE");
    ASSERT_EQ(writeMoleculeDir(mol_.get(), folder.c_str(), nullptr, " SOPT MMFF94", nullptr, 0),
              kMolDirWritten);
    EXPECT_EQ(runEngineOnConformer(mol_.get(), folder.c_str(), 0), 0);
    EXPECT_GT(mol_->energy, 0.1);
    EXPECT_LT(mol_->energy, 100.0);
    // An archive without an energy is no result either.
    const std::string root = dir_ / "root";
    mkdir(root.c_str(), 0755);
    writeFile(root + "/ZQSpd",
              "#!/bin/sh\nf=${1#\\*PATH\\*}\nf=${f%%\\?NAME\\?*}\ncd \"$f\" || exit 1\n"
              "sed '/^ENERGY/,+1d' fort.11 > archive\nexit 0\n");
    chmod((root + "/ZQSpd").c_str(), 0755);
    setProgramFolder((root + "/bin/ZQMech").c_str());
    ASSERT_EQ(writeMoleculeDir(mol_.get(), folder.c_str(), nullptr, " SOPT MMFF94", nullptr, 0),
              kMolDirWritten);
    EXPECT_EQ(runEngineOnConformer(mol_.get(), folder.c_str(), 0), -10);
    EXPECT_EQ(mol_->energy, 1e38);
    const std::string written = readFile(folder + "/archive");
    EXPECT_NE(written.find("GEOMETRY"), std::string::npos) << written;
    EXPECT_EQ(written.find("ENERGY"), std::string::npos) << written;
}

TEST_F(EngineRuns, ErrorsWithoutOutputSayNoText) {
    // No folder at all, and a FIFO under the output's name (not waited on for a writer that never comes).
    mkdir((dir_ / "fifo").c_str(), 0755);
    ASSERT_EQ(mkfifo((dir_ / "fifo/output").c_str(), 0600), 0);
    for (const char* folder : {"none", "fifo"}) {
        SCOPED_TRACE(folder);
        zq::test::MessageCapture capture;
        printEngineErrors((dir_ / folder).c_str(), -10);
        EXPECT_EQ(
            capture.text(),
            "    Begin noisy output\n    --------------------------- (-10)\n\n  ...No error text returned\n\n");
    }
}

// A single-result profile run by an engine method: the chosen point's files come into the job folder, except
// the point's input, output, return code and previous archive, and every other point's folder goes.
TEST_F(EngineRuns, SingleResultKeepsTheChosenPointOnly) {
    // An engine that returns the folder's previous archive as its result, with an output text of its own.
    const std::string text = runEngineProfile(
        "cp fort.11 archive 2>/dev/null || cp parchive archive\necho \"engine text of $f\" > output\n"
        "echo 0 > ret_code\nexit 0\n");
    const std::string job = dir_ / "job";
    const size_t at = text.find("  Extracting molecule ");
    ASSERT_NE(at, std::string::npos) << text;
    const int chosen = std::atoi(text.c_str() + at + 22);
    char name[32];
    std::snprintf(name, sizeof name, "Profile.%04d", chosen);
    EXPECT_NE(text.find("engine text of"), std::string::npos) << text;
    EXPECT_TRUE(zq::test::pathExists(job + "/archive"));
    for (const char* left : {"input", "output", "ret_code", "fort.11", "parchive"})
        EXPECT_FALSE(zq::test::pathExists(job + "/" + left)) << left;
    for (int p = 1; p <= 3; ++p) {
        std::snprintf(name, sizeof name, "/Profile.%04d", p);
        EXPECT_EQ(zq::test::pathExists(job + name), p == chosen) << name;
    }
}

// A point after the first that the engine fails: its row says it has no energy instead of printing the mark
// 1e38, the profile goes on, and the failed point is neither an extremum nor the structure extracted.
TEST_F(EngineRuns, AFailedPointShowsNoEnergy) {
    // Point 2 ends without an archive; points 1 and 3 give back their input with an energy of their own.
    const std::string text = runEngineProfile(
        "case \"$f\" in *Profile.0002*) exit 0;; *Profile.0001*) e=-5.0;; *) e=-4.0;; esac\n"
        "src=fort.11; [ -f fort.11 ] || src=parchive\n"
        "sed \"/^ENERGY/{n;s/.*/ $e 0.0/;}\" \"$src\" > archive\necho 0 > ret_code\nexit 0\n");
    const size_t row = text.find("   2 ) ");
    ASSERT_NE(row, std::string::npos) << text;
    EXPECT_EQ(text.substr(row, text.find('\n', row) - row), "   2 )     1.1000         no energy  Failed");
    // The engine's -5 and -4 kcal/mol, in the job's kJ/mol.
    EXPECT_NE(text.find("   1 )     1.0000      -20.92000000 \n"), std::string::npos) << text;
    EXPECT_NE(text.find("   3 )     1.2000      -16.73600000 \n"), std::string::npos) << text;
    EXPECT_EQ(text.find("0000000000000"), std::string::npos) << text;
    // Without an interior extremum the highest point is extracted: point 3, not the failed point 2.
    EXPECT_NE(text.find("  Extracting molecule 3\n"), std::string::npos) << text;
}

}  // namespace
