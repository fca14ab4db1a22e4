// The archives made from stored engine files: the archive reader, the merge's tag rule and ZQPrune accept
// them.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "job_folder.h"
#include "mechanics/molecule_io/archive.h"
#include "mopac_job.h"
#include "psi4_job.h"
#include "quantum_archive.h"

namespace zq::sibling {
namespace {

using zq::test::readFile;
using zq::test::writeFile;
using zq::molecule_io::kPrevArcRead;
using zq::molecule_io::readPrevArchive;
using zq::units::kHartreeToKcal;

const std::string kData = ZQ_SIBLING_DATA;

// The merge and ZQPrune take a line that begins with a capital as a section tag: every data line must begin
// with a blank, "-" or a digit, and stay under 128 characters.
void expectTagRule(const std::string& text) {
    std::istringstream lines(text);
    int number = 0;
    static const char* const kTags[] = {"GEOMETRY", "ENERGY", "BASIS", "WAVEFUNC", "BETA"};
    for (std::string line; std::getline(lines, line);) {
        ++number;
        EXPECT_LT(line.size(), 128u) << "line " << number;
        if (number <= 3) continue;
        ASSERT_FALSE(line.empty()) << "line " << number;
        const char c = line[0];
        if (c == ' ' || c == '-' || (c >= '0' && c <= '9')) continue;
        bool tag = false;
        for (const char* t : kTags) tag = tag || line.rfind(t, 0) == 0;
        EXPECT_TRUE(tag) << "line " << number << ": " << line;
    }
}

QuantumArchive mopacWater() {
    MopacResult run;
    run.aux = parseAux(readFile(kData + "/water_pm3.aux"));
    QuantumArchive a;
    a.program = "ZQSemi PM3 (MOPAC)";
    a.title = "water";
    a.z = {8, 1, 1};
    a.basisName = "PM3";
    std::string why;
    EXPECT_TRUE(fillMopacArchive(run, &a, &why)) << why;
    return a;
}

QuantumArchive psi4Water() {
    QuantumArchive a;
    a.program = "ZQAbin HF/3-21G (psi4)";
    a.title = "water";
    a.z = {8, 1, 1};
    a.xyz = {0, 0, 0.0638315364, 0, 0.7804640081, -0.5065264021, 0, -0.7804640081, -0.5065264021};
    a.basisName = "3-21G";
    a.task = "NOOPT";
    a.energy = -75.585959743008;
    std::string why;
    EXPECT_TRUE(fillFromMolden(readFile(kData + "/water_321g.molden"), &a, &why)) << why;
    return a;
}

TEST(SiblingArchive, MopacAuxGivesTheHeatGeometryAndOrbitals) {
    const QuantumArchive a = mopacWater();
    EXPECT_NEAR(a.energy, -53.4330111834279, 1e-10);  // kcal/mol, as the AUX file states it
    EXPECT_EQ(a.basisCount, 6);                       // O 2s2p, H 1s each
    ASSERT_EQ(a.alpha.energies.size(), 6u);
    EXPECT_EQ(a.kind, "RHF");
    // Orbital energies in hartree, rising.
    for (size_t k = 1; k < 6; ++k) EXPECT_LE(a.alpha.energies[k - 1], a.alpha.energies[k]);
    EXPECT_NEAR(a.xyz[5], -0.4522649706932, 1e-9);  // the optimised geometry, not the input's
}

TEST(SiblingArchive, MoldenGivesThirteenCartesianFunctionsForWater) {
    const QuantumArchive a = psi4Water();
    EXPECT_EQ(a.basisCount, 13);
    EXPECT_EQ(a.alpha.energies.size(), 13u);
    EXPECT_TRUE(a.beta.energies.empty());
    EXPECT_NEAR(a.alpha.energies[0], -20.43, 0.05);  // O 1s, hartree
}

TEST(SiblingArchive, ArchivesPassTheReaderAndTheTagRule) {
    for (const QuantumArchive& a : {mopacWater(), psi4Water()}) {
        SCOPED_TRACE(a.program);
        const std::string text = archiveText(a);
        expectTagRule(text);
        // Status line: the task at column 58, where ZQPrune looks for NOOPT.
        const std::string status = text.substr(text.find('\n', text.find('\n') + 1) + 1, 75);
        EXPECT_EQ(status.substr(58, a.task.size()), a.task);
        EXPECT_EQ(status.substr(33, 3), a.kind);
        EXPECT_EQ(std::stoi(status.substr(4, 4)), a.basisCount);
        zq::test::TempDir dir;
        writeFile(dir / "archive", text);
        std::vector<double> xyz(9, 0.0);
        const int32_t z[] = {8, 1, 1};
        double energy = 0;
        ASSERT_EQ(readPrevArchive((dir / "archive").c_str(), 3, xyz.data(), z, 0, &energy, nullptr),
                  kPrevArcRead);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(xyz[k], a.xyz[k], 1e-6);
        // The reader gives kcal/mol: a semi-empirical energy as it stands, a Hartree-Fock one converted.
        const double toKcal = a.basisName == "PM3" ? 1.0 : kHartreeToKcal;
        EXPECT_NEAR(energy, a.energy * toKcal, 1e-6);
    }
}

TEST(SiblingArchive, PruneCutsTheOrbitalsToHomoPlusVirtuals) {
    zq::test::TempDir dir;
    writeFile(dir / "_quorvel", "");
    writeFile(dir / "fort.11", archiveText(psi4Water()));
    writeFile(dir / "proparc",
              " Quorvel Properties Archive 117\n    \nPROP STRING PROP_KEYWORDS 1 BEGIN\n"
              "   \"PRUNEVIRTUAL=2\"\nEND\nPROP VALUE HOMO_N =       5.000000000 \n");
    zq::test::ChildProcess child = zq::test::spawnChild(
        {ZQ_PRUNE_PROGRAM, "*PATH*" + dir.path() + "/?NAME?prune", "-u", "-o", "output"});
    ASSERT_EQ(zq::test::finishChild(child), 0);
    const std::string pruned = readFile(dir / "archive");
    const std::string status = pruned.substr(pruned.find('\n', pruned.find('\n') + 1) + 1, 75);
    EXPECT_EQ(std::stoi(status.substr(24, 4)), 7);  // HOMO_N 5 + 2 virtuals of 13
    expectTagRule(pruned);
}

TEST(SiblingArchive, NaToArGetOneCartesianDShell) {
    const struct {
        int z;
        double exponent;
    } kCases[] = {{10, 0.0},  {11, 0.175}, {12, 0.175}, {13, 0.325}, {14, 0.45}, {15, 0.55},
                  {16, 0.65}, {17, 0.75},  {18, 0.85},  {19, 0.0},   {26, 0.0}};
    for (const auto& c : kCases) EXPECT_DOUBLE_EQ(extraDExponent(c.z), c.exponent) << "Z " << c.z;
}

}  // namespace
}  // namespace zq::sibling
