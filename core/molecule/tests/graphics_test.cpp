// Surfaces: cube files read and refused, iso-surfaces against scikit-image and a sphere, graphics jobs
// answered and imported, and surfaces kept in a molecule folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/molecule/molecule.h"
#include "core/results/graphics.h"
#include "core/storage/storage.h"
#include "testsupport/test_support.h"

namespace {

const std::string kCubes = std::string(ZQ_TEST_DATA) + "/cubes/";

CubeGrid storedCube(const std::string& name) {
    const std::string bytes = zq::test::readGz(kCubes + name);
    CubeGrid grid;
    CMsgStack msgs;
    EXPECT_TRUE(ReadCube(bytes.data(), bytes.size(), name, grid, msgs)) << (msgs.GetSize() ? msgs.GetText(0) : name);
    return grid;
}

void writeText(const std::string& path, const std::string& text) { zq::test::writeFile(path, text); }

// Water at the geometry the stored cubes were computed for (tools/make_water_cubes.py), in Å.
void addWater(CMolecule& m) {
    CCenter* o = m.AddAtom(8, {0, 0, 0.1173});
    m.AddBond(o, m.AddAtom(1, {0, 0.7572, -0.4692}));
    m.AddBond(o, m.AddAtom(1, {0, -0.7572, -0.4692}));
}

// Edges of a closed mesh are each shared by exactly two triangles, once in each direction.
bool closedAndOriented(const IsoMesh& mesh) {
    std::map<std::pair<int, int>, int> directed;
    for (const auto& t : mesh.triangles)
        for (int e = 0; e < 3; ++e) ++directed[{t[e], t[(e + 1) % 3]}];
    for (const auto& d : directed)
        if (d.second != 1 || directed.count({d.first.second, d.first.first}) == 0) return false;
    return true;
}

// Water with its graphics, and an analysis folder's "Graphics" for its jobs.
class GraphicsJob : public ::testing::Test {
protected:
    void SetUp() override { addWater(m); }
    // A stored cube put in the job folder under an answer's name.
    void answer(const std::string& file, const std::string& stored) {
        writeText(folder + "/" + file, zq::test::readGz(kCubes + stored));
    }
    zq::test::TempDir dir;
    const std::string folder = dir.path() + "/Graphics";
    CMolecule m;
    CGraphics& g = *m.GetGraphics();
};


TEST(CubeFile, RefusesDamagedBytesWithAMessage) {
    const std::string header = "title\ncomment\n    1   0.0 0.0 0.0\n    2 0.5 0 0\n    2 0 0.5 0\n    2 0 0 0.5\n"
                               "    8 0.0 0.0 0.0 0.0\n";
    const std::string values = "1 2 3 4 5 6 7 8\n";
    CubeGrid grid;
    CMsgStack msgs;
    ASSERT_TRUE(ReadCube((header + values).data(), header.size() + values.size(), "good", grid, msgs));
    EXPECT_EQ(grid.values.size(), 8u);
    EXPECT_FLOAT_EQ(grid.At(1, 0, 1), 6.0f);  // z runs fastest
    struct BadCase {
        const char* what;
        std::string bytes;
    };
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
    for (size_t i = 0; i < 64u * 64 * 64; ++i) grid.values.push_back(std::sin(0.001 * double(i)) * 1e-3f);
    const std::string text = WriteCube(grid, "waves");
    ASSERT_GT(text.size(), 3u << 20);  // several pieces
    zq::test::TempDir dir;
    writeText(dir / "waves.cube", text);
    CubeGrid fromFile, fromMemory;
    CMsgStack msgs;
    ASSERT_TRUE(ReadCubeFile(dir / "waves.cube", fromFile, msgs)) << msgs.GetText(0);
    ASSERT_TRUE(ReadCube(text.data(), text.size(), "waves", fromMemory, msgs));
    EXPECT_EQ(fromFile.values, fromMemory.values);
    EXPECT_EQ(fromFile.values, grid.values);
    EXPECT_EQ(fromFile.atomNumbers, grid.atomNumbers);

    // A 2 x 2 x 2 grid followed by 1 MB: refused for its size, from a file and from memory alike.
    const std::string small = "t\nc\n 1 0 0 0\n 2 0.5 0 0\n 2 0 0.5 0\n 2 0 0 0.5\n 8 0 0 0 0\n1 2 3 4 5 6 7 8\n";
    const std::string padded = small + std::string(1 << 20, ' ');
    writeText(dir / "padded.cube", padded);
    ::symlink((dir / "waves.cube").c_str(), (dir / "link.cube").c_str());
    struct Case {
        std::string path;
        const char* message;
    };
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
        EXPECT_TRUE(g.values.empty());
    }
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
    EXPECT_EQ(back.values, grid.values);
    EXPECT_EQ(back.atomNumbers, grid.atomNumbers);
}

// The iso-surfaces of psi4's water cubes against scikit-image's marching cubes on the same grids
// (tools/make_surface_reference.py): the two triangulate cells differently, and agree within 1%.
TEST(IsoSurface, AreaAndVolumeEqualScikitImage) {
    std::ifstream in(kCubes + "water_surfaces_skimage.txt");
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string file;
        double iso, area, volume;
        ASSERT_TRUE(words >> file >> iso >> area >> volume) << line;
        const CubeGrid grid = storedCube(file);
        const IsoMesh mesh = MarchingCubes(grid, std::fabs(iso), iso < 0);
        EXPECT_TRUE(closedAndOriented(mesh)) << line;
        // Normals point out of the enclosed region: along the triangles' own outward winding.
        size_t outward = 0;
        for (const auto& t : mesh.triangles) {
            const Vec3 &a = mesh.vertices[t[0]], &b = mesh.vertices[t[1]], &c = mesh.vertices[t[2]];
            const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const Vec3 w{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            const Vec3& n = mesh.normals[t[0]];
            outward += w[0] * n[0] + w[1] * n[1] + w[2] * n[2] > 0;
        }
        EXPECT_GT(outward, mesh.triangles.size() * 99 / 100) << line;
        EXPECT_NEAR(MeshArea(mesh), area, 0.01 * area) << line;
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
    g.axis = {Vec3{0, 0.1, 0}, Vec3{0.1, 0, 0}, Vec3{0.02, 0.02, 0.1}};
    g.origin = {-2.5, -2.5, -2.5};
    g.origin[0] -= 25 * 0.02, g.origin[1] -= 25 * 0.02;
    for (int i = 0; i < 51; ++i)
        for (int j = 0; j < 51; ++j)
            for (int k = 0; k < 51; ++k) {
                const Vec3 p = g.Point(i, j, k);
                g.values.push_back(static_cast<float>(4 - (p[0] * p[0] + p[1] * p[1] + p[2] * p[2])));
            }
    const IsoMesh mesh = MarchingCubes(g, 0);
    ASSERT_FALSE(mesh.Empty());
    EXPECT_TRUE(closedAndOriented(mesh));
    EXPECT_NEAR(MeshArea(mesh), 16 * M_PI, 0.005 * 16 * M_PI);
    EXPECT_NEAR(MeshVolume(mesh, {0, 0, 0}), 32 * M_PI / 3, 0.005 * 32 * M_PI / 3);
    for (size_t v = 0; v < mesh.vertices.size(); v += 97) {
        const Vec3& p = mesh.vertices[v];
        const Vec3& n = mesh.normals[v];
        EXPECT_GT((p[0] * n[0] + p[1] * n[1] + p[2] * n[2]) / 2, 0.99);
    }
}

TEST_F(GraphicsJob, OrbitalJobAnsweredByCubesClearsThePendingFlag) {
    EXPECT_FALSE(g.IsMOsPending());
    m.ToggleMO(true);
    ASSERT_TRUE(g.IsMOsPending());
    ASSERT_EQ(g.NumberOfSurfaces(), 1u);
    EXPECT_EQ(g.GetSurface(size_t(0))->GetText(), "HOMO");

    CMsgStack msgs;
    ASSERT_TRUE(g.ExportPendingMOs(folder, msgs));
    const std::string text = zq::test::readFile(folder + "/orbitals.job");
    EXPECT_EQ(text.rfind("ZQGRAPHICS 1\nkind orbitals\nmargin 5.0000\nspacing 0.2500\n", 0), 0u) << text;
    // x spans no atoms, so margin alone: 10 bohr in 0.25 bohr steps.
    EXPECT_NE(text.find("counts 41 "), std::string::npos) << text;
    EXPECT_NE(text.find("\norbital HOMO mo_homo.cube\nend\n"), std::string::npos) << text;

    // No answer yet: still pending, and the missing file is named.
    EXPECT_EQ(g.ImportCompleted(folder, "", msgs), 0);
    EXPECT_TRUE(g.IsMOsPending());
    ASSERT_EQ(msgs.GetSize(), 1u);
    EXPECT_NE(msgs.GetText(0).find("mo_homo.cube"), std::string::npos);

    // A damaged answer is refused and the orbital stays pending.
    msgs.Clear();
    writeText(folder + "/mo_homo.cube", "psi4\ncut\n 3 0 0 0\n");
    EXPECT_EQ(g.ImportCompleted(folder, "", msgs), 0);
    EXPECT_TRUE(g.IsMOsPending());
    EXPECT_EQ(msgs.GetSize(), 1u);

    // An answer that is a link to a sound cube outside is refused as well, and so is a linked folder.
    answer("../outside.cube", "water_homo.cube.gz");
    std::remove((folder + "/mo_homo.cube").c_str());
    ASSERT_EQ(::symlink((dir.path() + "/outside.cube").c_str(), (folder + "/mo_homo.cube").c_str()), 0);
    ASSERT_EQ(::symlink(folder.c_str(), (dir.path() + "/linked").c_str()), 0);
    for (const std::string& where : {folder, dir.path() + "/linked"}) {
        msgs.Clear();
        EXPECT_EQ(g.ImportCompleted(where, "", msgs), 0);
        EXPECT_TRUE(g.IsMOsPending());
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find("it is a link, and links are not followed"), std::string::npos) << msgs.GetText(0);
    }
    std::remove((folder + "/mo_homo.cube").c_str());

    answer("mo_homo.cube", "water_homo.cube.gz");
    EXPECT_EQ(g.ImportCompleted(folder, ""), 1);
    EXPECT_FALSE(g.IsMOsPending());
    EXPECT_NE(CUtf8::access(folder + "/orbitals.job", 0), 0);  // answered jobs are removed
    CSurface* plot = g.GetSurface(size_t(0));
    EXPECT_FALSE(plot->PositiveMesh().Empty());
    EXPECT_FALSE(plot->NegativeMesh().Empty());

    // Stepping to the LUMO asks for it; stepping back finds the HOMO already read.
    EXPECT_TRUE(m.IncrementMO(1));
    EXPECT_EQ(plot->GetText(), "LUMO");
    EXPECT_TRUE(g.IsMOsPending());
    ASSERT_TRUE(g.ExportPendingMOs(folder, msgs));
    answer("mo_lumo.cube", "water_lumo.cube.gz");
    EXPECT_EQ(g.ImportCompleted(folder, "mo_lumo.cube"), 1);
    EXPECT_TRUE(m.IncrementMO(-1));
    EXPECT_FALSE(g.IsMOsPending());
    // Water has five occupied orbitals: HOMO-4 is the lowest.
    for (int i = 0; i < 6; ++i) m.IncrementMO(-1);
    EXPECT_EQ(plot->GetText(), "HOMO-4");
    EXPECT_FALSE(m.IncrementMO(-1));
}

// A step whose orbital is never computed (its job cancelled or failed) is taken back: the orbital before is
// drawn again, and what a save keeps is as it was.
TEST_F(GraphicsJob, AStepWithoutItsOrbitalIsTakenBack) {
    CMsgStack msgs;
    m.ToggleMO(true);
    ASSERT_TRUE(g.ExportPendingMOs(folder, msgs));
    answer("mo_homo.cube", "water_homo.cube.gz");
    ASSERT_EQ(g.ImportCompleted(folder, ""), 1);
    const CSurface* plot = g.GetSurface(size_t(0));
    const std::vector<float> homo = plot->GetField()->values;
    EXPECT_FALSE(m.RestoreMO());  // no step taken
    g.ClearModified();

    ASSERT_TRUE(m.IncrementMO(1));
    EXPECT_EQ(plot->GetText(), "LUMO");
    EXPECT_TRUE(g.IsMOsPending());
    EXPECT_NE(g.GetModified(), 0u);
    ASSERT_TRUE(m.RestoreMO());
    EXPECT_EQ(plot->GetText(), "HOMO");
    EXPECT_FALSE(g.IsMOsPending());
    ASSERT_TRUE(plot->HasData());
    EXPECT_EQ(plot->GetField()->values, homo);
    EXPECT_EQ(g.GetModified(), 0u);
    EXPECT_FALSE(m.RestoreMO());

    // Computed, the step stays; from there a step to one not computed goes back to it.
    ASSERT_TRUE(m.IncrementMO(1));
    ASSERT_TRUE(g.ExportPendingMOs(folder, msgs));
    answer("mo_lumo.cube", "water_lumo.cube.gz");
    ASSERT_EQ(g.ImportCompleted(folder, ""), 1);
    EXPECT_FALSE(m.RestoreMO());
    ASSERT_TRUE(m.IncrementMO(1));
    EXPECT_EQ(plot->GetText(), "LUMO+1");
    ASSERT_TRUE(m.RestoreMO());
    EXPECT_EQ(plot->GetText(), "LUMO");
    EXPECT_TRUE(plot->HasData());
}

// The orbital plot and the potential map belong to their views; other surfaces to every view. The depth range
// of a view holds what it draws. Turning the map on brings its legend; showing and hiding are kept by a save.
TEST_F(GraphicsJob, SurfacesAreDrawnInTheirOwnViews) {
    struct Drawn {
        SurfaceType type, view;
        bool drawn;
    };
    const Drawn table[] = {
        {kSurfaceOrbital, kSurfaceOrbital, true},        {kSurfaceOrbital, kSurfacePotentialMap, false},
        {kSurfaceOrbital, kSurfaceOther, false},         {kSurfacePotentialMap, kSurfacePotentialMap, true},
        {kSurfacePotentialMap, kSurfaceOrbital, false},  {kSurfacePotentialMap, kSurfaceOther, false},
        {kSurfaceDensity, kSurfaceOther, true},          {kSurfaceDensity, kSurfaceOrbital, true},
        {kSurfaceOther, kSurfacePotentialMap, true},
    };
    for (const Drawn& d : table) EXPECT_EQ(DrawnInView(d.type, d.view), d.drawn) << d.type << " in " << d.view;

    m.ToggleElpotMap(true);
    CSurface* map = g.GetSurface(size_t(0));
    EXPECT_EQ(map->legendDisplay, 1);
    CMsgStack msgs;
    ASSERT_TRUE(g.ExportPendingElpotMap(folder, msgs));
    answer("density.cube", "water_density.cube.gz");
    answer("potential.cube", "water_potential.cube.gz");
    ASSERT_EQ(g.ImportCompleted(folder, ""), 1);
    m.Center();
    const Vec3 centre = m.GetViewCenter();
    EXPECT_GT(g.ShownReach(centre, kSurfacePotentialMap), 2.0);  // Å: the density surface lies beyond the atoms
    EXPECT_EQ(g.ShownReach(centre, kSurfaceOther), 0.0);
    EXPECT_EQ(g.ShownReach(centre, kSurfaceOrbital), 0.0);
    const struct {
        uint64_t state;
        bool map;
    } states[] = {{kStatePotentialMap, true}, {kStateView, false}, {kStateBuild, false}, {kStateOrbitals, false}};
    for (const auto& st : states) {
        m.SetState(st.state);
        EXPECT_EQ(m.GetRadius() > 2.0, st.map) << std::hex << st.state;
    }

    g.ClearModified();
    m.ToggleElpotMap(true);  // shown already: nothing to save
    EXPECT_EQ(g.GetModified(), 0u);
    m.ToggleElpotMap(false);
    EXPECT_FALSE(map->display);
    EXPECT_NE(g.GetModified(), 0u);
    EXPECT_EQ(g.ShownReach(centre, kSurfacePotentialMap), 0.0);
}

// The orbital view names its orbital with its energy from the kept archive (our analysis of acetaldehyde: 12
// occupied orbitals, 22 of 35 kept) and steps within the molecule's orbitals: from the first to the 35th.
TEST(OrbitalView, NamesTheOrbitalWithItsEnergyAndStepsWithinTheOrbitals) {
    CMolecule m;
    ASSERT_TRUE(m.SetOutputToStorage("Archive", zq::test::readFile(std::string(ZQ_TEST_DATA) + "/results/acetaldehyde_analysis/archive")));
    m.GetProperties().emplace_back("HOMO_N", -1, 12.0);
    m.ToggleMO(true);
    m.SetState(kStateOrbitals);
    const auto status = [&] {
        CStatus s;
        m.GetStatus(s);
        EXPECT_EQ(s.kind, CStatus::kOrbitalPlot);
        EXPECT_EQ(s.style, kStyleSolid);
        return s.text;
    };
    EXPECT_EQ(status(), "HOMO: -11.34 eV");  // -0.41657921921 hartree
    struct Step {
        int step;
        bool taken;
        const char* text;
    };
    const Step steps[] = {
        {1, true, "LUMO: 4.38 eV"},        {-1, true, "HOMO: -11.34 eV"},   {-11, true, "HOMO-11: -556.87 eV"},
        {-1, false, "HOMO-11: -556.87 eV"}, {20, true, "LUMO+8: 25.88 eV"},  {1, true, "LUMO+9: 26.96 eV"},
        {1, true, "LUMO+10"},               {12, true, "LUMO+22"},           {1, false, "LUMO+22"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        EXPECT_EQ(m.IncrementMO(s.step), s.taken);
        EXPECT_EQ(status(), s.text);
    }
    // Other views say nothing of orbitals.
    m.SetState(kStateView);
    CStatus other;
    m.GetStatus(other);
    EXPECT_NE(other.kind, CStatus::kOrbitalPlot);

    // Without a kept archive the orbital is named alone and has no top.
    CMolecule bare;
    bare.GetProperties().emplace_back("HOMO_N", -1, 12.0);
    bare.ToggleMO(true);
    bare.SetState(kStateOrbitals);
    EXPECT_TRUE(bare.IncrementMO(40));
    CStatus s;
    bare.GetStatus(s);
    EXPECT_EQ(s.text, "LUMO+39");
}

TEST_F(GraphicsJob, PotentialMapIsColouredByThePotentialOnTheDensitySurface) {
    m.ToggleElpotMap(true);
    ASSERT_TRUE(g.IsElpotMapPending());
    EXPECT_FALSE(g.IsMOsPending());
    CMsgStack msgs;
    ASSERT_TRUE(g.ExportPendingElpotMap(folder, msgs));
    const std::string text = zq::test::readFile(folder + "/potential.job");
    EXPECT_NE(text.find("\ndensity density.cube\npotential potential.cube\nend\n"), std::string::npos) << text;
    answer("density.cube", "water_density.cube.gz");
    EXPECT_EQ(g.ImportCompleted(folder, "", msgs), 0);  // the potential is still missing
    EXPECT_TRUE(g.IsElpotMapPending());
    answer("potential.cube", "water_potential.cube.gz");
    EXPECT_EQ(g.ImportCompleted(folder, ""), 1);
    EXPECT_FALSE(g.IsElpotMapPending());

    CSurface* map = g.GetSurface(size_t(0));
    const IsoMesh& mesh = map->PositiveMesh();
    ASSERT_EQ(mesh.colorValues.size(), mesh.vertices.size());
    // Negative by the oxygen's lone pairs (far side from the hydrogens), positive beyond the hydrogens.
    double nearO = 0, nearH = 0;
    for (size_t v = 0; v < mesh.vertices.size(); ++v) {
        const Vec3& p = mesh.vertices[v];
        if (p[2] > 2.0 && std::fabs(p[1]) < 0.5) nearO = std::min(nearO, double(mesh.colorValues[v]));
        if (p[2] < -1.0 && std::fabs(p[1]) > 2.0) nearH = std::max(nearH, double(mesh.colorValues[v]));
    }
    EXPECT_LT(nearO, -0.02);
    EXPECT_GT(nearH, 0.02);
    float lo, hi;
    ASSERT_TRUE(g.GetSurfaceRange(map->GetLabel(), lo, hi));
    EXPECT_FLOAT_EQ(lo, -hi);
}

// Every setting stored through the molecule folder and read back into a fresh molecule, with its grid.
TEST_F(GraphicsJob, SettingsAndGridsSurviveTheMoleculeFolder) {
    const std::string path = dir.path() + "/water.quormol";
    m.ToggleMO(true);
    const Vec3 centre{0.5, -0.25, 1};
    CSurface* other = g.AddGraphic("Electrostatic Potential", g.GenEntityLabel(kKindSurface), &centre);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetLabel(), "Surface2");
    EXPECT_FALSE(other->IsPending());  // no job computes a text the core does not know
    const std::string L = "Surface1";
    {
        CMsgStack msgs;
        ASSERT_TRUE(g.ExportPendingMOs(folder, msgs));
        answer("mo_homo.cube", "water_homo.cube.gz");
        ASSERT_EQ(g.ImportCompleted(folder, ""), 1);
    }
    const float lo = -0.5f, hi = 0.75f;
    CMsgStack msgs;
    ASSERT_TRUE(g.SetSurfaceStyle(L, kStyleTransparent));
    ASSERT_TRUE(g.SetSurfaceIsoValue(L, 0.08));
    ASSERT_TRUE(g.SetSurfaceRange(L, &lo, &hi));
    ASSERT_TRUE(g.SetSurfaceMapProperty(L, 3));
    ASSERT_TRUE(g.SetSurfaceLegendDisplay(L, 1));
    ASSERT_TRUE(g.SetSurfaceGrid(L, 2));
    ASSERT_TRUE(g.SetSurfaceFrameDisplay(L, 1));
    ASSERT_TRUE(g.SetSurfaceFrame(L, 7));
    ASSERT_TRUE(g.SetSurfaceBandsState(L, true));
    ASSERT_TRUE(g.SetSurfaceNumBands(L, 12));
    ASSERT_TRUE(g.SwapPhase(L));
    ASSERT_TRUE(g.SetSurfaceAccessible(L, true));
    ASSERT_TRUE(g.SetSurfaceContourSteps(L, 4));
    ASSERT_TRUE(g.SetSurfaceClippingActive(L, 1, true, &centre));
    ASSERT_TRUE(g.SetSurfaceClippingFocus(L, 1));
    ASSERT_TRUE(g.MoveClippingPlane(L, 0.75));
    ASSERT_TRUE(g.MoveSlice(L, -0.5));
    ASSERT_TRUE(g.MoveLegend(L, -0.25, 0.5));
    ASSERT_TRUE(g.SetSurfaceStyleByText("Electrostatic Potential", kStyleMesh));
    ASSERT_TRUE(g.SetSurfaceDisplay(1, true, msgs));
    {
        CFileHandle h;
        ASSERT_EQ(h.Open(path, "w+", 1, msgs), 1) << (msgs.GetSize() ? msgs.GetText(0) : "");
        ASSERT_TRUE(m.PutToStorage(h, msgs)) << (msgs.GetSize() ? msgs.GetText(0) : "");
    }
    CMolecule back;
    CFileHandle h;
    ASSERT_EQ(h.Open(path, "r", 0, msgs), 1);
    ASSERT_EQ(back.GetFromStorage(h, msgs), 1);
    EXPECT_EQ(msgs.GetSize(), 0u) << msgs.GetText(0);
    const CGraphics& r = *back.GetGraphics();
    ASSERT_EQ(r.NumberOfSurfaces(), 2u);
    CSurface* s = r.GetSurface(L);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetText(), "HOMO");
    EXPECT_FALSE(s->IsPending());
    ASSERT_TRUE(s->HasData());
    EXPECT_EQ(s->GetField()->values, g.GetSurface(L)->GetField()->values);
    EXPECT_TRUE(s->display);
    EXPECT_EQ(s->style, kStyleTransparent);
    EXPECT_EQ(s->isoValue, 0.08);
    EXPECT_TRUE(r.IsMinMaxDefined(L));
    float a, b;
    ASSERT_TRUE(r.GetSurfaceRange(L, a, b));
    EXPECT_EQ(a, lo);
    EXPECT_EQ(b, hi);
    EXPECT_EQ(s->mapProperty, 3);
    EXPECT_EQ(s->legendDisplay, 1);
    EXPECT_EQ(s->gridDisplay, 2);
    EXPECT_EQ(s->frameDisplay, 1);
    EXPECT_EQ(s->frame, 7);
    EXPECT_TRUE(s->bandsState);
    EXPECT_EQ(s->numBands, 12);
    EXPECT_TRUE(s->phaseSwapped);
    EXPECT_TRUE(s->accessible);
    EXPECT_EQ(s->contourSteps, 4);
    EXPECT_TRUE(r.GetSurfaceClippingActive(L, 1));
    EXPECT_FALSE(r.GetSurfaceClippingActive(L, 0));
    EXPECT_EQ(r.GetSurfaceClippingFocus(L), 1);
    EXPECT_EQ(s->clippingOffset[1], 0.75);
    EXPECT_EQ(s->centre, centre);
    EXPECT_EQ(s->sliceOffset, -0.5);
    EXPECT_EQ(s->legendPosition[0], 0.6);
    EXPECT_EQ(s->legendPosition[1], 0.6);
    const CSurface* o = r.GetSurfaceByText("electrostatic potential");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->style, kStyleMesh);
    EXPECT_TRUE(o->display);
    EXPECT_EQ(r.GetSurfaceClippingFocus("Surface9"), -1);
}

TEST(Graphics, DamagedSettingsGiveNoSurfacesAndAMessage) {
    zq::test::TempDir dir;
    const std::string folder = dir.path();
    const std::string good = "ZQGRAPHICS-STATE 1\nsurface Surface1\ntext HOMO\npending 0\nstyle 2\nend\n";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"wrong header", "ZQGRAPHICS-STATE 9\n"},
        {"style out of range", "ZQGRAPHICS-STATE 1\nsurface S\ntext Density\nstyle 99\nend\n"},
        {"no end", "ZQGRAPHICS-STATE 1\nsurface S\ntext Density\n"},
        {"iso not finite", "ZQGRAPHICS-STATE 1\nsurface S\ntext Density\niso inf\nend\n"},
        {"label repeated", "ZQGRAPHICS-STATE 1\nsurface S\ntext A\nend\nsurface S\ntext B\nend\n"},
        {"computed surface without its grid", good},
    };
    for (const auto& c : cases) {
        writeText(folder + "/graphics", c.text);
        CGraphics g;
        CMsgStack msgs;
        EXPECT_FALSE(g.LoadAllData(folder, msgs)) << c.what;
        EXPECT_EQ(msgs.GetSize(), 1u) << c.what;
    }
    // A settings file that is a link is refused, whatever it points to.
    writeText(dir / "outside", good);
    std::remove((folder + "/graphics").c_str());
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (folder + "/graphics").c_str()), 0);
    {
        CGraphics linked;
        CMsgStack msgs;
        EXPECT_FALSE(linked.LoadAllData(folder, msgs));
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find("it is a link"), std::string::npos) << msgs.GetText(0);
        EXPECT_EQ(linked.NumberOfSurfaces(), 0u);
    }
    std::remove((folder + "/graphics").c_str());
    writeText(folder + "/graphics", good);
    // Without its grid the orbital is kept and computed again.
    CGraphics g;
    CMsgStack msgs;
    g.LoadAllData(folder, msgs);
    ASSERT_EQ(g.NumberOfSurfaces(), 1u);
    EXPECT_TRUE(g.IsMOsPending());
    EXPECT_EQ(g.GetSurface(size_t(0))->style, kStyleMesh);
}

TEST(Graphics, LabelsTextsAndIsoPercentages) {
    CGraphics g;
    struct Case {
        const char* text;
        const char* orbital;
    };
    const Case orbitals[] = {{"homo", "HOMO"}, {"Lumo+0", "LUMO"}, {"HOMO-2", "HOMO-2"}, {"mo:7", "MO:7"},
                             {"HOMO+1", ""},   {"MO:0", ""},      {"LUMO-", ""},       {"Density", ""}};
    for (const auto& c : orbitals) EXPECT_EQ(NormalizeOrbitalLabel(c.text), c.orbital) << c.text;
    EXPECT_EQ(OrbitalAnswerFile("MO:7"), "mo_mo7.cube");
    EXPECT_EQ(OrbitalAnswerFile("HOMO-1"), "mo_homo-1.cube");

    EXPECT_NE(g.AddGraphic("Density", "Surface1", nullptr), nullptr);
    EXPECT_EQ(g.AddGraphic("Density", "Surface1", nullptr), nullptr);  // labels are unique
    EXPECT_EQ(g.GenEntityLabel(kKindSurface), "Surface2");
    EXPECT_EQ(g.GetSurfaceLabel(0), "Surface1");
    EXPECT_EQ(g.GetSurfaceLabel(3), "");
    CMsgStack msgs;
    EXPECT_FALSE(g.SetSurfaceDisplay("Surface7", true, msgs));
    EXPECT_EQ(msgs.GetSize(), 1u);
    EXPECT_FALSE(g.SetSurfaceIsoValue("Surface1", std::nan("")));
    EXPECT_EQ(g.SetSurfaceIsoPercentage("Surface1", 90), -1);  // no grid yet

    // On water's density: a larger share of the electrons lies inside a lower contour.
    zq::test::TempDir dir;
    writeText(dir / "density.cube", zq::test::readGz(kCubes + "water_density.cube.gz"));
    ASSERT_EQ(g.ImportCompleted(dir.path(), ""), 1);
    ASSERT_EQ(g.SetSurfaceIsoPercentage("Surface1", 50), 0);
    const double half = g.GetSurface("Surface1")->isoValue;
    ASSERT_EQ(g.SetSurfaceIsoPercentage("Surface1", 99), 0);
    EXPECT_LT(g.GetSurface("Surface1")->isoValue, half);
    EXPECT_EQ(g.SetSurfaceIsoPercentage("Surface1", 100), -1);
}

// Drags of a surface's planes and legend reach them through the molecule: a plane moves along its normal by
// the part of the view move along the normal as drawn (the part towards the viewer taking the upward move),
// undone by the molecule's scale; turns and zooms leave planes and legend; unknown labels move nothing.
TEST(SurfaceDrags, PlanesFollowTheirDrawnNormalsAndTheLegendTheViewport) {
    CMolecule m;
    addWater(m);
    CGraphics& g = *m.GetGraphics();
    CSurface* s = g.AddGraphic("Density", "Surface1", nullptr);
    ASSERT_NE(s, nullptr);
    const std::string L = s->GetLabel();
    // Face on (the identity turn): the slice's normal z faces the viewer, so the upward move pushes it.
    EXPECT_TRUE(m.DeltaTranslateSlice(L, 0.3, 0.5));
    EXPECT_DOUBLE_EQ(s->sliceOffset, 0.5);
    // Clipping plane y: along y as drawn; plane x: along x.
    EXPECT_TRUE(m.DeltaTranslateClipping(L, 1, 0.3, -0.25));
    EXPECT_TRUE(m.DeltaTranslateClipping(L, 0, 0.3, -0.25));
    EXPECT_DOUBLE_EQ(s->clippingOffset[1], -0.25);
    EXPECT_DOUBLE_EQ(s->clippingOffset[0], 0.3);
    // Turned a quarter about y: z as drawn points along x, the slice now takes the horizontal move; at twice
    // the scale the move is halved.
    const double quarterY[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    m.DeltaRotate(quarterY);
    m.DeltaScale(2);
    EXPECT_TRUE(m.DeltaTranslateSlice(L, 1.0, 0));
    EXPECT_DOUBLE_EQ(s->sliceOffset, 0.5 + 0.5);
    // Moves with no part along the normal, bad indices, labels and numbers move nothing.
    EXPECT_FALSE(m.DeltaTranslateSlice(L, 0, 0));
    EXPECT_FALSE(m.DeltaTranslateClipping(L, 3, 1, 1));
    EXPECT_FALSE(m.DeltaTranslateClipping(L, -1, 1, 1));
    EXPECT_FALSE(m.DeltaTranslateSlice("Surface9", 1, 1));
    EXPECT_FALSE(m.DeltaTranslateSlice(L, NAN, 1));
    EXPECT_DOUBLE_EQ(s->sliceOffset, 1.0);
    // Turns and zooms keep the planes and the legend as they are.
    const double r[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_FALSE(m.DeltaRotateSlice(L, r));
    EXPECT_FALSE(m.DeltaScaleSlice(L, 2));
    EXPECT_FALSE(m.DeltaRotateClipping(L, 1, r));
    EXPECT_FALSE(m.DeltaScaleClipping(L, 1, 2));
    EXPECT_FALSE(m.DeltaScaleLegend(L, 2));
    // The legend by the surface's label or by its own entity's.
    EXPECT_TRUE(m.DeltaTranslateLegend(L, -0.25, 0.5));
    CEntity* legend = m.AddEntity(std::make_unique<CLegend>(s));
    legend->SetLabel("Legend1");
    EXPECT_TRUE(m.DeltaTranslateLegend("Legend1", 0.1, -0.2));
    EXPECT_DOUBLE_EQ(s->legendPosition[0], 0.85 - 0.25 + 0.1);
    EXPECT_DOUBLE_EQ(s->legendPosition[1], 0.1 + 0.5 - 0.2);
    EXPECT_FALSE(m.DeltaTranslateLegend("Legend9", 0.1, 0.1));
}

// A global turn applies the whole matrix to the drawn molecule: the turn and then the shift, as OpenGL
// applies a matrix to the molecule's own; a matrix with a non-finite entry changes nothing.
TEST(SurfaceDrags, GlobalTurnCarriesTheShift) {
    CMolecule m;
    addWater(m);
    m.DeltaTranslate(1, 2, 3);
    const double m90z[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    m.DeltaRotateGlobal(m90z);
    EXPECT_EQ(m.GetViewTranslation(), (Vec3{-2 + 5, 1 + 6, 3 + 7}));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(m.GetViewRotation()[i], m90z[i]) << i;
    double bad[16];
    std::copy(m90z, m90z + 16, bad);
    bad[13] = NAN;
    m.DeltaRotateGlobal(bad);
    EXPECT_EQ(m.GetViewTranslation(), (Vec3{3, 7, 10}));
}

}  // namespace
