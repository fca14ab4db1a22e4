// Surfaces of a molecule: graphics jobs answered and imported, the surfaces drawn in their own views,
// kept in a molecule folder and moved by drags; whether the results are the molecule's after an edit, a save and Undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/molecule/atom_labels.h"
#include "core/molecule/molecule.h"
#include "core/results/archive_text.h"
#include "core/results/graphics.h"
#include "core/storage/storage.h"
#include "testsupport/test_support.h"

namespace {

const std::string kCubes = std::string(ZQ_TEST_DATA) + "/cubes/";

void writeText(const std::string& path, const std::string& text) { zq::test::writeFile(path, text); }

// Water at the geometry the stored cubes were computed for (tools/make_water_cubes.py), in Å.
void addWater(CMolecule& m) {
    CCenter* o = m.AddAtom(8, {0, 0, 0.1173});
    m.AddBond(o, m.AddAtom(1, {0, 0.7572, -0.4692}));
    m.AddBond(o, m.AddAtom(1, {0, -0.7572, -0.4692}));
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
    // After an edit the kept energies are another molecule's: the orbital is named without one.
    m.SetObsolete();
    EXPECT_EQ(status(), "LUMO+22: analysis needed");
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

// --- whether the results are the molecule's: an edit, a save, Undo, and folders saved before -----------------

constexpr uint64_t kChargeLabels = 0x800;  // the charge label kind's show bit (atom_labels.cpp)

// Saved into `path` and read back into `back`; the folder's messages fail the test.
void saveAndOpen(CMolecule& m, const std::string& path, CMolecule& back) {
    CMsgStack msgs;
    {
        CFileHandle h;
        ASSERT_EQ(h.Open(path, "w+", 1, msgs), 1) << (msgs.GetSize() ? msgs.GetText(0) : "");
        ASSERT_TRUE(m.PutToStorage(h, msgs)) << (msgs.GetSize() ? msgs.GetText(0) : "");
    }
    CFileHandle h;
    ASSERT_EQ(h.Open(path, "r", 0, msgs), 1);
    ASSERT_EQ(back.GetFromStorage(h, msgs), 1);
    EXPECT_EQ(msgs.GetSize(), 0u) << msgs.GetText(0);
}

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

// Water with its dipole, Mulliken charges, HOMO and potential map, saved and opened: its results are current.
// An edit leaves every one of them pending: no arrow, no charge in a label, no grid (the surfaces wait for
// their jobs), an analysis needed; saved so, the folder keeps no grid and opens pending. Undo back to the
// analysed water gives back what the molecule keeps (the surfaces are computed again at the next press).
TEST_F(GraphicsJob, AnEditLeavesTheResultsPendingThroughASaveAndUndoGivesThemBack) {
    m.GetProperties().push_back(CProperty::Numbers("DIPOLE_VEC", 1, 3, {0, 0, 2.1}));
    m.GetProperties().push_back(CProperty::Numbers("MULCHARGES", 3, 1, {-0.78, 0.39, 0.39}));
    m.SetShow(kShowLabels | kChargeLabels);
    m.ToggleMO(true);
    m.ToggleElpotMap(true);
    CMsgStack msgs;
    ASSERT_TRUE(g.ExportPendingMOs(folder, msgs));
    ASSERT_TRUE(g.ExportPendingElpotMap(folder, msgs));
    answer("mo_homo.cube", "water_homo.cube.gz");
    answer("density.cube", "water_density.cube.gz");
    answer("potential.cube", "water_potential.cube.gz");
    ASSERT_EQ(g.ImportCompleted(folder, ""), 2);

    CMolecule analysed;
    ASSERT_NO_FATAL_FAILURE(saveAndOpen(m, dir.path() + "/analysed.quormol", analysed));
    const CGraphics& ag = *analysed.GetGraphics();
    const auto shows = [&](const CMolecule& w, bool current) {
        EXPECT_EQ(w.ResultsCurrent(), current);
        EXPECT_EQ(MoleculeNeedsAnalysis(&w), true);  // water's archive is no finished analysis either way
        Vec3 tail, tip;
        EXPECT_EQ(w.GetDipoleArrow(tail, tip), current);
        EXPECT_EQ(w.AtomLabel(0), current ? "-78" : "?");
        const CGraphics& wg = *w.GetGraphics();
        ASSERT_EQ(wg.NumberOfSurfaces(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(wg.GetSurface(i)->HasData(), current) << wg.GetSurface(i)->GetText();
            EXPECT_EQ(wg.GetSurface(i)->IsPending(), !current) << wg.GetSurface(i)->GetText();
            EXPECT_TRUE(wg.GetSurface(i)->display);  // the settings stay: the next press computes it again
        }
    };
    {
        SCOPED_TRACE("opened");
        shows(analysed, true);
    }
    // A hydrogen moved by an edit.
    analysed.PushUndo();
    Vec3 h = analysed.GetAtom(1)->GetPosition();
    h[1] += 0.2;
    analysed.GetAtom(1)->SetPosition(h);
    analysed.SetModified(kChangedResults | kChangedGeometry);
    {
        SCOPED_TRACE("edited");
        shows(analysed, false);
    }
    EXPECT_TRUE(ag.IsMOsPending());
    EXPECT_TRUE(ag.IsElpotMapPending());

    // Saved after the edit: the grids of the water that was are not kept, and the folder opens pending.
    const std::string edited = dir.path() + "/edited.quormol";
    CMolecule reopened;
    ASSERT_NO_FATAL_FAILURE(saveAndOpen(analysed, edited, reopened));
    for (const char* grid : {"mo_homo.cube", "density.cube", "potential.cube"})
        EXPECT_FALSE(fileExists(edited + "/Graphics/" + grid)) << grid;
    {
        SCOPED_TRACE("edited, saved and opened");
        shows(reopened, false);
    }
    // Saved over the analysed water's own folder, the old grids go as well.
    CMolecule over;
    ASSERT_NO_FATAL_FAILURE(saveAndOpen(analysed, dir.path() + "/analysed.quormol", over));
    EXPECT_FALSE(fileExists(dir.path() + "/analysed.quormol/Graphics/potential.cube"));
    EXPECT_FALSE(over.ResultsCurrent());

    // Undo: the analysed water, whose kept results hold again; the surfaces wait for their next job.
    ASSERT_TRUE(analysed.Undo());
    EXPECT_TRUE(analysed.ResultsCurrent());
    Vec3 tail, tip;
    EXPECT_TRUE(analysed.GetDipoleArrow(tail, tip));
    EXPECT_EQ(analysed.AtomLabel(0), "-78");
    EXPECT_TRUE(ag.IsMOsPending());
    EXPECT_FALSE(ag.GetSurface(size_t(0))->HasData());
    // A job answered after the edit takes its new grid, never the one read before it.
    EXPECT_EQ(const_cast<CGraphics&>(ag).ImportCompleted(dir.path() + "/nothing", ""), 0);
}

// A folder saved before the results were tied to their molecule ("model" version 3 or older) opens with them
// current only when its archive's atoms are the molecule's: without an archive nothing proves them, so no
// dipole arrow and no charge label is shown from them (a grid too is pending). And a grid computed for other
// atoms is never drawn as the molecule's, whatever the folder's age.
TEST_F(GraphicsJob, OlderFoldersAndForeignGridsOpenPending) {
    ArchiveGeometry archive;
    CMsgStack msgs;
    const std::string archiveText = zq::test::readFile(std::string(ZQ_TEST_DATA) + "/results/water_opt_freq.archive");
    ASSERT_TRUE(ReadArchiveGeometry(archiveText, "archive", archive, msgs));
    ASSERT_EQ(archive.coords.size(), 3u);
    struct Case {
        const char* name;
        int version;   // of the "model" text written: 4 as saved, 3 without the results line, 2 without the
                       // sections version 3 added
        double shift;  // Å moved of the first hydrogen against the archive's (the cube's) geometry
        bool withArchive;
        bool current, homoDrawn;
    };
    const Case cases[] = {
        {"version 3, the archive's atoms", 3, 0, true, true, false},
        {"version 2, the archive's atoms", 2, 0, true, true, false},
        {"version 3, another geometry", 3, 0.1, true, false, false},
        {"version 3, no archive, the cube's atoms", 3, 0, false, false, false},
        {"version 2, no archive, the cube's atoms", 2, 0, false, false, false},
        {"version 3, no archive, the cube's atoms moved", 3, 0.1, false, false, false},
        {"version 4, the cube's atoms moved", 4, 0.1, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMolecule w;
        const std::vector<Vec3> cube{{0, 0, 0.1173}, {0, 0.7572, -0.4692}, {0, -0.7572, -0.4692}};
        const std::vector<Vec3> at = c.withArchive ? archive.coords : cube;
        CCenter* o = w.AddAtom(8, at[0]);
        w.AddBond(o, w.AddAtom(1, {at[1][0], at[1][1] + c.shift, at[1][2]}));
        w.AddBond(o, w.AddAtom(1, at[2]));
        w.GetProperties().push_back(CProperty::Numbers("DIPOLE_VEC", 1, 3, {0, 0, 2.1}));
        w.GetProperties().push_back(CProperty::Numbers("MULCHARGES", 3, 1, {-0.78, 0.39, 0.39}));
        w.SetShow(kShowLabels | kChargeLabels);
        if (c.withArchive) {
            ASSERT_TRUE(w.SetOutputToStorage("Archive", archiveText));
        }
        w.ToggleMO(true);
        if (!c.withArchive) {
            ASSERT_TRUE(w.GetGraphics()->ExportPendingMOs(folder, msgs));
            answer("mo_homo.cube", "water_homo.cube.gz");
            ASSERT_EQ(w.GetGraphics()->ImportCompleted(folder, ""), 1);
        }
        const std::string path = dir.path() + "/" + std::to_string(&c - cases) + ".quormol";
        CMolecule first;
        ASSERT_NO_FATAL_FAILURE(saveAndOpen(w, path, first));
        if (c.version < 4) {
            std::string model = zq::test::readFile(path + "/model");
            ASSERT_EQ(model.rfind("ZQMODEL 4\n", 0), 0u);
            model.replace(0, 9, "ZQMODEL " + std::to_string(c.version));
            // Version 3 lacks the results line; version 2 the PDB names, folds and rules before it too.
            const size_t from = model.find(c.version == 3 ? "\nresults " : "\npdbnames ");
            ASSERT_NE(from, std::string::npos);
            model.erase(from + 1, model.find("\nend\n") - from);
            writeText(path + "/model", model);
        }
        CMolecule back;
        CFileHandle h;
        ASSERT_EQ(h.Open(path, "r", 0, msgs), 1);
        ASSERT_EQ(back.GetFromStorage(h, msgs), 1);
        EXPECT_EQ(back.ResultsCurrent(), c.current);
        Vec3 tail, tip;
        EXPECT_EQ(back.GetDipoleArrow(tail, tip), c.current);
        EXPECT_EQ(back.AtomLabel(0), c.current ? "-78" : "?");
        const CSurface* homo = back.GetGraphics()->GetSurface(size_t(0));
        ASSERT_NE(homo, nullptr);
        EXPECT_EQ(homo->HasData(), c.homoDrawn);
        EXPECT_EQ(back.GetModified(), 0u);  // opening changes nothing a save would keep
    }
}

// The number a folder keeps for its results' molecule: the atoms, coordinates, bonds, formal charges, charge
// and multiplicity; not the name or the keywords.
TEST(ResultsKey, NamesTheMoleculeNotItsNameOrKeywords) {
    const auto water = [](CMolecule& w) {
        CCenter* o = w.AddAtom(8, {0, 0, 0.1173});
        w.AddBond(o, w.AddAtom(1, {0, 0.7572, -0.4692}));
        w.AddBond(o, w.AddAtom(1, {0, -0.7572, -0.4692}));
    };
    CMolecule a, b;
    water(a), water(b);
    const uint64_t key = a.ResultsKey();
    EXPECT_NE(key, 0u);
    b.SetName("another name");
    CCalculations calcs = b.GetCalculations();
    calcs.SetKeywords("OPT MMFF94");
    b.SetCalculations(calcs, kCalcKeywords);
    EXPECT_EQ(b.ResultsKey(), key);
    EXPECT_TRUE(b.ResultsCurrent());  // new keywords leave the results as they were
    calcs.SetCharge(1);
    b.SetCalculations(calcs, kCalcCharge);
    EXPECT_NE(b.ResultsKey(), key);
    EXPECT_FALSE(b.ResultsCurrent());
    Vec3 p = a.GetAtom(2)->GetPosition();
    p[2] += 1e-6;
    a.GetAtom(2)->SetPosition(p);
    EXPECT_NE(a.ResultsKey(), key);
}

}  // namespace
