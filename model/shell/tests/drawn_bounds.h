// Where a molecule's atoms are drawn in the main window's workspace, in widget pixels.
#pragma once

#include <QRectF>
#include <algorithm>

#include "core/molecule/molecule.h"
#include "model/workspace/gl_workspace.h"
#include "model/workspace/tests/view_fixture.h"

namespace zq::guitest {

inline QRectF DrawnAtomBounds(CGLWorkspace* ws, const CMolecule& m) {
    ws->makeCurrent();
    ws->SetViewport();
    ws->SetProjection(0, false, 0, 0, 5, 5);
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    const double dpr = ws->devicePixelRatioF();
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) {
        const QPointF p = projectAtom(m, ws->GetGlobalScale(), m.GetAtom(i)) / dpr;
        x0 = std::min(x0, p.x()), x1 = std::max(x1, p.x()), y0 = std::min(y0, p.y()), y1 = std::max(y1, p.y());
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

// The share of the view's width or height (the larger) that the drawn atoms take.
inline double DrawnShare(CGLWorkspace* ws, const QRectF& drawn) {
    return std::max(drawn.width() / ws->width(), drawn.height() / ws->height());
}

}  // namespace zq::guitest
