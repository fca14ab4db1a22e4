// Water's orbitals and potential map from psi4's cubes drawn in each surface style, the map with its legend, and
// a surface picked.

#include <QImage>
#include <cmath>

#include "core/results/graphics.h"
#include "model/workspace/tests/view_fixture.h"
#include "testsupport/gui/image_compare.h"
#include "testsupport/test_support.h"

namespace zq::guitest {
namespace {

const ImageTolerance kImageToleranceSurface{2, 0.0005};  // as the model-style images: rounding in the resolve only

std::string imagePathSurface(const std::string& name) { return std::string(ZQ_TEST_DATA) + "/images/" + name + ".png"; }

class SurfaceDraw : public ViewFixture {
protected:
    // Water as the cubes were computed (Å), in ball and spoke, turned so that both orbital lobes show; the
    // answers of its jobs taken from the stored cubes.
    CGraphics& showWater(bool orbitals) {
        CMolecule& m = view_->GetMolecule();
        CCenter* o = m.AddAtom(8, {0, 0, 0.1173});
        m.AddBond(o, m.AddAtom(1, {0, 0.7572, -0.4692}));
        m.AddBond(o, m.AddAtom(1, {0, -0.7572, -0.4692}));
        m.Center();
        const double a = 60 * M_PI / 180, b = 20 * M_PI / 180;
        double q[16] = {std::cos(a), 0, -std::sin(a), 0, 0, 1, 0, 0, std::sin(a), 0, std::cos(a), 0, 0, 0, 0, 1};
        m.DeltaRotate(q);
        double r[16] = {1, 0, 0, 0, 0, std::cos(b), std::sin(b), 0, 0, -std::sin(b), std::cos(b), 0, 0, 0, 0, 1};
        m.DeltaRotate(r);
        m.SetModel(kModelBallSpoke);
        // Each in the view it belongs to.
        m.SetState(orbitals ? kStateOrbitals : kStatePotentialMap);
        if (orbitals) m.ToggleMO(true);
        else m.ToggleElpotMap(true);
        const std::string cubes = std::string(ZQ_CORE_TEST_DATA) + "/cubes/";
        zq::test::writeFile(dir_ / "mo_homo.cube", zq::test::readGz(cubes + "water_homo.cube.gz"));
        zq::test::writeFile(dir_ / "density.cube", zq::test::readGz(cubes + "water_density.cube.gz"));
        zq::test::writeFile(dir_ / "potential.cube", zq::test::readGz(cubes + "water_potential.cube.gz"));
        EXPECT_EQ(m.GetGraphics()->ImportCompleted(dir_.path(), ""), 1);
        view_->FitToMolecule();
        view_->MultiplyScale(0.6);  // the fit takes in the shown surfaces
        return *m.GetGraphics();
    }
    zq::test::TempDir dir_;
};

TEST_F(SurfaceDraw, OrbitalInEachStyleMatchesItsImage) {
    const struct {
        const char* name;
        int style;
    } kStyles[] = {{"dots", kStyleDots}, {"mesh", kStyleMesh}, {"solid", kStyleSolid}, {"transparent", kStyleTransparent}};
    for (const auto& style : kStyles) {
        SCOPED_TRACE(style.name);
        newView();
        CGraphics& g = showWater(true);
        g.SetOrbitalsStyle(style.style);
        show(400, 300);
        EXPECT_TRUE(matchesReferenceImage(view_->grabFramebuffer(), imagePathSurface(std::string("water_homo_") + style.name),
                                          kImageToleranceSurface));
    }
}

TEST_F(SurfaceDraw, PotentialMapWithLegendMatchesItsImage) {
    CGraphics& g = showWater(false);
    const std::string label = g.GetSurfaceLabel(0);
    g.SetSurfaceStyle(label, kStyleTransparent);
    g.SetSurfaceLegendDisplay(label, 1);
    show(400, 300);
    EXPECT_TRUE(matchesReferenceImage(view_->grabFramebuffer(), imagePathSurface("water_potential_map"), kImageToleranceSurface));
}

// A clipping plane through the middle hides the lobe behind it; the selection pass names the surface.
TEST_F(SurfaceDraw, ClippingHidesHalfAndTheSurfaceIsPicked) {
    CGraphics& g = showWater(true);
    show(400, 300);
    const QImage whole = view_->grabFramebuffer();
    const std::string label = g.GetSurfaceLabel(0);
    std::vector<uint32_t> record;
    PickFrame frame;
    // The window's centre lies on the molecule's centre, inside the orbital's lobes.
    int hits = pickAt(200, 150, record);
    ASSERT_GE(PickFilter(record.data(), hits, kKindSurface, frame), 0);
    EXPECT_EQ(frame.entity, g.GetSurface(label));

    const Vec3 centre = view_->GetMolecule().GetViewCenter();
    ASSERT_TRUE(g.SetSurfaceClippingActive(label, 0, true, &centre));
    view_->update();
    const QImage clipped = view_->grabFramebuffer();
    int changed = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) changed += whole.pixel(x, y) != clipped.pixel(x, y);
    EXPECT_GT(changed, 2000);
}

}  // namespace
}  // namespace zq::guitest
