// Job archive: the writer's layout and status line, the reader's statuses and the write-read round trip.
#include "mechanics/molecule_io/archive.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_flags.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule_io::kAngstromPerBohr;
using zq::molecule_io::kArchiveCheckpoint;
using zq::molecule_io::kArchiveFailedJob;
using zq::molecule_io::kArchiveFinished;
using zq::molecule_io::kBohrPerAngstrom;
using zq::molecule_io::kHartreeToKcal;
using zq::molecule_io::kHessianFromAtomic;
using zq::molecule_io::kHessianToAtomic;
using zq::molecule_io::kPrevArcCannotOpen;
using zq::molecule_io::kPrevArcCountDiffers;
using zq::molecule_io::kPrevArcEndBeforeLine1;
using zq::molecule_io::kPrevArcEndBeforeLine2;
using zq::molecule_io::kPrevArcEndBeforeLine3;
using zq::molecule_io::kPrevArcEndBeforeLine4;
using zq::molecule_io::kPrevArcGeometryMismatch;
using zq::molecule_io::kPrevArcHessianMismatch;
using zq::molecule_io::kPrevArcNoAtoms;
using zq::molecule_io::kPrevArcRead;
using zq::molecule_io::readPrevArchive;
using zq::molecule_io::writeArchive;

namespace {

using zq::test::capturedOutput;

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

constexpr uint32_t kOptimise = kMmOptimise;
constexpr uint32_t kConstraints = kMmApplyConstraints;
constexpr uint32_t kFrequencies = kMmFreqNumerical;

// GEOMETRY2 keeps 14 decimals of bohr, far below this.
constexpr double kCoordTolerance = 1e-12;  // Å
// The two Hessian factors differ from exact reciprocals by 9e-7; 11 significant digits are written.
constexpr double kHessianRelTolerance = 2e-6;

const int32_t kWaterZ[] = {8, 1, 1};
const double kWaterXyz[] = {0.0, 0.0, 0.1173, 0.0, 0.7572, -0.4692, 0.0, -0.7572, -0.4692};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

int openFiles() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++count;
        closedir(d);
    }
    return count;
}

// A symmetric Hessian with distinct entries of mixed signs and sizes (kcal/mol/Å²).
std::vector<double> sampleHessian(int n) {
    const int order = 3 * n;
    std::vector<double> h(static_cast<size_t>(order) * order);
    for (int r = 0; r < order; ++r)
        for (int c = 0; c <= r; ++c) {
            const double v = (r == c ? 500.0 + 37.0 * r : (r * 7 + c * 3) % 11 - 5.25) * (1.0 + 0.01 * c);
            h[r * order + c] = h[c * order + r] = v;
        }
    return h;
}

class ArchiveTest : public ::testing::Test {
  protected:
    TempDir dir_{"zq_archive"};
    zq::test::MessageCapture messages_;
};

TEST_F(ArchiveTest, WaterStatusLineIsGolden) {
    const std::string path = dir_ / "archive";
    ASSERT_EQ(writeArchive(path.c_str(), 3, kWaterZ, kWaterXyz, kOptimise, -1.25, 0, nullptr, "hdr", "water",
                           "C2v", "MMFF94", kArchiveFinished),
              0);
    const auto l = lines(readFile(path));
    ASSERT_GE(l.size(), 12u);
    const std::string golden = "   3   0   0   0   0   1   0   0 MECH     MMFF94          OPT           C2V";
    EXPECT_EQ(l[2], golden);
    EXPECT_EQ(l[2].size(), 75u);
    EXPECT_EQ(l[2].substr(33, 4), "MECH");
    EXPECT_EQ(l[2].substr(42, 6), "MMFF94");
    EXPECT_EQ(l[2].substr(58, 3), "OPT");
    EXPECT_EQ(l[2].substr(67, 4), "    ");
    EXPECT_EQ(l[2].substr(72, 3), "C2V");
    EXPECT_EQ(l[3], "GEOMETRY");
    EXPECT_EQ(l[7], "ENERGY  ");
    EXPECT_EQ(l[8], "      -1.2500000000           0.0");
    EXPECT_EQ(l[9], "GEOMETRY2 ");
    EXPECT_EQ(l.size(), 13u);
}

TEST_F(ArchiveTest, WaterFrequencyArchiveMatchesFixture) {
    const std::string path = dir_ / "archive";
    const auto h = sampleHessian(3);
    ASSERT_EQ(writeArchive(path.c_str(), 3, kWaterZ, kWaterXyz, kOptimise | kFrequencies, -1.25, 0, h.data(),
                           "hdr", "water", "C2v", "MMFF94", kArchiveFinished),
              0);
    EXPECT_EQ(readFile(path), readFile(ZQ_TEST_DATA "/water_freq.archive"));
    // 9 rows of 1..9 values, four to a line: 1, 2, 3, 4, 4+1, 4+2, 4+3, 4+4, 4+4+1 lines of values.
    const auto l = lines(readFile(path));
    EXPECT_EQ(l[9], "HESSIAN  MMFF94  ");
    EXPECT_EQ(l[10], "   9");
    const int perLine[] = {1, 2, 3, 4, 4, 1, 4, 2, 4, 3, 4, 4, 4, 4, 1};
    for (size_t i = 0; i < std::size(perLine); ++i) EXPECT_EQ(l[11 + i].size(), 19u * perLine[i]) << i;
    EXPECT_EQ(l[11 + std::size(perLine)], "GEOMETRY2 ");
}

TEST_F(ArchiveTest, LayoutVariants) {
    const int32_t withDummy[] = {8, 0, 1, 1};
    const double dummyXyz[] = {0, 0, 0.1173, 5, 5, 5, 0, 0.7572, -0.4692, 0, -0.7572, -0.4692};
    const std::string longHeader(100, 'h');
    struct Case {
        const char* what;
        const int32_t* z;
        int n;
        uint32_t flags;
        bool hessian;
        const char* header;
        const char* title;
        const char* group;
        const char* ff;
        int count, status;
        const char* line1;
        const char* line2;
        const char* line3;
        bool geometry2;
    };
    const Case kCases[] = {
        {"checkpoint", kWaterZ, 3, kOptimise, false, "h", "t", "C2v", "MMFF94", 0, kArchiveCheckpoint, "h",
         "t", "   3   0   0   0   0   1   0   2 MECH     MMFF94          OPT           C2V", false},
        {"dummy atom", withDummy, 4, 0, false, "h", "t", "Cs ", "MMFF94s x", -1, kArchiveFailedJob, "h", "t",
         "   3   0   0   0  -1   1   0  -1 MECH     MMFF94s         NOOPT         CS ", false},
        {"constraints", kWaterZ, 3, kOptimise | kConstraints, false, nullptr, nullptr, nullptr, nullptr, 2, 0,
         "QUORVEL PROGRAM:", " ",
         "   3   0   0   0   2   1   0   0 MECH     MMFF            XOPT             ", true},
        {"X and short group", kWaterZ, 3, kOptimise, false, longHeader.c_str(), "\ta\tb\n ", "c1", "X", 0, 0,
         "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh", " a b",
         "   3   0   0   0   0   1   0   0 MECH     MMFF            OPT            c1", true},
        {"long name, blank group", kWaterZ, 3, kOptimise, false, "a\nb", " Conformer ", " C2",
         "  AMBER99SB ext", 0, 0, "a", " Conformer",
         "   3   0   0   0   0   1   0   0 MECH     AMBER99S        OPT              ", true},
        {"frequency flag without Hessian", kWaterZ, 3, kFrequencies, false, "h", "t", "C1 ", "MMFF94", 0, 0,
         "h", "t", "   3   0   0   0   0   1   0   0 MECH     MMFF94          NOOPT         C1 ", true},
        {"frequencies", kWaterZ, 3, 0x2000000, true, "h", "t", "C1 ", "MMFF94", 0, 0, "h", "t",
         "   3   0   0   0   0   1   0   0 MECH     MMFF94          NOOPT    FREQ C1 ", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_ / "archive";
        const auto h = sampleHessian(c.n);
        ASSERT_EQ(writeArchive(path.c_str(), c.n, c.z, c.n == 4 ? dummyXyz : kWaterXyz, c.flags, 0.0, c.count,
                               c.hessian ? h.data() : nullptr, c.header, c.title, c.group, c.ff, c.status),
                  0);
        const std::string text = readFile(path);
        const auto l = lines(text);
        ASSERT_GE(l.size(), 9u);
        EXPECT_EQ(l[0], c.line1);
        EXPECT_EQ(l[1], c.line2);
        EXPECT_EQ(l[2], c.line3);
        EXPECT_EQ(text.find("GEOMETRY2 \n") != std::string::npos, c.geometry2);
        EXPECT_EQ(text.find("HESSIAN") != std::string::npos, c.hessian);
        // Every section skips the dummy atom.
        for (const std::string& line : l) EXPECT_NE(line.compare(0, 4, "  0 "), 0) << line;
    }
}

TEST_F(ArchiveTest, WriteGoesThroughTemporary) {
    const std::string path = dir_ / "archive";
    writeFile(path, "old\n");
    ASSERT_EQ(writeArchive(path.c_str(), 3, kWaterZ, kWaterXyz, 0, 0.0, 0, nullptr, nullptr, nullptr, nullptr,
                           nullptr, 0),
              0);
    EXPECT_NE(readFile(path), "old\n");
    int entries = 0;
    if (DIR* d = opendir(dir_.path().c_str())) {
        while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(entries, 1);  // no temporary left behind
    EXPECT_EQ(writeArchive((dir_ / "no/such/archive").c_str(), 3, kWaterZ, kWaterXyz, 0, 0.0, 0, nullptr,
                           nullptr, nullptr, nullptr, nullptr, 0),
              1);
}

TEST_F(ArchiveTest, UnitFactorsAreReciprocals) {
    EXPECT_EQ(kBohrPerAngstrom * kAngstromPerBohr, 1.0);
    EXPECT_EQ(kAngstromPerBohr, 0.529177249);
    EXPECT_NEAR(kHessianToAtomic * kHessianFromAtomic, 1.0000009, 1e-7);
}

TEST_F(ArchiveTest, RoundTrip) {
    // A dummy point between real atoms: its Hessian rows stay identity and its coordinates stay as given.
    const int32_t z[] = {6, 1, 0, 8, 17};
    const double xyz[] = {
        0.123456789012,   -1.5,        2.0, 1.089, 0.0, -0.333333333333, 9.0, 9.0, 9.0, -2.25, 1e-9, 3.75,
        123.456789012345, -98.7654321, 0.5};
    const int n = 5;
    const auto h = sampleHessian(n);
    const std::string path = dir_ / "archive";
    ASSERT_EQ(writeArchive(path.c_str(), n, z, xyz, kOptimise | kFrequencies, -12345.6789012345, 0, h.data(),
                           nullptr, "t", "C1", "MMFF94", 0),
              0);
    std::vector<double> coords(3 * n, 0.0);
    coords[6] = 7.0;
    std::vector<double> hess(9 * n * n, -1.0);
    double energy = 0.0;
    ASSERT_EQ(readPrevArchive(path.c_str(), n, coords.data(), z, 0, &energy, hess.data()), kPrevArcRead);
    for (int i = 0; i < 3 * n; ++i) {
        if (i / 3 == 2)
            EXPECT_EQ(coords[i], i == 6 ? 7.0 : 0.0);
        else
            EXPECT_NEAR(coords[i], xyz[i], kCoordTolerance) << i;
    }
    EXPECT_NEAR(energy, -12345.6789012345, 1e-9);
    for (int r = 0; r < 3 * n; ++r)
        for (int c = 0; c < 3 * n; ++c) {
            const double got = hess[r * 3 * n + c];
            if (r / 3 == 2 || c / 3 == 2)
                EXPECT_EQ(got, r == c ? 1.0 : 0.0);
            else
                EXPECT_NEAR(got, h[r * 3 * n + c], kHessianRelTolerance * std::fabs(h[r * 3 * n + c]))
                    << r << c;
        }

    // A checkpoint has no GEOMETRY2: the 7-decimal values serve.
    ASSERT_EQ(
        writeArchive(path.c_str(), n, z, xyz, 0, 1.0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 2), 0);
    ASSERT_EQ(readPrevArchive(path.c_str(), n, coords.data(), z, 1, nullptr, nullptr), kPrevArcRead);
    EXPECT_NEAR(coords[0], xyz[0], 1e-7);
    EXPECT_NE(capturedOutput().find("------ Previous Archive ------ \n"), std::string::npos);
}

TEST_F(ArchiveTest, ReaderStatusesLeaveCallerUntouched) {
    const std::string head =
        "h\nt\n   3   0   0   0   0   1   0   0 MECH     MMFF94          OPT          C2V\n";
    const std::string geometry = "GEOMETRY\n  8 0 0 0.2\n  1 0 1.4 -0.9\n  1 0 -1.4 -0.9\n";
    const std::string hessHead = "HESSIAN  MMFF94  \n   9\n";
    std::string hessValues;
    for (int i = 0; i < 45; ++i) hessValues += i % 5 == 4 ? " 1.0D-01\n" : " 1.0D-01";
    struct Case {
        const char* what;
        std::string text;
        int status;
        bool hessian;
        const char* message;
    };
    const Case kCases[] = {
        {"empty", "", kPrevArcEndBeforeLine1, false, nullptr},
        {"one line", "h\n", kPrevArcEndBeforeLine2, false, nullptr},
        {"two lines", "h\nt\n", kPrevArcEndBeforeLine3, false, nullptr},
        {"no atoms", "h\nt\n   0   0\nGEOMETRY\n", kPrevArcNoAtoms, false, nullptr},
        {"unreadable count", "h\nt\nxxxx\n", kPrevArcNoAtoms, false, nullptr},
        {"count differs", "h\nt\n   4\n", kPrevArcCountDiffers, false,
         "Old Archive inconsistent: 4 != 3 (3) \n"},
        {"three lines", head, kPrevArcEndBeforeLine4, false, nullptr},
        {"short geometry", head + "GEOMETRY\n  8 0 0 0.2\n  1 0 1.4 -0.9\nENERGY  \n",
         kPrevArcGeometryMismatch, false, "geometry incomplete: 2 of 3"},
        {"end mark in geometry", head + "GEOMETRY\n  8 0 0 0.2\nEND\n", kPrevArcGeometryMismatch, false,
         nullptr},
        {"element differs", head + "GEOMETRY\n  8 0 0 0.2\n  6 0 1 1\n  1 0 0 0\n", kPrevArcGeometryMismatch,
         false, "do not match at entry 2. [6!=1]"},
        {"atomic number out of range", head + "GEOMETRY\n 99999999999 0 0 0\n", kPrevArcGeometryMismatch,
         false, nullptr},
        {"not finite", head + "GEOMETRY\n  8 nan 0 0\n", kPrevArcGeometryMismatch, false, nullptr},
        {"short second geometry", head + geometry + "GEOMETRY2 \n  8 0 0 0\n", kPrevArcGeometryMismatch,
         false, nullptr},
        {"bad Hessian size", head + geometry + "HESSIAN\n  12\n", kPrevArcHessianMismatch, true,
         " Bad HESS sizes in archive\n"},
        {"Hessian size missing", head + geometry + "HESSIAN\n", kPrevArcHessianMismatch, true, nullptr},
        {"Hessian cut short", head + geometry + hessHead + " 1.0 2.0\nEND\n", kPrevArcHessianMismatch, true,
         "Hessian incomplete: 2 of 45"},
        {"Hessian without values", head + geometry + hessHead + "GEOMETRY2\n", kPrevArcHessianMismatch, true,
         nullptr},
        {"Hessian ignored when not asked", head + geometry + "HESSIAN\n  12\n", kPrevArcRead, false, nullptr},
        {"complete", head + geometry + hessHead + hessValues + "ENERGY\n", kPrevArcRead, true, nullptr},
    };
    const std::string path = dir_ / "prev";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.text);
        capturedOutput().clear();
        std::vector<double> coords(9, 42.0);
        std::vector<double> hess(81, 42.0);
        double energy = 42.0;
        const int before = openFiles();
        EXPECT_EQ(readPrevArchive(path.c_str(), 3, coords.data(), kWaterZ, 0, &energy,
                                  c.hessian ? hess.data() : nullptr),
                  c.status);
        EXPECT_EQ(openFiles(), before);
        if (c.message) {
            EXPECT_NE(capturedOutput().find(c.message), std::string::npos) << capturedOutput();
        }
        const bool read = c.status == kPrevArcRead;
        EXPECT_EQ(coords[1] == 42.0, !read);
        if (c.hessian) {
            EXPECT_EQ(hess[1] == 42.0, !read);
        }
        if (read && c.hessian) {
            EXPECT_NEAR(hess[80], 0.1 * kHessianFromAtomic, 1e-9);
        }
    }
    EXPECT_EQ(readPrevArchive((dir_ / "missing").c_str(), 3, std::vector<double>(9).data(), kWaterZ, 0,
                              nullptr, nullptr),
              kPrevArcCannotOpen);
}

TEST_F(ArchiveTest, EnergyFactorAndValues) {
    const std::string geometry = "GEOMETRY\n  1 0 0 0\n";
    struct Case {
        const char* line3;
        const char* energyLine;
        double expected;
    };
    const Case kCases[] = {
        {"   1   0   0   0   0   1   0   0 MECH     MMFF94          OPT", "  -2.5D+00  0.0", -2.5},
        {"   1   0   0   0   0   1   0   0 MECH     MMFF94          OPT", "  -2.5  -3.5", -3.5},
        {"   1   0   0   0   0   1   0   0 MECH     MMFF94          OPT", "  -2.5  1e40", -2.5},
        {"   1   5   0   0   0   1   3   0 HF       6-31G*          OPT", "  -1.0  0.0", -kHartreeToKcal},
        {"   1   5   0   0   0   1   3   0 B3LYP6-31G*", "  -1.0  0.0", -kHartreeToKcal},
        {"   1", "  -1.0  0.0", -kHartreeToKcal},
    };
    const std::string path = dir_ / "prev";
    const int32_t z[] = {1};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line3);
        writeFile(path, std::string("h\nt\n") + c.line3 + "\n" + geometry + "ENERGY\n" + c.energyLine + "\n");
        double coords[3] = {};
        double energy = 0.0;
        ASSERT_EQ(readPrevArchive(path.c_str(), 1, coords, z, 0, &energy, nullptr), kPrevArcRead);
        EXPECT_DOUBLE_EQ(energy, c.expected);
    }
}

TEST_F(ArchiveTest, ReadsAnotherEnginesArchive) {
    // D exponents, a hartree energy, five Hessian values to a line and sections the reader skips.
    std::vector<double> coords(9, 0.0), hess(81, 0.0);
    double energy = 0.0;
    ASSERT_EQ(
        readPrevArchive(ZQ_TEST_DATA "/prev_hf.archive", 3, coords.data(), kWaterZ, 0, &energy, hess.data()),
        kPrevArcRead);
    EXPECT_NEAR(coords[4], 1.4309005 * kAngstromPerBohr, 1e-12);
    EXPECT_NEAR(energy, -76.0107465155 * kHartreeToKcal, 1e-8);
    EXPECT_NEAR(hess[0], 0.5 * kHessianFromAtomic, 1e-9);
    EXPECT_NEAR(hess[1], -0.01 * kHessianFromAtomic, 1e-9);
    EXPECT_EQ(hess[1], hess[9]);
    EXPECT_NEAR(hess[80], 0.1 * kHessianFromAtomic, 1e-9);
}

}  // namespace
