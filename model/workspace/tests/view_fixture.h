// A shown single-molecule view and the molecules the GUI tests draw.
#pragma once

#include <GL/gl.h>
#include <GL/glu.h>
#include <QTest>
#include <cmath>
#include <memory>
#include <gtest/gtest.h>
#include <vector>

#include "core/gl/pick.h"
#include "model/workspace/gl_widget.h"

namespace zq::guitest {

// Regular benzene in the xy plane (C-C 1.39 Å, C-H 1.09 Å), atoms C1..C6 then H7..H12; with `openValence`
// the last hydrogen is an open valence of C6 instead (phenyl).
inline void addBenzene(CMolecule& m, bool openValence = false) {
    std::vector<CCenter*> c;
    for (int i = 0; i < 6; ++i) {
        const double a = i * M_PI / 3;
        c.push_back(m.AddAtom(6, {1.39 * std::cos(a), 1.39 * std::sin(a), 0}));
    }
    for (int i = 0; i < 6; ++i) m.AddBond(c[i], c[(i + 1) % 6], kBondAromatic);
    for (int i = 0; i < 6; ++i) {
        const double a = i * M_PI / 3;
        const Vec3 p{2.48 * std::cos(a), 2.48 * std::sin(a), 0};
        if (openValence && i == 5) m.AddOpenValence(c[i], p);
        else m.AddBond(c[i], m.AddAtom(1, p));
    }
    m.Center();
}

// Where an atom of m is drawn under the current viewport and projection and a view scale s: window x and y
// from the top, in device pixels.
inline QPointF projectAtom(const CMolecule& m, double s, const CCenter* atom) {
    glLoadIdentity();
    glTranslated(0, 0, -28);
    glScaled(s, s, s);
    const Vec3& t = m.GetViewTranslation();
    glTranslated(t[0], t[1], t[2]);
    glMultMatrixd(m.GetViewRotation());
    glScaled(m.GetViewScale(), m.GetViewScale(), m.GetViewScale());
    const Vec3& c = m.GetViewCenter();
    glTranslated(-c[0], -c[1], -c[2]);
    double mv[16], pr[16], wx, wy, wz;
    GLint vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, pr);
    glGetIntegerv(GL_VIEWPORT, vp);
    const Vec3& p = atom->GetPosition();
    gluProject(p[0], p[1], p[2], mv, pr, vp, &wx, &wy, &wz);
    return {wx, vp[3] - wy};
}

// The view a test drives: shown at the given size, its context current.
class ViewFixture : public ::testing::Test {
protected:
    void show(int w, int h) {
        view_->resize(w, h);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        view_->makeCurrent();
        pGLC = view_->GetContext();
    }
    // A selection pass over a 10 x 10 pixel region about (x, y), y from the top; the record and hit count.
    // `full` false draws the lighter model of drags.
    int pickAt(int x, int y, std::vector<uint32_t>& record, bool full = true) {
        view_->makeCurrent();
        pGLC = view_->GetContext();
        record.assign(kPickHeaderWords + kPickBufferWords, 0);
        record[0] = x, record[1] = y, record[2] = view_->width(), record[3] = view_->height();
        glSelectBuffer(kPickBufferWords, record.data() + kPickHeaderWords);
        glRenderMode(GL_SELECT);
        glInitNames();
        view_->SetupProjection(true, x, y, -1, 0);
        view_->Render(full, true);
        return glRenderMode(GL_RENDER);
    }
    // Where an atom is drawn: window x and y from the top, through the view's own matrices.
    QPointF project(const CCenter* atom) {
        view_->makeCurrent();
        pGLC = view_->GetContext();
        view_->SetupProjection(false, 0, 0, -1, 0);
        return projectAtom(view_->GetMolecule(), view_->GetScale(), atom);
    }

    // A fresh view in place of the old one.
    void newView() { view_ = std::make_unique<CGLWidget>(); }
    CGLWidget& view() { return *view_; }

    std::unique_ptr<CGLWidget> view_ = std::make_unique<CGLWidget>();
};

}  // namespace zq::guitest
