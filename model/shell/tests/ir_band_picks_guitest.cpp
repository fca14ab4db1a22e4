// An IR band picked where it is drawn: acetone's estimated spectrum in the main window's IR display, its bands
// found on the grabbed screen by the curve's colour and clicked through the window as a pointer clicks; the
// picked vibration moves the atoms along that mode, and a click that misses every band changes nothing.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/base/prefs.h"
#include "core/charts/charts.h"
#include "core/storage/storage.h"
#include "core/molecule/name_database.h"
#include "model/analysis/ir_estimate.h"
#include "model/document/quor_doc.h"
#include "model/shell/main_window.h"
#include "model/shell/tests/build_clicks.h"
#include "model/shell/tests/chart_text_checks.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

// Acetone as the builder makes it: heavy atoms, hydrogens as open valences.
void IrBandAcetone(CMolecule& m) {
    CCenter* c = m.AddAtom(6, {0, 0, 0});
    CCenter* o = m.AddAtom(8, {0, 1.21, 0});
    CCenter* a = m.AddAtom(6, {1.29, -0.77, 0});
    CCenter* b = m.AddAtom(6, {-1.29, -0.77, 0});
    m.AddBond(c, o, kBondDouble);
    m.AddBond(c, a);
    m.AddBond(c, b);
    for (CCenter* x : {a, b}) {
        const double s = x == a ? 1 : -1;
        m.AddOpenValence(x, {s * 2.17, -0.13, 0});
        m.AddOpenValence(x, {s * 1.30, -1.42, 0.89});
        m.AddOpenValence(x, {s * 1.30, -1.42, -0.89});
    }
}

// The curve's own red (0xFF0000FF, drawn unlit; its smoothed edges darker); the lit oxygen is another red.
bool IrBandCurveRed(QRgb p) { return qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90; }
// Any of the curve's pixels: a line lying between pixel centres is drawn as two half-bright ones.
bool IrBandCurveInk(QRgb p) { return qRed(p) > 90 && qGreen(p) < 60 && qBlue(p) < 60; }
bool IrBandReddish(QRgb p) { return qRed(p) > 60 && qRed(p) > 2 * qGreen(p) + 20 && qRed(p) > 2 * qBlue(p) + 20; }

// The drawn IR curve: the pixels of its colour joined to the row where most of them lie (its flat line).
struct IrBandCurve {
    int baseline = -1;           // row of the flat line
    int left = 0, right = 0;     // the flat line's ends
    QPoint tip;                  // the pixel farthest from the flat line: the strongest band's tip
    std::vector<QPoint> pixels;  // the whole curve
};

IrBandCurve IrBandFindCurve(const QImage& f) {
    IrBandCurve c;
    int most = 0;
    for (int y = 0; y < f.height(); ++y) {
        int n = 0;
        for (int x = 0; x < f.width(); ++x) n += IrBandCurveRed(f.pixel(x, y));
        if (n > most) most = n, c.baseline = y;
    }
    if (c.baseline < 0) return c;
    std::vector<char> seen(size_t(f.width()) * f.height(), 0);
    std::vector<QPoint> todo;
    for (int x = 0; x < f.width(); ++x)
        if (IrBandCurveRed(f.pixel(x, c.baseline))) todo.emplace_back(x, c.baseline), seen[size_t(c.baseline) * f.width() + x] = 1;
    c.left = f.width(), c.right = -1;
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        c.pixels.push_back(p);
        if (p.y() == c.baseline) c.left = std::min(c.left, p.x()), c.right = std::max(c.right, p.x());
        if (std::abs(p.y() - c.baseline) > std::abs(c.tip.y() - c.baseline) || c.pixels.size() == 1) c.tip = p;
        // Two pixels around: the white axis drawn over the flat line, or a line's step between pixel centres,
        // leaves a pixel's gap where the band leaves the flat line.
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int x = p.x() + dx, y = p.y() + dy;
                if (x < 0 || y < 0 || x >= f.width() || y >= f.height() || seen[size_t(y) * f.width() + x]) continue;
                seen[size_t(y) * f.width() + x] = 1;
                if (IrBandCurveInk(f.pixel(x, y))) todo.emplace_back(x, y);
            }
    }
    return c;
}

// The band's drawn sides in a row: the first and last of the curve's pixels there within 8 pixels of x (one
// line high up the band, its two flanks near the flat line); (-1, -1) without any.
std::pair<int, int> IrBandSidesAt(const IrBandCurve& c, int row, int x) {
    int lo = INT32_MAX, hi = INT32_MIN;
    for (const QPoint& p : c.pixels)
        if (p.y() == row && std::abs(p.x() - x) <= 8) lo = std::min(lo, p.x()), hi = std::max(hi, p.x());
    return lo <= hi ? std::make_pair(lo, hi) : std::make_pair(-1, -1);
}

// The centre of the largest solid red disc (the oxygen): red pixels whose whole square of half side 6 is red,
// outside the curve's box; (-1, -1) without one. The square is wider than the red bond sticks, whose length
// changes as the oxygen moves along its bond and would pull the centre along.
QPointF IrBandOxygen(const QImage& f, const IrBandCurve& c) {
    constexpr int kHalf = 6;
    const int w = f.width(), h = f.height();
    // Red pixels summed over the rectangle above and left of each place.
    std::vector<int> sums(size_t(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sums[size_t(y + 1) * (w + 1) + x + 1] = IrBandReddish(f.pixel(x, y)) + sums[size_t(y) * (w + 1) + x + 1] +
                                                     sums[size_t(y + 1) * (w + 1) + x] - sums[size_t(y) * (w + 1) + x];
    const auto redIn = [&](int x0, int y0, int x1, int y1) {  // inclusive of x0, y0; exclusive of x1, y1
        return sums[size_t(y1) * (w + 1) + x1] - sums[size_t(y0) * (w + 1) + x1] - sums[size_t(y1) * (w + 1) + x0] +
               sums[size_t(y0) * (w + 1) + x0];
    };
    constexpr int kSquare = (2 * kHalf + 1) * (2 * kHalf + 1);
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = kHalf; y < h - kHalf; ++y)
        for (int x = kHalf; x < w - kHalf; ++x) {
            if (redIn(x - kHalf, y - kHalf, x + kHalf + 1, y + kHalf + 1) != kSquare) continue;
            // The curve's lines are thinner than the disc, but not its labels' outlines: those stand beyond it.
            if (x >= c.left - 2 && x <= c.right + 2 && std::abs(y - c.baseline) <= std::abs(c.tip.y() - c.baseline) + 40)
                continue;
            sx += x, sy += y, ++n;
        }
    return n > 20 ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}


// The point labels whose box (window pixels, y up) a plot curve's drawn line passes through; the line's
// places sampled a third of a pixel apart.
std::vector<std::string> IrBandLabelsOnTheLine(CGLWorkspace* ws, const CPlot& plot, const CPlotCurve& curve) {
    std::vector<double> sx, sy;
    CurveSpectrum(plot, curve).Sample(plot.GetAxisLower(), plot.GetAxisUpper(), 600, sx, sy);
    std::vector<QPointF> line;
    for (size_t i = 0; i < sx.size(); ++i) {
        const QPointF p = ChartCheckPlotPixel(ws, plot, plot.AxisToFrame(sx[i]), plot.ValueToFrame(curve, sy[i]));
        if (!line.empty()) {
            const QPointF q = line.back();
            const int steps = int(std::ceil(3 * std::hypot(p.x() - q.x(), p.y() - q.y())));
            for (int k = 1; k < steps; ++k) line.push_back(q + (p - q) * (double(k) / steps));
        }
        line.push_back(p);
    }
    std::vector<std::string> crossed;
    for (const CTextBox& t : ChartTextOfRole(ws, kTextPoint))
        for (const QPointF& p : line)
            if (p.x() > t.x0 && p.x() < t.x1 && p.y() > t.y0 && p.y() < t.y1) {
                crossed.push_back(t.text);
                break;
            }
    return crossed;
}

class IrBandPicks : public DocumentShellTest {
protected:
    void SetUp() override {
        DocumentShellTest::SetUp();
        nameDatabase.Startup(ZQ_NAME_DATABASE);
        nameDatabase.Shutdown();
        ASSERT_TRUE(nameDatabase.IsLoaded());
        tumble_ = miscPrefs.TumbleEnabled.GetValue();
        miscPrefs.TumbleEnabled = 0;  // a turn by drag ends where it was let go
        window_->resize(1280, 800);   // the builder's own size on a small screen
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        window_->ShowStartPageOrWorkspace();
        ws_ = window_->GetWorkspace();
    }
    void TearDown() override {
        miscPrefs.TumbleEnabled = tumble_;
        nameDatabase.Unload();
        DocumentShellTest::TearDown();
    }
    QImage Frame() {
        ws_->update();
        QTest::qWait(50);
        return ws_->grabFramebuffer();
    }
    // A click where a pointer clicks: through the window, at a workspace pixel; apart from the one before.
    void Click(QPoint at) {
        QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, Qt::NoModifier, ws_->mapTo(window_.get(), at), 600);
        QApplication::processEvents();
    }
    // A left drag through the window from `from` by (dx, dy) pixels in steps, as a hand turns the molecule.
    void Drag(QPoint from, int dx, int dy) {
        QWindow* w = window_->windowHandle();
        const QPoint start = ws_->mapTo(window_.get(), from);
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, start, 600);
        constexpr int kSteps = 10;
        for (int k = 1; k <= kSteps; ++k) QTest::mouseMove(w, start + QPoint(dx * k / kSteps, dy * k / kSteps), 20);
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, start + QPoint(dx, dy), 20);
        QApplication::processEvents();
    }
    // Acetone in the IR display: the name database's analysed acetone stands in for it.
    void ShowAcetoneSpectrum() {
        CMolecule* acetone = doc_->GetFocus();
        IrBandAcetone(*acetone);
        doc_->SetFocusState(kStateView);
        doc_->UpdateDatabasePreview();
        preview_ = doc_->GetDatabasePreviewMolecule();
        ASSERT_NE(preview_, nullptr);
        window_->SpectraTriggered();
        ASSERT_EQ(doc_->GetFocusState(), kStateView | kindHigh(16));
        ASSERT_EQ(doc_->GetCharts().NumberOfPlots(), 1u);
        plot_ = doc_->GetCharts().GetPlot(0);
    }
    // The 1-based number of the preview's strongest band, from its own intensities.
    uint32_t StrongestMode() const {
        for (const CProperty& p : preview_->GetProperties()) {
            if (p.GetName() != "IR_INTENS" || !p.IsNumber()) continue;
            const std::vector<double>& v = p.GetValues();
            return uint32_t(std::max_element(v.begin(), v.end()) - v.begin()) + 1;
        }
        return 0;
    }
    const CProperty* Modes() const {
        for (const CProperty& p : preview_->GetProperties())
            if (p.GetName() == "NORMAL_MODES" && p.IsNumber()) return &p;
        return nullptr;
    }
    // The oxygen's drawn place, in workspace pixels, moved by the mode's displacement times t.
    QPointF DrawnOxygen(double t) {
        const CCenter* o = preview_->GetAtom(oxygen_);
        const Vec3 d = preview_->GetModeOffset(oxygen_);
        Vec3 p = o->GetPosition();
        for (int i = 0; i < 3; ++i) p[i] += t * d[i];
        ws_->makeCurrent();
        ws_->SetViewport();
        ws_->SetProjection(0, false, 0, 0, 5, 5);
        const CCenter probe(8, p, "");
        const QPointF at = projectAtom(*preview_, ws_->GetGlobalScale(), &probe);
        return at / ws_->devicePixelRatioF();
    }

    CGLWorkspace* ws_ = nullptr;
    CMolecule* preview_ = nullptr;
    CPlot* plot_ = nullptr;
    size_t oxygen_ = 0;
    uint32_t tumble_ = 1;
};

// Clicks at acetone's strongest band as it is drawn (its tip, and its line a few pixels either side, as a hand
// aims) pick that band and start its vibration; the same click again switches it off.
TEST_F(IrBandPicks, ClicksOnAndBesideTheDrawnBandPickIt) {
    ASSERT_NO_FATAL_FAILURE(ShowAcetoneSpectrum());
    QTimer* timer = window_->GetAnimateTimer();
    const uint32_t strongest = StrongestMode();
    ASSERT_NE(strongest, 0u);
    const IrBandCurve curve = IrBandFindCurve(Frame());
    ASSERT_GT(curve.right - curve.left, 200);                   // the flat line across the plot
    ASSERT_GT(std::abs(curve.tip.y() - curve.baseline), 150);  // the strong band stands far off it
    const int toward = curve.tip.y() > curve.baseline ? 1 : -1;
    const int mid = (curve.baseline + curve.tip.y()) / 2, low = curve.baseline + 20 * toward;
    const auto midSides = IrBandSidesAt(curve, mid, curve.tip.x()), lowSides = IrBandSidesAt(curve, low, curve.tip.x());
    ASSERT_GE(midSides.first, 0);
    ASSERT_GE(lowSides.first, 0);
    const int line = (midSides.first + midSides.second) / 2;
    const QPoint places[] = {curve.tip,
                             curve.tip - QPoint(0, 2 * toward),  // just inside the tip
                             curve.tip + QPoint(0, 2 * toward),  // just past it
                             {line, mid},
                             {line - 3, mid},
                             {line + 3, mid},
                             {lowSides.first - 2, low},   // outside the band's foot
                             {lowSides.second + 2, low}};
    for (const QPoint& at : places) {
        SCOPED_TRACE(std::to_string(at.x()) + "," + std::to_string(at.y()));
        window_->StopAnimateTimer();
        Click(at);
        EXPECT_EQ(preview_->GetMode(), strongest);
        EXPECT_EQ(plot_->GetSelectedMode(), int(strongest) - 1);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(doc_->GetFocus()->GetMode(), 0u);  // the user's molecule is not the one shown
        Click(at);
        EXPECT_EQ(preview_->GetMode(), 0u);
        EXPECT_EQ(plot_->GetSelectedMode(), -1);
    }
    // The arrow keys, through the window to whatever has the keyboard, step on from the clicked band.
    Click(curve.tip);
    ASSERT_EQ(preview_->GetMode(), strongest);
    QTest::keyClick(window_->windowHandle(), Qt::Key_Left);
    EXPECT_EQ(preview_->GetMode(), strongest - 1);
    Frame();
    EXPECT_EQ(plot_->GetSelectedMode(), int(strongest) - 2);  // the highlight follows
    QTest::keyClick(window_->windowHandle(), Qt::Key_Right);
    EXPECT_EQ(preview_->GetMode(), strongest);
}

// The clicked band's vibration: later frames differ from the first, the oxygen is drawn where the mode puts it,
// and every atom and hydrogen moves along that mode's own row only.
TEST_F(IrBandPicks, PickedBandVibratesAlongItsMode) {
    ASSERT_NO_FATAL_FAILURE(ShowAcetoneSpectrum());
    const uint32_t strongest = StrongestMode();
    const CProperty* modes = Modes();
    ASSERT_NE(modes, nullptr) << "the shipped entry keeps no normal modes";
    for (size_t i = 0; i < preview_->NumberOfAtoms(); ++i)
        if (preview_->GetAtom(i)->GetNumber() == 8) oxygen_ = i;
    ASSERT_EQ(preview_->GetAtom(oxygen_)->GetNumber(), 8);

    IrBandCurve curve = IrBandFindCurve(Frame());
    window_->StopAnimateTimer();
    Click(curve.tip);
    ASSERT_EQ(preview_->GetMode(), strongest);
    QTimer* timer = window_->GetAnimateTimer();
    EXPECT_TRUE(timer->isActive());
    window_->StopAnimateTimer();  // the steps below are the timer's, taken one by one

    // The C=O stretch moves the oxygen along the bond: where that runs toward the viewer, the user turns the
    // molecule a quarter turn by a drag on empty space first.
    ASSERT_TRUE(preview_->UpdateMode(0.25));  // the largest displacement
    if (std::hypot(DrawnOxygen(1).x() - DrawnOxygen(-1).x(), DrawnOxygen(1).y() - DrawnOxygen(-1).y()) < 8) {
        Drag(QPoint(ws_->width() - 40, ws_->height() - 40), -157, 0);  // 0.01 rad a pixel
        curve = IrBandFindCurve(Frame());
    }
    ASSERT_TRUE(preview_->UpdateMode(0.0));
    const QImage first = Frame();
    ASSERT_LT(IrBandOxygen(first, curve).x(), 0.0 + ws_->width());

    // A quarter period (5 of the 20 steps) out, then half a period back past the rest place.
    std::vector<QImage> frames;
    for (int step = 1; step <= 15; ++step) {
        window_->AnimateTimeout();
        frames.push_back(Frame());
    }
    for (size_t k = 0; k < frames.size(); ++k) {
        if (k + 1 != 10) {  // step 10: half a period, at rest
            EXPECT_NE(frames[k], first) << "step " << k + 1;
        }
    }
    const QPointF rest = IrBandOxygen(first, curve), out = IrBandOxygen(frames[4], curve),
                  back = IrBandOxygen(frames[14], curve);
    ASSERT_GE(rest.x(), 0.0);
    ASSERT_GE(out.x(), 0.0);
    ASSERT_GE(back.x(), 0.0);
    // Where the mode puts the oxygen at those phases, through the workspace's projection.
    ASSERT_TRUE(preview_->UpdateMode(0.25));
    const QPointF drawnRest = DrawnOxygen(0), drawnOut = DrawnOxygen(1), drawnBack = DrawnOxygen(-1);
    constexpr double kCentrePixels = 1.5;  // the disc's centre found from its solid pixels
    const QPointF moved = out - back, expected = drawnOut - drawnBack;
    EXPECT_GT(std::hypot(expected.x(), expected.y()), 8.0);
    EXPECT_NEAR(moved.x(), expected.x(), kCentrePixels);
    EXPECT_NEAR(moved.y(), expected.y(), kCentrePixels);
    EXPECT_NEAR(rest.x() - drawnRest.x(), out.x() - drawnOut.x(), kCentrePixels);
    EXPECT_NEAR(rest.y() - drawnRest.y(), out.y() - drawnOut.y(), kCentrePixels);

    // Every engine atom (atoms, then open valences as hydrogens) moves along its own part of that mode's row.
    const int row = int(strongest) - 1;
    size_t engine = 0;
    const auto along = [&](const Vec3& d) {
        const Vec3 m{modes->GetRawValue(row, int(3 * engine)), modes->GetRawValue(row, int(3 * engine + 1)),
                     modes->GetRawValue(row, int(3 * engine + 2))};
        ++engine;
        const Vec3 cross{d[1] * m[2] - d[2] * m[1], d[2] * m[0] - d[0] * m[2], d[0] * m[1] - d[1] * m[0]};
        const double dm = d[0] * m[0] + d[1] * m[1] + d[2] * m[2];
        return std::hypot(cross[0], cross[1], cross[2]) < 1e-12 && dm >= 0;
    };
    for (size_t i = 0; i < preview_->NumberOfAtoms(); ++i) EXPECT_TRUE(along(preview_->GetModeOffset(i))) << "atom " << i;
    for (size_t i = 0; i < preview_->NumberOfOpenValences(); ++i)
        EXPECT_TRUE(along(preview_->GetValenceModeOffset(i))) << "valence " << i;
    EXPECT_EQ(int(3 * engine), modes->GetCols());

    // The picture at the largest displacement, the band highlighted.
    constexpr ImageTolerance kFrameTolerance{48, 0.01};  // llvmpipe's line and text edges vary a little
    EXPECT_TRUE(matchesReferenceImage(frames[4], std::string(ZQ_SHELL_TEST_DATA) + "/images/ir_band_acetone.png",
                                      kFrameTolerance));
}

// A click that misses every band says nothing and changes nothing: beside the plot with no vibration shown, and
// on the flat line far from every band while one is shown.
TEST_F(IrBandPicks, ClicksThatMissChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(ShowAcetoneSpectrum());
    const QImage before = Frame();
    const IrBandCurve curve = IrBandFindCurve(before);
    ASSERT_GT(curve.right - curve.left, 200);
    // Beside the plot: the nearest spot past the flat line's end with nothing drawn within 15 pixels.
    const QRgb background = before.pixel(0, 0);
    const auto empty = [&](QPoint c) {
        for (int y = c.y() - 15; y <= c.y() + 15; ++y)
            for (int x = c.x() - 15; x <= c.x() + 15; ++x)
                if (!before.rect().contains(x, y) || (before.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) return false;
        return true;
    };
    QPoint beside(-1, -1);
    for (int d = 16; d < 200 && beside.x() < 0; ++d)
        for (const QPoint c : {QPoint(curve.left - d, curve.baseline), QPoint(curve.right + d, curve.baseline),
                               QPoint(curve.left, curve.baseline - d), QPoint(curve.left, curve.baseline + d)})
            if (beside.x() < 0 && empty(c)) beside = c;
    ASSERT_GE(beside.x(), 0);
    {
        BoxAnswerer none([](CMessageBox* box) { box->accept(); });
        Click(beside);
        QTest::qWait(60);
        EXPECT_EQ(none.shown, 0);
    }
    EXPECT_EQ(preview_->GetMode(), 0u);
    EXPECT_EQ(Frame(), before);

    // The flat line far from every band picks the axis beneath it: a shown vibration stays as it is.
    Click(curve.tip);
    const uint32_t shown = preview_->GetMode();
    ASSERT_NE(shown, 0u);
    window_->StopAnimateTimer();
    const QImage showing = Frame();
    std::vector<int> flat;
    for (int x = curve.left + 3; x < curve.right - 3; ++x) {
        bool quiet = true;
        for (const QPoint& p : curve.pixels)
            if (std::abs(p.x() - x) <= 12 && std::abs(p.y() - curve.baseline) > 1) quiet = false;
        if (quiet) flat.push_back(x);
    }
    ASSERT_FALSE(flat.empty());
    Click(QPoint(flat[flat.size() / 2], curve.baseline));
    EXPECT_EQ(preview_->GetMode(), shown);
    EXPECT_FALSE(window_->GetAnimateTimer()->isActive());
    EXPECT_EQ(Frame(), showing);
}

// An opened document's molecule with its own analysis (acetaldehyde through the six steps, the core's test data)
// in the browse state, where the plot shows its own bands: a click on the strongest band's tip shows that
// vibration of the molecule itself.
TEST_F(IrBandPicks, BrowseStateBandTipVibratesTheAnalysedMolecule) {
    CMolecule* m = doc_->GetFocus();
    CCenter* c1 = m->AddAtom(6, {0, 0, 0});
    CCenter* c2 = m->AddAtom(6, {1.5, 0, 0});
    CCenter* o = m->AddAtom(8, {2.2, 1.0, 0});
    m->AddBond(c1, c2);
    m->AddBond(c2, o, kBondDouble);
    for (const Vec3& h : {Vec3{-0.5, 0.9, 0}, Vec3{-0.5, -0.5, 0.8}, Vec3{-0.5, -0.5, -0.8}}) m->AddOpenValence(c1, h);
    m->AddOpenValence(c2, {2.0, -0.9, 0});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + "/ZQ1", data = QString(ZQ_CORE_TEST_DATA) + "/results/acetaldehyde_analysis/";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile marker(folder + "/_quorvel");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    for (const char* file : {"archive", "proparc"}) ASSERT_TRUE(QFile::copy(data + file, folder + "/" + file));
    {
        CFileHandle handle;
        CMsgStack msgs;
        ASSERT_EQ(handle.Open(folder.toStdString(), "r", 0, msgs), 1);
        ASSERT_EQ(m->ModelRetrieveResults(handle, msgs), 1) << (msgs.GetSize() ? msgs.GetText(0) : "");
    }
    m->Center();
    doc_->SetFocusState(kStateView | kindHigh(32));
    CSpectraIR::CreateIRSpectrum(doc_);
    ASSERT_EQ(doc_->GetCharts().NumberOfPlots(), 1u);
    uint32_t strongest = 0;
    for (const CProperty& p : m->GetProperties())
        if (p.GetName() == "IR_INTENS" && p.IsNumber())
            strongest = uint32_t(std::max_element(p.GetValues().begin(), p.GetValues().end()) - p.GetValues().begin()) + 1;
    ASSERT_NE(strongest, 0u);

    const IrBandCurve curve = IrBandFindCurve(Frame());
    ASSERT_GT(curve.right - curve.left, 100);
    ASSERT_GT(std::abs(curve.tip.y() - curve.baseline), 50);
    window_->StopAnimateTimer();
    Click(curve.tip);
    EXPECT_EQ(m->GetMode(), strongest);
    EXPECT_EQ(doc_->GetCharts().GetPlot(0)->GetSelectedMode(), int(strongest) - 1);
    EXPECT_TRUE(window_->GetAnimateTimer()->isActive());
    EXPECT_EQ(doc_->GetFocusState(), kStateView | kindHigh(32));
    window_->StopAnimateTimer();
    ASSERT_TRUE(m->UpdateMode(0.0));
    const QImage first = Frame();
    for (int step = 1; step <= 5; ++step) window_->AnimateTimeout();
    EXPECT_NE(Frame(), first);
}

// Ethanol's estimated spectrum as a chemist meets it at 1280 x 800, on the default black view and on a white
// one, its display chosen with the toolbar's button: the axis at least 300 pixels long, it and its end ticks
// drawn in a colour that stands out from the view, the title naming the method that computed the bands, no
// band label on a band's line; on the black view the tallest band, found on the screen, picks its vibration.
TEST_F(IrBandPicks, EthanolSpectrumReadsOnAnyBackground) {
    ChartCheckEthanol(*doc_->GetFocus());
    doc_->GetFocus()->Center();
    for (const ChartCheckBackground& c : kChartCheckBackgrounds) {
        SCOPED_TRACE(c.name);
        colorPrefs[CColorPrefs::kBackground].SetColor(c.colour);
        // The plot made afresh each time, placed at its first draw.
        doc_->DeletePlot(CSpectraIR::FindIRPlot(doc_));
        window_->EnterMode(kStateView, 0);
        doc_->UpdateDatabasePreview();
        CMolecule* preview = doc_->GetDatabasePreviewMolecule();
        ASSERT_NE(preview, nullptr);
        window_->UpdateMenus();
        QToolBar* bar = window_->GetToolBar();
        QWidget* button = nullptr;
        for (QAction* a : bar->actions())
            if (a->text() == "&IR Spectra" && a->isEnabled()) button = bar->widgetForAction(a);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(doc_->GetFocusState(), kStateView | kindHigh(16));
        const CPlot* plot = CSpectraIR::FindIRPlot(doc_);
        ASSERT_NE(plot, nullptr);
        const QImage frame = ChartCheckOpaque(Frame());
        if (const char* keep = std::getenv("ZQ_KEEP_IMAGES"))
            frame.save(QString(keep) + "/ir_ethanol_1280x800_" + c.name + ".png");

        // The axis: the longest line of the axis text's colour, standing out from the view.
        const uint32_t axisColour = ChartCheckAxisColour(c.colour);
        const ChartCheckRun axis = ChartCheckLongestRun(frame, axisColour, c.colour, true);
        EXPECT_GE(axis.Length(), 300);
        EXPECT_GE(ContrastRatio(ChartCheckRunColour(frame, axis, true, c.colour), c.colour), kLineContrast);
        // A tick at each end, off the axis's rows: grey (not the curve's red) and standing out.
        for (int end : {axis.from, axis.to}) {
            int tick = 0;
            for (int dy : {-8, -7, -6, -5, -4, 5, 6, 7, 8, 9})
                for (int dx = -2; dx <= 2; ++dx) {
                    const int x = end + dx, y = axis.line + dy;
                    if (x < 0 || y < 0 || x >= frame.width() || y >= frame.height()) continue;
                    const QRgb p = frame.pixel(x, y);
                    const bool grey = std::abs(qRed(p) - qGreen(p)) < 40 && std::abs(qGreen(p) - qBlue(p)) < 40;
                    tick += grey && ContrastRatio(PackColor(qRed(p), qGreen(p), qBlue(p)), c.colour) >= 2;
                }
            EXPECT_GT(tick, 0) << end;
        }

        const std::vector<CTextBox> titles = ChartTextOfRole(ws_, kTextTitle);
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_EQ(titles[0].text, "Estimated IR Spectrum (1/cm), PM3");
        const CPlotCurve* curve = plot->GetCurve(std::string("IR_INTENS"));
        ASSERT_NE(curve, nullptr);
        EXPECT_GE(ChartTextOfRole(ws_, kTextPoint).size(), 5u);
        EXPECT_EQ(IrBandLabelsOnTheLine(ws_, *plot, *curve), std::vector<std::string>{});

        // The tallest band where the screen shows it (the curve's colour is found on black): a click there
        // shows the vibration drawn under it.
        if (c.colour != PackColor(0, 0, 0)) continue;
        const IrBandCurve drawn = IrBandFindCurve(frame);
        ASSERT_GT(std::abs(drawn.tip.y() - drawn.baseline), 100);
        window_->StopAnimateTimer();
        Click(drawn.tip);
        const uint32_t mode = preview->GetMode();
        ASSERT_GT(mode, 0u);
        const QPointF band = ChartCheckPlotPixel(ws_, *plot, plot->AxisToFrame(plot->GetData().GetValue(mode - 1)), 0);
        EXPECT_NEAR(band.x(), drawn.tip.x(), 3);
        window_->StopAnimateTimer();
    }
    colorPrefs.ResetAll();
}

}  // namespace
}  // namespace zq::guitest
