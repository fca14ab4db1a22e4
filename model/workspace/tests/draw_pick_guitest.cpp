// Benzene drawn in every model style, picked through the selection pass, and frames read back.
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/gl/imposters.h"
#include "core/gl/png.h"
#include "model/workspace/tests/view_fixture.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

// llvmpipe draws the same frame with 1 or 8 threads; the small slack covers only rounding in the resolve.
const ImageTolerance kImageTolerance{2, 0.0005};

struct StyleCase {
    const char* name;
    uint64_t model;
    bool pickable;
};
const StyleCase kStyles[] = {
    {"wire", kModelWire, true},           {"ball_wire", kModelBallWire, true},
    {"tube", kModelTube, true},           {"ball_spoke", kModelBallSpoke, true},
    {"space_filling", kModelSpaceFilling, true}, {"schematic", kModelSchematic, true},
    {"hide", kModelHide, false},
};

std::string imagePath(const std::string& name) { return std::string(ZQ_TEST_DATA) + "/images/" + name + ".png"; }

class DrawPick : public ViewFixture {
protected:
    // Benzene turned 25 degrees about x and 10 about y: every style shows depth and C3, the nearest carbon,
    // stays in front of its hydrogen even space-filling.
    void showBenzene(uint64_t model, bool openValence = false, bool labels = false) {
        CMolecule& m = view_->GetMolecule();
        addBenzene(m, openValence);
        double r[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const double a = 25 * M_PI / 180, b = 10 * M_PI / 180;
        r[5] = std::cos(a), r[6] = std::sin(a), r[9] = -std::sin(a), r[10] = std::cos(a);
        m.DeltaRotate(r);
        double q[16] = {std::cos(b), 0, -std::sin(b), 0, 0, 1, 0, 0, std::sin(b), 0, std::cos(b), 0, 0, 0, 0, 1};
        m.DeltaRotate(q);
        m.SetModel(model);
        if (labels) m.SetShow(kShowLabels);
        view_->FitToMolecule();
        view_->MultiplyScale(0.3);  // the whole molecule inside the view, also space-filling
        show(400, 300);
    }
};

TEST_F(DrawPick, BenzeneInEveryStyleMatchesItsImageAndPicksAtomThree) {
    for (const StyleCase& style : kStyles) {
        SCOPED_TRACE(style.name);
        newView();
        showBenzene(style.model);
        EXPECT_TRUE(matchesReferenceImage(view_->grabFramebuffer(), imagePath("benzene_" + std::string(style.name)),
                                          kImageTolerance));

        // Atom 3 (C3) at its projected centre, in the full and the lighter model; the empty corner picks
        // nothing. The pass draws with vertex arrays: gluSphere display lists crash Mesa's selection mode.
        const CCenter* atom3 = view_->GetMolecule().GetAtom(2);
        const QPointF at = project(atom3);
        std::vector<uint32_t> record;
        for (bool full : {true, false}) {
            const int hits = pickAt(int(std::lround(at.x())), int(std::lround(at.y())), record, full);
            PickFrame frame;
            const int hit = PickFilter(record.data(), hits, kKindCenter, frame);
            if (style.pickable) {
                ASSERT_GE(hit, 0) << full;
                EXPECT_EQ(frame.entity, atom3);
                EXPECT_EQ(frame.center, atom3);
                EXPECT_EQ(frame.index, 2);
                EXPECT_EQ(frame.molecule, &view_->GetMolecule());
                EXPECT_EQ(frame.document, nullptr);
            } else {
                EXPECT_EQ(hit, -1);
            }
        }
        PickFrame frame;
        EXPECT_EQ(PickFilter(record.data(), pickAt(6, 6, record), ~uint64_t(0), frame), -1);
    }
}

TEST_F(DrawPick, OpenValencesAndLabelsMatchTheirImage) {
    miscPrefs.LabelFont = "DejaVu Sans,10,-1,5,50,0,0,0,0,0";  // the one font the test machines share
    showBenzene(kModelBallSpoke, true, true);
    miscPrefs.LabelFont = miscPrefs.LabelFont.GetDefault();
    EXPECT_TRUE(matchesReferenceImage(view_->grabFramebuffer(), imagePath("phenyl_labels"), kImageTolerance));
    EXPECT_EQ(view_->GetMolecule().NumberOfAtoms(), 11u);
}

// Acetylene along x: C1, C2, then their hydrogens.
void addAcetylene(CMolecule& m) {
    CCenter* c1 = m.AddAtom(6, {-0.60, 0, 0});
    CCenter* c2 = m.AddAtom(6, {0.60, 0, 0});
    m.AddBond(c1, c2, kBondTriple);
    m.AddBond(c1, m.AddAtom(1, {-1.66, 0, 0}));
    m.AddBond(c2, m.AddAtom(1, {1.66, 0, 0}));
    m.Center();
}

// Acetone in the xy plane: C1 (carbonyl), O2, C3 and C4 (methyls), then the methyls' hydrogens, staggered.
void addAcetone(CMolecule& m) {
    CCenter* c = m.AddAtom(6, {0, 0, 0});
    m.AddBond(c, m.AddAtom(8, {0, 1.21, 0}), kBondDouble);
    for (double side : {-1.0, 1.0}) {
        const Vec3 u{side * std::cos(M_PI / 6), -std::sin(M_PI / 6), 0};  // from the carbonyl carbon outwards
        CCenter* methyl = m.AddAtom(6, {1.51 * u[0], 1.51 * u[1], 0});
        m.AddBond(c, methyl);
        const Vec3 v{-u[1], u[0], 0}, w{0, 0, 1};
        for (int k = 0; k < 3; ++k) {
            const double phi = 2 * M_PI * k / 3, along = std::cos(70.5 * M_PI / 180), across = std::sin(70.5 * M_PI / 180);
            Vec3 h;
            for (int i = 0; i < 3; ++i)
                h[i] = methyl->GetPosition()[i] +
                       1.09 * (along * u[i] + across * (std::cos(phi) * v[i] + std::sin(phi) * w[i]));
            m.AddBond(methyl, m.AddAtom(1, h));
        }
    }
    m.Center();
}

// Separate runs of drawn pixels met on a line across the bond a-b at fraction t of its screen length, 24
// pixels to each side: one per line of the bond where it is not dashed away.
int linesAcross(const QImage& image, QPointF a, QPointF b, double t) {
    const QPointF d = b - a;
    const double len = std::hypot(d.x(), d.y());
    const QPointF across(-d.y() / len, d.x() / len), at = a + t * d;
    const QRgb background = image.pixel(2, 2);
    int runs = 0;
    bool inside = false;
    for (double s = -24; s <= 24; s += 0.5) {
        const QPoint p = (at + s * across).toPoint();
        const bool drawn = image.pixel(p) != background;
        runs += drawn && !inside;
        inside = drawn;
    }
    return runs;
}

// Acetone's heavy atoms as the engines give them back: the carbonyl along z, off it by a few 1e-6 Å (Mesa
// leaves glRotated's matrix unturned below 1e-4, which drew the oxygen's half away from the carbon), and a
// bond exactly along -z. Turned so that z runs up the screen, every style draws each bond whole: lines met
// between the atoms' balls on both sides of the middle.
TEST_F(DrawPick, BondsAlongTheDepthAxisAreDrawnWhole) {
    for (const StyleCase& style : {kStyles[0], kStyles[2], kStyles[3], kStyles[5]}) {
        SCOPED_TRACE(style.name);
        newView();
        CMolecule& m = view_->GetMolecule();
        CCenter* c = m.AddAtom(6, {-6.9e-7, -4.6e-6, 0.643});
        CCenter* o = m.AddAtom(8, {-1.1e-6, 2.2e-6, 1.859});
        m.AddBond(c, o, kBondDouble);
        m.AddBond(c, m.AddAtom(6, {-1.272, 4.6e-6, -0.161}));
        m.AddBond(c, m.AddAtom(6, {1.272, 5.1e-6, -0.161}));
        CCenter* below = m.AddAtom(1, {0, 0, -0.5});  // straight down the depth axis from the carbonyl carbon
        m.AddBond(c, below);
        m.Center();
        double r[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const double a = -80 * M_PI / 180;  // z up the screen, tilted 10 degrees towards the viewer
        r[5] = std::cos(a), r[6] = std::sin(a), r[9] = -std::sin(a), r[10] = std::cos(a);
        m.DeltaRotate(r);
        m.SetModel(style.model);
        view_->FitToMolecule();
        view_->MultiplyScale(0.3);
        show(400, 300);
        const QImage image = view_->grabFramebuffer();
        for (const CCenter* end : {o, below}) {
            const QPointF pc = project(c), pe = project(end);
            for (double t : {0.4, 0.45, 0.55, 0.6}) EXPECT_GE(linesAcross(image, pc, pe, t), 1) << t;
        }
        if (style.model == kModelBallSpoke) {
            EXPECT_TRUE(matchesReferenceImage(image, imagePath("acetone_engine_frame"), kImageTolerance));
        }
    }
}

// Double, triple and aromatic bonds drawn as two, three and a dashed second line in the wire and ball styles;
// single bonds and the tube style as one. Acetylene and acetone are stored as images too (benzene's are its
// style images above).
TEST_F(DrawPick, BondOrdersShowAsChemistsDrawThem) {
    struct Molecule {
        const char* name;
        void (*make)(CMolecule&);
        int a, b;     // the multiple bond's atoms
        int lines;    // drawn across its middle
        int c, d;     // a single bond's atoms
    };
    const Molecule kMolecules[] = {{"benzene", [](CMolecule& m) { addBenzene(m); }, 0, 1, 2, 0, 6},
                                   {"acetylene", addAcetylene, 0, 1, 3, 0, 2},
                                   {"acetone", addAcetone, 0, 1, 2, 0, 2}};
    const StyleCase kOrderStyles[] = {kStyles[0], kStyles[1], kStyles[3], kStyles[2]};  // tube last: one line
    for (const Molecule& mol : kMolecules) {
        for (const StyleCase& style : kOrderStyles) {
            SCOPED_TRACE(std::string(mol.name) + " " + style.name);
            newView();
            CMolecule& m = view_->GetMolecule();
            mol.make(m);
            double r[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            const double a = 20 * M_PI / 180;  // tilted: the lines stand across the view, whatever the turn
            r[5] = std::cos(a), r[6] = std::sin(a), r[9] = -std::sin(a), r[10] = std::cos(a);
            m.DeltaRotate(r);
            m.SetModel(style.model);
            view_->FitToMolecule();
            view_->MultiplyScale(0.4);
            show(400, 300);
            const QImage image = view_->grabFramebuffer();
            const bool orders = style.model != kModelTube;
            const QPointF pa = project(m.GetAtom(mol.a)), pb = project(m.GetAtom(mol.b));
            // An aromatic bond's dashes leave gaps: the most lines met at a few places along it.
            int most = 0;
            for (double t : {0.39, 0.5, 0.61}) most = std::max(most, linesAcross(image, pa, pb, t));
            EXPECT_EQ(most, orders ? mol.lines : 1);
            EXPECT_EQ(linesAcross(image, project(m.GetAtom(mol.c)), project(m.GetAtom(mol.d)), 0.5), 1);
            if (std::string(mol.name) != "benzene" && (style.model == kModelWire || style.model == kModelBallSpoke)) {
                EXPECT_TRUE(matchesReferenceImage(image, imagePath(std::string(mol.name) + "_" + style.name),
                                                  kImageTolerance));
            }
        }
    }
}

TEST_F(DrawPick, BackgroundPixelIsTheColoursBytes) {
    CRGBColor background("test", " ", PackColor(12, 200, 77));
    view_->SetBackgroundColor(&background);
    show(400, 300);
    const QImage frame = view_->grabFramebuffer();
    EXPECT_EQ(frame.pixel(0, 0), qRgb(12, 200, 77));
    EXPECT_EQ(frame.pixel(399, 299), qRgb(12, 200, 77));
}

TEST_F(DrawPick, ScreenBufferIsTheResolvedFrameBottomUp) {
    CRGBColor red("red", " ", PackColor(255, 0, 0));
    view_->SetBackgroundColor(&red);
    addBenzene(view_->GetMolecule());
    view_->FitToMolecule();
    show(400, 300);
    const QImage grabbed = view_->grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
    view_->makeCurrent();
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_EQ(samples, 4);  // the multisampled frame that glReadPixels cannot read directly
    unsigned char* buffer = CPng::GetBufferFromScreen(400, 300);
    ASSERT_NE(buffer, nullptr);
    const unsigned char redPixel[4] = {255, 0, 0, 255};
    EXPECT_EQ(std::memcmp(buffer, redPixel, 4), 0);
    EXPECT_EQ(std::memcmp(buffer + 399 * 4, redPixel, 4), 0);
    int rowsDiffering = 0;
    for (int y = 0; y < 300; ++y)
        rowsDiffering += std::memcmp(buffer + size_t(y) * 400 * 4, grabbed.constScanLine(299 - y), 400 * 4) != 0;
    EXPECT_EQ(rowsDiffering, 0);
    std::free(buffer);

    std::vector<unsigned char> png;
    ASSERT_TRUE(CPng::PutScreenToStream(png, 400, 300));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png.data(), int(png.size()), "PNG"));
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGBA8888), grabbed);
    EXPECT_EQ(CPng::GetBufferFromScreen(0, 300), nullptr);
}

TEST_F(DrawPick, NamesMapPointersOnlyDuringASelectionPass) {
    addBenzene(view_->GetMolecule());
    view_->FitToMolecule();
    show(400, 300);
    const QPointF at = project(view_->GetMolecule().GetAtom(0));
    std::vector<uint32_t> record;
    const int hits = pickAt(int(std::lround(at.x())), int(std::lround(at.y())), record);
    ASSERT_GT(hits, 0);
    // Every name of every hit maps back to null (the view's two levels) or one of our pointers.
    const uint32_t* p = record.data() + kPickHeaderWords;
    for (int i = 0; i < hits; ++i) {
        ASSERT_EQ(p[0], 4u);
        EXPECT_EQ(p[3], 0u);
        EXPECT_EQ(p[4], 0u);
        EXPECT_EQ(pGLC->AddressOfName(p[5]), &view_->GetMolecule());
        EXPECT_NE(pGLC->AddressOfName(p[6]), nullptr);
        p += 3 + p[0];
    }
    // A name the table never gave out picks nothing, nor does an overflowed or malformed buffer.
    std::vector<uint32_t> bad = record;
    bad[kPickHeaderWords + 6] = 0x7FFFFFF0u;
    PickFrame frame;
    EXPECT_EQ(PickIndex(bad.data(), 1, 0, frame), -1);
    EXPECT_EQ(frame.entity, nullptr);
    EXPECT_EQ(PickFilter(record.data(), -1, ~uint64_t(0), frame), -1);
    bad = record;
    bad[kPickHeaderWords] = 0xFFFFFFFFu;
    EXPECT_EQ(PickFilter(bad.data(), hits, ~uint64_t(0), frame), -1);
    EXPECT_EQ(PickIndex(record.data(), hits, hits, frame), -1);
}

// Text at window pixels lands with its baseline at the given row and starts at the given column, in the
// current colour over a dark outline.
TEST_F(DrawPick, WindowTextIsDrawnWhereAsked) {
    miscPrefs.LabelFont = "DejaVu Sans,10,-1,5,50,0,0,0,0,0";
    show(400, 300);
    view_->Render(true, false);
    COpenGLContext* gc = view_->GetContext();
    gc->InitFonts();
    miscPrefs.LabelFont = miscPrefs.LabelFont.GetDefault();
    const int w = gc->WidthGLString("Hg"), h = gc->HeightGLString("Hg"), drop = gc->DropGLString("Hg");
    EXPECT_GT(w, 5);
    EXPECT_GT(h, drop);
    EXPECT_GT(gc->WidthGLString("HgHg"), w + 5);
    glColor4f(1, 1, 0, 1);
    gc->DrawString(100, 50, "Hg");
    glFinish();
    unsigned char* buffer = CPng::GetBufferFromScreen(400, 300);
    ASSERT_NE(buffer, nullptr);
    int yellowInside = 0, litOutside = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const unsigned char* p = buffer + (size_t(y) * 400 + x) * 4;
            const bool inside = x >= 99 && x <= 101 + w && y >= 50 - drop - 1 && y <= 50 - drop + h + 1;
            if (inside) yellowInside += p[0] > 200 && p[1] > 200 && p[2] < 60;
            else litOutside += p[0] || p[1] || p[2];
        }
    std::free(buffer);
    EXPECT_GT(yellowInside, 20);
    EXPECT_EQ(litOutside, 0);
}

// Drag frames draw spheres and cylinders as ray-cast quads: they cover the pixels the full model's meshes
// cover, in the same depth order and nearly the same colours, in both projections. A sphere or tube missing,
// drawn flat, at the wrong size or behind its neighbours differs in hundreds of pixels.
TEST_F(DrawPick, DragFramesShowTheFullModelsSolids) {
    const uint32_t projection = miscPrefs.ViewProjection;
    for (const StyleCase& style : kStyles) {
        if (style.model == kModelWire || style.model == kModelHide) continue;
        for (uint32_t perspective : {0u, 1u}) {
            SCOPED_TRACE(std::string(style.name) + (perspective ? " perspective" : " orthographic"));
            miscPrefs.ViewProjection = perspective;
            newView();
            showBenzene(style.model);
            view_->MultiplyScale(2.5);  // atoms tens of pixels wide
            auto frame = [&](bool full) {
                view_->makeCurrent();
                pGLC = view_->GetContext();
                view_->SetupProjection(false, 0, 0, -1, 0);
                view_->Render(full, false);
                unsigned char* b = CPng::GetBufferFromScreen(400, 300);
                std::vector<unsigned char> v(b, b + 400 * 300 * 4);
                std::free(b);
                return v;
            };
            const std::vector<unsigned char> meshes = frame(true), quads = frame(false);
            ASSERT_TRUE(CImposters::Ready());  // Mesa compiles the programs; else drags fall back to meshes
            int far = 0, near = 0, drawn = 0;
            for (size_t i = 0; i < meshes.size(); i += 4) {
                int d = 0;
                for (size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(meshes[i + k] - quads[i + k]));
                far += d > 96;
                near += d > 24;
                drawn += meshes[i] != meshes[0] || meshes[i + 1] != meshes[1] || meshes[i + 2] != meshes[2];
            }
            // Edges differ: the meshes' are multisampled and their facets show at the rims.
            EXPECT_GT(drawn, 5000);
            EXPECT_LT(near, drawn / 25);
            EXPECT_LT(far, drawn / 200);
        }
    }
    miscPrefs.ViewProjection = projection;
}

TEST_F(DrawPick, ViewStatePickPushesTheAtom) {
    CMolecule& m = view_->GetMolecule();
    addBenzene(m);
    view_->FitToMolecule();
    show(400, 300);
    const QPointF at = project(m.GetAtom(2));
    std::vector<uint32_t> record;
    const int hits = pickAt(int(std::lround(at.x())), int(std::lround(at.y())), record);
    CMsgStack msgs;
    // The build state edits instead of picking: an atom with three bonds cannot be replaced.
    m.SetState(kStateBuild);
    EXPECT_EQ(m.HandlePick(record.data(), hits, msgs), 0u);
    EXPECT_EQ(m.GetStackSize(), 0u);
    EXPECT_EQ(msgs.GetSize(), 1u);
    msgs.Clear();
    m.SetState(kStateView);
    EXPECT_EQ(m.HandlePick(record.data(), hits, msgs), uint64_t{kChangedPicks});
    ASSERT_EQ(m.GetStackSize(), 1u);
    EXPECT_EQ(m.GetTop(), m.GetAtom(2));
    EXPECT_EQ(msgs.GetSize(), 0u);
}

}  // namespace
}  // namespace zq::guitest
