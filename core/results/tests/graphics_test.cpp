// Surfaces read back: cube files read and refused, iso-surfaces against scikit-image and a sphere, and the
// graphics settings' refusals, labels and iso percentages.
#include "core/results/graphics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "testsupport/test_support.h"

namespace {

const std::string kCubes = std::string(ZQ_TEST_DATA) + "/cubes/";

// A failed read is reported but does not stop the calling test, which then goes on with whatever
// grid came back.
CubeGrid storedCube(const std::string& name) {
    const std::string bytes = zq::test::readGz(kCubes + name);
    CubeGrid grid;
    CMsgStack msgs;
    EXPECT_TRUE(ReadCube(bytes.data(), bytes.size(), name, grid, msgs)) << (msgs.GetSize() ? msgs.GetText(0) : name);
    return grid;
}

void writeText(const std::string& path, const std::string& text) { zq::test::writeFile(path, text); }

// Edges of a closed mesh are each shared by exactly two triangles, once in each direction.
bool closedAndOriented(const IsoMesh& mesh) {
    // Counts the directed sides of the triangles. Triangles 0 1 2 and 2 1 3 share a side as 1 to 2
    // and 2 to 1; if both had it in the same direction the count would be 2 and the test fails.
    std::map<std::pair<int, int>, int> directed;
    for (const auto& t : mesh.triangles)
        for (int e = 0; e < 3; ++e) ++directed[{t[e], t[(e + 1) % 3]}];
    // An empty mesh has no sides and passes, so a caller that expects a surface must check for
    // that separately.
    for (const auto& d : directed)
        if (d.second != 1 || directed.count({d.first.second, d.first.first}) == 0) return false;
    return true;
}

TEST(CubeFile, RefusesDamagedBytesWithAMessage) {
    // One atom and a 2 x 2 x 2 grid, so exactly 8 values complete the file. The cases below add to
    // or cut from this sound text.
    const std::string header = "title\ncomment\n    1   0.0 0.0 0.0\n    2 0.5 0 0\n    2 0 0.5 0\n    2 0 0 0.5\n"
                               "    8 0.0 0.0 0.0 0.0\n";
    const std::string values = "1 2 3 4 5 6 7 8\n";
    CubeGrid grid;
    CMsgStack msgs;
    ASSERT_TRUE(ReadCube((header + values).data(), header.size() + values.size(), "good", grid, msgs));
    EXPECT_EQ(grid.values.size(), 8u);
    // With z fastest, point (1, 0, 1) has index 1 * 4 + 0 * 2 + 1 = 5, the sixth value.
    EXPECT_FLOAT_EQ(grid.At(1, 0, 1), 6.0f);  // z runs fastest
    struct BadCase {
        const char* what;
        std::string bytes;
    };
    // Some of these turn on numbers: 1e39 is a sound double but above the largest float, about
    // 3.4e38; three counts of 100000 ask for 1e15 points; the degenerate second axis is twice the
    // first; and the negative atom count goes with a line listing two orbitals.
    const BadCase cases[] = {
        {"empty", ""},
        {"cut in the values", header + "1 2 3 4 5 6 7"},
        {"a value not finite", header + "1 2 3 nan 5 6 7 8"},
        {"a value beyond single precision", header + "1 2 3 1e39 5 6 7 8"},
        {"more values than points", header + values + "9"},
        {"points the bytes cannot hold", "t\nc\n 0 0 0 0\n 100000 1 0 0\n 100000 0 1 0\n 100000 0 0 1\n1 2"},
        {"a zero point count", "t\nc\n 0 0 0 0\n 0 1 0 0\n 1 0 1 0\n 1 0 0 1\n1"},
        {"degenerate axes", "t\nc\n 0 0 0 0\n 2 1 0 0\n 2 2 0 0\n 2 0 0 1\n1 2 3 4 5 6 7 8"},
        {"too many atoms", "t\nc\n 10001 0 0 0\n 1 1 0 0\n 1 0 1 0\n 1 0 0 1\n"},
        {"atom lines cut", "t\nc\n 3 0 0 0\n 1 1 0 0\n 1 0 1 0\n 1 0 0 1\n 8 0 0 0 0\n1"},
        {"a fractional count", "t\nc\n 0 0 0 0\n 1.5 1 0 0\n 1 0 1 0\n 1 0 0 1\n1"},
        {"two orbitals listed", "t\nc\n -1 0 0 0\n 1 1 0 0\n 1 0 1 0\n 1 0 0 1\n 8 0 0 0 0\n 2 5 6\n1 2"},
        {"a number glued to text", header + "1 2 3 4x 5 6 7 8"},
    };
    // A new message stack per case makes the count of one belong to that case alone, and the
    // message must name the file it was given.
    for (const auto& c : cases) {
        CMsgStack local;
        CubeGrid g;
        EXPECT_FALSE(ReadCube(c.bytes.data(), c.bytes.size(), "bad.cube", g, local)) << c.what;
        ASSERT_EQ(local.GetSize(), 1u) << c.what;
        EXPECT_NE(local.GetText(0).find("bad.cube"), std::string::npos) << c.what;
    }
}

// A cube file is read a piece at a time: a grid of several pieces, its numbers cut at the pieces' ends, reads
// back exactly as from memory; a file larger than its header's grid can take is refused before its values,
// and so is a link.
TEST(CubeFile, FilesAreReadInPiecesAndCheckedAgainstTheirGrid) {
    CubeGrid grid;
    grid.count = {64, 64, 64};
    grid.axis[0] = {0.25, 0, 0}, grid.axis[1] = {0, 0.25, 0}, grid.axis[2] = {0, 0, 0.25};
    grid.atomNumbers = {8};
    grid.atomPositions = {{1, 2, 3}};
    // Small values of both signs that vary from point to point, so that a number lost or joined
    // wrongly at a cut would show in the comparisons below.
    for (size_t i = 0; i < 64u * 64 * 64; ++i) grid.values.push_back(std::sin(0.001 * double(i)) * 1e-3f);
    const std::string text = WriteCube(grid, "waves");
    // The grid has 262144 values, so 3 MB is 12 characters for each; the assertion fails if the
    // written text becomes too short for this test to mean anything.
    ASSERT_GT(text.size(), 3u << 20);  // several pieces
    zq::test::TempDir dir;
    writeText(dir / "waves.cube", text);
    CubeGrid fromFile, fromMemory;
    CMsgStack msgs;
    ASSERT_TRUE(ReadCubeFile(dir / "waves.cube", fromFile, msgs)) << msgs.GetText(0);
    ASSERT_TRUE(ReadCube(text.data(), text.size(), "waves", fromMemory, msgs));
    // The file is compared with the memory reading and then with the original values, bit for bit
    // as floats, so WriteCube must write enough digits for a float to survive.
    EXPECT_EQ(fromFile.values, fromMemory.values);
    EXPECT_EQ(fromFile.values, grid.values);
    EXPECT_EQ(fromFile.atomNumbers, grid.atomNumbers);

    // A 2 x 2 x 2 grid followed by 1 MB: refused for its size, from a file and from memory alike.
    const std::string small = "t\nc\n 1 0 0 0\n 2 0.5 0 0\n 2 0 0.5 0\n 2 0 0 0.5\n 8 0 0 0 0\n1 2 3 4 5 6 7 8\n";
    // The padding is blanks alone, with no further number in it, so the size is what gets the text
    // refused, not a surplus value.
    const std::string padded = small + std::string(1 << 20, ' ');
    writeText(dir / "padded.cube", padded);
    ::symlink((dir / "waves.cube").c_str(), (dir / "link.cube").c_str());
    struct Case {
        std::string path;
        const char* message;
    };
    // The link points to the sound waves.cube, so its refusal comes from being a link and not from
    // the contents. The last case is the folder itself.
    const Case cases[] = {
        {dir / "padded.cube", "bytes after the header are more than 2 x 2 x 2 points can take"},
        {dir / "link.cube", "it is a link, and links are not followed"},
        {dir / "missing.cube", "No such file"},
        {dir.path(), "it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CubeGrid g;
        CMsgStack local;
        EXPECT_FALSE(ReadCubeFile(c.path, g, local));
        ASSERT_EQ(local.GetSize(), 1u);
        EXPECT_NE(local.GetText(0).find("\"" + c.path + "\""), std::string::npos) << local.GetText(0);
        EXPECT_NE(local.GetText(0).find(c.message), std::string::npos) << local.GetText(0);
        // A refused file must leave the grid without values, not with those read up to the
        // failure.
        EXPECT_TRUE(g.values.empty());
    }
    // The same small cube is refused with the padding and accepted without it, which pins the
    // refusal on the extra bytes.
    CubeGrid g;
    EXPECT_FALSE(ReadCube(padded.data(), padded.size(), "padded", g, msgs));
    EXPECT_TRUE(ReadCube(small.data(), small.size(), "small", g, msgs));
}

TEST(CubeFile, WrittenGridReadsBackExactly) {
    const CubeGrid grid = storedCube("water_homo.cube.gz");
    const std::string text = WriteCube(grid, "HOMO");
    CubeGrid back;
    CMsgStack msgs;
    ASSERT_TRUE(ReadCube(text.data(), text.size(), "back", back, msgs));
    EXPECT_EQ(back.count, grid.count);
    // Compared for equality without a tolerance: the text form has to keep the stored floats
    // exactly.
    EXPECT_EQ(back.values, grid.values);
    EXPECT_EQ(back.atomNumbers, grid.atomNumbers);
}

// The iso-surfaces of psi4's water cubes against scikit-image's marching cubes on the same grids
// (tools/make_surface_reference.py): the two triangulate cells differently, and agree within 1%.
TEST(IsoSurface, AreaAndVolumeEqualScikitImage) {
    std::ifstream in(kCubes + "water_surfaces_skimage.txt");
    std::string line;
    // Counted so that a reference file that is missing or cut short fails at the end, instead of
    // passing because the loop never ran.
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string file;
        double iso, area, volume;
        ASSERT_TRUE(words >> file >> iso >> area >> volume) << line;
        const CubeGrid grid = storedCube(file);
        // A negative iso in the reference means the negative lobe. It is built from its magnitude
        // with the grid negated, so the mesh encloses the values below iso and its volume is
        // positive.
        const IsoMesh mesh = MarchingCubes(grid, std::fabs(iso), iso < 0);
        EXPECT_TRUE(closedAndOriented(mesh)) << line;
        // Normals point out of the enclosed region: along the triangles' own outward winding.
        size_t outward = 0;
        // The cross product of two sides gives the triangle's winding direction, which is compared
        // with the stored normal of its first vertex.
        for (const auto& t : mesh.triangles) {
            const Vec3 &a = mesh.vertices[t[0]], &b = mesh.vertices[t[1]], &c = mesh.vertices[t[2]];
            const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const Vec3 w{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            const Vec3& n = mesh.normals[t[0]];
            outward += w[0] * n[0] + w[1] * n[1] + w[2] * n[2] > 0;
        }
        // The stored normals come from grid gradients and not from the flat triangles, so a few
        // may disagree. Of 1000 triangles more than 990 have to agree.
        EXPECT_GT(outward, mesh.triangles.size() * 99 / 100) << line;
        EXPECT_NEAR(MeshArea(mesh), area, 0.01 * area) << line;
        // The reference point may be chosen freely because the mesh has been checked to be closed.
        EXPECT_NEAR(MeshVolume(mesh, grid.origin), volume, 0.01 * volume) << line;
        ++cases;
    }
    EXPECT_EQ(cases, 6);
}

// A sphere of radius 2 (the field 4 - r^2 on a skewed, left-handed grid): area 16 pi, volume 32 pi / 3, and
// normals pointing outwards.
TEST(IsoSurface, SphereOnASkewedGrid) {
    CubeGrid g;
    g.count = {51, 51, 51};
    // The first two axes are swapped against x and y, which makes the determinant -0.001, so the
    // grid is left-handed. The third leans by 0.02 in x and y per step, so the gradient needs the
    // full inverse transpose.
    g.axis = {Vec3{0, 0.1, 0}, Vec3{0.1, 0, 0}, Vec3{0.02, 0.02, 0.1}};
    g.origin = {-2.5, -2.5, -2.5};
    // Undoes the lean at the middle layer: the origin becomes (-3, -3, -2.5), and 25 steps along
    // each axis add (3, 3, 2.5), so point (25, 25, 25) is the sphere's centre.
    g.origin[0] -= 25 * 0.02, g.origin[1] -= 25 * 0.02;
    // k runs innermost because the values are stored with the third direction fastest.
    for (int i = 0; i < 51; ++i)
        for (int j = 0; j < 51; ++j)
            for (int k = 0; k < 51; ++k) {
                const Vec3 p = g.Point(i, j, k);
                g.values.push_back(static_cast<float>(4 - (p[0] * p[0] + p[1] * p[1] + p[2] * p[2])));
            }
    const IsoMesh mesh = MarchingCubes(g, 0);
    // Must come before the check for closed sides, which an empty mesh would pass.
    ASSERT_FALSE(mesh.Empty());
    EXPECT_TRUE(closedAndOriented(mesh));
    EXPECT_NEAR(MeshArea(mesh), 16 * M_PI, 0.005 * 16 * M_PI);
    EXPECT_NEAR(MeshVolume(mesh, {0, 0, 0}), 32 * M_PI / 3, 0.005 * 32 * M_PI / 3);
    // Samples every 97th vertex. Dividing by the radius 2 turns the product into the cosine
    // between normal and radius, and 0.99 allows about 8 degrees.
    for (size_t v = 0; v < mesh.vertices.size(); v += 97) {
        const Vec3& p = mesh.vertices[v];
        const Vec3& n = mesh.normals[v];
        EXPECT_GT((p[0] * n[0] + p[1] * n[1] + p[2] * n[2]) / 2, 0.99);
    }
}

TEST(Graphics, DamagedSettingsGiveNoSurfacesAndAMessage) {
    using namespace std::string_literals;
    zq::test::TempDir dir;
    const std::string folder = dir.path();
    // Sound as text, but the folder holds no grid for the orbital. It serves as the last damaged
    // case, as the target of the link and as the file whose surface is kept.
    const std::string good = "ZQGRAPHICS-STATE 1\nsurface Surface1\ntext HOMO\npending 0\nstyle 2\nend\n";
    struct Case {
        const char* what;
        std::string text;
    };
    // In the NUL case the literal is split because \0 followed directly by 5 would be read as one
    // octal escape, and the s suffix keeps the characters after the NUL in the string.
    const Case cases[] = {
        {"wrong header", "ZQGRAPHICS-STATE 9\n"},
        {"style out of range", "ZQGRAPHICS-STATE 1\nsurface S\ntext Density\nstyle 99\nend\n"},
        {"no end", "ZQGRAPHICS-STATE 1\nsurface S\ntext Density\n"},
        {"iso not finite", "ZQGRAPHICS-STATE 1\nsurface S\ntext Density\niso inf\nend\n"},
        // A number is read whole: a NUL byte, a carriage return or letters inside it were the end of it.
        {"NUL inside the iso value",
         "ZQGRAPHICS-STATE 1\nsurface S\ntext Density\niso 0.0\0"
         "5\nend\n"s},
        {"carriage return inside a flag", "ZQGRAPHICS-STATE 1\nsurface S\ntext Density\ndisplay 1\r0\nend\n"},
        {"letters after the style", "ZQGRAPHICS-STATE 1\nsurface S\ntext Density\nstyle 2x\nend\n"},
        {"a value too many", "ZQGRAPHICS-STATE 1\nsurface S\ntext Density\nstyle 2 3\nend\n"},
        {"hexadecimal", "ZQGRAPHICS-STATE 1\nsurface S\ntext Density\nframe 0x10\nend\n"},
        {"label repeated", "ZQGRAPHICS-STATE 1\nsurface S\ntext A\nend\nsurface S\ntext B\nend\n"},
        {"computed surface without its grid", good},
    };
    // The cases overwrite the same file in turn, while the graphics object and the message stack
    // are new each time.
    for (const auto& c : cases) {
        writeText(folder + "/graphics", c.text);
        CGraphics g;
        CMsgStack msgs;
        EXPECT_FALSE(g.LoadAllData(folder, msgs)) << c.what;
        EXPECT_EQ(msgs.GetSize(), 1u) << c.what;
    }
    // A settings file that is a link is refused, whatever it points to.
    writeText(dir / "outside", good);
    // symlink fails when the name already exists, so the last case's file goes first.
    std::remove((folder + "/graphics").c_str());
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (folder + "/graphics").c_str()), 0);
    {
        CGraphics linked;
        CMsgStack msgs;
        EXPECT_FALSE(linked.LoadAllData(folder, msgs));
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find("it is a link"), std::string::npos) << msgs.GetText(0);
        // The target is the sound text, which as a regular file gives one surface, as shown below.
        // None here means that the link was not read.
        EXPECT_EQ(linked.NumberOfSurfaces(), 0u);
    }
    // The link itself is removed, so that the next write creates a regular file in the folder and
    // does not go through to the target.
    std::remove((folder + "/graphics").c_str());
    writeText(folder + "/graphics", good);
    // Without its grid the orbital is kept and computed again.
    CGraphics g;
    CMsgStack msgs;
    g.LoadAllData(folder, msgs);
    ASSERT_EQ(g.NumberOfSurfaces(), 1u);
    // The text says "pending 0", yet the orbital is pending after loading, because its grid is not
    // there and has to be computed.
    EXPECT_TRUE(g.IsMOsPending());
    // The cast selects the lookup by position; a bare 0 could also be taken as a null pointer for
    // the lookup by label.
    EXPECT_EQ(g.GetSurface(size_t(0))->style, kStyleMesh);
}

TEST(Graphics, LabelsTextsAndIsoPercentages) {
    CGraphics g;
    struct Case {
        const char* text;
        const char* orbital;
    };
    // An empty answer means the text is no orbital label. Offsets go down from HOMO, orbital
    // numbers start at 1, "Lumo+0" is plain LUMO, and a sign without a number after it is refused.
    const Case orbitals[] = {{"homo", "HOMO"}, {"Lumo+0", "LUMO"}, {"HOMO-2", "HOMO-2"}, {"mo:7", "MO:7"},
                             {"HOMO+1", ""},   {"MO:0", ""},      {"LUMO-", ""},       {"Density", ""}};
    for (const auto& c : orbitals) EXPECT_EQ(NormalizeOrbitalLabel(c.text), c.orbital) << c.text;
    EXPECT_EQ(OrbitalAnswerFile("MO:7"), "mo_mo7.cube");
    EXPECT_EQ(OrbitalAnswerFile("HOMO-1"), "mo_homo-1.cube");

    EXPECT_NE(g.AddGraphic("Density", "Surface1", nullptr), nullptr);
    EXPECT_EQ(g.AddGraphic("Density", "Surface1", nullptr), nullptr);  // labels are unique
    // Surface1 is taken, so the next free number is offered.
    EXPECT_EQ(g.GenEntityLabel(kKindSurface), "Surface2");
    EXPECT_EQ(g.GetSurfaceLabel(0), "Surface1");
    // A position past the end gives an empty label.
    EXPECT_EQ(g.GetSurfaceLabel(3), "");
    CMsgStack msgs;
    EXPECT_FALSE(g.SetSurfaceDisplay("Surface7", true, msgs));
    EXPECT_EQ(msgs.GetSize(), 1u);
    EXPECT_FALSE(g.SetSurfaceIsoValue("Surface1", std::nan("")));
    EXPECT_EQ(g.SetSurfaceIsoPercentage("Surface1", 90), -1);  // no grid yet

    // On water's density: a larger share of the electrons lies inside a lower contour.
    zq::test::TempDir dir;
    writeText(dir / "density.cube", zq::test::readGz(kCubes + "water_density.cube.gz"));
    // The percentage calls below need the density's values, and the call before the import was
    // refused for want of them.
    ASSERT_EQ(g.ImportCompleted(dir.path(), ""), 1);
    ASSERT_EQ(g.SetSurfaceIsoPercentage("Surface1", 50), 0);
    // Copied out, because the next call overwrites the surface's isoValue.
    const double half = g.GetSurface("Surface1")->isoValue;
    ASSERT_EQ(g.SetSurfaceIsoPercentage("Surface1", 99), 0);
    EXPECT_LT(g.GetSurface("Surface1")->isoValue, half);
    // 100 percent is refused with -1, although 99 is accepted just above.
    EXPECT_EQ(g.SetSurfaceIsoPercentage("Surface1", 100), -1);
}

}  // namespace
