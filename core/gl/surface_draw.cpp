// Drawing a molecule's surfaces: iso-surfaces in their four styles, orbital phases in two colours, the
// potential coloured on the density surface with its legend, a slice through the field, clipping planes.
#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/prefs.h"
#include "core/gl/gl_context.h"
#include "core/results/archive_text.h"
#include "core/results/graphics.h"
#include "mechanics/geometry/units.h"

namespace {

constexpr double kAngstromPerBohr = 1.0 / kArchiveBohrPerAngstrom;  // cube grids are in bohr
constexpr float kTransparentAlpha = 0.45f;

const float kPositivePhase[4] = {0.20f, 0.40f, 1.00f, 1.0f};
const float kNegativePhase[4] = {1.00f, 0.25f, 0.20f, 1.0f};
const float kDensityColor[4] = {0.75f, 0.75f, 0.80f, 1.0f};

constexpr int kLegendSteps = 16;           // colour bands of the legend's bar
constexpr double kLegendGapPixels = 6.0;   // between the bar and its numbers
constexpr double kKJPerHartree = zq::units::kHartreeToKcal * zq::units::kKjPerKcal;
const char* const kLegendTitle = "Potential (kJ/mol)";
constexpr size_t kLabelColorEntry = 13;    // the colours' entry of label text

// Label text that stands out from the view's background, as the charts' text does.
void setTextColor() {
    float rgba[4];
    UnpackColor(ContrastingColor(colorPrefs[kLabelColorEntry].GetColor(), ViewBackgroundColor(), kTextContrast), rgba);
    glColor4fv(rgba);
}

// Red (negative) through green to blue (positive), as potential maps are read.
void rampColor(double t, float rgba[4], float alpha) {
    t = std::clamp(t, 0.0, 1.0);
    rgba[0] = static_cast<float>(t < 0.5 ? 1 - 2 * t : 0);
    rgba[1] = static_cast<float>(t < 0.5 ? 2 * t : 2 - 2 * t);
    rgba[2] = static_cast<float>(t < 0.5 ? 0 : 2 * t - 1);
    rgba[3] = alpha;
}

void sideColor(const CSurface& s, int side, const float fallback[4], float alpha, float rgba[4]) {
    if (const uint32_t packed = s.GetSideColor(side)) UnpackColor(packed, rgba);
    else std::copy(fallback, fallback + 4, rgba);
    rgba[3] = alpha;
}

// One mesh in a style; `colors` (RGBA per vertex) or a single colour. Vertex arrays only: the selection pass
// takes them, and nothing is allocated per frame.
void drawMesh(const IsoMesh& mesh, int style, const float* colors, const float color[4], bool pick) {
    if (mesh.Empty()) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_DOUBLE, 0, mesh.vertices.data());
    if (!pick) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_DOUBLE, 0, mesh.normals.data());
        if (colors) {
            glEnableClientState(GL_COLOR_ARRAY);
            glColorPointer(4, GL_FLOAT, 0, colors);
        } else {
            glColor4fv(color);
        }
    }
    const GLsizei indices = static_cast<GLsizei>(mesh.triangles.size() * 3);
    if (style == kStyleDots) {
        glDisable(GL_LIGHTING);
        glPointSize(2.0f);
        glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(mesh.vertices.size()));
    } else if (style == kStyleMesh || style == kStyleContours) {
        glDisable(GL_LIGHTING);
        glLineWidth(1.0f);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_INT, mesh.triangles.data());
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    } else {
        glEnable(GL_LIGHTING);
        if (style == kStyleTransparent && !pick) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
        }
        glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_INT, mesh.triangles.data());
        glDepthMask(GL_TRUE);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

// A plane of the field at z = centre + offset, coloured by value within the surface's range (grid units).
void drawSlice(CSurface& s, const CubeGrid& grid, double lo, double hi) {
    const double z = (s.centre[2] + s.sliceOffset) / kAngstromPerBohr;
    const Vec3 a = grid.Point(0, 0, 0), b = grid.Point(grid.count[0] - 1, grid.count[1] - 1, grid.count[2] - 1);
    const int n = 60;
    glDisable(GL_LIGHTING);
    glBegin(GL_QUADS);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int c = 0; c < 4; ++c) {
                const int di = (c == 1 || c == 2), dj = (c >= 2);
                const Vec3 p{a[0] + (b[0] - a[0]) * (i + di) / n, a[1] + (b[1] - a[1]) * (j + dj) / n, z};
                double v = 0;
                grid.Interpolate(p, v);
                float rgba[4];
                rampColor(hi > lo ? (v - lo) / (hi - lo) : 0.5, rgba, 0.8f);
                glColor4fv(rgba);
                glVertex3dv(p.data());
            }
    glEnd();
}

// The colour bar of a mapped surface at its legend position, drawn in viewport fractions over the scene, with
// the potentials at its ends and middle in kJ/mol (a unit charge's energy there) and its title.
void drawLegend(const CSurface& s) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    const double x = s.legendPosition[0], y = s.legendPosition[1], w = 0.03, h = 0.3;
    glBegin(GL_QUAD_STRIP);
    for (int k = 0; k <= kLegendSteps; ++k) {
        float rgba[4];
        rampColor(double(k) / kLegendSteps, rgba, 1.0f);
        glColor4fv(rgba);
        glVertex2d(x, y + h * k / kLegendSteps);
        glVertex2d(x + w, y + h * k / kLegendSteps);
    }
    glEnd();
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (COpenGLContext* gc = pGLC; gc && viewport[2] > 0 && viewport[3] > 0) {
        const double gapX = kLegendGapPixels / viewport[2], gapY = kLegendGapPixels / viewport[3];
        setTextColor();
        const double lo = s.rangeMin * kKJPerHartree, hi = s.rangeMax * kKJPerHartree;
        const auto value = [](double v) { return std::lround(v) == 0 ? std::string("0") : Format("%+ld", std::lround(v)); };
        gc->DrawRightVCenteredString(x - gapX, y, 0, value(lo));
        gc->DrawRightVCenteredString(x - gapX, y + h, 0, value(hi));
        if (lo < 0 && hi > 0) gc->DrawRightVCenteredString(x - gapX, y + h * (-lo) / (hi - lo), 0, "0");
        // The title a line and a half above the bar's top number.
        const double lineY = gc->HeightGLString(kLegendTitle) / double(viewport[3]);
        gc->DrawRightVCenteredString(x + w, y + h + 1.5 * lineY + gapY, 0, kLegendTitle);
    }
    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

}  // namespace

void CGraphics::Draw(bool pick, SurfaceType view) {
    COpenGLContext* gc = pGLC;
    static std::vector<float> colors;  // per-vertex colours of a mapped surface; GUI thread only
    for (const auto& sp : surfaces_) {
        CSurface& s = *sp;
        if (!s.display || !s.HasData()) continue;
        if (!DrawnInView(s.GetType(), view)) continue;
        if (gc) gc->PushNameAddress(&s);
        glPushAttrib(GL_ENABLE_BIT | GL_POLYGON_BIT | GL_LINE_BIT | GL_POINT_BIT | GL_CURRENT_BIT |
                     GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TRANSFORM_BIT);
        // Clipping planes in the molecule's frame (Å): each keeps the side beyond its offset along its axis.
        for (int c = 0; c < 3; ++c) {
            if (!s.clippingActive[c]) continue;
            double eq[4] = {0, 0, 0, 0};
            eq[c] = 1;
            eq[3] = -(s.centre[c] + s.clippingOffset[c]);
            glClipPlane(GL_CLIP_PLANE0 + c, eq);
            glEnable(GL_CLIP_PLANE0 + c);
        }
        glPushMatrix();
        glScaled(kAngstromPerBohr, kAngstromPerBohr, kAngstromPerBohr);
        const float alpha = s.style == kStyleTransparent ? kTransparentAlpha : 1.0f;
        const IsoMesh& positive = s.PositiveMesh();
        if (s.GetType() == kSurfaceOrbital) {
            float plus[4], minus[4];
            sideColor(s, 0, s.phaseSwapped ? kNegativePhase : kPositivePhase, alpha, plus);
            sideColor(s, 1, s.phaseSwapped ? kPositivePhase : kNegativePhase, alpha, minus);
            drawMesh(positive, s.style, nullptr, plus, pick);
            drawMesh(s.NegativeMesh(), s.style, nullptr, minus, pick);
        } else if (s.GetType() == kSurfacePotentialMap && positive.colorValues.size() == positive.vertices.size()) {
            const double lo = s.rangeMin, hi = s.rangeMax;
            colors.resize(positive.vertices.size() * 4);
            for (size_t v = 0; v < positive.vertices.size(); ++v)
                rampColor(hi > lo ? (positive.colorValues[v] - lo) / (hi - lo) : 0.5, &colors[4 * v], alpha);
            drawMesh(positive, s.style, colors.data(), nullptr, pick);
        } else {
            float rgba[4];
            sideColor(s, 0, kDensityColor, alpha, rgba);
            drawMesh(positive, s.style, nullptr, rgba, pick);
        }
        if (s.style == kStyleContours && !pick) {
            const CubeGrid* slice = s.GetMapped() ? s.GetMapped() : s.GetField();
            drawSlice(s, *slice, s.GetMapped() ? s.rangeMin : -s.isoValue, s.GetMapped() ? s.rangeMax : s.isoValue);
        }
        glPopMatrix();
        if (!pick && s.legendDisplay && s.GetType() == kSurfacePotentialMap) drawLegend(s);
        glPopAttrib();
        if (gc) gc->PopNameAddress();
    }
}
