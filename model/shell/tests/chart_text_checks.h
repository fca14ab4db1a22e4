// Checks on the chart text the workspace drew in its last frame: the boxes its layout recorded, against each
// other, the view and the atoms as projected here through the workspace's own projection.
#pragma once

#include <GL/gl.h>
#include <GL/glu.h>
#include <QImage>
#include <QPointF>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/base/prefs.h"
#include "core/charts/charts.h"
#include "core/gl/gl_context.h"
#include "core/molecule/molecule.h"
#include "model/document/quor_doc.h"
#include "model/workspace/gl_workspace.h"

namespace zq::guitest {

// Ethanol as the builder makes it: heavy atoms, hydrogens as open valences.
inline void ChartCheckEthanol(CMolecule& m) {
    CCenter* c1 = m.AddAtom(6, {-1.17, -0.41, 0});
    CCenter* c2 = m.AddAtom(6, {0.01, 0.55, 0});
    CCenter* o = m.AddAtom(8, {1.21, -0.21, 0});
    m.AddBond(c1, c2);
    m.AddBond(c2, o);
    for (const Vec3& h : {Vec3{-2.1, 0.15, 0}, Vec3{-1.15, -1.05, 0.88}, Vec3{-1.15, -1.05, -0.88}}) m.AddOpenValence(c1, h);
    for (const Vec3& h : {Vec3{0.0, 1.2, 0.88}, Vec3{0.0, 1.2, -0.88}}) m.AddOpenValence(c2, h);
    m.AddOpenValence(o, {1.97, 0.37, 0});
}

// The workspace's projection and its scene frame (the eye 28 Å from the scene's centre, the shared zoom) made
// current, as its drawing sets them up.
inline void ChartCheckSceneFrame(CGLWorkspace* ws) {
    ws->makeCurrent();
    ws->SetViewport();
    ws->SetProjection(0, false, 0, 0, 5, 5);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(0, 0, -28);
    const double g = ws->GetGlobalScale();
    glScaled(g, g, g);
}

// Window pixels (x right, y up) of a point through the current matrices.
inline QPointF ChartCheckWindowPixel(double x, double y, double z) {
    double mv[16], pr[16], wx, wy, wz;
    GLint vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, pr);
    glGetIntegerv(GL_VIEWPORT, vp);
    gluProject(x, y, z, mv, pr, vp, &wx, &wy, &wz);
    return {wx, wy};
}

// Window pixels of the atoms' centres, each molecule through its own view transform.
inline std::vector<QPointF> ChartCheckAtomPixels(CGLWorkspace* ws, const std::vector<CMolecule*>& molecules) {
    ChartCheckSceneFrame(ws);
    std::vector<QPointF> atoms;
    for (const CMolecule* m : molecules)
        for (size_t i = 0; i < m->NumberOfAtoms(); ++i) {
            const Vec3 v = CQuorDoc::DrawnPoint(*m, m->GetAtom(i)->GetPosition());
            atoms.push_back(ChartCheckWindowPixel(v[0], v[1], v[2]));
        }
    return atoms;
}

// A point of a plot's own frame in window pixels.
inline QPointF ChartCheckPlotPixel(CGLWorkspace* ws, const CPlot& plot, double x, double y) {
    ChartCheckSceneFrame(ws);
    const double k = plot.GetScale();
    glTranslated(plot.GetPosition()[0], plot.GetPosition()[1], plot.GetPosition()[2]);
    glMultMatrixd(plot.GetRotation());
    glScaled(k, k, k);
    glTranslated(-0.5 * plot.GetAxis().GetLength(), -0.5 * plot.GetHeight(), 0);
    return ChartCheckWindowPixel(x, y, 0);
}

// The text a number is printed as, read back whole.
inline bool ChartCheckIsNumber(const std::string& text) {
    size_t used = 0;
    try {
        (void)std::stod(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    return used == text.size();
}

// Every drawn chart text inside the view, none over another, none over an atom centre (and 2 pixels round it),
// every axis number a number.
inline ::testing::AssertionResult ChartTextReadable(CGLWorkspace* ws, const std::vector<CMolecule*>& molecules) {
    const std::vector<CTextBox> drawn = ws->GetContext()->m_Labels.Drawn();
    if (drawn.empty()) return ::testing::AssertionFailure() << "no chart text drawn";
    const double dpr = ws->devicePixelRatioF(), w = ws->width() * dpr, h = ws->height() * dpr;
    const auto describe = [](const CTextBox& b) {
        return "\"" + b.text + "\" at (" + std::to_string(b.x0) + ", " + std::to_string(b.y0) + ")-(" +
               std::to_string(b.x1) + ", " + std::to_string(b.y1) + ")";
    };
    for (size_t i = 0; i < drawn.size(); ++i) {
        const CTextBox& a = drawn[i];
        if (a.x0 < 0 || a.y0 < 0 || a.x1 > w || a.y1 > h)
            return ::testing::AssertionFailure() << describe(a) << " leaves the " << w << " x " << h << " view";
        for (size_t j = i + 1; j < drawn.size(); ++j)
            if (a.Overlaps(drawn[j]))
                return ::testing::AssertionFailure() << describe(a) << " overlaps " << describe(drawn[j]);
        if (a.role == kTextTick && !ChartCheckIsNumber(a.text))
            return ::testing::AssertionFailure() << describe(a) << " is no number";
    }
    for (const QPointF& p : ChartCheckAtomPixels(ws, molecules))
        for (const CTextBox& a : drawn)
            if (p.x() > a.x0 - 2 && p.x() < a.x1 + 2 && p.y() > a.y0 - 2 && p.y() < a.y1 + 2)
                return ::testing::AssertionFailure() << describe(a) << " covers the atom at (" << p.x() << ", " << p.y() << ")";
    return ::testing::AssertionSuccess();
}

// The grabbed frame as the window shows it: the view clears to its background with alpha 0, which the window
// does not blend, so the colours are read without their alpha.
inline QImage ChartCheckOpaque(QImage f) {
    if (f.format() == QImage::Format_ARGB32 || f.format() == QImage::Format_ARGB32_Premultiplied)
        f.reinterpretAsFormat(QImage::Format_RGB32);
    else if (f.format() == QImage::Format_RGBA8888 || f.format() == QImage::Format_RGBA8888_Premultiplied)
        f.reinterpretAsFormat(QImage::Format_RGBX8888);
    return f.convertToFormat(QImage::Format_RGB32);
}

// A colour on the grabbed frame within a line's smoothed edge of the one drawn.
inline bool ChartCheckNear(QRgb p, uint32_t drawn) {
    constexpr int kEdge = 48;  // llvmpipe's multisampled 1.5-pixel lines blend that far into the ground
    return std::abs(qRed(p) - int(drawn & 0xFF)) <= kEdge && std::abs(qGreen(p) - int(drawn >> 8 & 0xFF)) <= kEdge &&
           std::abs(qBlue(p) - int(drawn >> 16 & 0xFF)) <= kEdge;
}

// The views the charts are read on, the default black and a white one, and the colour axes are drawn in there.
struct ChartCheckBackground {
    const char* name;
    uint32_t colour;
};
inline const ChartCheckBackground kChartCheckBackgrounds[] = {{"black", PackColor(0, 0, 0)},
                                                              {"white", PackColor(255, 255, 255)}};
inline uint32_t ChartCheckAxisColour(uint32_t background) {
    return ContrastingColor(colorPrefs[13].GetColor(), background, kTextContrast);
}

// How much of a pixel a line of that colour covers on the background, 0 to 1, by the channel in which the two
// differ most.
inline double ChartCheckCover(QRgb p, uint32_t drawn, uint32_t background) {
    const int seen[3] = {qRed(p), qGreen(p), qBlue(p)};
    int channel = 0, widest = -1;
    for (int i = 0; i < 3; ++i) {
        const int d = std::abs(int(drawn >> (8 * i) & 0xFF) - int(background >> (8 * i) & 0xFF));
        if (d > widest) widest = d, channel = i;
    }
    if (widest == 0) return 0;
    const int b = int(background >> (8 * channel) & 0xFF), d = int(drawn >> (8 * channel) & 0xFF);
    return std::clamp(double(seen[channel] - b) / (d - b), 0.0, 1.0);
}

// The longest straight run of a line of one colour on the frame, along rows (or columns), a pixel's gap
// bridged: the plot's axis. A line between two pixel rows is drawn part in each, so a place is on where the two
// together hold most of the line's colour and each is near that colour's hue.
struct ChartCheckRun {
    int line = -1, from = 0, to = -1;  // the first of the two rows (columns) and the run's ends
    int Length() const { return to - from + 1; }
};
inline QRgb ChartCheckAt(const QImage& f, bool rows, int l, int k) { return rows ? f.pixel(k, l) : f.pixel(l, k); }
inline ChartCheckRun ChartCheckLongestRun(const QImage& f, uint32_t drawn, uint32_t background, bool rows) {
    constexpr double kCovered = 0.75;  // llvmpipe's multisampled 1.5-pixel lines
    ChartCheckRun best;
    const int lines = rows ? f.height() : f.width(), along = rows ? f.width() : f.height();
    const auto hue = [&](QRgb p) {  // the line's colour mixed with the background, no other
        const double c = ChartCheckCover(p, drawn, background);
        for (int i = 0; i < 3; ++i) {
            const double want = (background >> (8 * i) & 0xFF) + c * (int(drawn >> (8 * i) & 0xFF) - int(background >> (8 * i) & 0xFF));
            const int got = i == 0 ? qRed(p) : i == 1 ? qGreen(p) : qBlue(p);
            if (std::abs(got - want) > 40) return 0.0;
        }
        return c;
    };
    for (int l = 0; l + 1 < lines; ++l) {
        int start = -1, last = -3;
        for (int k = 0; k <= along; ++k) {
            const bool on = k < along && hue(ChartCheckAt(f, rows, l, k)) + hue(ChartCheckAt(f, rows, l + 1, k)) >= kCovered;
            if (on) {
                if (k > last + 2) start = k;
                last = k;
            }
            if ((!on && k > last + 2) || k == along) {
                if (start >= 0 && last - start + 1 > best.Length()) best = {l, start, last};
                if (!on) start = -1;
            }
        }
    }
    return best;
}

// The colour a run is seen in: the line's share of its two rows (columns) added up over the background, averaged
// along it.
inline uint32_t ChartCheckRunColour(const QImage& f, const ChartCheckRun& r, bool rows, uint32_t background) {
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int k = r.from; k <= r.to; ++k, ++n)
        for (int i = 0; i < 3; ++i) {
            const int b = int(background >> (8 * i) & 0xFF);
            double v = b;
            for (QRgb p : {ChartCheckAt(f, rows, r.line, k), ChartCheckAt(f, rows, r.line + 1, k)})
                v += (i == 0 ? qRed(p) : i == 1 ? qGreen(p) : qBlue(p)) - b;
            sum[i] += std::clamp(v, 0.0, 255.0);
        }
    return n ? PackColor(unsigned(sum[0] / n), unsigned(sum[1] / n), unsigned(sum[2] / n)) : 0;
}

// The drawn texts of one role, in the order they were drawn.
inline std::vector<CTextBox> ChartTextOfRole(CGLWorkspace* ws, int role) {
    std::vector<CTextBox> found;
    for (const CTextBox& b : ws->GetContext()->m_Labels.Drawn())
        if (b.role == role) found.push_back(b);
    return found;
}

}  // namespace zq::guitest
