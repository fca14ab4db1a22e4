// Plots drawn in an OpenGL view and clicked through a selection pass: each drawn point gives its number,
// the axis and the spectrum line the axis value under the click, a magnifier itself.
#include <GL/gl.h>
#include <GL/glu.h>
#include <QOpenGLWidget>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

#include "core/charts/charts.h"
#include "core/gl/gl_context.h"
#include "core/gl/pick.h"
#include "core/molecule/molecule.h"
#include "testsupport/gui/image_compare.h"

namespace {

using zq::guitest::ImageTolerance;
using zq::guitest::matchesReferenceImage;

// llvmpipe draws the same frame each run; the slack covers only rounding of the multisample resolve.
const ImageTolerance kImageTolerance{2, 0.0005};
constexpr int kPickPixels = 5;  // the square a click selects in

// A view that draws the given plots as a document draws its charts: names null, document, molecule first.
class ChartView : public QOpenGLWidget {
public:
    CCharts charts;
    CMolecule molecule;
    int highlight = -1;
    COpenGLContext gc;

    // Window x and y (pixels from the top) of a point in a plot's own frame.
    QPointF project(const CPlot& p, double x, double y) {
        makeCurrent();
        setup(false, 0, 0);
        plotFrame(p);
        double mv[16], pr[16], wx, wy, wz;
        GLint vp[4];
        glGetDoublev(GL_MODELVIEW_MATRIX, mv);
        glGetDoublev(GL_PROJECTION_MATRIX, pr);
        glGetIntegerv(GL_VIEWPORT, vp);
        gluProject(x, y, 0, mv, pr, vp, &wx, &wy, &wz);
        return {wx / devicePixelRatioF(), (vp[3] - wy) / devicePixelRatioF()};
    }
    // A selection pass at (x, y): the record and hit count.
    int pick(QPointF at, std::vector<uint32_t>& record) {
        makeCurrent();
        pGLC = &gc;
        const int x = int(std::lround(at.x())), y = int(std::lround(at.y()));
        record.assign(kPickHeaderWords + kPickBufferWords, 0);
        record[0] = x, record[1] = y, record[2] = width(), record[3] = height();
        glSelectBuffer(kPickBufferWords, record.data() + kPickHeaderWords);
        glRenderMode(GL_SELECT);
        glInitNames();
        setup(true, x, y);
        draw(true);
        return glRenderMode(GL_RENDER);
    }

protected:
    void initializeGL() override {
        gc.Init();
        gc.InitFonts();
        pGLC = &gc;
    }
    void paintGL() override {
        pGLC = &gc;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        setup(false, 0, 0);
        gc.m_Labels.Clear();
        draw(false);
    }

private:
    void setup(bool pick, int x, int y) {
        const double dpr = devicePixelRatioF();
        const GLint vp[4] = {0, 0, GLint(width() * dpr), GLint(height() * dpr)};
        glViewport(vp[0], vp[1], vp[2], vp[3]);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        if (pick) gluPickMatrix(x * dpr, vp[3] - y * dpr, kPickPixels * dpr, kPickPixels * dpr, const_cast<GLint*>(vp));
        const double aspect = double(vp[2]) / vp[3];
        glOrtho(-8 * aspect, 8 * aspect, -8, 8, -50, 50);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    void plotFrame(const CPlot& p) {
        const double L = p.GetAxis().GetLength(), H = p.GetHeight();
        glTranslated(p.GetPosition()[0], p.GetPosition()[1], p.GetPosition()[2]);
        glMultMatrixd(p.GetRotation());
        glScaled(p.GetScale(), p.GetScale(), p.GetScale());
        glTranslated(-0.5 * L, -0.5 * H, 0);
    }
    void draw(bool pickPass) {
        static const int document = 0;
        gc.PushNameAddress(nullptr);
        gc.PushNameAddress(&document);
        gc.PushNameAddress(&molecule);
        for (size_t i = charts.NumberOfPlots(); i-- > 0;) charts.GetPlot(i)->DrawPlot(highlight, pickPass);
        gc.PopNameAddress();
        gc.PopNameAddress();
        gc.PopNameAddress();
    }
};

class Charts : public ::testing::Test {
protected:
    void SetUp() override {
        // Energies of five molecules, above: the estimated IR spectrum of water as the IR command makes it.
        CPlot* energies = view_.charts.AddPlot("Plot1", "");
        energies->GetData().SetName("Molecule");
        energies->GetData().SetQualifier("BYMOLECULE");
        energies->GetData().Alloc(5);
        energies->GetAxis().SetTitle("Molecule");
        energies->DeltaTranslate(0, 3.5);
        energies->DeltaScale(0.6);
        line_ = view_.charts.AddCurve(energies, "Curve1", "ENERGY");
        line_->GetData().Alloc(5);
        const double e[5] = {-3.2, 1.0, -0.4, 2.5, 0.3};
        for (size_t i = 0; i < 5; ++i) {
            energies->GetData().SetValue(i, double(i + 1));
            line_->GetData().SetValue(i, e[i]);
        }
        line_->SetShowAxis(1);
        line_->SetTitle("kcal/mol");
        line_->SetLabelCount(3);
        line_->SetDecimals(1);

        ir_ = view_.charts.AddPlot("Plot2", "MODEL_IRSPECTRUM");
        ir_->DeltaScale(0.5);
        ir_->m_nRotateLocal = 1;
        const double flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
        ir_->DeltaRotate(flip);
        ir_->m_nRotateLocal = 0;
        ir_->GetData().SetName("FREQ_VAL");
        ir_->GetAxis().SetLength(7.5);
        ir_->GetAxis().SetLabelCount(7);
        ir_->GetAxis().SetTickSize(0.25);
        ir_->GetAxis().SetTitle("Estimated IR Spectrum (1/cm)");
        ir_->GetAxis().SetReversed(1);
        ir_->DeltaScale(2);
        ir_->DeltaTranslate(0, -4);
        band_ = view_.charts.AddCurve(ir_, "Curve2", "IR_INTENS");
        band_->SetFit(kFitSpectrum);
        band_->SetMarkerType(0);
        band_->SetMarkerLabelPosition(3);
        band_->SetLowerEnd(0.0);
        band_->SetDecimals(3);
        band_->SetShowAxis(0);
        band_->SetTickSize(0.15);
        band_->SetTitle(" ");
        band_->SetColor(0xFF0000FF);
        band_->SetShowFocus(1);
        const double f[3] = {1595, 3657, 3756}, in[3] = {70, 3, 45};
        ir_->GetData().Alloc(3, 1);
        band_->GetData().Alloc(3, 1);
        for (size_t i = 0; i < 3; ++i) ir_->GetData().SetValue(i, f[i]), band_->GetData().SetValue(i, in[i]);
        band_->SetLabels({"A1", "A1", "B2"});
        CPlotMagnifier* mag = energies->AddMagnifier("Mag1");
        (void)mag;
        for (size_t i = 0; i < view_.charts.NumberOfPlots(); ++i) view_.charts.GetPlot(i)->Validate();
        view_.charts.GetPlot(0)->GetMagnifier(0)->Set(2.0, 0.6, 3, 1.0);

        view_.resize(640, 480);
        view_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    }

    ChartView view_;
    CPlotCurve *line_ = nullptr, *band_ = nullptr;
    CPlot* ir_ = nullptr;
};

TEST_F(Charts, EachDrawnPointPicksItsNumberAndTheAxisItsValue) {
    std::vector<uint32_t> record;
    CPlot& energies = *view_.charts.GetPlot(0);
    struct PointCase {
        CPlot* plot;
        CPlotCurve* curve;
        size_t i;
    };
    std::vector<PointCase> points;
    for (size_t i = 0; i < 5; ++i) points.push_back({&energies, line_, i});
    for (size_t i = 0; i < 3; ++i) points.push_back({ir_, band_, i});
    for (const PointCase& c : points) {
        SCOPED_TRACE(c.curve->GetLabel() + " point " + std::to_string(c.i));
        const double axis = c.plot->GetData().GetValue(c.i) * c.curve->GetCurveScale() + c.curve->GetCurveTrans();
        const double v = c.curve->GetFit() == kFitSpectrum
                             ? CIRSpectrum({1595, 3657, 3756}, {70, 3, 45}).Value(axis)
                             : c.curve->GetData().GetValue(c.i);
        const QPointF at = view_.project(*c.plot, c.plot->AxisToFrame(axis), c.plot->ValueToFrame(*c.curve, v));
        const int hits = view_.pick(at, record);
        PickFrame frame;
        ASSERT_GE(PickFilter(record.data(), hits, kKindPlotCurve, frame), 0);
        EXPECT_EQ(frame.entity, c.curve);
        EXPECT_EQ(frame.molecule, &view_.molecule);
        // A spectrum's band tip is a frequency: no point number, the band's own frequency.
        const int number = c.curve->GetFit() == kFitSpectrum ? 0 : int(c.i + 1);
        EXPECT_EQ(frame.index, number);
        EXPECT_FLOAT_EQ(frame.value, float(axis));
        // Every kind, as the workspace asks: still the point.
        ASSERT_GE(PickFilter(record.data(), hits, ~uint64_t(0), frame), 0);
        EXPECT_EQ(frame.index, number);
    }

    // The axis: the value under the click, to the width of one named piece and of the click's square.
    for (double axis : {1.5, 3.3, 4.9}) {
        const int hits = view_.pick(view_.project(energies, energies.AxisToFrame(axis), 0), record);
        PickFrame frame;
        ASSERT_GE(PickFilter(record.data(), hits, kKindPlot, frame), 0) << axis;
        EXPECT_EQ(frame.entity, &energies);
        EXPECT_EQ(frame.index, 0);
        EXPECT_NEAR(frame.value, axis, 4.0 / 200 + 0.05);
    }
    // The spectrum's line beside a band (within two line widths of it): a place on the curve, the frequency under
    // the click (reversed axis). Far from every band the flat line picks the axis beneath it, not a band.
    struct LineCase {
        double freq;
        bool curve;
    };
    for (const LineCase c : {LineCase{1595 + 30, true}, LineCase{3756 - 25, true}, LineCase{2500, false},
                             LineCase{1000, false}}) {
        SCOPED_TRACE(c.freq);
        const double y = ir_->ValueToFrame(*band_, CIRSpectrum({1595, 3657, 3756}, {70, 3, 45}).Value(c.freq));
        const int hits = view_.pick(view_.project(*ir_, ir_->AxisToFrame(c.freq), y), record);
        PickFrame frame;
        ASSERT_GE(PickFilter(record.data(), hits, ~uint64_t(0), frame), 0);
        EXPECT_EQ(frame.entity, c.curve ? static_cast<CEntity*>(band_) : static_cast<CEntity*>(ir_));
        EXPECT_EQ(frame.index, 0);
        if (!c.curve) {
            EXPECT_NEAR(frame.value, c.freq, 3600.0 / 200 + 40);
            continue;
        }
        // A place on the band's strip under the click's square: some pixels of this small plot's 32 cm-1 each,
        // and nearer the band beside the click than any other.
        EXPECT_NEAR(frame.value, c.freq, 100);
        double nearest = 0;
        for (double band : {1595.0, 3657.0, 3756.0})
            if (nearest == 0 || std::fabs(frame.value - band) < std::fabs(frame.value - nearest)) nearest = band;
        EXPECT_EQ(nearest, c.freq < 2000 ? 1595.0 : 3756.0);
    }
    // The magnifier's enlargement above the plot, and an empty corner.
    const CPlotMagnifier& mag = *energies.GetMagnifier(0);
    const QPointF above = view_.project(energies, energies.AxisToFrame(2.0), energies.GetHeight() + mag.GetOffset() + 0.25 * energies.GetHeight());
    PickFrame frame;
    ASSERT_GE(PickFilter(record.data(), view_.pick(above, record), ~uint64_t(0), frame), 0);
    EXPECT_EQ(frame.entity, &mag);
    EXPECT_EQ(PickFilter(record.data(), view_.pick(QPointF(3, 3), record), ~uint64_t(0), frame), -1);
}

TEST_F(Charts, DrawnChartsMatchTheirImage) {
    view_.highlight = 1;
    view_.update();
    EXPECT_TRUE(matchesReferenceImage(view_.grabFramebuffer(), std::string(ZQ_TEST_DATA) + "/images/charts.png",
                                      kImageTolerance));
}

}  // namespace
