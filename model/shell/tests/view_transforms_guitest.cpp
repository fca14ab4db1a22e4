// The document's view transforms: the coupled turn's matrix against OpenGL's, which molecules a drag
// reaches (preview states, coupled documents), the coupled turn's centre and zoom shift, chart entities and
// their change mark, planes and legends, and drags sent to the workspace.
#include <GL/gl.h>
#include <QApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <cmath>
#include <cstring>
#include <random>

#include "core/base/prefs.h"
#include "core/charts/charts.h"
#include "core/gl/gl_math.h"
#include "core/molecule/name_database.h"
#include "model/document/quor_doc.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"

namespace zq::guitest {
namespace {

// A molecule's view transform, compared bit for bit.
struct View {
    double rot[16];
    Vec3 trans;
    double scale;
    explicit View(const CMolecule& m) : trans(m.GetViewTranslation()), scale(m.GetViewScale()) {
        std::memcpy(rot, m.GetViewRotation(), sizeof rot);
    }
    bool operator==(const View& o) const {
        return std::memcmp(rot, o.rot, sizeof rot) == 0 && trans == o.trans && scale == o.scale;
    }
};

// Where the molecule's centroid is drawn.
Vec3 Drawn(const CMolecule& m) {
    Vec3 p;
    m.GetCentroid(p);
    const double* r = m.GetViewRotation();
    const Vec3 &o = m.GetViewCenter(), &t = m.GetViewTranslation();
    Vec3 v;
    for (int i = 0; i < 3; ++i)
        v[i] = m.GetViewScale() * (r[i] * (p[0] - o[0]) + r[4 + i] * (p[1] - o[1]) + r[8 + i] * (p[2] - o[2])) + t[i];
    return v;
}

void ExpectNear(const Vec3& a, const Vec3& b, double tol) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tol) << k;
}

class ViewTransforms : public DocumentShellTest {
protected:
    // n molecules of water, each placed apart in the view and turned a little; the first one is the
    // document's own empty molecule filled. The focus stays on molecule `focus`.
    void Molecules(int n, int focus, bool turned = true) {
        const bool reuse = doc_->NumberOfMolecules() == 1 && doc_->GetFocus()->NumberOfAtoms() == 0;
        const size_t start = reuse ? 0 : doc_->NumberOfMolecules();
        for (int i = 0; i < n; ++i) {
            if (i > 0 || !reuse) {
                ASSERT_TRUE(doc_->AddNewMolecule());
            }
            CMolecule* m = doc_->GetFocus();
            m->AddAtom(8, {0.3 * i, 0, 0.1173});
            m->AddAtom(1, {0.3 * i, 0.7572, -0.4692});
            m->AddAtom(1, {0.3 * i, -0.7572, -0.4692});
            m->Center();
            double r[16];
            const double axis[3] = {0.6, 0.8, 0};
            RotationMatrix(r, 0.2 * (i + 1), axis);
            if (turned) m->DeltaRotate(r);
            m->DeltaTranslate(3.0 * i - 2, 1.5 - i, 0.5 * i);
        }
        doc_->SetFocusIndex(static_cast<int>(start) + focus, false);
    }
    std::vector<View> Views() const {
        std::vector<View> v;
        for (size_t i = 0; i < doc_->NumberOfMolecules(); ++i) v.emplace_back(*doc_->GetMolecule(i));
        return v;
    }
};

// The turn about c is I * T(c) * R * T(-c), each factor multiplied on the right as OpenGL's matrix calls do;
// the workspace's context computes the same from glTranslated and glMultMatrixd.
TEST_F(ViewTransforms, TurnMatrixMatchesOpenGLsComposition) {
    ASSERT_TRUE(ShowWindow());
    window_->ShowStartPageOrWorkspace();
    CGLWorkspace* ws = window_->GetWorkspace();
    ws->makeCurrent();
    ASSERT_NE(QOpenGLContext::currentContext(), nullptr);
    std::mt19937 rng(75);
    std::uniform_real_distribution<double> unit(-1, 1);
    double worst = 0;
    for (int trial = 0; trial < 50; ++trial) {
        double r[16], c[3], axis[3] = {unit(rng), unit(rng), unit(rng)};
        const double len = VectorLength(axis);
        for (double& a : axis) a /= len;
        RotationMatrix(r, 3.2 * unit(rng), axis);
        for (double& x : c) x = 20 * unit(rng);
        double m[16], gl[16];
        CQuorDoc::TurnAbout(r, c, m);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glTranslated(c[0], c[1], c[2]);
        glMultMatrixd(r);
        glTranslated(-c[0], -c[1], -c[2]);
        glGetDoublev(GL_MODELVIEW_MATRIX, gl);
        glPopMatrix();
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        for (int i = 0; i < 16; ++i) worst = std::max(worst, std::fabs(m[i] - gl[i]));
        // The turn keeps c and turns every other point by R about it.
        for (int k = 0; k < 3; ++k) {
            double at = m[12 + k];
            for (int j = 0; j < 3; ++j) at += m[j * 4 + k] * c[j];
            EXPECT_NEAR(at, c[k], 1e-12);
        }
    }
    // The matrix stack of the Xvfb's software OpenGL keeps single precision: the product agrees to its
    // rounding of centres up to 20 view units.
    RecordProperty("worst", std::to_string(worst));
    EXPECT_LT(worst, 2e-5);

    // Quarter turns and centres of a few binary digits are exact in single precision: there the two agree to
    // the last bit of a double.
    const double quarters[][16] = {{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                                   {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1},
                                   {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}};
    const double centres[][3] = {{1.5, -2.25, 3.125}, {-7.75, 0.5, 12.0}, {0, 0, 0}};
    for (const auto& r : quarters)
        for (const auto& c : centres) {
            double m[16], gl[16];
            CQuorDoc::TurnAbout(r, c, m);
            glPushMatrix();
            glLoadIdentity();
            glTranslated(c[0], c[1], c[2]);
            glMultMatrixd(r);
            glTranslated(-c[0], -c[1], -c[2]);
            glGetDoublev(GL_MODELVIEW_MATRIX, gl);
            glPopMatrix();
            for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], gl[i], 1e-12) << i;
        }
}

// The molecule rule: which molecules a translation, turn and zoom reach.
TEST_F(ViewTransforms, MoleculeRuleChoosesTheMovedMolecules) {
    double r[16];
    const double axis[3] = {0, 1, 0};
    RotationMatrix(r, 0.7, axis);

    // A coupled document of one molecule: a translation as when uncoupled; the turn goes about the drawn
    // centroid (the molecule stays where it is drawn) and turns the view by R.
    Molecules(1, 0);
    CMolecule* one = doc_->GetFocus();
    doc_->SetGlobalCoupled(1);
    const View v0(*one);
    doc_->DeltaTranslate(0.25, -0.5);
    EXPECT_EQ(one->GetViewTranslation(), (Vec3{v0.trans[0] + 0.25, v0.trans[1] - 0.5, v0.trans[2]}));
    const Vec3 at = Drawn(*one);
    double want[16];
    std::memcpy(want, r, sizeof want);
    MultiplyMatrix(want, v0.rot);
    doc_->DeltaRotate(r);
    ExpectNear(Drawn(*one), at, 1e-12);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(one->GetViewRotation()[i], want[i], 1e-12) << i;

    // Three molecules, the second the focus, in either preview state: only the preview molecule moves, turns
    // and zooms, coupled or not; without a preview molecule nothing moves.
    doc_->SetGlobalCoupled(0);
    ASSERT_TRUE(doc_->DeleteMolecule(one));
    Molecules(3, 1);
    for (uint64_t state : {kSpectrumPreview, kHeatPreview})
        for (int coupled : {0, 1})
            for (bool withPreview : {true, false}) {
                SCOPED_TRACE(std::to_string(state >> 32) + (coupled ? " coupled" : "") + (withPreview ? " preview" : ""));
                doc_->SetGlobalCoupled(coupled);
                doc_->GetFocus()->SetState(state);
                auto preview = std::make_unique<CMolecule>();
                CMolecule* p = withPreview ? preview.get() : nullptr;
                doc_->SetDatabasePreviewMolecule(withPreview ? std::move(preview) : std::unique_ptr<CMolecule>());
                const std::vector<View> before = Views();
                doc_->DeltaTranslate(1, 2);
                doc_->DeltaRotate(r);
                doc_->DeltaScale(2);
                EXPECT_TRUE(Views() == before);
                if (p) {
                    EXPECT_EQ(p->GetViewTranslation(), (Vec3{1, 2, 0}));
                    for (int i = 0; i < 12; ++i) EXPECT_EQ(p->GetViewRotation()[i], r[i]) << i;
                    EXPECT_EQ(p->GetViewScale(), 2.0);
                }
            }
    doc_->SetDatabasePreviewMolecule(nullptr);

    // Outside them, uncoupled: the focus molecule alone; coupled: every molecule moves alike.
    doc_->GetFocus()->SetState(kStateBuild);
    doc_->SetGlobalCoupled(0);
    std::vector<View> before = Views();
    doc_->DeltaTranslate(1, 2);
    doc_->DeltaScale(2);
    std::vector<View> after = Views();
    EXPECT_TRUE(after[0] == before[0] && after[2] == before[2]);
    EXPECT_EQ(after[1].trans, (Vec3{before[1].trans[0] + 1, before[1].trans[1] + 2, before[1].trans[2]}));
    EXPECT_EQ(after[1].scale, 2.0);
    doc_->SetGlobalCoupled(1);
    before = Views();
    doc_->DeltaTranslate(-1, 0.5);
    after = Views();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(after[i].trans, (Vec3{before[i].trans[0] - 1, before[i].trans[1] + 0.5, before[i].trans[2]})) << i;

    // An empty document: no focus molecule, nothing to move.
    doc_->ClearList();
    ASSERT_EQ(doc_->GetFocus(), nullptr);
    doc_->DeltaTranslate(1, 1);
    doc_->DeltaRotate(r);
    doc_->DeltaScale(3);
    doc_->DeltaTranslatePlot(1, 1);
    doc_->DeltaTranslateSlice("Surface1", 1, 1);
}

// A coupled turn goes about the shown molecules' centroid when the focus molecule is viewed, about its own
// drawn centroid when it is built; every molecule turns by R about that point.
TEST_F(ViewTransforms, CoupledTurnCentreFollowsTheFocusState) {
    double r[16];
    const double axis[3] = {0.48, 0.6, 0.64};
    RotationMatrix(r, 1.1, axis);
    Molecules(3, 0);
    doc_->SetGlobalCoupled(1);
    doc_->GetMolecule(2)->SetShow(0x4000);  // shown with the focus molecule; molecule 1 is not
    for (uint64_t state : {uint64_t(kStateView), uint64_t(kStateBuild)}) {
        SCOPED_TRACE(state == kStateView ? "view" : "build");
        doc_->GetFocus()->SetState(state);
        double shown[3];
        ASSERT_EQ(doc_->GetShownCentroid(shown), 6);
        const Vec3 c = state == kStateView ? Vec3{shown[0], shown[1], shown[2]} : Drawn(*doc_->GetFocus());
        std::vector<Vec3> drawn;
        for (size_t i = 0; i < 3; ++i) drawn.push_back(Drawn(*doc_->GetMolecule(i)));
        doc_->DeltaRotate(r);
        for (size_t i = 0; i < 3; ++i) {
            Vec3 want;
            for (int k = 0; k < 3; ++k) {
                want[k] = c[k];
                for (int j = 0; j < 3; ++j) want[k] += r[j * 4 + k] * (drawn[i][j] - c[j]);
            }
            ExpectNear(Drawn(*doc_->GetMolecule(i)), want, 1e-12);
        }
        // The two centres lie apart, so each case tells its own.
        EXPECT_GT(std::fabs(shown[0] - Drawn(*doc_->GetFocus())[0]), 0.5);
    }
}

// A coupled zoom scales no molecule: each moves by (1/s - 1) times the focus molecule's view offset.
TEST_F(ViewTransforms, CoupledZoomShiftsByTheFocusOffset) {
    Molecules(3, 1);
    doc_->SetGlobalCoupled(1);
    const Vec3 offset = doc_->GetFocus()->GetViewTranslation();
    ASSERT_NE(offset[0], 0);
    ASSERT_NE(offset[1], 0);
    std::vector<View> before = Views();
    doc_->DeltaScale(1);
    EXPECT_TRUE(Views() == before);
    doc_->DeltaScale(2);
    const std::vector<View> after = Views();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i].scale, before[i].scale) << i;
        EXPECT_DOUBLE_EQ(after[i].trans[0], before[i].trans[0] - 0.5 * offset[0]) << i;
        EXPECT_DOUBLE_EQ(after[i].trans[1], before[i].trans[1] - 0.5 * offset[1]) << i;
        EXPECT_EQ(after[i].trans[2], before[i].trans[2]) << i;
    }
    // Factors that are no zoom move nothing.
    before = Views();
    for (double s : {0.0, -2.0, double(NAN), double(INFINITY)}) doc_->DeltaScale(s);
    EXPECT_TRUE(Views() == before);
}

// Every molecule moves and turns about the given point whatever the switches and states.
TEST_F(ViewTransforms, AllMoleculesMoveWhateverTheSwitches) {
    Molecules(3, 1);
    doc_->SetGlobalCoupled(0);
    doc_->GetFocus()->SetState(kSpectrumPreview);
    auto preview = std::make_unique<CMolecule>();
    const CMolecule* p = preview.get();
    doc_->SetDatabasePreviewMolecule(std::move(preview));
    std::vector<View> before = Views();
    doc_->DeltaTranslateAll(0.5, -1);
    std::vector<View> after = Views();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(after[i].trans, (Vec3{before[i].trans[0] + 0.5, before[i].trans[1] - 1, before[i].trans[2]})) << i;
    double r[16];
    const double axis[3] = {1, 0, 0}, c[3] = {1, 2, 3};
    RotationMatrix(r, 0.4, axis);
    std::vector<Vec3> drawn;
    for (size_t i = 0; i < 3; ++i) drawn.push_back(Drawn(*doc_->GetMolecule(i)));
    doc_->DeltaRotateGlobalAll(r, c);
    for (size_t i = 0; i < 3; ++i) {
        Vec3 want;
        for (int k = 0; k < 3; ++k) {
            want[k] = c[k];
            for (int j = 0; j < 3; ++j) want[k] += r[j * 4 + k] * (drawn[i][j] - c[j]);
        }
        ExpectNear(Drawn(*doc_->GetMolecule(i)), want, 1e-12);
    }
    EXPECT_TRUE(View(*p) == View(CMolecule()));
}

// Chart entities on top of the focus molecule's stack: the plot moves by a drag of itself or of one of its
// curves and carries the mark 0x20; a turn marks nothing; the axis and magnifier moves act only on their own
// kinds.
TEST_F(ViewTransforms, ChartMovesReachThePlotOfTheTopAndMarkTheMolecule) {
    Molecules(1, 0);
    CMolecule* m = doc_->GetFocus();
    CPlot* plot = doc_->GetCharts().AddPlot("Plot1", "FREQ_VAL");
    CPlotCurve* curve = doc_->GetCharts().AddCurve(plot, "Curve1", "IR_INTENS");
    CPlotMagnifier* mag = plot->AddMagnifier("Mag1");
    ASSERT_TRUE(plot && curve && mag);
    const uint64_t mark = 0x20;

    // Nothing on top: nothing moves, nothing is marked.
    m->ClearModified();
    doc_->DeltaTranslatePlot(1, 1);
    doc_->DeltaScalePlot(2);
    doc_->DeltaScaleAxis(2);
    EXPECT_EQ(plot->GetPosition(), (Vec3{0, 0, 0}));
    EXPECT_EQ(m->GetModified(), 0u);

    m->PushStackEntities({curve});
    doc_->DeltaTranslatePlot(0.5, -0.25);
    EXPECT_EQ(plot->GetPosition(), (Vec3{0.5, -0.25, 0}));
    EXPECT_EQ(m->GetModified(), mark);
    m->ClearModified();
    double r[16], rot0[16];
    const double axis[3] = {0, 0, 1};
    RotationMatrix(r, 0.3, axis);
    std::memcpy(rot0, plot->GetRotation(), sizeof rot0);
    doc_->DeltaRotatePlot(r);
    EXPECT_NE(std::memcmp(rot0, plot->GetRotation(), sizeof rot0), 0);
    EXPECT_EQ(m->GetModified(), 0u);
    const double trans = curve->GetCurveTrans(), scale = curve->GetCurveScale();
    doc_->DeltaTranslateAxis(100);
    EXPECT_EQ(curve->GetCurveTrans(), trans + 100);
    EXPECT_EQ(m->GetModified(), mark);
    m->ClearModified();
    doc_->DeltaScaleAxis(2);
    EXPECT_EQ(curve->GetCurveScale(), scale * 2);
    EXPECT_EQ(m->GetModified(), mark);
    doc_->DeltaTranslateMagnifier(1, 1);  // a curve is no magnifier
    EXPECT_EQ(mag->GetOffset(), 1.5);

    // The plot itself on top: the axis moves do nothing and mark nothing; the zoom scales it.
    m->ClearModified();
    m->PushStackEntities({plot});
    const double trans2 = curve->GetCurveTrans();
    doc_->DeltaScaleAxis(3);
    doc_->DeltaTranslateAxis(5);
    EXPECT_EQ(curve->GetCurveScale(), scale * 2);
    EXPECT_EQ(curve->GetCurveTrans(), trans2);
    EXPECT_EQ(m->GetModified(), 0u);
    doc_->DeltaScalePlot(1.5);
    EXPECT_EQ(plot->GetScale(), 1.5);
    EXPECT_EQ(m->GetModified(), mark);

    // A magnifier on top: it moves itself; the zoom reaches its plot.
    m->ClearModified();
    m->PushStackEntities({mag});
    doc_->DeltaTranslateMagnifier(0, 1.5);
    EXPECT_DOUBLE_EQ(mag->GetOffset(), 1.5 + 1.5 / 1.5);
    EXPECT_EQ(m->GetModified(), mark);
    doc_->DeltaScalePlot(2);
    EXPECT_EQ(plot->GetScale(), 3.0);

    // A curve that belongs to no plot: nothing happens.
    CPlotCurve orphan(nullptr, CPlotData("ENERGY"));
    m->PushStackEntities({&orphan});
    m->ClearModified();
    doc_->DeltaTranslatePlot(1, 1);
    EXPECT_EQ(m->GetModified(), 0u);
    m->ClearPickStack(~uint64_t(0));
}

// Slices, clipping planes and legends move on every molecule of a coupled document, else on the focus
// molecule's surface only.
TEST_F(ViewTransforms, PlanesAndLegendsFollowTheCouplingSwitch) {
    Molecules(2, 0, false);
    std::vector<CSurface*> surfaces;
    for (size_t i = 0; i < 2; ++i)
        surfaces.push_back(doc_->GetMolecule(i)->GetGraphics()->AddGraphic("Density", "Surface1", nullptr));
    for (int coupled : {0, 1}) {
        doc_->SetGlobalCoupled(coupled);
        doc_->DeltaTranslateSlice("Surface1", 0, 1);
        doc_->DeltaTranslateClipping("Surface1", 0, 0.5, 0);
        doc_->DeltaTranslateLegend("Surface1", -0.25, 0);
    }
    EXPECT_EQ(surfaces[0]->sliceOffset, 2.0);
    EXPECT_EQ(surfaces[1]->sliceOffset, 1.0);
    EXPECT_EQ(surfaces[0]->clippingOffset[0], 1.0);
    EXPECT_EQ(surfaces[1]->clippingOffset[0], 0.5);
    EXPECT_DOUBLE_EQ(surfaces[0]->legendPosition[0], 0.35);
    EXPECT_DOUBLE_EQ(surfaces[1]->legendPosition[0], 0.6);
}

// Drags sent to the workspace: a slice follows a right drag, a legend moves by the drag as a fraction of the
// widget, and a right drag on water's IR curve moves its plot on screen by the drag and marks the molecule.
TEST_F(ViewTransforms, WorkspaceDragsReachSlicesLegendsAndTheIrPlot) {
    nameDatabase.Startup(ZQ_NAME_DATABASE);
    nameDatabase.Shutdown();
    ASSERT_TRUE(nameDatabase.IsLoaded());
    ASSERT_TRUE(ShowWindow());
    window_->ShowStartPageOrWorkspace();
    CGLWorkspace* ws = window_->GetWorkspace();
    ws->setFixedSize(400, 300);
    ASSERT_TRUE(ws->SetGlobalScale(1));
    CMolecule* water = doc_->GetFocus();
    CCenter* o = water->AddAtom(8, {0, 0, 0});
    water->AddOpenValence(o, {0.757, 0.586, 0});
    water->AddOpenValence(o, {-0.757, 0.586, 0});
    // Orthographic: a view unit is the same number of pixels at every depth.
    const uint32_t projection = miscPrefs.ViewProjection;
    miscPrefs.ViewProjection = 0;
    const auto rightDrag = [&](QPoint from, QPoint to) {
        QTest::mousePress(ws, Qt::RightButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, to, ws->mapToGlobal(to), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(ws, &move);
        QTest::mouseRelease(ws, Qt::RightButton, Qt::NoModifier, to);
    };
    const QPoint c(200, 150);
    const double d = 300;  // the shorter side

    // A slice on top: 60 pixels up push it 60 * 14 / 300 Å along its normal (facing the viewer).
    CSurface* s = water->GetGraphics()->AddGraphic("Density", "Surface1", nullptr);
    CEntity* slice = water->AddEntity(std::make_unique<CEntity>(kKindSlice, "Surface1"));
    water->PushStackEntities({slice});
    const View v0(*water);
    rightDrag(c, c - QPoint(0, 60));
    const double* n = water->GetViewRotation() + 8;  // the slice's normal as drawn
    EXPECT_NEAR(s->sliceOffset, (n[1] + n[2]) * 60 * 14 / d / ws->GetGlobalScale() / water->GetViewScale(), 1e-12);
    EXPECT_NE(s->sliceOffset, 0);
    // A legend on top: 40 pixels right and 30 down move it by those fractions of the widget.
    CEntity* legend = water->AddEntity(std::make_unique<CLegend>(s));
    legend->SetLabel("Legend1");
    water->PushStackEntities({legend});
    rightDrag(c, c + QPoint(40, 30));
    EXPECT_DOUBLE_EQ(s->legendPosition[0], 0.85 + 40.0 / 400);
    EXPECT_DOUBLE_EQ(s->legendPosition[1], std::max(0.0, 0.1 - 30.0 / 300));
    EXPECT_TRUE(View(*water) == v0);
    water->ClearPickStack(~uint64_t(0));

    // Water's IR plot in the spectrum display, as the charts make it; its curve put on top.
    doc_->SetFocusState(kStateView);
    doc_->UpdateDatabasePreview();
    CMolecule* preview = doc_->GetDatabasePreviewMolecule();
    ASSERT_NE(preview, nullptr);
    window_->SpectraTriggered();
    ASSERT_EQ(doc_->GetCharts().NumberOfPlots(), 1u);
    CPlot* plot = doc_->GetCharts().GetPlot(0);
    CPlotCurve* curve = plot->GetCurve(size_t(0));
    ASSERT_NE(curve, nullptr);
    water->PushStackEntities({curve});
    water->ClearModified();

    // The frame's red (the curve and its labels) before and after a drag of 50 pixels left and 20 up (the plot
    // stands at the view's right edge, beside the molecule made room for); the oxygen's red, found with the plot
    // out of sight, left out.
    const auto red = [](QColor p) { return p.red() > 150 && p.green() < 80 && p.blue() < 80; };
    const auto grab = [&] {
        ws->update();
        QTest::qWait(50);
        return ws->grabFramebuffer();
    };
    grab();  // the plot placed beside the molecule, as the user first sees it (the molecules make room first)
    const View previewView(*preview), waterView(*water);
    // Without band labels: those that would cover the oxygen are left out, more or fewer as the plot moves.
    curve->SetMarkerLabelPosition(0);
    const Vec3 p0 = plot->GetPosition();
    plot->SetPosition({1000, 1000, 0});
    const QImage molecule = grab();
    plot->SetPosition(p0);
    const auto nearOxygen = [&](int x, int y) {
        for (int v = std::max(0, y - 2); v <= std::min(molecule.height() - 1, y + 2); ++v)
            for (int u = std::max(0, x - 2); u <= std::min(molecule.width() - 1, x + 2); ++u)
                if (red(molecule.pixelColor(u, v))) return true;
        return false;
    };
    const auto redBox = [&] {
        const QImage image = grab();
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (red(image.pixelColor(x, y)) && !nearOxygen(x, y)) box |= QRect(x, y, 1, 1);
        return box;
    };
    const double dpr = ws->devicePixelRatioF();
    const QRect before = redBox();
    ASSERT_FALSE(before.isEmpty());
    rightDrag(c, c + QPoint(-50, -20));
    EXPECT_NEAR(plot->GetPosition()[0] - p0[0], -50 * 14 / d, 1e-12);
    EXPECT_NEAR(plot->GetPosition()[1] - p0[1], 20 * 14 / d, 1e-12);
    EXPECT_EQ(water->GetModified() & 0x20, 0x20u);
    EXPECT_TRUE(View(*preview) == previewView);
    EXPECT_TRUE(View(*water) == waterView);
    const QRect after = redBox();
    EXPECT_NEAR(after.left() - before.left(), -50 * dpr, 3 * dpr);
    EXPECT_NEAR(after.right() - before.right(), -50 * dpr, 3 * dpr);
    EXPECT_NEAR(after.top() - before.top(), -20 * dpr, 3 * dpr);
    EXPECT_NEAR(after.bottom() - before.bottom(), -20 * dpr, 3 * dpr);
    water->ClearPickStack(~uint64_t(0));
    miscPrefs.ViewProjection = projection;
}

}  // namespace
}  // namespace zq::guitest
