// The graphics job reader, orbital labels, and the cube files written and read back.
#include "graphics_job.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cube_file.h"
#include "testsupport/test_support.h"

namespace zq::sibling::test {
namespace {

const char kJobHead[] = "ZQGRAPHICS 1\nkind orbitals\nmargin 5.0\nspacing 0.25\n";

TEST(GraphicsJob, ReadsTheBuildersJob) {
    const std::string text = std::string(kJobHead) +
                             "# a comment\norigin -6.43 -6.77 -5.00\ncounts 52 55 41\n"
                             "orbital HOMO mo_homo.cube\norbital LUMO+1 mo_lumo+1.cube\r\nend\n";
    GraphicsJob job;
    std::string why;
    ASSERT_TRUE(parseGraphicsJob(text, &job, &why)) << why;
    EXPECT_EQ(job.kind, "orbitals");
    EXPECT_DOUBLE_EQ(job.margin, 5.0);
    EXPECT_DOUBLE_EQ(job.spacing, 0.25);
    ASSERT_TRUE(job.hasBox);
    EXPECT_DOUBLE_EQ(job.origin[1], -6.77);
    EXPECT_EQ(job.counts[2], 41);
    ASSERT_EQ(job.orbitals.size(), 2u);
    EXPECT_EQ(job.orbitals[1].label, "LUMO+1");
    EXPECT_EQ(job.answerFiles(), (std::vector<std::string>{"mo_homo.cube", "mo_lumo+1.cube"}));
}

TEST(GraphicsJob, RefusesWhatIsNotACompleteJob) {
    const struct {
        const char* text;
        const char* reason;  // part of the message
    } kCases[] = {
        {"", "the job is empty"},
        {"ZQGRAPHICS 2\nend\n", "line 1: graphics job format 2"},
        {"# ZQGRAPHICS 1\nend\n", "line 1: not a graphics job"},
        {"ZQGRAPHICS 1\nkind orbitals\nmargin 5\nspacing 0.25\norbital HOMO a.cube\n", "no \"end\""},
        {"ZQGRAPHICS 1\nkind surfaces\nend\n", "line 2: \"kind orbitals\""},
        {"ZQGRAPHICS 1\nkind orbitals\nmargin 5\nspacing 0\nend\n", "line 4: spacing 0 is out of range"},
        {"ZQGRAPHICS 1\nkind orbitals\nmargin nan\nend\n", "line 3: one margin"},
        {"ZQGRAPHICS 1\nkind orbitals\nmargin 5\nmargin 6\nend\n", "line 4: one margin"},
        {"ZQGRAPHICS 1\norigin 1 2\nend\n", "line 2: origin takes three"},
        {"ZQGRAPHICS 1\ncounts 10 -3 10\nend\n", "line 2: point count '-3'"},
        {"ZQGRAPHICS 1\ncounts 10 1e9 10\nend\n", "line 2: point count '1e9'"},
        {"ZQGRAPHICS 1\norbital HOMO+1 a.cube\nend\n", "line 2: orbital label 'HOMO+1'"},
        {"ZQGRAPHICS 1\norbital MO:0 a.cube\nend\n", "line 2: orbital label 'MO:0'"},
        {"ZQGRAPHICS 1\norbital HOMO ../archive\nend\n", "line 2: '../archive' is not a plain file name"},
        {"ZQGRAPHICS 1\ndensity /tmp/x.cube\nend\n", "line 2: '/tmp/x.cube' is not a plain file name"},
        {"ZQGRAPHICS 1\npotential .hidden\nend\n", "is not a plain file name"},
        {"ZQGRAPHICS 1\nsurface HOMO\nend\n", "line 2: unknown item 'surface'"},
        {"ZQGRAPHICS 1\nmargin 5\nspacing 0.3\nend\n", "lacks its kind"},
        {"ZQGRAPHICS 1\nkind potential\nmargin 5\nspacing 0.3\ncounts 2 2 2\npotential p.cube\nend\n",
         "origin and counts come together"},
        {"ZQGRAPHICS 1\nkind potential\nmargin 5\nspacing 0.3\nend\n", "asks for no surface"},
        {"ZQGRAPHICS 1\nkind potential\nmargin 5\nspacing 0.3\ndensity a.cube\npotential a.cube\nend\n",
         "'a.cube' is named twice"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        GraphicsJob job;
        std::string why;
        EXPECT_FALSE(parseGraphicsJob(c.text, &job, &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(GraphicsJob, OrbitalLabelsCountFromTheHomo) {
    const struct {
        const char* label;
        int index;  // with five occupied alpha orbitals
    } kCases[] = {{"HOMO", 5},   {"LUMO", 6},   {"HOMO-1", 4}, {"homo-4", 1}, {"HOMO-5", 0},
                  {"LUMO+2", 8}, {"MO:1", 1},   {"MO:13", 13}, {"MO:0", 0},   {"MO:", 0},
                  {"HOMO-", 0},  {"LUMO+x", 0}, {"HOMO-0", 0}, {"MO7", 0},    {"MO:99999999999", 0}};
    for (const auto& c : kCases) EXPECT_EQ(orbitalIndex(c.label, 5), c.index) << c.label;
}

TEST(CubeFile, WrittenCubeReadsBackWithItsGridAndValues) {
    zq::test::TempDir dir("zq_cube");
    QmMolecule mol;
    mol.z = {8, 1};
    mol.xyz = {0.0, 0.0, 0.1, 0.0, 0.75, -0.5};
    CubeGrid grid;
    grid.origin[0] = -1.5;
    grid.counts[0] = 2;
    grid.counts[1] = 3;
    grid.counts[2] = 7;  // a z row longer than a line of six values
    for (int a = 0; a < 3; ++a) grid.axes[a][a] = 0.25;
    std::vector<double> values;
    for (size_t p = 0; p < grid.points(); ++p)
        values.push_back(std::pow(-1.7, static_cast<double>(p % 9)) * 1e-3);
    const std::string path = dir / "x.cube";
    ASSERT_TRUE(writeCubeFile(path, " ZQGraf test", " unit", mol, grid, values));
    CubeData back;
    std::string why;
    ASSERT_TRUE(readCubeFile(path, &back, &why)) << why;
    EXPECT_EQ(back.grid.points(), grid.points());
    EXPECT_DOUBLE_EQ(back.grid.origin[0], -1.5);
    EXPECT_DOUBLE_EQ(back.grid.axes[2][2], 0.25);
    ASSERT_EQ(back.values.size(), values.size());
    for (size_t p = 0; p < values.size(); ++p)
        EXPECT_NEAR(back.values[p], values[p], 1e-8 * std::fabs(values[p]));

    // A cube cut short is refused, not read as zeros.
    const std::string text = zq::test::readFile(path);
    zq::test::writeFile(dir / "short.cube", text.substr(0, text.size() - 20));
    EXPECT_FALSE(readCubeFile(dir / "short.cube", &back, &why));
    EXPECT_NE(why.find("fewer values"), std::string::npos) << why;
}

}  // namespace
}  // namespace zq::sibling::test
