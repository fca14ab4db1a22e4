// The sibling programs with the real engines (Debian's mopac and psi4), on small molecules.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <thread>

#include "cube_file.h"
#include "job_folder.h"
#include "runtime/prop_archive.h"
#include "runtime/prop_list.h"

namespace zq::sibling::test {
namespace {

using zq::test::pathExists;
using zq::test::readFile;
using zq::test::writeFile;

// The package when its program is not installed; the live tests then fail naming it.
std::string missingPackage(const char* program) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"})
        if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return "";
    return std::string("install the '") + program + "' package (tools/install_deps.sh)";
}

#define REQUIRE_ENGINE(program)                              \
    do {                                                     \
        const std::string missing = missingPackage(program); \
        ASSERT_TRUE(missing.empty()) << missing;             \
    } while (0)

// The last number after a label in an engine's own output.
double lastNumberAfter(const std::string& text, const std::string& label) {
    const size_t at = text.rfind(label);
    if (at == std::string::npos) return NAN;
    return std::strtod(text.c_str() + at + label.size(), nullptr);
}

std::vector<double> mopacFrequencies(const std::string& out) {
    std::vector<double> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(" FREQUENCY ", 0) == 0) values.push_back(std::strtod(line.c_str() + 11, nullptr));
    return values;
}

MmPropList propArchive(const JobFolder& job, int atoms) {
    MmPropList list;
    int count = 0;
    setPropAtomCount(atoms);  // the reader keeps the count it learnt last: the modes' width
    readPropArcPath(job.dir / "proparc", &list, &count);
    return list;
}

TEST(SiblingLive, AnalysisStepsOnSmallMolecules) {
    REQUIRE_ENGINE("mopac");
    REQUIRE_ENGINE("psi4");
    const struct {
        const char* molecule;
        int homo;
        int orbitals;  // HF/3-21G basis functions
        int atoms;
    } kCases[] = {{"water", 5, 13, 3}, {"formaldehyde", 8, 22, 4}, {"methanol", 9, 26, 6}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.molecule);
        JobFolder job(c.molecule);
        ASSERT_EQ(job.run("ZQStrt", "START"), 0) << job.reason();
        ASSERT_EQ(job.run("ZQMech", "OPT MMFF94"), 0) << job.reason();
        ASSERT_EQ(std::rename((job.dir / "archive").c_str(), (job.dir / "fort.11").c_str()), 0);

        ASSERT_EQ(job.run("ZQSemi", "OPT PM3 DFUNCTION CONVERGE"), 0) << job.reason();
        const double heat = archiveEnergy(job.file("archive"));
        EXPECT_NEAR(heat, lastNumberAfter(job.file("ZQSemi.out"), "FINAL HEAT OF FORMATION ="), 1e-4);
        ASSERT_EQ(std::rename((job.dir / "archive").c_str(), (job.dir / "fort.11").c_str()), 0);

        ASSERT_EQ(job.run("ZQAbin", "SOPT HF 3-21G"), 0) << job.reason();
        const std::string archive = job.file("archive");
        EXPECT_NEAR(archiveEnergy(archive), lastNumberAfter(job.file("ZQAbin.dat"), "ZQ_ENERGY"), 1e-8);
        EXPECT_NEAR(archiveEnergy(archive), lastNumberAfter(job.file("ZQAbin.dat"), "Total Energy ="), 1e-8);
        EXPECT_NE(archive.find("NOOPT"), std::string::npos);

        ASSERT_EQ(job.run("ZQProp", "PROPERTY"), 0) << job.reason();
        EXPECT_EQ(job.file("archive"), archive);  // the property step leaves the archive alone
        const MmPropList props = propArchive(job, c.atoms);
        EXPECT_EQ(getPropReal("HOMO_N", 1, 1, 1, &props), c.homo);
        const MmProp* modes = findProp(&props, "VIBFREQ");  // frequency, then the mode, a row
        ASSERT_NE(modes, nullptr);
        const std::vector<double> own = mopacFrequencies(job.file("ZQProp.out"));
        ASSERT_EQ(static_cast<size_t>(modes->rows), own.size());
        for (size_t k = 0; k < own.size(); ++k) EXPECT_NEAR(modes->values[k * modes->cols], own[k], 0.01);
        EXPECT_EQ(modes->cols, 3 * c.atoms + 1);
        EXPECT_EQ(modes->strings.size(), own.size());  // the symmetry labels
        ASSERT_NE(findProp(&props, "MULLIKEN_CHARGES"), nullptr);  // the ab initio step's entries stay

        // The pruning step keeps HOMO_N + 10 orbitals.
        ASSERT_EQ(std::rename((job.dir / "archive").c_str(), (job.dir / "fort.11").c_str()), 0);
        ASSERT_EQ(job.run("ZQPrune", "PRUNE"), 0) << job.reason();
        const std::string pruned = job.file("archive");
        const std::string status = pruned.substr(pruned.find('\n', pruned.find('\n') + 1) + 1, 40);
        EXPECT_EQ(std::stoi(status.substr(24, 4)), std::min(c.homo + 10, c.orbitals));
    }
}

// PM3 heats of formation (kcal/mol) of molecules the programs were not tuned on; see tests/data/README.md.
// Benzene's is PM3's published value (Stewart, J. Comput. Chem. 10, 221 (1989)); acetone's and pyridine's
// have not been checked against that table (no copy of it was at hand) and stand as plausibility bounds.
TEST(SiblingLive, HeldOutPm3HeatsOfFormation) {
    REQUIRE_ENGINE("mopac");
    const struct {
        const char* molecule;
        double published;
    } kCases[] = {{"benzene", 23.5}, {"acetone", -53.4}, {"pyridine", 30.4}};
    constexpr double kPublishedTolerance =
        0.5;  // kcal/mol: published values carry one decimal and older geometries
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.molecule);
        JobFolder job(c.molecule);
        ASSERT_EQ(job.run("ZQSemi", "OPT PM3 DFUNCTION CONVERGE"), 0) << job.reason();
        EXPECT_NEAR(archiveEnergy(job.file("archive")), c.published, kPublishedTolerance);
    }
}

// HF/3-21G water at its optimum: -75.58596 hartree (CCCBDB), and psi4 gives -75.5859597.
TEST(SiblingLive, HartreeFockWaterAtItsOptimum) {
    REQUIRE_ENGINE("psi4");
    JobFolder job("water");
    std::istringstream xyz(readFile(std::string(ZQ_SIBLING_DATA) + "/water_321g.xyz"));
    std::string energy, input = "OPT\nwater\n\n";
    std::getline(xyz, energy);
    for (std::string line; std::getline(xyz, line);) input += line + "\n";
    writeFile(job.dir / "input", input + "END\n");
    ASSERT_EQ(job.run("ZQAbin", "SOPT HF 3-21G"), 0) << job.reason();
    EXPECT_NEAR(archiveEnergy(job.file("archive")), -75.5859596, 1e-5);
    EXPECT_NEAR(archiveEnergy(job.file("archive")), std::stod(energy), 1e-8);
}

// The free atoms' HF/3-21G energies in kJ/mol (hartree x 2625.50184), as the builder's binding-energy table
// holds them; Na-Ar only with the d shell the step adds. Ground-state multiplicities. Fe is not in the list:
// see tests/data/README.md.
TEST(SiblingLive, AtomEnergiesEqualTheBindingEnergyTable) {
    REQUIRE_ENGINE("psi4");
    const struct {
        const char* symbol;
        int multiplicity;
        double kjPerMol;
    } kAtoms[] = {
        {"H", 2, -1302.770361933},    {"He", 1, -7445.082725788},   {"Li", 2, -19380.176655829},
        {"Be", 1, -38035.17320112},   {"B", 2, -64035.364244141},   {"C", 3, -98406.61781171},
        {"N", 4, -142053.802043867},  {"O", 3, -195320.683894435},  {"F", 2, -259517.753786716},
        {"Ne", 1, -335549.176462552}, {"Na", 2, -422325.237808583}, {"Mg", 1, -521123.499253917},
        {"Al", 2, -631661.450053032}, {"Si", 3, -754554.701888064}, {"P", 4, -890201.349757381},
        {"S", 3, -1038730.507019787}, {"Cl", 2, -1200828.64497407}, {"Ar", 1, -1376938.110821989},
    };
    constexpr double kHartreeToKj = 2625.50184;  // the factor the table was made with
    constexpr double kRelative = 1e-6;
    constexpr size_t kAtOnce = 3;  // psi4 runs side by side, one thread each
    const size_t total = sizeof kAtoms / sizeof kAtoms[0];
    for (size_t first = 0; first < total; first += kAtOnce) {
        std::vector<std::unique_ptr<JobFolder>> jobs;
        std::vector<zq::test::ChildProcess> children;
        for (size_t i = first; i < std::min(total, first + kAtOnce); ++i) {
            jobs.push_back(std::make_unique<JobFolder>("water"));
            writeFile(jobs.back()->dir / "input", std::string("SOPT\natom\n0 ") +
                                                      std::to_string(kAtoms[i].multiplicity) + "\n" +
                                                      kAtoms[i].symbol + " 0 0 0\nEND\n");
            children.push_back(jobs.back()->start("ZQAbin", "SOPT HF 3-21G"));
        }
        for (size_t n = 0; n < jobs.size(); ++n) {
            const auto& atom = kAtoms[first + n];
            SCOPED_TRACE(atom.symbol);
            ASSERT_EQ(zq::test::finishChild(children[n]), 0) << jobs[n]->reason();
            const double kj = archiveEnergy(jobs[n]->file("archive")) * kHartreeToKj;
            EXPECT_NEAR(kj, atom.kjPerMol, kRelative * std::fabs(atom.kjPerMol));
        }
    }
}

// A doublet runs as UHF in both engines and its archive carries the beta orbitals.
TEST(SiblingLive, OpenShellGivesUhfWithBetaOrbitals) {
    REQUIRE_ENGINE("mopac");
    REQUIRE_ENGINE("psi4");
    for (const char* program : {"ZQSemi", "ZQAbin"}) {
        SCOPED_TRACE(program);
        JobFolder job("water");
        writeFile(job.dir / "input",
                  "OPT\nmethyl\n0 2\nC 0 0 0\nH 1.08 0 0\nH -0.54 0.935 0\nH -0.54 -0.935 0\nEND\n");
        ASSERT_EQ(job.run(program, std::string(program) == "ZQSemi" ? "OPT PM3" : "SOPT HF 3-21G"), 0)
            << job.reason();
        const std::string archive = job.file("archive");
        EXPECT_EQ(archive.substr(archive.find("UHF"), 3), "UHF");
        EXPECT_NE(archive.find("\nBETA\n"), std::string::npos);
    }
}

// psi4's own values for the water graphics jobs (tools/make_graphics_reference.py): the grid, then sampled
// points as index, HOMO, LUMO, density, potential.
struct GraphicsReference {
    CubeGrid grid;
    std::vector<size_t> index;
    std::vector<double> values[4];
};

GraphicsReference graphicsReference() {
    GraphicsReference ref;
    std::istringstream in(readFile(std::string(ZQ_SIBLING_DATA) + "/water_graphics_psi4.txt"));
    std::string line;
    int header = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        if (header < 4) {
            double* row = header == 0 ? ref.grid.origin : ref.grid.axes[header - 1];
            int count = 0;
            words >> count >> row[0] >> row[1] >> row[2];
            if (header > 0) ref.grid.counts[header - 1] = count;
            ++header;
            continue;
        }
        size_t index = 0;
        words >> index;
        ref.index.push_back(index);
        for (auto& column : ref.values) {
            double value = 0;
            words >> value;
            column.push_back(value);
        }
    }
    return ref;
}

TEST(SiblingLive, GraphicsStepEqualsPsi4sOwnCubes) {
    REQUIRE_ENGINE("psi4");
    JobFolder job("water");
    ASSERT_EQ(job.run("ZQAbin", "SOPT HF 3-21G"), 0) << job.reason();
    for (const char* kind : {"orbitals", "potential"})
        writeFile(job.dir / ("Graphics/" + std::string(kind) + ".job"),
                  readFile(std::string(ZQ_SIBLING_DATA) + "/water_" + kind + ".job"));
    ASSERT_EQ(job.run("ZQGraf", "SOPT HF 3-21G"), 0) << job.reason();

    const GraphicsReference ref = graphicsReference();
    ASSERT_FALSE(ref.index.empty());
    // psi4's cubes carry six significant digits; its potential list ten decimals.
    auto tolerance = [](double value) { return 1e-6 + 1e-5 * std::fabs(value); };
    const char* const kFiles[] = {"mo_homo.cube", "mo_lumo.cube", "density.cube", "potential.cube"};
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(kFiles[q]);
        CubeData cube;
        std::string why;
        ASSERT_TRUE(readCubeFile(job.dir / ("Graphics/" + std::string(kFiles[q])), &cube, &why)) << why;
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(cube.grid.counts[a], ref.grid.counts[a]);
            EXPECT_NEAR(cube.grid.origin[a], ref.grid.origin[a], 1e-6);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(cube.grid.axes[a][c], ref.grid.axes[a][c], 1e-6);
        }
        ASSERT_EQ(cube.values.size(), ref.grid.points());
        double overlap = 0;  // an orbital's sign is free
        for (size_t i = 0; i < ref.index.size(); ++i) overlap += cube.values[ref.index[i]] * ref.values[q][i];
        const double sign = q < 2 && overlap < 0 ? -1.0 : 1.0;
        int off = 0;
        for (size_t i = 0; i < ref.index.size(); ++i)
            if (std::fabs(cube.values[ref.index[i]] - sign * ref.values[q][i]) > tolerance(ref.values[q][i]))
                ++off;
        EXPECT_EQ(off, 0) << "of " << ref.index.size() << " points";
    }
    // The answer covers the box the job asked for, and psi4's scratch cubes are gone.
    CubeData cube;
    std::string why;
    ASSERT_TRUE(readCubeFile(job.dir / "Graphics/density.cube", &cube, &why));
    const std::string request = readFile(std::string(ZQ_SIBLING_DATA) + "/water_potential.job");
    std::istringstream box(request.substr(request.find("origin")));
    std::string word;
    double origin[3];
    int counts[3];
    box >> word >> origin[0] >> origin[1] >> origin[2] >> word >> counts[0] >> counts[1] >> counts[2];
    for (int a = 0; a < 3; ++a) {
        EXPECT_LE(cube.grid.origin[a], origin[a]);
        EXPECT_GE(cube.grid.origin[a] + (cube.grid.counts[a] - 1) * cube.grid.axes[a][a],
                  origin[a] + (counts[a] - 1) * 0.3);
    }
    EXPECT_FALSE(pathExists(job.dir / "Dt.cube"));
    EXPECT_FALSE(pathExists(job.dir / "grid_esp.dat"));
}

bool processGone(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

TEST(SiblingLive, KilledAbinitioStepLeavesNoEngineAndTheOldArchive) {
    REQUIRE_ENGINE("psi4");
    JobFolder job("water");
    writeFile(job.dir / "archive", "old archive\n");
    const std::string trace = job.dir / "trace";
    const std::string input = job.file("input");
    writeFile(job.dir / "input.cur", "SOPT HF 3-21G\n" + input.substr(input.find('\n') + 1));
    zq::test::ChildProcess child = zq::test::spawnChild(
        {"/usr/bin/env", "ZQ_STANDIN_SLEEP=ZQAbin:60", "ZQ_STANDIN_TRACE=" + trace,
         std::string(ZQ_BIN_FOLDER) + "/ZQAbin", "*PATH*" + job.dir.path() + "/?NAME?job", "-u", "-i",
         "input.cur", "-o", "output"});
    // Waits for the engine's start (a condition, not a time); psi4 takes seconds to start at all.
    pid_t engine = 0;
    for (int i = 0; i < 600 && engine == 0; ++i) {
        const std::string text = readFile(trace);
        const size_t at = text.find("engine ");
        if (at != std::string::npos)
            engine = std::atoi(text.c_str() + at + 7);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GT(engine, 0);
    // The engine process is psi4 (the runtime's own children are not it).
    ::kill(child.pid, SIGKILL);
    EXPECT_EQ(zq::test::finishChild(child), 1000 + SIGKILL);
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        gone = processGone(engine);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone) << "psi4 (" << engine << ") outlived its step";
    EXPECT_EQ(job.file("archive"), "old archive\n");
}

}  // namespace
}  // namespace zq::sibling::test
