// Plots drawn as lines and markers in the 3-D scene, and their selection names: the entity, then the point
// number (0 between points) and the axis value at the place as float bits.
#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/base.h"
#include "core/base/prefs.h"
#include "core/charts/charts.h"
#include "core/gl/gl_context.h"
#include "core/molecule/molecule.h"

namespace {

constexpr double kAxisDropPixels = 2;  // the horizontal axis line below its zero
constexpr int kAxisPieces = 200;     // named pieces of an axis: the picked place is good to 1/200 of it
constexpr size_t kSpectrumSamples = 600;
constexpr size_t kCurveGroupColors = 7;
// Where a spectrum's line picks its band: within two line widths (FWHH) of it, and wherever the line stands
// more than 1 % of the value axis off its flat line.
constexpr double kBandPickReach = 2.0;
constexpr double kBandPickHeight = 0.01;

void setColor(uint32_t packed) {
    float rgba[4];
    UnpackColor(packed, rgba);
    glColor4fv(rgba);
}

uint32_t floatBits(double v) {
    const float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The two names of a place on a chart entity; only a selection pass takes names.
struct PlaceName {
    PlaceName(bool pick, uint32_t point, double axisValue) : pick_(pick) {
        if (!pick_) return;
        glPushName(point);
        glPushName(floatBits(axisValue));
    }
    ~PlaceName() {
        if (!pick_) return;
        glPopName();
        glPopName();
    }
    bool pick_;
};

void quad(double x0, double y0, double x1, double y1, double z) {
    glBegin(GL_QUADS);
    glVertex3d(x0, y0, z);
    glVertex3d(x1, y0, z);
    glVertex3d(x1, y1, z);
    glVertex3d(x0, y1, z);
    glEnd();
}

void marker(int type, double x, double y, double r, double z) {
    if (type == 2) {
        glBegin(GL_POLYGON);
        for (int k = 0; k < 16; ++k) glVertex3d(x + r * std::cos(k * M_PI / 8), y + r * std::sin(k * M_PI / 8), z);
        glEnd();
    } else if (type == 3) {
        glBegin(GL_TRIANGLES);
        glVertex3d(x - r, y - r, z);
        glVertex3d(x + r, y - r, z);
        glVertex3d(x, y + r, z);
        glEnd();
    } else {
        quad(x - r, y - r, x + r, y + r, z);
    }
}

// Its own colour, else its group's.
uint32_t curveColor(const CPlotCurve& c) {
    if (c.GetIndividualColor()) return c.GetIndividualColor();
    return colorPrefs[CColorPrefs::kCurveGroups + size_t(std::max(0, c.GetGroup())) % kCurveGroupColors].GetColor();
}

// The colour the view clears to: chart colours are made to stand out from it, whatever it is.
// A secondary-structure code's colour (0 coil, 1 helix, 2 sheet, 3 turn; anything else the "other" entry).
uint32_t structureColor(double code) {
    constexpr int kOther = 4;
    const int k = std::isfinite(code) && std::fabs(code) < kOther ? int(std::fabs(code)) : kOther;
    return colorPrefs[CColorPrefs::kSecondaryStructure + size_t(k)].GetColor();
}

// Marker values 0, 1, 2 give the square, circle and triangle (marker types 1, 2, 3), 3 the square again.
int structureShape(double code) { return std::isfinite(code) ? int(std::fabs(code)) % 3 + 1 : 1; }

std::string numberText(double v, int decimals) { return Format("%.*f", std::clamp(decimals, 0, 15), v); }

// A curve's points in the plot's frame; x of a missing point is NaN.
struct Points {
    std::vector<double> axis, x, y;  // axis value (moved), frame x, frame y
};

Points curvePoints(const CPlot& plot, const CPlotCurve& c, const CIRSpectrum* spectrum) {
    Points p;
    const CPlotData& xs = plot.GetData();
    const CPlotData& ys = c.GetData();
    for (size_t i = 0; i < ys.GetSize(); ++i) {
        const double a = xs.GetValue(i) * c.GetCurveScale() + c.GetCurveTrans();
        const double v = spectrum ? spectrum->Value(a) : ys.GetValue(i);
        const bool ok = std::isfinite(a) && std::isfinite(v) && std::isfinite(ys.GetValue(i));
        p.axis.push_back(a);
        p.x.push_back(ok ? plot.AxisToFrame(a) : NAN);
        p.y.push_back(ok ? plot.ValueToFrame(c, v) : NAN);
    }
    return p;
}

constexpr double kShapeMarkerShare = 0.03;    // a shape marker's half size at marker scale 1, of the axis length
constexpr double kShapeMarkerMinPixels = 3.5;  // the smallest half size at which square, circle and triangle differ

// Characters of a UTF-8 text.
size_t CodePoints(const std::string& text) {
    return size_t(std::count_if(text.begin(), text.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

// A curve whose markers take their shape and colour from the secondary structure: its marker half size.
struct LegendCurve {
    double r;
};

// What each marker stands for, in rows over the plot's top edge: the shape in its structure's colour, its
// meaning beside it in the axis text's colour. An entry that would pass the view's right edge starts a row
// above; one that would leave the view is left out.
void drawShapeLegend(COpenGLContext& gc, const LegendCurve& l, double H, double lift, uint32_t textColour,
                     uint32_t ground) {
    double ox, oy, perUnit;
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    if (!gc.PlanePixels(ox, oy, perUnit)) return;
    static const struct {
        int code;
        const char* text;
    } kEntries[] = {{0, "coil"}, {1, "helix"}, {2, "sheet"}, {3, "turn"}};
    const double line = (gc.HeightGLString("0") + 4) / perUnit;
    double x = 0, y = H + std::max(l.r, 0.5 * line) + 2 / perUnit;
    for (const auto& e : kEntries) {
        CTextBox box;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!gc.TextBoxAt(x + 2 * l.r, y, 2 * lift, kAlignLeft, kAlignVCenter, false, e.text, 4, 0, box)) return;
            if (box.x1 <= vp[0] + vp[2] || x == 0) break;
            x = 0, y += line;
        }
        if (box.x1 > vp[0] + vp[2] || box.y0 < vp[1] || box.y1 > vp[1] + vp[3]) continue;
        setColor(textColour);
        if (!gc.DrawLaidOutString(x + 2 * l.r, y, 2 * lift, kAlignLeft, kAlignVCenter, false, e.text, 4, 0, kTextOther,
                                  false))
            continue;
        setColor(ContrastingColor(structureColor(e.code), ground, kLineContrast));
        marker(structureShape(e.code), x + l.r, y, l.r, 2 * lift);
        x += 2 * l.r + (box.x1 - box.x0 + 16) / perUnit;
    }
}

// A chart text waiting for its turn: titles go first, then the numbers of each axis, then the points' labels,
// the strongest first; each is drawn only where no text drawn before (nor, for a point, an atom) lies.
struct PendingText {
    double x, y, z;
    int align, valign;
    bool vertical;
    int dx, dy;
    std::string text;
    uint32_t colour;
    double strength;  // a point label's height above its axis
    // A point label's other places, tried in turn where the first is taken or crosses a line.
    struct Place {
        double x, y;
        int align;
    };
    std::vector<Place> others;
};

// Where a curve's point labels wait their turn: beyond the point, right and left of it, the curve's chosen
// place first and the others where it is taken; on a spectrum only the bands that stand out.
struct PointLabels {
    double axisLength, curveLength;
    bool spectrum;
    double clearance;  // of a label from its point (frame units)
    double perUnit;    // pixels per frame unit as last drawn
    double z;
    uint32_t colour;

    void Add(COpenGLContext& gc, const CPlotCurve& c, const Points& p, std::vector<PendingText>& points) const {
        const auto& labels = c.GetLabels();
        const int where = c.GetMarkerLabelPosition();
        // A label beyond its point stands clear of it by half its own height as well.
        const double halfText = perUnit > 0 ? 0.5 * gc.HeightGLString("0") / perUnit : 0;
        const double d = clearance;
        for (size_t i = 0; where && i < p.x.size() && i < labels.size(); ++i) {
            if (std::isnan(p.x[i]) || p.x[i] < 0 || p.x[i] > axisLength || (spectrum && p.y[i] < 0.1 * curveLength))
                continue;
            const PendingText::Place beyond{p.x[i], p.y[i] + d + halfText, kAlignCenter},
                right{p.x[i] + d, p.y[i], kAlignLeft}, left{p.x[i] - d, p.y[i], kAlignRight};
            const PendingText::Place first = where == 1 ? right : where == 2 ? left : beyond;
            PendingText t{first.x, first.y, z, first.align, kAlignVCenter, false, 0, 0, labels[i], colour,
                          std::fabs(p.y[i]), {}};
            for (const PendingText::Place& other : {beyond, left, right})
                if (other.align != first.align) t.others.push_back(other);
            points.push_back(std::move(t));
        }
    }
};

void drawPending(COpenGLContext& gc, const PendingText& t, int role) {
    setColor(t.colour);
    int dx = t.dx;
    if (role == kTextTitle && !t.vertical) {
        // A title wider than its plot slides along its axis to stay inside the view.
        CTextBox box;
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        if (gc.TextBoxAt(t.x, t.y, t.z, t.align, t.valign, false, t.text, dx, t.dy, box)) {
            if (box.x1 > vp[0] + vp[2]) dx -= int(std::ceil(box.x1 - (vp[0] + vp[2])));
            if (box.x0 + (dx - t.dx) < vp[0]) dx += int(std::ceil(vp[0] - (box.x0 + (dx - t.dx))));
        }
    }
    if (gc.DrawLaidOutString(t.x, t.y, t.z, t.align, t.valign, t.vertical, t.text, dx, t.dy, role, role == kTextPoint))
        return;
    for (const PendingText::Place& p : t.others)
        if (gc.DrawLaidOutString(p.x, p.y, t.z, p.align, t.valign, t.vertical, t.text, t.dx, t.dy, role, true)) return;
}

// The title of the plot's axis as drawn: a spectrum's names the method that computed its frequencies.
std::string drawnTitle(const CPlot& plot) {
    std::string title = plot.GetAxis().GetTitle();
    const CMolecule* source = plot.GetData().GetMolecule();
    if (title.empty() || plot.GetData().GetName() != "FREQ_VAL" || !source) return title;
    const std::string method = source->GetFrequencyMethod();
    return method.empty() ? title : title + ", " + method;
}

// An axis's numbers: every k-th from the first, with the smallest k that keeps them apart, and the last one in
// place of the one before it when the steps do not reach it; the ticks themselves are all drawn.
// Named points under an axis (molecules, atoms) are thinned the same way, as point labels.
void drawNumbers(COpenGLContext& gc, const std::vector<PendingText>& numbers, int role) {
    const size_t n = numbers.size();
    if (n == 0) return;
    std::vector<CTextBox> boxes(n);
    std::vector<bool> placed(n);
    for (size_t j = 0; j < n; ++j) {
        const PendingText& t = numbers[j];
        placed[j] = gc.TextBoxAt(t.x, t.y, t.z, t.align, t.valign, t.vertical, t.text, t.dx, t.dy, boxes[j]);
    }
    std::vector<size_t> kept;
    for (size_t stride = 1; stride <= n; ++stride) {
        kept.clear();
        for (size_t j = 0; j < n; j += stride) kept.push_back(j);
        if (kept.back() != n - 1) {
            if (kept.size() > 1 && placed[kept.back()] && placed[n - 1] && boxes[kept.back()].Overlaps(boxes[n - 1]))
                kept.pop_back();
            kept.push_back(n - 1);
        }
        bool apart = true;
        size_t last = SIZE_MAX;
        for (size_t j : kept) {
            if (!placed[j]) continue;
            if (last != SIZE_MAX && boxes[last].Overlaps(boxes[j])) apart = false;
            last = j;
        }
        if (apart) break;
    }
    for (size_t j : kept) drawPending(gc, numbers[j], role);
}

}  // namespace

void CPlot::DrawPlot(int highlight, bool pick) {
    COpenGLContext* gc = pGLC;
    if (!gc || IsDeleted()) return;
    if (!valid_) Validate();
    const double L = axis_.GetLength(), H = GetHeight(), tick = axis_.GetTickSize();

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslated(pos_[0], pos_[1], pos_[2]);
    glMultMatrixd(rot_);
    glScaled(scale_, scale_, scale_);
    glTranslated(-0.5 * L, -0.5 * H, 0);
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_POINT_BIT | GL_CURRENT_BIT | GL_POLYGON_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    // Markers sit a little in front of lines and lines in front of the axis, whichever way the plot faces,
    // so that a click on a point picks the point.
    double mv[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    const double lift = (mv[10] < 0 ? -0.02 : 0.02) * std::max(L, 1.0) / 10;
    // Axis text hangs below the axis, or stands above it when the plot is turned over (its curves then
    // point down): the side away from the curves either way.
    const bool upright = mv[5] >= 0;
    double ox, oy, perUnit;
    if (!pick && gc->PlanePixels(ox, oy, perUnit)) drawnPerUnit_ = perUnit;
    std::vector<PendingText> titles, points;
    std::vector<std::pair<int, std::vector<PendingText>>> numbers;  // each axis's role and texts
    std::vector<LegendCurve> legend;                                // curves whose markers tell a structure
    // Every line, mark and text stands out from the view's background; both axes are drawn in one colour.
    const uint32_t ground = ViewBackgroundColor();
    const uint32_t axisColour = ContrastingColor(colorPrefs[13].GetColor(), ground, kTextContrast);
    CLabelLayout& layout = gc->m_Labels;
    const CWindowProjection window;
    const auto current = [] {
        GLfloat c[4];
        glGetFloatv(GL_CURRENT_COLOR, c);
        return PackColor(unsigned(c[0] * 255 + 0.5f), unsigned(c[1] * 255 + 0.5f), unsigned(c[2] * 255 + 0.5f),
                         unsigned(c[3] * 255 + 0.5f));
    };
    // Text under the axis (over it when turned over), `lines` text lines farther out.
    const int lineHeight = gc->HeightGLString("0") + 2;  // with the text's outline
    const auto underAxis = [&](double x, double y, const std::string& text, int lines) {
        return PendingText{x, y, 0, kAlignCenter, upright ? int(kAlignUnder) : int(kAlignBaseline), false, 0,
                           (upright ? -1 : 1) * lines * lineHeight, text, current(), 0, {}};
    };

    // Curves first: a selection pass keeps the first of equally near hits.
    for (size_t k = 0; k < curves_.size(); ++k) {
        CPlotCurve& c = *curves_[k];
        if (c.IsDeleted()) continue;
        std::unique_ptr<CIRSpectrum> spectrum;
        if (c.GetFit() == kFitSpectrum) spectrum = std::make_unique<CIRSpectrum>(CurveSpectrum(*this, c));
        const Points p = curvePoints(*this, c, spectrum.get());
        gc->PushNameAddress(&c);
        const uint32_t colour = ContrastingColor(curveColor(c), ground, kLineContrast);
        setColor(colour);
        // A scatter's markers scale with the plot (marker scale 1: 3 % of the axis, so that at the usual 0.3 a
        // marker spans about 6 degrees of a dihedral axis and neighbours stay apart); others with the ticks.
        const bool shapes = c.GetMapType() == kMapMarkerShape;
        double r = shapes ? kShapeMarkerShare * L * c.GetMarkerScale()
                          : std::max(0.04, 0.5 * c.GetTickSize()) * c.GetMarkerScale();
        // On a small plot a shape stays large enough to be told from the others.
        if (shapes && drawnPerUnit_ > 0) r = std::max(r, kShapeMarkerMinPixels / drawnPerUnit_);
        if (shapes && !pick) legend.push_back({r});
        for (size_t i = 0; i < p.x.size(); ++i) {
            if (std::isnan(p.x[i])) continue;
            const bool focus = c.GetShowFocus() && int(i) == highlight;
            if (!pick && c.GetMarkerType() == 0 && !shapes && !focus) continue;
            // A spectrum's places are frequencies: its band tips are named by theirs, as its line is.
            PlaceName name(pick, spectrum ? 0u : uint32_t(i + 1), p.axis[i]);
            const double code = c.GetMarkerData().GetValue(i);
            if (focus && !pick) setColor(ContrastingColor(colorPrefs[0].GetColor(), ground, kLineContrast));
            else if (shapes && !pick) setColor(ContrastingColor(structureColor(code), ground, kLineContrast));
            const int type = shapes ? structureShape(code) : c.GetMarkerType();
            marker(type, p.x[i], p.y[i], focus ? 1.6 * r : r, 2 * lift);
            if (focus && !pick) {
                // The highlighted band: a line down to the axis.
                glBegin(GL_LINES);
                glVertex3d(p.x[i], 0, 2 * lift);
                glVertex3d(p.x[i], p.y[i], 2 * lift);
                glEnd();
                setColor(colour);
            }
        }
        glLineWidth(pick ? 4.0f : 1.5f);
        const auto piece = [&](double ax0, double x0, double y0, double ax1, double x1, double y1) {
            PlaceName name(pick, 0, 0.5 * (ax0 + ax1));
            const double len = std::hypot(x1 - x0, y1 - y0);
            if (pick && spectrum && len > 0) {
                // A band's line is one pixel wide, and the selection pass sees lines without their width: it is
                // picked as a strip as wide as the band's tip marker, so a click a few pixels off still finds it.
                const double nx = -(y1 - y0) / len * r, ny = (x1 - x0) / len * r;
                glBegin(GL_QUADS);
                glVertex3d(x0 + nx, y0 + ny, lift);
                glVertex3d(x1 + nx, y1 + ny, lift);
                glVertex3d(x1 - nx, y1 - ny, lift);
                glVertex3d(x0 - nx, y0 - ny, lift);
                glEnd();
                return;
            }
            glBegin(GL_LINES);
            glVertex3d(x0, y0, lift);
            glVertex3d(x1, y1, lift);
            glEnd();
            // Labels are kept off the line.
            CLabelLayout::Line l;
            if (!pick && window.At(x0, y0, lift, l.x0, l.y0) && window.At(x1, y1, lift, l.x1, l.y1)) layout.AddLine(l);
        };
        if (spectrum) {
            std::vector<double> sx, sy;
            spectrum->Sample(lo_, hi_, kSpectrumSamples, sx, sy);
            // Only a band's line is picked, where it stands off the flat line or lies near the band: a click on the
            // flat line far from every band reaches the axis beneath it, not the nearest band hundreds of
            // wavenumbers away.
            const double reach = kBandPickReach * CIRSpectrum::GetFWHH(), zero = ValueToFrame(c, 0.0);
            const auto onBand = [&](double a, double v) {
                if (std::fabs(ValueToFrame(c, v) - zero) > kBandPickHeight * std::fabs(CurveLength(c))) return true;
                for (double b : p.axis)
                    if (std::fabs(a - b) <= reach) return true;
                return false;
            };
            for (size_t i = 1; i < sx.size(); ++i)
                if (!pick || onBand(0.5 * (sx[i - 1] + sx[i]), std::max(sy[i - 1], sy[i])))
                    piece(sx[i - 1], AxisToFrame(sx[i - 1]), ValueToFrame(c, sy[i - 1]), sx[i], AxisToFrame(sx[i]),
                          ValueToFrame(c, sy[i]));
        } else if (!shapes) {
            size_t last = SIZE_MAX;
            for (size_t i = 0; i < p.x.size(); ++i) {
                if (std::isnan(p.x[i])) continue;  // a missing value leaves a gap's neighbours joined
                if (last != SIZE_MAX) piece(p.axis[last], p.x[last], p.y[last], p.axis[i], p.x[i], p.y[i]);
                last = i;
            }
        }
        if (!pick) {
            const double length = CurveLength(c);
            const PointLabels place{L, length, spectrum != nullptr, 1.5 * r, drawnPerUnit_, lift,
                                    ContrastingColor(colour, ground, kTextContrast)};
            place.Add(*gc, c, p, points);
            if (c.GetShowAxis()) {
                // The value axis on the left, numbered from its range, in the horizontal axis's colour.
                setColor(axisColour);
                glBegin(GL_LINES);
                glVertex3d(0, 0, 0);
                glVertex3d(0, length, 0);
                glEnd();
                const int n = c.GetLabelCount();
                int widest = 0;  // pixels: the title goes left of the numbers
                const double lo = ValueToFrame(c, 0.0), one = ValueToFrame(c, 1.0) - lo;  // frame = lo + v * one
                const auto valueAt = [&](double y) { return one != 0 ? (y - lo) / one : 0.0; };
                const int decimals = TickDecimals(valueAt(0), valueAt(length), n, c.GetDecimals());
                numbers.emplace_back(kTextTick, std::vector<PendingText>());
                for (int j = 0; n >= 2 && j < n; ++j) {
                    const double y = length * j / (n - 1);
                    glBegin(GL_LINES);
                    glVertex3d(0, y, 0);
                    glVertex3d(-c.GetTickSize(), y, 0);
                    glEnd();
                    const std::string text = numberText(valueAt(y), decimals);
                    widest = std::max(widest, gc->WidthGLString(text));
                    // The lowest number stands on its tick, clear of the horizontal axis's first number below.
                    const bool lowest = j == 0;
                    numbers.back().second.push_back(PendingText{-1.5 * c.GetTickSize(), y, 0, kAlignRight,
                                                                lowest ? int(kAlignBaseline) : int(kAlignVCenter),
                                                                false, 0, lowest ? gc->DropGLString(text) + 2 : 0,
                                                                text, current(), 0, {}});
                }
                // The title left of the numbers in the axis text's colour, as the horizontal axis's: a symbol
                // upright, a word turned along the axis.
                if (!c.GetTitle().empty()) {
                    const std::string& title = c.GetTitle();
                    const bool upright = CodePoints(title) <= 2 && title.find_first_not_of(' ') != std::string::npos;
                    titles.push_back(PendingText{-1.5 * c.GetTickSize(), 0.5 * length, 0,
                                                 upright ? int(kAlignRight) : int(kAlignLeft),
                                                 upright ? int(kAlignVCenter) : int(kAlignBaseline), !upright,
                                                 upright ? -widest - 6 : -widest - gc->HeightGLString(c.GetTitle()),
                                                 0, c.GetTitle(), axisColour, 0, {}});
                }
            }
        }
        gc->PopNameAddress();
    }

    // The horizontal axis, named piece by piece with the axis value at its middle.
    gc->PushNameAddress(this);
    setColor(axisColour);
    glLineWidth(1.5f);
    if (pick) {
        for (int k = 0; k < kAxisPieces; ++k) {
            const double x0 = L * k / kAxisPieces, x1 = L * (k + 1) / kAxisPieces;
            PlaceName name(true, 0, FrameToAxis(0.5 * (x0 + x1)));
            quad(x0, -tick, x1, tick, 0);
        }
    } else if (axis_.GetShowAxis()) {
        // Two pixels to the ticks' side of zero: a spectrum's flat line along zero would hide it otherwise.
        const double drop = drawnPerUnit_ > 0 ? kAxisDropPixels / drawnPerUnit_ : 0;
        glBegin(GL_LINES);
        glVertex3d(0, -drop, 0);
        glVertex3d(L, -drop, 0);
        glEnd();
        const auto& labels = axis_.GetLabels();
        const int n = axis_.GetLabelCount();
        numbers.emplace_back(labels.empty() ? kTextTick : kTextPoint, std::vector<PendingText>());
        if (!labels.empty()) {
            // Named points (molecules, atoms) under their own x values.
            for (size_t i = 0; i < labels.size(); ++i) {
                const double v = GetData().GetValue(i);
                if (!std::isfinite(v) || v < std::min(lo_, hi_) || v > std::max(lo_, hi_)) continue;
                numbers.back().second.push_back(underAxis(AxisToFrame(v), -1.2 * tick, labels[i], 0));
            }
        } else {
            const int decimals = TickDecimals(lo_, hi_, n, axis_.GetDecimals());
            for (int j = 0; n >= 2 && j < n; ++j) {
                const double v = lo_ + (hi_ - lo_) * j / (n - 1), x = AxisToFrame(v);
                glBegin(GL_LINES);
                glVertex3d(x, 0, 0);
                glVertex3d(x, -tick, 0);
                glEnd();
                numbers.back().second.push_back(underAxis(x, -1.2 * tick, numberText(v, decimals), 0));
            }
        }
        // The title a line beyond the numbers, at any scale of the plot.
        if (!axis_.GetTitle().empty()) titles.push_back(underAxis(0.5 * L, -1.2 * tick, drawnTitle(*this), 1));
    }
    gc->PopNameAddress();

    // Magnifiers: the window on the axis and its enlargement above the plot.
    for (auto& m : magnifiers_) {
        if (m->IsDeleted()) continue;
        gc->PushNameAddress(m.get());
        const double a0 = m->GetCenter() - 0.5 * m->GetWidth(), a1 = m->GetCenter() + 0.5 * m->GetWidth();
        const double x0 = std::min(AxisToFrame(a0), AxisToFrame(a1)), x1 = std::max(AxisToFrame(a0), AxisToFrame(a1));
        const double xc = 0.5 * (x0 + x1), half = 0.5 * (x1 - x0) * m->GetFactor(), y0 = H + m->GetOffset(), y1 = y0 + 0.5 * H;
        setColor(m->GetIndividualColor() ? ContrastingColor(m->GetIndividualColor(), ground, kLineContrast) : axisColour);
        if (pick) {
            PlaceName name(true, 0, m->GetCenter());
            quad(x0, 0, x1, H, lift);
            quad(xc - half, y0, xc + half, y1, lift);
        } else {
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            quad(x0, 0, x1, H, lift);
            quad(xc - half, y0, xc + half, y1, lift);
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            // The curves stretched across the enlargement, cut at its sides.
            const double left[4] = {1, 0, 0, -(xc - half)}, right[4] = {-1, 0, 0, xc + half};
            glClipPlane(GL_CLIP_PLANE0, left);
            glClipPlane(GL_CLIP_PLANE1, right);
            glEnable(GL_CLIP_PLANE0);
            glEnable(GL_CLIP_PLANE1);
            const auto inset = [&](double x, double y) { glVertex3d(xc + (x - xc) * m->GetFactor(), y0 + 0.5 * y, lift); };
            for (const auto& c : curves_) {
                if (c->IsDeleted()) continue;
                setColor(ContrastingColor(curveColor(*c), ground, kLineContrast));
                glBegin(GL_LINE_STRIP);
                if (c->GetFit() == kFitSpectrum) {
                    std::vector<double> sx, sy;
                    CurveSpectrum(*this, *c).Sample(a0, a1, kSpectrumSamples, sx, sy);
                    for (size_t i = 0; i < sx.size(); ++i) inset(AxisToFrame(sx[i]), ValueToFrame(*c, sy[i]));
                } else {
                    const Points p = curvePoints(*this, *c, nullptr);
                    for (size_t i = 0; i < p.x.size(); ++i)
                        if (!std::isnan(p.x[i])) inset(p.x[i], p.y[i]);
                }
                glEnd();
            }
            glDisable(GL_CLIP_PLANE0);
            glDisable(GL_CLIP_PLANE1);
        }
        gc->PopNameAddress();
    }

    if (!pick) {
        for (const PendingText& t : titles) drawPending(*gc, t, kTextTitle);
        for (const auto& axis : numbers) drawNumbers(*gc, axis.second, axis.first);
        for (const LegendCurve& l : legend) drawShapeLegend(*gc, l, H, lift, axisColour, ground);
        std::stable_sort(points.begin(), points.end(),
                         [](const PendingText& a, const PendingText& b) { return a.strength > b.strength; });
        for (const PendingText& t : points) drawPending(*gc, t, kTextPoint);
    }
    glPopAttrib();
    glPopMatrix();
}

bool CPlot::PlaceInView(const double* moleculePixels, double narrowest) {
    COpenGLContext* gc = pGLC;
    if (!gc) return false;
    if (!valid_) Validate();
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    double ox = 0, oy = 0, perUnit = 0;
    if (!gc->PlanePixels(ox, oy, perUnit)) return false;

    const double L = axis_.GetLength(), H = GetHeight(), line = gc->HeightGLString("0");
    // The widest number or name under the axis overhangs its ends by half.
    int widest = 0;
    if (!axis_.GetLabels().empty()) {
        for (const std::string& l : axis_.GetLabels()) widest = std::max(widest, gc->WidthGLString(l));
    } else {
        const int decimals = TickDecimals(lo_, hi_, axis_.GetLabelCount(), axis_.GetDecimals());
        widest = std::max(gc->WidthGLString(numberText(lo_, decimals)), gc->WidthGLString(numberText(hi_, decimals)));
    }
    PlotRoom room;
    room.view[0] = vp[0], room.view[1] = vp[1], room.view[2] = vp[0] + vp[2], room.view[3] = vp[1] + vp[3];
    if (moleculePixels) {
        room.molecules = true;
        std::copy(moleculePixels, moleculePixels + 4, room.box);
    }
    room.width = L * scale_ * perUnit, room.height = H * scale_ * perUnit;
    room.left = room.right = 0.5 * widest + 2;
    room.title = gc->WidthGLString(drawnTitle(*this)) + 4;
    for (const auto& c : curves_) {
        if (c->IsDeleted() || !c->GetShowAxis()) continue;
        // The value axis's numbers and its title on the left.
        const double a = c->HasLowerEnd() ? c->GetLowerEnd() : 0, b = c->HasUpperEnd() ? c->GetUpperEnd() : 0;
        const int d = TickDecimals(a, b, c->GetLabelCount(), c->GetDecimals());
        const int numbers = std::max(gc->WidthGLString(numberText(a, d)), gc->WidthGLString(numberText(b, d)));
        room.left = std::max(room.left, numbers + 2.0 * line + 4);
    }
    // The axis's numbers and title on one side; the points' labels and markers on the other.
    const double axisSide = 2.0 * line + 6, pointSide = line + 6;
    const bool upright = rot_[5] >= 0;
    room.below = upright ? axisSide : pointSide;
    room.above = upright ? pointSide : axisSide;
    double s = 1, cx = 0, cy = 0;
    if (!ChoosePlotPlace(room, s, cx, cy) || s * room.width < narrowest) return false;
    DeltaScale(s);
    pos_ = {(cx - ox) / perUnit, (cy - oy) / perUnit, 0};
    placed_ = true;
    return true;
}
