// Checks on the chart text the workspace drew in its last frame: the boxes its layout recorded, against each
// other, the view and the atoms as projected here through the workspace's own projection.
#pragma once

#include <GL/gl.h>
#include <GL/glu.h>
#include <QPointF>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/charts/charts.h"
#include "core/gl/gl_context.h"
#include "core/molecule/molecule.h"
#include "model/document/quor_doc.h"
#include "model/workspace/gl_workspace.h"

namespace zq::guitest {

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

// The drawn texts of one role, in the order they were drawn.
inline std::vector<CTextBox> ChartTextOfRole(CGLWorkspace* ws, int role) {
    std::vector<CTextBox> found;
    for (const CTextBox& b : ws->GetContext()->m_Labels.Drawn())
        if (b.role == role) found.push_back(b);
    return found;
}

}  // namespace zq::guitest
