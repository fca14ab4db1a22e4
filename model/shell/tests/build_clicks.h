// Building by clicks in the main window's workspace, as a person builds with the palette: where a point is
// drawn, and a click on one of an atom's open valences.
#pragma once

#include <QPoint>
#include <cmath>

#include "model/workspace/gl_workspace.h"
#include "model/workspace/tests/view_fixture.h"

namespace zq::guitest {

// Where a point of m is drawn in the workspace, in widget pixels from the top.
inline QPoint ProjectInWorkspace(CGLWorkspace* ws, const CMolecule& m, const Vec3& p) {
    ws->makeCurrent();
    ws->SetViewport();
    ws->SetProjection(0, false, 0, 0, 5, 5);
    const CCenter probe(1, p, "");
    const QPointF at = projectAtom(m, ws->GetGlobalScale(), &probe);
    const double dpr = ws->devicePixelRatioF();
    return QPoint(int(std::lround(at.x() / dpr)), int(std::lround(at.y() / dpr)));
}

// Picks the first open valence of the atom that the selection pass finds at its drawn place (85% out); the
// pick's result, 0 when no click added atoms.
inline uint64_t ClickValenceOf(CGLWorkspace* ws, const CMolecule& m, size_t atom, MouseState state = MS_LEFT) {
    const CCenter* a = m.GetAtom(atom);
    for (int k = 0; k < a->GetOpenValence(); ++k) {
        const CLink* v = a->GetOpenValenceLink(k);
        Vec3 p;
        for (int i = 0; i < 3; ++i) p[i] = a->GetPosition()[i] + 0.85 * (v->GetEnd()[i] - a->GetPosition()[i]);
        const QPoint at = ProjectInWorkspace(ws, m, p);
        const size_t before = m.NumberOfAtoms();
        const uint64_t r = ws->PickAt(state, at.x(), at.y(), false);
        if (m.NumberOfAtoms() != before) return r;
    }
    return 0;
}

}  // namespace zq::guitest
