// Charts: the estimated IR spectrum against numpy, data columns, moves and places, and the stored text's
// refusals of damaged settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/base/prefs.h"
#include "core/charts/charts.h"
#include "core/charts/tests/chart_fixtures.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::bitsOf;
using zq::test::FillCharts;
using zq::test::readFile;
using zq::test::SmallPlot;

TEST(PlotData, MissingValueIsTheQuietNaNAndFillsNewColumns) {
    EXPECT_EQ(bitsOf(MissingValue()), 0x7fff000000000000ull);
    CPlotData d("ENERGY", "BYMOLECULE");
    ASSERT_TRUE(d.Alloc(2, 3));
    EXPECT_EQ(d.GetSize(), 6u);
    EXPECT_EQ(d.GetColumns(), 3u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(bitsOf(d.GetValue(i)), 0x7fff000000000000ull);
    double lo, hi;
    EXPECT_FALSE(d.GetRange(lo, hi));
    d.SetValue(1, -2), d.SetValue(4, 5);
    ASSERT_TRUE(d.GetRange(lo, hi));
    EXPECT_EQ(lo, -2);
    EXPECT_EQ(hi, 5);
    EXPECT_EQ(d.GetValue(1, 1), 5);
    // Past the end: the default when set, else missing.
    EXPECT_TRUE(IsMissingValue(d.GetValue(99)));
    d.SetDefault(2);
    EXPECT_EQ(d.GetValue(99), 2);
    // A count no column may hold is refused, not allocated.
    EXPECT_FALSE(d.Alloc(size_t(1) << 40, size_t(1) << 40));
    EXPECT_EQ(d.GetSize(), 0u);
}

// Every case of the numpy reference, at the sampled points.
// Tick numbers carry the digits their steps need, as a person would write them, up to the axis's setting.
TEST(PlotAxis, TickNumbersPrintTheDigitsTheirStepsNeed) {
    struct Case {
        double lo, hi;
        int count, decimals, expected;
    } const kCases[] = {
        {-180, 180, 5, 3, 0},  // the Ramachandran axes: "180", not "180.000"
        {4000, 400, 10, 3, 0},  // an IR axis, high wavenumbers first
        {0, 1, 5, 3, 2},        // 0.25 steps
        {0, 1, 4, 3, 3},        // thirds: as many as the setting allows
        {0, 1, 4, 1, 1},
        {0.5, 2.5, 3, 3, 1},    // whole steps from a half
        {0, 0, 3, 2, 0},        // one value
        {0, 10, 1, 2, 2},       // no ticks: the setting
        {0, NAN, 5, 2, 2},
        {0, 1, 5, 40, 2},       // a setting beyond what printf takes is bounded first
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi) + " x" + std::to_string(c.count));
        EXPECT_EQ(TickDecimals(c.lo, c.hi, c.count, c.decimals), c.expected);
    }
}

TEST(IRSpectrum, EqualsNumpysSumOfLorentzianBands) {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/ir_bands_reference.txt");
    ASSERT_TRUE(in) << "ir_bands_reference.txt";
    std::string word;
    int cases = 0;
    while (in >> word) {
        ASSERT_EQ(word, "case");
        double w, s;
        size_t n, m;
        in >> w >> s >> word >> n;
        std::vector<double> f(n), inten(n);
        for (size_t k = 0; k < n; ++k) in >> f[k] >> inten[k];
        in >> word >> m;
        std::vector<double> xr(m), yr(m);
        for (size_t k = 0; k < m; ++k) in >> xr[k] >> yr[k];
        ASSERT_TRUE(in);
        // The default width and scale are what a user sees; the other case goes through the setters.
        CIRSpectrum::DefaultScaleAndFWHH(true);
        if (w != CIRSpectrum::kDefaultFWHH || s != CIRSpectrum::kDefaultScale) {
            CIRSpectrum::SetFWHH(w);
            CIRSpectrum::SetScale(s);
        }
        std::vector<double> x, y;
        CIRSpectrum(f, inten).Sample(xr.front(), xr.back(), m, x, y);
        for (size_t k = 0; k < m; ++k) {
            EXPECT_NEAR(x[k], xr[k], 1e-9);
            EXPECT_NEAR(y[k], yr[k], 1e-9) << "w " << w << " x " << xr[k];
        }
        ++cases;
    }
    EXPECT_EQ(cases, 2);
    CIRSpectrum::DefaultScaleAndFWHH(true);
}

TEST(IRSpectrum, SettingsRefuseBadValuesAndDefaultsComeBack) {
    CIRSpectrum::SetFWHH(5);
    CIRSpectrum::SetScale(2);
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) {
        CIRSpectrum::SetFWHH(bad);
        CIRSpectrum::SetScale(bad);
    }
    EXPECT_EQ(CIRSpectrum::GetFWHH(), 5);
    EXPECT_EQ(CIRSpectrum::GetScale(), 2);
    CIRSpectrum::DefaultScaleAndFWHH(false);
    EXPECT_EQ(CIRSpectrum::GetFWHH(), CIRSpectrum::kDefaultFWHH);
    EXPECT_EQ(CIRSpectrum::GetScale(), 2);
    CIRSpectrum::DefaultScaleAndFWHH(true);
    EXPECT_EQ(CIRSpectrum::GetScale(), CIRSpectrum::kDefaultScale);
    // A band with a missing number is left out; the integral keeps the others' intensity.
    const CIRSpectrum s({1000, MissingValue(), 2000}, {50, 10, MissingValue()}, 20, 1);
    double area = 0;
    for (double x = -1e5; x < 1e5; x += 0.5) area += 0.5 * s.Value(x);
    EXPECT_NEAR(area, 50, 0.2);
}

TEST(Plot, RangesFollowTheMovedCurvesAndTheIRPlotSpansTheIRPreferences) {
    SmallPlot p;
    EXPECT_EQ(p.plot->GetAxisLower(), 1);
    EXPECT_EQ(p.plot->GetAxisUpper(), 3);
    EXPECT_DOUBLE_EQ(p.plot->AxisToFrame(2), 5);  // the middle of a 10 Å axis
    EXPECT_DOUBLE_EQ(p.plot->ValueToFrame(*p.a, 20), p.a->GetLength());
    // A curve-axis move shifts its x values; the picked place maps back through the curve's scale and shift.
    p.a->DeltaTranslateAxis(2);
    p.a->DeltaScaleAxis(2);  // about the axis's lower end 1: x -> 1 + (x + 2 - 1) * 2
    EXPECT_FALSE(p.plot->IsValid());
    p.plot->Validate();
    EXPECT_EQ(p.plot->GetAxisUpper(), 9);
    EXPECT_DOUBLE_EQ((9 - p.a->GetCurveTrans()) / p.a->GetCurveScale(), 3);
    p.a->DeltaScaleAxis(0);
    p.a->DeltaTranslateAxis(NAN);
    EXPECT_EQ(p.a->GetCurveScale(), 2);
    // Reversed axes run from the upper end; a set end wins over the data.
    p.plot->GetAxis().SetReversed(1);
    p.plot->GetAxis().SetLowerEnd(0);
    p.plot->Validate();
    EXPECT_DOUBLE_EQ(p.plot->AxisToFrame(0), 10);
    EXPECT_DOUBLE_EQ(p.plot->FrameToAxis(10), 0);

    CPlot ir("Plot2", CPlotData("FREQ_VAL"));
    ir.Validate();
    EXPECT_EQ(ir.GetAxisLower(), double(miscPrefs.IRFrequencyLow.GetValue()));
    EXPECT_EQ(ir.GetAxisUpper(), double(miscPrefs.IRFrequencyHigh.GetValue()));
    // Nothing to span: a unit range, never a division by zero.
    CPlot empty("Plot3");
    empty.Validate();
    EXPECT_LT(empty.GetAxisLower(), empty.GetAxisUpper());
}

TEST(Plot, MovesTurnsAndScalesAndMagnifiersSlideAlongTheAxis) {
    SmallPlot p;
    p.plot->DeltaTranslate(1, -2);
    p.plot->DeltaScale(0.5);
    p.plot->DeltaScale(-1);  // refused
    EXPECT_EQ(p.plot->GetPosition(), (Vec3{1, -2, 0}));
    EXPECT_EQ(p.plot->GetScale(), 0.5);
    // The IR plot's half turn about its own horizontal axis, after a quarter turn in the view about z.
    const double quarter[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const double flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    p.plot->DeltaRotate(quarter);
    p.plot->m_nRotateLocal = 1;
    p.plot->DeltaRotate(flip);
    p.plot->m_nRotateLocal = 0;
    // Its own x axis still points along the view's y; its y axis turned over to the view's +x.
    const double* r = p.plot->GetRotation();
    EXPECT_NEAR(r[1], 1, 1e-15);
    EXPECT_NEAR(r[4], 1, 1e-15);
    EXPECT_NEAR(r[10], -1, 1e-15);
    // Radius: the farthest corner of the half-size box from the view's origin.
    EXPECT_NEAR(p.charts.GetRadius(), std::hypot(1, 2) + 0.5 * std::hypot(5, 3), 1e-12);

    CPlotMagnifier* m = p.plot->AddMagnifier("Mag1");
    m->Set(2, 0.5, 3, 1.5);
    m->DeltaTranslate(0.5 * 10 / 2 / 2, 1);  // a quarter axis in the half-size plot: 0.5 axis units
    EXPECT_DOUBLE_EQ(m->GetCenter(), 2.5);
    EXPECT_DOUBLE_EQ(m->GetOffset(), 3.5);
}

// A new plot's place in a 640 x 480 view (pixels, y up), its box 100 x 60 at scale 1, 8 pixels from the
// molecules and the edges: the side that lets it be largest, the right one first among equals.
TEST(PlotPlace, TheSideWithMostRoomBesideTheMoleculesInsideTheView) {
    struct Case {
        const char* what;
        bool molecules;
        std::array<double, 4> box;
        double left, title;
        bool found;
        double scale, cx, cy;
    };
    const Case cases[] = {
        {"a tall molecule in the middle: right", true, {280, 100, 360, 380}, 0, 0, true, 2.64, 500, 240},
        {"molecules on the left", true, {8, 8, 400, 472}, 0, 0, true, 2.24, 520, 240},
        {"molecules across the top: below", true, {0, 300, 640, 480}, 0, 0, true, 284.0 / 60, 320, 150},
        {"molecules everywhere", true, {0, 0, 640, 480}, 0, 0, false, 0, 0, 0},
        {"no molecules: the whole view", false, {}, 0, 0, true, 6.24, 320, 240},
        {"numbers on the left", false, {}, 20, 0, true, 6.04, 330, 240},
        // A 24-pixel plot under a 200-pixel title: the title kept inside the view.
        {"a wide title", true, {8, 8, 600, 472}, 0, 200, true, 0.24, 532, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlotRoom room;
        room.view[2] = 640, room.view[3] = 480;
        room.molecules = c.molecules;
        std::copy(c.box.begin(), c.box.end(), room.box);
        room.width = 100, room.height = 60;
        room.left = c.left, room.title = c.title;
        double scale = 0, cx = 0, cy = 0;
        ASSERT_EQ(ChoosePlotPlace(room, scale, cx, cy), c.found);
        if (!c.found) continue;
        EXPECT_NEAR(scale, c.scale, 1e-12);
        EXPECT_NEAR(cx, c.cx, 1e-9);
        EXPECT_NEAR(cy, c.cy, 1e-9);
    }
}

TEST(ChartsStore, DamagedTextIsRefusedWithAMessageAndChangesNothing) {
    using namespace std::string_literals;
    CCharts good;
    FillCharts(good);
    const std::string text = good.PutToText();
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    std::string manyPlots = "ZQCHARTS 1\n";
    for (size_t i = 0; i <= CCharts::kMaxPlots; ++i)
        manyPlots += "plot P 0 0 0 0 -1 0\nplace 0 0 0 1 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n"
                     "axis 10 5 0 0 1 0.2 0 0 0 0 % % % 0 0\naxis 10 5 0 0 1 0.2 0 0 0 0 % % % 0 0\ndata % % 0 0\n";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"another header", "ZQCHARTS 2\nend\n"},
        {"no end", text.substr(0, text.size() - 4)},
        {"cut inside a plot", text.substr(0, text.find("axis"))},
        {"text after the end", text + "plot\n"},
        {"a curve before a plot", "ZQCHARTS 1\ncurve C 0 0 0 0 0 0 0 1\nend\n"},
        {"unknown line", replaced("magnifier", "magnet")},
        {"zero curve scale", replaced(" 0.95999999999999996 1 0\n", " 0 1 0\n")},
        {"negative marker scale", replaced(" 0.95999999999999996 1 0\n", " 0.95999999999999996 -1 0\n")},
        {"marker scale without map type", replaced(" 0.95999999999999996 1 0\n", " 0.95999999999999996 1\n")},
        {"negative axis length", replaced("axis 7.5", "axis -7.5")},
        {"huge label count", replaced("axis 7.5 7", "axis 7.5 7000")},
        {"infinite place", replaced("place 1.25", "place inf")},
        {"NaN lower end", replaced(" 1 -1.5 ", " 1 nan ")},
        {"bad escape", replaced("Curve1", "Curve%G1")},
        {"extra word", replaced("Mag1", "Mag1 extra")},
        // A number is read whole: a NUL byte inside it was the end of it.
        {"NUL inside the axis length", replaced("axis 7.5", "axis 7\0.5"s)},
        {"hexadecimal label count", replaced("axis 7.5 7", "axis 7.5 0x7")},
        {"too many plots", manyPlots + "end\n"},
    };
    for (const Case& c : cases) {
        CCharts charts;
        FillCharts(charts);
        CMsgStack msgs;
        EXPECT_FALSE(charts.GetFromText(c.text, msgs)) << c.what;
        ASSERT_EQ(msgs.GetSize(), 1u) << c.what;
        EXPECT_NE(msgs.GetText(0).find("charts are damaged"), std::string::npos) << msgs.GetText(0);
        EXPECT_EQ(charts.PutToText(), text) << c.what;
    }
}

// Ends that no range can follow are refused at the line of their axis: the stored text fuzz_charts found (an
// explicit lower end far above the IR range of a FREQ_VAL plot, kept in its corpus) and its kin.
TEST(ChartsStore, AxisEndsThatLeaveNoRangeAreRefusedAtTheirLine) {
    const std::string found = readFile(std::string(ZQ_TEST_DATA) + "/fuzz/fuzz_charts/ir_lower_end_past_range.txt");
    ASSERT_FALSE(found.empty());
    const auto plot = [](const std::string& axis, const std::string& curveAxis = "") {
        std::string t = "ZQCHARTS 1\nplot P % 0 0 0 0 0\nplace 0 0 0 1 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\naxis 10 5 0 0 1 0.2 " +
                        axis + "\naxis 10 5 0 0 1 0.2 0 0 0 0 % % % 0 0\ndata % % 0 0\n";
        if (!curveAxis.empty()) t += "curve C 0 0 0 0 0 0 0 1\naxis 6 5 3 0 0 0.15 " + curveAxis + " % % % 0 0\n"
                                     "data % % 0 0\ndata % % 0 0\ndata % % 0 0\n";
        return t + "end\n";
    };
    struct Case {
        std::string text;
        const char* message;  // empty: read
    };
    const Case cases[] = {
        {found, "line 4: the axis ends of plot \"P\" leave it no range"},
        {plot("0 0 1 -1e20 % FREQ_VAL % 0 0"), "line 4: the axis ends of plot \"P\""},
        {plot("1 1e20 0 0 % % % 0 0"), "line 4: the axis ends of plot \"P\""},
        {plot("0 0 0 0 % % % 0 0", "1 1e20 1 1"), "line 8: the axis ends of curve \"C\" leave it no range"},
        // An end that meets the IR range, or inverted ends, are widened into a range and kept.
        {plot("1 4000 0 0 % FREQ_VAL % 0 0"), ""},
        {plot("1 5 1 2 % % % 0 0", "1 5 1 2"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CCharts charts;
        CMsgStack msgs;
        const bool read = charts.GetFromText(c.text, msgs);
        EXPECT_EQ(read, std::string(c.message).empty());
        if (read) {
            ASSERT_EQ(charts.NumberOfPlots(), 1u);
            CPlot* p = charts.GetPlot(0);
            p->Validate();
            EXPECT_EQ(p->UnusableRange(), -1);
            EXPECT_LT(p->GetAxisLower(), p->GetAxisUpper());
            continue;
        }
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find(c.message), std::string::npos) << msgs.GetText(0);
        EXPECT_EQ(charts.NumberOfPlots(), 0u);
    }
}

}  // namespace
