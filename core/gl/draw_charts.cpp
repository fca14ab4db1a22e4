// Plots drawn as lines and markers in the 3-D scene, and their selection names: the entity, then the point
// number (0 between points) and the axis value at the place as float bits.
#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/base.h"
#include "core/charts.h"
#include "core/gl/gl_context.h"
#include "core/prefs.h"

namespace {

constexpr int kAxisPieces = 200;     // named pieces of an axis: the picked place is good to 1/200 of it
constexpr size_t kSpectrumSamples = 600;
constexpr size_t kCurveGroupColors = 7;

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
    const auto underAxis = [&](double x, double y, const std::string& text) {
        if (upright) gc->DrawCenteredUnderString(x, y, 0, text);
        else gc->DrawCenteredString(x, y, 0, text);
    };

    // Curves first: a selection pass keeps the first of equally near hits.
    for (size_t k = 0; k < curves_.size(); ++k) {
        CPlotCurve& c = *curves_[k];
        if (c.IsDeleted()) continue;
        std::unique_ptr<CIRSpectrum> spectrum;
        if (c.GetFit() == kFitSpectrum) spectrum = std::make_unique<CIRSpectrum>(CurveSpectrum(*this, c));
        const Points p = curvePoints(*this, c, spectrum.get());
        gc->PushNameAddress(&c);
        const uint32_t colour = curveColor(c);
        setColor(colour);
        // A scatter's markers scale with the plot (marker scale 1: a tenth of the axis); others with the ticks.
        const bool shapes = c.GetMapType() == kMapMarkerShape;
        const double r = shapes ? 0.1 * L * c.GetMarkerScale() : std::max(0.04, 0.5 * c.GetTickSize()) * c.GetMarkerScale();
        for (size_t i = 0; i < p.x.size(); ++i) {
            if (std::isnan(p.x[i])) continue;
            const bool focus = c.GetShowFocus() && int(i) == highlight;
            if (!pick && c.GetMarkerType() == 0 && !shapes && !focus) continue;
            PlaceName name(pick, uint32_t(i + 1), p.axis[i]);
            if (focus && !pick) setColor(colorPrefs[0].GetColor());
            // Marker values 0, 1, 2 give the square, circle and triangle (marker types 1, 2, 3).
            const double code = c.GetMarkerData().GetValue(i);
            const int type = !shapes ? c.GetMarkerType() : std::isfinite(code) ? int(std::fabs(code)) % 3 + 1 : 1;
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
            glBegin(GL_LINES);
            glVertex3d(x0, y0, lift);
            glVertex3d(x1, y1, lift);
            glEnd();
        };
        if (spectrum) {
            std::vector<double> sx, sy;
            spectrum->Sample(lo_, hi_, kSpectrumSamples, sx, sy);
            for (size_t i = 1; i < sx.size(); ++i)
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
            const auto& labels = c.GetLabels();
            const int where = c.GetMarkerLabelPosition();
            // Only the bands that stand out get their label on a spectrum.
            for (size_t i = 0; where && i < p.x.size() && i < labels.size(); ++i) {
                if (std::isnan(p.x[i]) || p.x[i] < 0 || p.x[i] > L || (spectrum && p.y[i] < 0.1 * c.GetLength())) continue;
                const double d = 1.5 * r;
                if (where == 1) gc->DrawLeftVCenteredString(p.x[i] + d, p.y[i], lift, labels[i]);
                else if (where == 2) gc->DrawRightVCenteredString(p.x[i] - d, p.y[i], lift, labels[i]);
                else gc->DrawCenteredString(p.x[i], p.y[i] + d, lift, labels[i]);
            }
            if (c.GetShowAxis()) {
                // The value axis on the left, numbered from its range.
                glBegin(GL_LINES);
                glVertex3d(0, 0, 0);
                glVertex3d(0, c.GetLength(), 0);
                glEnd();
                const int n = c.GetLabelCount();
                int widest = 0;  // pixels: the title goes left of the numbers
                const double lo = ValueToFrame(c, 0.0), one = ValueToFrame(c, 1.0) - lo;  // frame = lo + v * one
                const auto valueAt = [&](double y) { return one != 0 ? (y - lo) / one : 0.0; };
                const int decimals = TickDecimals(valueAt(0), valueAt(c.GetLength()), n, c.GetDecimals());
                for (int j = 0; n >= 2 && j < n; ++j) {
                    const double y = c.GetLength() * j / (n - 1);
                    glBegin(GL_LINES);
                    glVertex3d(0, y, 0);
                    glVertex3d(-c.GetTickSize(), y, 0);
                    glEnd();
                    const std::string text = numberText(valueAt(y), decimals);
                    widest = std::max(widest, gc->WidthGLString(text));
                    gc->DrawRightVCenteredString(-1.5 * c.GetTickSize(), y, 0, text);
                }
                if (!c.GetTitle().empty()) {
                    gc->OffsetGLString(-widest - gc->HeightGLString(c.GetTitle()), 0);
                    gc->DrawVerticalString(-1.5 * c.GetTickSize(), 0.5 * c.GetLength(), 0, c.GetTitle());
                    gc->OffsetGLString(0, 0);
                }
            }
        }
        gc->PopNameAddress();
    }

    // The horizontal axis, named piece by piece with the axis value at its middle.
    gc->PushNameAddress(this);
    setColor(colorPrefs[13].GetColor());
    glLineWidth(1.5f);
    if (pick) {
        for (int k = 0; k < kAxisPieces; ++k) {
            const double x0 = L * k / kAxisPieces, x1 = L * (k + 1) / kAxisPieces;
            PlaceName name(true, 0, FrameToAxis(0.5 * (x0 + x1)));
            quad(x0, -tick, x1, tick, 0);
        }
    } else if (axis_.GetShowAxis()) {
        glBegin(GL_LINES);
        glVertex3d(0, 0, 0);
        glVertex3d(L, 0, 0);
        glEnd();
        const auto& labels = axis_.GetLabels();
        const int n = axis_.GetLabelCount();
        if (!labels.empty()) {
            // Named points (molecules, atoms) under their own x values.
            for (size_t i = 0; i < labels.size(); ++i) {
                const double v = GetData().GetValue(i);
                if (!std::isfinite(v) || v < std::min(lo_, hi_) || v > std::max(lo_, hi_)) continue;
                underAxis(AxisToFrame(v), -tick, labels[i]);
            }
        } else {
            const int decimals = TickDecimals(lo_, hi_, n, axis_.GetDecimals());
            for (int j = 0; n >= 2 && j < n; ++j) {
                const double v = lo_ + (hi_ - lo_) * j / (n - 1), x = AxisToFrame(v);
                glBegin(GL_LINES);
                glVertex3d(x, 0, 0);
                glVertex3d(x, -tick, 0);
                glEnd();
                underAxis(x, -1.2 * tick, numberText(v, decimals));
            }
        }
        if (!axis_.GetTitle().empty()) underAxis(0.5 * L, -4 * std::max(tick, 0.2), axis_.GetTitle());
    }
    gc->PopNameAddress();

    // Magnifiers: the window on the axis and its enlargement above the plot.
    for (auto& m : magnifiers_) {
        if (m->IsDeleted()) continue;
        gc->PushNameAddress(m.get());
        const double a0 = m->GetCenter() - 0.5 * m->GetWidth(), a1 = m->GetCenter() + 0.5 * m->GetWidth();
        const double x0 = std::min(AxisToFrame(a0), AxisToFrame(a1)), x1 = std::max(AxisToFrame(a0), AxisToFrame(a1));
        const double xc = 0.5 * (x0 + x1), half = 0.5 * (x1 - x0) * m->GetFactor(), y0 = H + m->GetOffset(), y1 = y0 + 0.5 * H;
        setColor(m->GetIndividualColor() ? m->GetIndividualColor() : colorPrefs[13].GetColor());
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
                setColor(curveColor(*c));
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

    glPopAttrib();
    glPopMatrix();
}
