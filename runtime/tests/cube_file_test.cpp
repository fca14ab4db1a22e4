// The shared cube reader on damaged and hostile text under both callers' limits, from memory and from files,
// and its writer's two formats.
#include "runtime/cube_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "testsupport/test_support.h"

namespace {

using zq::runtime::Cube;
using zq::runtime::CubeError;
using zq::runtime::CubeFault;
using zq::runtime::CubeHeader;
using zq::runtime::CubeLimits;
using zq::runtime::CubeValueFormat;

// The builder's rules (Gaussian's signs, floats) and the graphics step's (psi4's positive counts).
CubeLimits gaussianLimits() {
    CubeLimits limits;
    limits.signedCounts = true;
    limits.bohrPerAngstrom = 2.0;
    return limits;
}

CubeLimits psi4Limits() {
    CubeLimits limits;
    // Set apart from the builder's limits, which keep the defaults; the refusals below show 10000
    // atoms as the default bound. signedCounts stays unset here, so a negative atom or axis count
    // is refused.
    limits.maxAtoms = 100000;
    limits.maxAxisPoints = 100000;
    limits.atomsRequired = true;
    return limits;
}

template <typename Value>
bool readText(const std::string& text, const CubeLimits& limits, Cube<Value>& cube, CubeError& error) {
    // The reader gets a pointer and a length, so the size of the string, not a terminator, marks
    // the end of the text.
    return zq::runtime::readCube(text.data(), text.size(), limits, cube, error);
}

std::string cubeText(const CubeHeader& h, const std::vector<float>& values, CubeValueFormat format) {
    std::string out;
    // The writer hands its text to the callback in pieces; appending them in order gives the whole
    // file. The title and comment are one letter each, so the first two lines take four bytes.
    zq::runtime::writeCube("t", "c", h, values, format,
                           [&out](const char* p, size_t n) { out.append(p, n); });
    return out;
}

const std::string kHeader =
    "title\ncomment\n    1   0.0 0.0 0.0\n    2 0.5 0 0\n    2 0 0.5 0\n    2 0 0 0.5\n"
    "    8 0.0 0.0 0.0 0.0\n";
const std::string kValues = "1 2 3 4 5 6 7 8\n";

TEST(CubeReader, RefusesDamagedTextWithItsFaultAndLine) {
    const struct {
        const char* what;
        std::string text;
        // The flag also picks the value type, which decides some faults: 1e39 is refused as a
        // float, while 1e999 is too large even for a double.
        bool psi4;  // under the graphics step's limits, as doubles; else the builder's, as floats
        // The kind also pins the order of the checks. The 10000 x 10000 x 10000 grid announces an
        // atom but ends after its axes, and the answer is still kTooManyPoints: the point limit is
        // applied before the atom lines are read.
        CubeFault fault;
        int line;
        // Only a part of the message, looked up with find, so the wording around it may change
        // without breaking the case.
        const char* why;
    } cases[] = {
        {"empty", "", false, CubeFault::kTitle, 1, "ends inside its two title lines"},
        {"one title line", "t\n", true, CubeFault::kTitle, 2, "ends inside its two title lines"},
        {"cut in the values", kHeader + "1 2 3 4 5 6 7", false, CubeFault::kValueMissing, 8,
         "value 8 of 8 is missing"},
        {"a value not finite", kHeader + "1 2 3 nan 5 6 7 8", true, CubeFault::kValueNotFinite, 8,
         "value 4 of 8"},
        {"a value past double", kHeader + "1 2 3\n1e999 5 6 7 8", true, CubeFault::kValueNotFinite, 9,
         "value 4 of 8"},
        {"a value beyond single precision", kHeader + "1 2 3 1e39 5 6 7 8", false,
         CubeFault::kValueOutOfRange, 8, "value 4 is out of single-precision range"},
        {"a number glued to text", kHeader + "1 2 3 4x 5 6 7 8", true, CubeFault::kValueMissing, 8,
         "value 4 of 8"},
        {"two numbers glued", kHeader + "1 2 3 4-5 6 7 8", true, CubeFault::kValueMissing, 8, "value 4 of 8"},
        {"a word too long for a number", kHeader + "1 2 3 4 5 6 7 " + std::string(80, '1'), false,
         CubeFault::kValueMissing, 8, "value 8 of 8"},
        {"more values than points", kHeader + kValues + "9", true, CubeFault::kTrailing, 9,
         "more numbers follow the grid's values"},
        {"text after the values", kHeader + kValues + "\nend\n", false, CubeFault::kTrailing, 10,
         "more numbers follow"},
        {"points the bytes cannot hold", "t\nc\n 1 0 0 0\n 1000 1 0 0\n 10 0 1 0\n 10 0 0 1\n 1 0 0 0 0\n1 2",
         false, CubeFault::kPointsBeyondBytes, 7, "1000 x 10 x 10 points cannot be in the 15 bytes left"},
        {"a grid past the limit", "t\nc\n 1 0 0 0\n 10000 1 0 0\n 10000 0 1 0\n 10000 0 0 1\n", true,
         CubeFault::kTooManyPoints, 7, "(at most 67108864 points)"},
        {"a zero point count", "t\nc\n 0 0 0 0\n 0 1 0 0\n 1 0 1 0\n 1 0 0 1\n1", false, CubeFault::kHeader,
         4, "the point count of axis 1 is missing or zero"},
        {"a fractional count", "t\nc\n 0 0 0 0\n 1.5 1 0 0\n 1 0 1 0\n 1 0 0 1\n1", false, CubeFault::kHeader,
         4, "the point count of axis 1"},
        {"a negative count where ångström is not taken", "t\nc\n 1 0 0 0\n 2 1 0 0\n -2 0 1 0\n 2 0 0 1\n",
         true, CubeFault::kHeader, 5, "the point count of axis 2"},
        {"an axis past its bound", "t\nc\n 1 0 0 0\n 1 1 0 0\n 1 0 1 0\n 100001 0 0 1\n", true,
         CubeFault::kHeader, 6, "the point count of axis 3"},
        {"an axis count of 2e9", "t\nc\n 1 0 0 0\n 2000000000 1 0 0\n 1 0 1 0\n 1 0 0 1\n", false,
         CubeFault::kHeader, 4, "the point count of axis 1"},
        {"a step not finite", "t\nc\n 1 0 0 0\n 2 1 0 0\n 2 0 inf 0\n 2 0 0 1\n", true, CubeFault::kHeader, 5,
         "the step of axis 2 is not three finite numbers"},
        {"an origin not finite", "t\nc\n 1 0 nan 0\n 2 1 0 0\n 2 0 1 0\n 2 0 0 1\n", true, CubeFault::kHeader,
         3, "the origin is not three finite numbers"},
        {"degenerate axes", "t\nc\n 0 0 0 0\n 2 1 0 0\n 2 2 0 0\n 2 0 0 1\n1 2 3 4 5 6 7 8", false,
         CubeFault::kHeader, 7, "its three axes are not independent"},
        {"a zero axis", "t\nc\n 1 0 0 0\n 2 0 0 0\n 2 0 1 0\n 2 0 0 1\n 8 0 0 0 0\n1 2 3 4 5 6 7 8", true,
         CubeFault::kHeader, 7, "its three axes are not independent"},
        {"too many atoms", "t\nc\n 10001 0 0 0\n 1 1 0 0\n 1 0 1 0\n 1 0 0 1\n", false, CubeFault::kHeader, 3,
         "the atom count is not a whole number up to 10000"},
        {"no atoms where one is needed", "t\nc\n 0 0 0 0\n 1 1 0 0\n 1 0 1 0\n 1 0 0 1\n1\n", true,
         CubeFault::kHeader, 3, "the atom count is not a whole number up to 100000"},
        {"a negative atom count where no orbital line is taken",
         "t\nc\n -1 0 0 0\n 1 1 0 0\n 1 0 1 0\n 1 0 0 1\n 8 0 0 0 0\n 1 5\n1\n", true, CubeFault::kHeader, 3,
         "the atom count"},
        {"atom lines cut", "t\nc\n 3 0 0 0\n 1 1 0 0\n 1 0 1 0\n 1 0 0 1\n 8 0 0 0 0\n1", false,
         CubeFault::kHeader, 7, "the atom lines are cut short"},
        {"an atomic number past 200", "t\nc\n 1 0 0 0\n 1 1 0 0\n 1 0 1 0\n 1 0 0 1\n 201 0 0 0 0\n1\n", true,
         CubeFault::kHeader, 7, "atom line 1 is not an atomic number and four finite numbers"},
        {"an atom position not finite",
         "t\nc\n 2 0 0 0\n 1 1 0 0\n 1 0 1 0\n 1 0 0 1\n 1 0 0 0 0\n 1 0 0 nan 0\n1\n", false,
         CubeFault::kHeader, 8, "atom line 2"},
        {"two orbitals listed", "t\nc\n -1 0 0 0\n 1 1 0 0\n 1 0 1 0\n 1 0 0 1\n 8 0 0 0 0\n 2 5 6\n1 2",
         false, CubeFault::kHeader, 8, "it holds more than one orbital"},
        {"an orbital number damaged", "t\nc\n -1 0 0 0\n 1 1 0 0\n 1 0 1 0\n 1 0 0 1\n 8 0 0 0 0\n 1 5.5\n1",
         false, CubeFault::kHeader, 8, "its orbital number is damaged"},
        {"far more bytes than the grid takes", kHeader + kValues + std::string(1 << 20, ' '), true,
         CubeFault::kTooManyBytes, 7, "bytes after the header are more than 2 x 2 x 2 points can take"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CubeError error;
        bool ok;
        if (c.psi4) {
            Cube<double> cube;
            // A marker value: a reader that cleared or partly filled the cube before failing would
            // lose it.
            cube.values = {42};
            ok = readText(c.text, psi4Limits(), cube, error);
            EXPECT_EQ(cube.values, std::vector<double>{42});  // untouched
        } else {
            Cube<float> cube;
            ok = readText(c.text, gaussianLimits(), cube, error);
            // The float cube starts empty, so values stored ahead of the fault would show here.
            EXPECT_TRUE(cube.values.empty());
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.fault, c.fault);
        EXPECT_EQ(error.line, c.line);
        EXPECT_NE(error.why.find(c.why), std::string::npos) << error.why;
    }
    CubeError error;
    Cube<double> cube;
    CubeLimits small = psi4Limits();
    // One less than the eight points of kHeader's grid, with text that is otherwise valid, so only
    // the caller's own limit can refuse it.
    small.maxPoints = 7;
    EXPECT_FALSE(readText(kHeader + kValues, small, cube, error));
    EXPECT_EQ(error.fault, CubeFault::kTooManyPoints);
    // The error carries the number of points the header asked for, not the limit.
    EXPECT_EQ(error.points, 8u);
}

// What one caller takes and the other refuses: Gaussian's signs, a value beyond float, a cube without atoms.
TEST(CubeReader, EachCallersRulesAndValueType) {
    // The atom count of -2 means two atoms followed by an orbital line, here one orbital with
    // number 7. The -2 on the second axis marks ångström. Both need signedCounts.
    const std::string orbital =
        "t\nc\n -2 1 2 3\n 2 0.5 0 0\n -2 0 0.5 0\n 2 0 0 0.5\n 8 0.5 0 0 0.25\n"
        " 1 0 0 1 1\n 1 7\n1 2 3 4 5 6 7 8\n";
    Cube<float> f;
    CubeError error;
    ASSERT_TRUE(readText(orbital, gaussianLimits(), f, error)) << error.why;
    // The sign is only a marker, so the stored count is positive.
    EXPECT_EQ(f.header.counts[1], 2);
    // The step of 0.5 times the test's factor of 2.0.
    EXPECT_DOUBLE_EQ(f.header.axes[1][1], 1.0);  // ångström axes in bohr
    EXPECT_DOUBLE_EQ(f.header.origin[2], 3.0);   // the origin is not converted
    ASSERT_EQ(f.header.atoms.size(), 2u);
    EXPECT_EQ(f.header.atoms[1].number, 1);
    EXPECT_DOUBLE_EQ(f.header.atoms[0].charge, 0.5);
    EXPECT_DOUBLE_EQ(f.header.atoms[0].position[2], 0.25);
    // Index 5 is x = 1, y = 0, z = 1 in a 2 x 2 x 2 grid: 1 * 4 + 0 * 2 + 1. With x fastest the
    // same point would sit at another index.
    EXPECT_FLOAT_EQ(f.values[5], 6.0f);  // z runs fastest
    Cube<double> d;
    EXPECT_FALSE(readText(orbital, psi4Limits(), d, error));

    // 1e39 is past the largest float, about 3.4e38, and -1e300 is far past it, but both are
    // ordinary doubles.
    const std::string huge = kHeader + "1 2 3 1e39 5 6 7 -1e300\n";
    ASSERT_TRUE(readText(huge, psi4Limits(), d, error)) << error.why;
    EXPECT_DOUBLE_EQ(d.values[7], -1e300);
    EXPECT_FALSE(readText(huge, gaussianLimits(), f, error));

    // With no atoms there are no atom lines, so the single value follows the third axis directly.
    const std::string noAtoms = "t\nc\n 0 0 0 0\n 1 1 0 0\n 1 0 1 0\n 1 0 0 1\n-0.5\n";
    ASSERT_TRUE(readText(noAtoms, gaussianLimits(), f, error)) << error.why;
    EXPECT_FLOAT_EQ(f.values[0], -0.5f);
    // The same text fails here because atomsRequired is set.
    EXPECT_FALSE(readText(noAtoms, psi4Limits(), d, error));
}

// From a file a piece at a time: a grid of several pieces, its numbers cut at the pieces' ends, reads as from
// memory; a link, a FIFO and a folder are refused without blocking, and the cube is left as it was.
TEST(CubeReader, FilesAreReadInPiecesAndOnlyWhenRegular) {
    CubeHeader h;
    // 64 x 64 x 64 is 262144 values. At 15 bytes or more for each printed number that is about 4
    // MB of text.
    h.counts[0] = h.counts[1] = h.counts[2] = 64;
    for (int a = 0; a < 3; ++a) h.axes[a][a] = 0.25;
    h.atoms.push_back({8, 0.0, {1, 2, 3}});
    std::vector<float> values;
    for (size_t i = 0; i < 64u * 64 * 64; ++i)
        values.push_back(static_cast<float>(std::sin(0.001 * double(i)) * 1e-3));
    const std::string text = cubeText(h, values, CubeValueFormat::kCompact);
    // Guards the test itself: if the text became short, the read might fit in one piece and the
    // numbers cut at piece ends would go untested.
    ASSERT_GT(text.size(), 3u << 20);
    zq::test::TempDir dir("zq_cube");
    zq::test::writeFile(dir / "waves.cube", text);
    Cube<float> fromFile;
    CubeError error;
    ASSERT_TRUE(zq::runtime::readCubeFile(dir / "waves.cube", gaussianLimits(), fromFile, error))
        << error.why;
    // Exact equality is right here, because nine significant digits are enough to bring back the
    // same float.
    EXPECT_EQ(fromFile.values, values);
    ASSERT_EQ(fromFile.header.atoms.size(), 1u);
    EXPECT_DOUBLE_EQ(fromFile.header.atoms[0].position[1], 2.0);
    Cube<double> asDoubles;
    ASSERT_TRUE(zq::runtime::readCubeFile(dir / "waves.cube", psi4Limits(), asDoubles, error)) << error.why;
    EXPECT_EQ(static_cast<float>(asDoubles.values[1000]), values[1000]);  // nine digits: the float again

    // The link points at the good file read above, so a reader that followed it would succeed and
    // fail this test.
    ASSERT_EQ(::symlink((dir / "waves.cube").c_str(), (dir / "link.cube").c_str()), 0);
    // No process opens the other end, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo((dir / "fifo.cube").c_str(), 0600), 0);
    // Half of the text still holds the whole header and many values, so the reader fails late,
    // after it has already parsed numbers. That makes it the strongest check that the caller's
    // cube is left alone.
    zq::test::writeFile(dir / "cut.cube", text.substr(0, text.size() / 2));
    const struct {
        std::string path;
        CubeFault fault;
        const char* why;
    } cases[] = {
        {dir / "link.cube", CubeFault::kFile, "it is a link, and links are not followed"},
        {dir / "fifo.cube", CubeFault::kFile, "it is not a regular file"},
        {dir.path(), CubeFault::kFile, "it is not a regular file"},
        {dir / "missing.cube", CubeFault::kFile, "No such file"},
        {dir / "cut.cube", CubeFault::kValueMissing, "is missing or not a finite number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Cube<float> cube;
        // Seeded so that the comparison at the end of the loop notices any change to the caller's
        // cube.
        cube.values = {1.0f};
        EXPECT_FALSE(zq::runtime::readCubeFile(c.path, gaussianLimits(), cube, error));
        EXPECT_EQ(error.fault, c.fault);
        EXPECT_NE(error.why.find(c.why), std::string::npos) << error.why;
        EXPECT_EQ(cube.values, std::vector<float>{1.0f});
    }
}

// Both formats byte for byte, as the builder and the graphics step have always written them: a z row of
// seven values takes two lines, a row of six one.
TEST(CubeWriter, WritesEachFormatAsBefore) {
    CubeHeader h;
    h.origin[1] = -1.5;
    h.origin[2] = 0.25;
    // One x plane with two z rows of seven, 14 values in all. Lines hold six values and each z row
    // starts a new line, so every row prints as six and then one.
    h.counts[0] = 1;
    h.counts[1] = 2;
    h.counts[2] = 7;
    for (int a = 0; a < 3; ++a) h.axes[a][a] = 0.5;
    h.atoms.push_back({8, 8.0, {0, 1.25, -0.125}});
    std::vector<float> values;
    // Signs alternate and sizes grow by 0.125e-3: 0.000125, -0.00025, 0.000375 and so on. The
    // expected digits, such as 1.25000006E-04, are those of the nearest float and not of the
    // decimal number.
    for (int i = 0; i < 14; ++i) values.push_back(static_cast<float>((i % 2 ? -1 : 1) * (i + 1) * 0.125e-3));
    // Replaces a negative value with a tiny positive one, so a two-digit exponent far from its
    // neighbours' is covered too.
    values[3] = 1e-30f;
    // Both formats share this header: counts five wide, then numbers twelve wide with six
    // decimals, with a blank between fields.
    const std::string head =
        "t\nc\n"
        "    1     0.000000    -1.500000     0.250000\n"
        "    1     0.500000     0.000000     0.000000\n"
        "    2     0.000000     0.500000     0.000000\n"
        "    7     0.000000     0.000000     0.500000\n"
        "    8     8.000000     0.000000     1.250000    -0.125000\n";
    // The compact format puts one blank before each value, so a negative number is one character
    // longer than a positive one.
    EXPECT_EQ(
        cubeText(h, values, CubeValueFormat::kCompact),
        head +
            " 1.25000006E-04 -2.50000012E-04 3.75000003E-04 1.00000000E-30 6.24999986E-04 -7.50000007E-04\n"
            " 8.75000027E-04\n"
            " -1.00000005E-03 1.12499995E-03 -1.24999997E-03 1.37499999E-03 -1.50000001E-03 1.62500003E-03\n"
            " -1.75000005E-03\n");
    // The aligned format pads positive values with a second blank where a minus sign would stand,
    // so the columns line up.
    EXPECT_EQ(cubeText(h, values, CubeValueFormat::kAligned),
              head +
                  "  1.25000006E-04 -2.50000012E-04  3.75000003E-04  1.00000000E-30  6.24999986E-04 "
                  "-7.50000007E-04\n"
                  "  8.75000027E-04\n"
                  " -1.00000005E-03  1.12499995E-03 -1.24999997E-03  1.37499999E-03 -1.50000001E-03  "
                  "1.62500003E-03\n"
                  " -1.75000005E-03\n");
    // A header number too long for a line's usual room is printed whole.
    CubeHeader far = h;
    // With six decimals -1e300 prints as 309 characters, far over its field of twelve; cutting it
    // would damage the number and everything after it on the line.
    far.origin[0] = -1e300;
    // The expected line takes 342 characters with its newline, so it fits.
    char line[400];
    std::snprintf(line, sizeof line, "%5d %12.6f %12.6f %12.6f\n", 1, -1e300, -1.5, 0.25);
    // Skips the four bytes of the title and comment lines, then compares only the line with the
    // atom count and origin.
    EXPECT_EQ(cubeText(far, values, CubeValueFormat::kCompact).substr(4, std::strlen(line)), line);
    // A z row of exactly six is the boundary case: it must fill one line without an empty line
    // after it.
    h.counts[2] = 6;
    h.counts[1] = 1;
    // Keeps the number of values equal to the 1 x 1 x 6 points of the changed header.
    values.resize(6);
    // The counts changed from 7 to 6 and from 2 to 1, still one digit in a field of five. The
    // header therefore keeps its length, and head.size() still marks where the values begin.
    EXPECT_EQ(
        cubeText(h, values, CubeValueFormat::kAligned).substr(head.size()),
        "  1.25000006E-04 -2.50000012E-04  3.75000003E-04  1.00000000E-30  6.24999986E-04 -7.50000007E-04\n");
}

}  // namespace
