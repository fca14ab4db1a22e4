// The builder's main 3-D view: projection about all open documents, mono and stereo drawing, click and
// rubber-band picks, and the mouse's turns, moves, zooms and tumbling.
#include "model/host/model_host.h"
#include "model/workspace/gl_workspace.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/entity.h"
#include "core/base/prefs.h"
#include "core/charts/charts.h"
#include "core/gl/gl_math.h"
#include "model/document/quor_doc.h"

namespace {
// Shows the open documents in one OpenGL view and routes mouse input to whatever is on top of the
// active document's pick stack, to the whole document, or to the shared global scale. A paint sets
// the viewport, from which the projection reads its size, and then draws the documents once or
// once per eye. Picks run the same drawing in OpenGL's selection mode and hand the hit record to
// the document. Press, move and release share the drag state: distance, rubber band and last
// rotation, which a timer repeats as tumbling after the release.
constexpr double kEyeDistance = 28.0;  // the scene's centre in front of the eye
constexpr double kHalfView = kViewHalfSize;
constexpr double kMinSceneRadius = 14.0;
constexpr int kTumbleMs = 50;
constexpr qint64 kTumbleLimitMs = 600000;  // ten minutes
// Kinds a rubber band never selects: surfaces, slices, legends, plot curves, plots, plot magnifiers and two
// kinds of the core library's own.
constexpr uint64_t kBandExcluded = 0x01088C18ull | kindHigh(0x10000);

bool IsIdentity(const double m[16]) {
    double id[16];
    IdentityMatrix(id);
    // The comparison is exact, byte for byte. It fits matrices reset by IdentityMatrix itself; one
    // that is merely close to the identity counts as a rotation.
    return std::memcmp(m, id, sizeof id) == 0;
}

bool InViewState(const CQuorDoc* doc) { return doc && (doc->GetFocusState() & kStateView); }

// In a view state (or without a focus) every shown document is drawn; in any other state the active one alone.
bool IsDocumentDrawn(const CQuorDoc* doc, const CQuorDoc* active) {
    // The active document is dereferenced here, so callers return early when there is none.
    const uint32_t s = static_cast<uint32_t>(active->GetFocusState());
    return doc == active || ((s & kStateView || s == 0) && CGLWorkspace::IsDocumentShown(doc));
}
}  // namespace

CGLWorkspace::CGLWorkspace(QWidget* parent)
    : QOpenGLWidget(parent), m_PickRecord(kPickHeaderWords + kPickBufferWords, 0) {
    SetGlobalScale(1.0);
    // Moves must arrive with no button held too: the first one after a release is what arms the
    // tumble.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setEnabled(true);
    m_pContext = new CQGLContext;
    ResetTumbleRotation();
    // The clock is a replaceable function. This default counts milliseconds from its first call,
    // and only differences between two readings are used.
    SetTumbleClock([] {
        static QElapsedTimer steady;  // GUI thread only
        if (!steady.isValid()) steady.start();
        return steady.elapsed();
    });
}

CGLWorkspace::~CGLWorkspace() {
    // pGLC may point at another view's context by now; it is cleared only if it would be left
    // pointing at the one deleted next.
    if (pGLC == m_pContext) pGLC = nullptr;
    delete m_pContext;
    makeCurrent();
}

void CGLWorkspace::initializeGL() {
    m_pContext->Init();
    pGLC = m_pContext;
    m_pContext->InitFonts();
}

void CGLWorkspace::resizeGL(int, int) {
    pGLC = m_pContext;
    // The band is kept in widget coordinates, which mean something else after a change of size.
    m_RubberBand = QRect(0, 0, 0, 0);
}

void CGLWorkspace::paintGL() {
    pGLC = m_pContext;
    const bool full = IsFullQualityFrame();
    m_bLastFrameLowered = !full;
    if (SetViewport()) RenderScene(false, full, 0, 0, 5, 5);
}

// Outside a drag the answer is yes. During one, preference 0 gives the lighter drawing, 1 gives
// full quality up to kFullQualityDragAtoms atoms, and 2 or more gives full quality at any size.
bool CGLWorkspace::IsFullQualityFrame() const {
    if (!m_bDragging) return true;
    const uint32_t pref = miscPrefs.FullQualityDragging;
    return pref >= 2 || (pref == 1 && CountDrawnAtoms() <= kFullQualityDragAtoms);
}

size_t CGLWorkspace::CountDrawnAtoms() const {
    CQuorDoc* active = GetActiveQuorDoc();
    if (!active) return 0;
    size_t atoms = 0;
    for (int i = 0; i < GetDocumentCount(); ++i) {
        const CQuorDoc* doc = GetQuorDoc(i);
        if (!IsDocumentDrawn(doc, active)) continue;
        for (size_t m = 0; m < doc->NumberOfMolecules(); ++m) atoms += doc->GetMolecule(m)->CountDrawnAtoms();
    }
    // Stereo draws the scene for two eyes, so 600 atoms weigh as 1200 against the limit.
    return static_cast<uint32_t>(miscPrefs.StereoMode) != 0 ? 2 * atoms : atoms;
}

bool CGLWorkspace::SetViewport() {
    // The whole widget in device pixels: its width and height (right() and bottom() are one pixel short).
    const qreal dpr = devicePixelRatioF();
    const int w = static_cast<int>(std::lround(width() * dpr)), h = static_cast<int>(std::lround(height() * dpr));
    if (w <= 0 || h <= 0) return false;
    glViewport(0, 0, w, h);
    return true;
}

double CGLWorkspace::GetSceneRadius() const {
    double r = 0;
    // The maximum runs over the open documents whether or not they are drawn, so showing or hiding
    // one does not move the clipping planes.
    for (int i = 0; i < GetDocumentCount(); ++i) r = std::max(r, GetQuorDoc(i)->GetRadius());
    return r * m_dGlobalScale;
}

bool CGLWorkspace::IsDocumentShown(const CQuorDoc* doc) {
    // With the preference off each document is shown; with it on, the active one stays shown even
    // when it is not checked.
    return miscPrefs.CheckedDocumentsOnly == 0u || doc == GetActiveQuorDoc() || doc->IsChecked();
}

void CGLWorkspace::FitDocument(CQuorDoc* doc) const { doc->FitToView(kHalfView, m_dGlobalScale); }
double CGLWorkspace::GetHalfView() { return kHalfView; }

bool CGLWorkspace::SetGlobalScale(double x) {
    // A scale out of range is refused, not clamped, and the old one stays. Written this way round,
    // the test refuses a NaN as well.
    if (!(x >= 0.05 && x <= 100)) return false;
    m_dGlobalScale = x;
    return true;
}

void CGLWorkspace::SetProjection(int eye, bool pick, int x, int y, int width, int height) {
    GLint vp[4];
    // Size and aspect come from the current viewport, so SetViewport has to run first. An empty
    // viewport leaves the projection and the context's values untouched.
    glGetIntegerv(GL_VIEWPORT, vp);
    if (vp[2] <= 0 || vp[3] <= 0) return;
    if (!pGLC) pGLC = m_pContext;
    COpenGLContext& gc = *pGLC;
    gc.m_bPick = pick;
    if (pick) gc.m_PickRegion[0] = x, gc.m_PickRegion[1] = y, gc.m_PickRegion[2] = width, gc.m_PickRegion[3] = height;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Small scenes still get a radius of 14, which puts the planes at 14 and 42. At a radius of 30
    // the orthographic near plane is at -2, while the perspective one stops at 0.1, since it must
    // stay in front of the eye.
    const double r = std::max(kMinSceneRadius, GetSceneRadius());
    const double aspect = static_cast<double>(vp[2]) / vp[3];
    // The shorter side of the window spans kHalfView each way and the longer side more: aspect 2
    // doubles hx, aspect 0.5 doubles hy.
    const double hx = aspect > 1 ? kHalfView * aspect : kHalfView, hy = aspect > 1 ? kHalfView : kHalfView / aspect;
    const double ortho[6] = {-hx, hx, -hy, hy, kEyeDistance - r, kEyeDistance + r};
    std::copy(ortho, ortho + 6, gc.m_Ortho);
    const double nearPlane = std::max(0.1, kEyeDistance - r), farPlane = kEyeDistance + r;
    double fovy = 25.0;
    // For a tall window the vertical angle grows until the horizontal one is 25 degrees again; at
    // 500 x 1000 it is about 47.8.
    if (aspect < 1) fovy = 2 * std::atan(std::tan(12.5 * M_PI / 180) * vp[3] / vp[2]) * 180 / M_PI;
    const double top = std::tan(fovy / 2 * M_PI / 180) * nearPlane, right = top * aspect;
    const double frustum[6] = {-right, right, -top, top, nearPlane, farPlane};
    std::copy(frustum, frustum + 6, gc.m_Frustum);
    gc.m_dFovy = fovy;
    const double shift = eye * static_cast<double>(miscPrefs.StereoSeparation);
    // Shifting the frustum along with the eye makes both images meet at the scene's centre. With a
    // separation of 1 and the near plane at 14 the offset is 0.5; a centre point moved by 1 at
    // depth 28 projects to 1 * 14 / 28 = 0.5, which the offset cancels.
    const double offset = shift * nearPlane / kEyeDistance;
    gc.m_dEyeOffset = offset;
    // Stereo needs perspective, so it overrides an orthographic preference.
    if (static_cast<uint32_t>(miscPrefs.StereoMode) != 0 || static_cast<uint32_t>(miscPrefs.ViewProjection) != 0) {
        glFrustum(-right + offset, right + offset, -top, top, nearPlane, farPlane);
        glTranslated(shift, 0, 0);
    } else {
        glOrtho(ortho[0], ortho[1], ortho[2], ortho[3], ortho[4], ortho[5]);
    }
    // The matrix is saved before the pick matrix is applied, so the context holds the plain view
    // projection in a pick as well.
    glGetDoublev(GL_PROJECTION_MATRIX, gc.m_ProjectionMatrix);
    gc.m_dScale = m_dGlobalScale;
    gc.m_dAspect = aspect;
    if (pick) {
        // OpenGL multiplies on the right, so the pick matrix has to be loaded first and the saved
        // projection multiplied onto it. The y is turned round because the viewport counts from
        // the bottom.
        glLoadIdentity();
        gluPickMatrix(x, vp[3] - y, width, height, vp);
        glMultMatrixd(gc.m_ProjectionMatrix);
    }
    glMatrixMode(GL_MODELVIEW);
}

void CGLWorkspace::RenderScene(bool pick, bool full, int x, int y, int width, int height) {
    float c[4];
    UnpackColor(colorPrefs[36].GetColor(), c);
    glClearColor(c[0], c[1], c[2], 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    GLint stencilBits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    // The lighter frames of a drag are not antialiased: with software OpenGL the samples cost more than
    // the lighter model saves.
    if (!full) glDisable(GL_MULTISAMPLE);
    // A pick is drawn once from the middle eye, so one click does not meet two shifted images of
    // the same atom.
    uint32_t mode = pick ? 0 : static_cast<uint32_t>(miscPrefs.StereoMode);
    // The column pattern lives in the stencil buffer; without stencil bits the scene is drawn in
    // mono.
    if (mode == 2 && stencilBits == 0) mode = 0;
    if (mode == 1) {
        SetProjection(-1, pick, x, y, width, height);
        // The eye at -1 writes green and blue, the eye at +1 red alone, so both images share one
        // colour buffer.
        glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
        DrawDocuments(full, pick);
        SetProjection(+1, pick, x, y, width, height);
        glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
        // Only depth is cleared between the eyes: the first image's colours must stay, but its
        // depths would hide parts of the second.
        glClear(GL_DEPTH_BUFFER_BIT);
        DrawDocuments(full, pick);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    } else if (mode == 2) {
        // A stencil of 1 in the odd pixel columns, from a stippled polygon over the whole viewport.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
        // The test passes everywhere and writes 1, so the stencil is set wherever the stipple lets
        // the polygon through and stays 0 in the other columns.
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
        glColor3f(1, 1, 1);
        GLubyte stipple[128];
        std::memset(stipple, 0x55, sizeof stipple);
        glPolygonStipple(stipple);
        // The polygon is there for the stencil alone; with colour writes off it leaves the cleared
        // background as it is.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glEnable(GL_STENCIL_TEST);
        glEnable(GL_POLYGON_STIPPLE);
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        glBegin(GL_POLYGON);
        glVertex3d(-1, -1, 0), glVertex3d(-1, 1, 0), glVertex3d(1, 1, 0), glVertex3d(1, -1, 0), glVertex3d(-1, -1, 0);
        glEnd();
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_POLYGON_STIPPLE);
        // From here the stencil is only tested. Any other operation would let the scene's own
        // drawing wear away the column pattern.
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        for (int eye : {-1, +1}) {
            SetProjection(eye, pick, x, y, width, height);
            glClear(GL_DEPTH_BUFFER_BIT);
            // The eye at -1 writes green in the marked columns and red with blue in the others;
            // the eye at +1 writes the opposite channels. Between them each pixel gets its three
            // colours, and neighbouring columns swap the eyes.
            const GLboolean g = eye < 0 ? GL_TRUE : GL_FALSE, rb = eye < 0 ? GL_FALSE : GL_TRUE;
            glStencilFunc(GL_EQUAL, 1, 1);
            glColorMask(rb, g, rb, GL_TRUE);
            DrawDocuments(full, pick);
            // The second drawing needs no new depth clear, because it touches just the columns the
            // first one left out.
            glStencilFunc(GL_NOTEQUAL, 1, 1);
            glColorMask(!rb, !g, !rb, GL_TRUE);
            DrawDocuments(full, pick);
        }
        // The mask also governs glClear, so a channel left off here would keep old colours in the
        // next frame.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDisable(GL_STENCIL_TEST);
    } else {
        SetProjection(0, pick, x, y, width, height);
        DrawDocuments(full, pick);
    }
    // The band replaces both matrices with its own, so it comes after the documents.
    if (!pick) DrawRubberBand();
    glEnable(GL_MULTISAMPLE);
    glFinish();
}

void CGLWorkspace::DrawDocuments(bool full, bool pick) {
    CQuorDoc* active = GetActiveQuorDoc();
    if (!active) return;
    if (!pGLC) pGLC = m_pContext;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(0, 0, -kEyeDistance);
    glScaled(m_dGlobalScale, m_dGlobalScale, m_dGlobalScale);
    if (!pick) {
        // New charts are placed first; chart text keeps clear of every atom drawn, of whichever document.
        CLabelLayout& labels = pGLC->m_Labels;
        // The layout lives in the context and outlasts a frame; atoms of the last frame would push
        // text away from places now empty.
        labels.Clear();
        bool charts = false;
        for (int i = 0; i < GetDocumentCount(); ++i) {
            CQuorDoc* doc = GetQuorDoc(i);
            if (!IsDocumentDrawn(doc, active) || !doc->DrawsCharts(doc == active)) continue;
            doc->PlaceNewCharts();
            charts = true;
        }
        // Atoms of the drawn documents are collected before the first document draws, and only if
        // one of them has charts, since nothing else in this pass needs the collection.
        for (int i = 0; charts && i < GetDocumentCount(); ++i) {
            const CQuorDoc* doc = GetQuorDoc(i);
            if (!IsDocumentDrawn(doc, active)) continue;
            for (CMolecule* m : doc->DrawnMolecules()) m->AddDrawnAtoms(labels);
        }
    }
    for (int i = 0; i < GetDocumentCount(); ++i) {
        CQuorDoc* doc = GetQuorDoc(i);
        if (!IsDocumentDrawn(doc, active)) continue;
        doc->DrawScene(full, pick, doc == active);  // under the names of the document
    }
}

void CGLWorkspace::Refresh() {
    // Output windows are top-level windows: they are shown or hidden here, never during a paint.
    CQuorDoc* active = GetActiveQuorDoc();
    // Only a view state touches them: building, deleting or minimising leaves every window as it is.
    const uint32_t s = active ? static_cast<uint32_t>(active->GetFocusState()) : 0;
    for (int i = 0; active && (s & kStateView || s == 0) && i < GetDocumentCount(); ++i) {
        CQuorDoc* doc = GetQuorDoc(i);
        if (IsDocumentShown(doc)) doc->RestoreOutputWindow();
        else doc->HideOutputWindow();
    }
    update();
}

void CGLWorkspace::DrawRubberBand() {
    const int r = width(), b = height();
    if (r <= 0 || b <= 0) return;
    glDisable(GL_LIGHTING);
    // Each channel is the inverse of the background's, with its top bit set so that it is at least
    // 128: a black background gives white, a white one gives mid grey.
    const uint32_t color = ~colorPrefs[36].GetColor();
    glColor3ub((color & 0xFF) | 0x80, ((color >> 8) & 0xFF) | 0x80, ((color >> 16) & 0xFF) | 0x80);
    const qreal dpr = devicePixelRatioF();
    glViewport(0, 0, static_cast<int>(std::lround(r * dpr)), static_cast<int>(std::lround(b * dpr)));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one widget pixel with y downwards, so the mouse positions kept in the band can
    // be drawn as they are.
    glOrtho(0, r, b, 0, 1, -1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glLineStipple(2, COpenGLContext::s_DashedLine);
    glEnable(GL_LINE_STIPPLE);
    const QRect& band = m_RubberBand;
    glBegin(GL_LINE_STRIP);
    glVertex2d(band.left(), band.top()), glVertex2d(band.left(), band.bottom());
    glVertex2d(band.right(), band.bottom()), glVertex2d(band.right(), band.top());
    glVertex2d(band.left(), band.top());
    glEnd();
    glEnable(GL_DEPTH_TEST);
    glLineStipple(1, COpenGLContext::s_SolidLine);
    glDisable(GL_LINE_STIPPLE);
}

// Fills m_PickRecord with a header followed by OpenGL's hit records for the region about (x, y),
// and leaves the hit count in m_nHits. The header holds the position, the widget's size and the
// mouse state, which the pick handlers receive along with the hits.
void CGLWorkspace::SelectPass(int x, int y, int width, int height, MouseState state) {
    makeCurrent();
    pGLC = m_pContext;
    for (;;) {
        const size_t words = m_PickRecord.size() - kPickHeaderWords;
        m_PickRecord[0] = static_cast<uint32_t>(x), m_PickRecord[1] = static_cast<uint32_t>(y);
        m_PickRecord[2] = static_cast<uint32_t>(this->width()), m_PickRecord[3] = static_cast<uint32_t>(this->height());
        m_PickRecord[4] = state;
        // OpenGL wants the buffer before selection mode begins. It is set again on each round, as
        // a resize can move the vector's storage.
        glSelectBuffer(static_cast<GLsizei>(words), m_PickRecord.data() + kPickHeaderWords);
        glRenderMode(GL_SELECT);
        glInitNames();
        SetViewport();
        RenderScene(true, false, x, y, width, height);
        m_nHits = glRenderMode(GL_RENDER);
        // A full buffer gives -1: a large structure under a rubber band; the pass is repeated in a larger one.
        if (m_nHits >= 0 || words >= (size_t(1) << 28)) break;
        // The buffer grows fourfold per round and keeps its size for later picks; the test above
        // ends the growth at 2^28 words.
        m_PickRecord.resize(kPickHeaderWords + words * 4);
    }
    // If even the largest buffer overflowed, the pick counts as having hit nothing.
    if (m_nHits < 0) m_nHits = 0;
}

// Runs a small pick and gives its result to the active document. A hit in another document
// activates it, and a hit on another molecule moves the focus there; such a click does nothing
// further. The result is 0 when nothing was handled, and bit 0 asks for a rebuilt preview.
uint64_t CGLWorkspace::PickAt(MouseState state, int x, int y, bool doubleClick) {
    m_bFirstAtomPlaced = false;
    SelectPass(x, y, 5, 5, state);
    PickFrame frame;
    const int f = PickFilter(m_PickRecord.data(), m_nHits, ~uint64_t(0), frame, m_PickRecord.size() - kPickHeaderWords);
    CQuorDoc* doc = GetActiveQuorDoc();
    CMolecule* focus0 = doc ? doc->GetFocus() : nullptr;
    if (f >= 0) {
        auto* hitDoc = const_cast<CQuorDoc*>(static_cast<const CQuorDoc*>(frame.document));
        if (hitDoc && hitDoc != doc) {
            // The hit document is used only once its activation has succeeded; otherwise the old
            // one stays in charge.
            if (SetActiveDocument(hitDoc) == 0) {
                doc = hitDoc;
                doc->SetFocusMolecule(frame.molecule, true);
            }
        } else if (doc && frame.molecule != focus0 && frame.molecule != doc->GetDatabasePreviewMolecule()) {
            doc->SetFocusMolecule(frame.molecule, true);
        }
        // The spectrum preview's curve picks are the document's: they reach the preview molecule.
        auto* curve = dynamic_cast<CPlotCurve*>(frame.entity);
        if (doc && curve && doc->GetFocusState() != (kStateView | kindHigh(16)))
            OnPlotCurvePicked(doc, curve, frame.index, frame.value);
    }
    // The document handles the pick only if the focus is still the one from before, so the click
    // that chooses a molecule does not also select or build in it.
    if (!doc || !doc->GetFocus() || doc->GetFocus() != focus0) return 0;
    if (doubleClick) return doc->HandleDoublePick(m_PickRecord.data(), m_nHits);
    const size_t atoms = focus0->NumberOfAtoms();
    const uint64_t r = doc->HandlePick(m_PickRecord.data(), m_nHits);
    // An atom count that rises from zero means that this click placed the first atom; the double
    // click that may follow checks the flag.
    if (atoms == 0 && focus0->NumberOfAtoms() > 0) m_bFirstAtomPlaced = true;
    return r;
}

void CGLWorkspace::OnPlotCurvePicked(CQuorDoc* doc, CPlotCurve* curve, int index, float value) {
    if (!doc || !curve || curve->GetKind() != kKindPlotCurve || !curve->GetPlot()) return;
    QWidget* window = GetHostWindow();
    const bool ir = curve->GetData().GetName() == "IR_INTENS";
    if (index != 0) {
        // Indices in a by-molecule plot count from 1, so index 3 moves the focus to molecule 2.
        // Index 0 means no point was hit, and the value is looked at instead.
        if (curve->GetPlot()->GetData().MatchQualifier("BYMOLECULE")) doc->SetFocusIndex(index - 1, true);
        else if (ir && doc->GetFocus() && window) ModelHost().StartAnimateTimerIfNeeded();
    } else if (value != 0 && ir && doc->GetFocus()) {
        // Undoes the curve's scale and shift to get back to the frequency: a value of 30 with
        // shift 10 and scale 2 gives 10.
        const double x = (value - curve->GetCurveTrans()) / curve->GetCurveScale();
        if (doc->GetFocus()->GetModeByFreq(x) != 0 && window) {
            ModelHost().StartAnimateTimer();
            doc->UpdateAllViews(false);  // the highlighted band at once, moving or not
        }
    }
}

uint64_t CGLWorkspace::PickRectangle() {
    CQuorDoc* doc = GetActiveQuorDoc();
    CMolecule* focus = doc ? doc->GetFocus() : nullptr;
    if (!focus) return 0;
    // The pick region is given by its centre and size, not by its corners.
    const QPoint c = m_RubberBand.center();
    SelectPass(c.x(), c.y(), m_RubberBand.width(), m_RubberBand.height(), 0);
    std::vector<CEntity*> list;
    PickFrame frame;
    for (int i = 0; i < m_nHits; ++i) {
        if (PickIndex(m_PickRecord.data(), m_nHits, i, frame, m_PickRecord.size() - kPickHeaderWords) < 0) continue;
        // The band gathers parts of the focus molecule alone; atoms of other documents under it
        // are passed over and the focus stays.
        if (frame.kind & kBandExcluded || frame.molecule != focus) continue;
        list.push_back(frame.entity);
    }
    focus->PushStackEntities(list);
    // Bit 0 is clear in 1024, so a band selection updates the views without asking for a rebuilt
    // preview.
    return list.empty() ? 0 : 1024;
}

namespace {
// Image frames and annotations move and scale themselves; the focus molecule then counts as changed.
CFramed* FramedTop(CQuorDoc* doc, uint64_t kind) {
    // The kind vouches for the static cast. It also vouches for the focus, since TopKind gives 0
    // when there is no focus or nothing on top.
    if (kind != kKindImageFrame && kind != kKindAnnotation) return nullptr;
    return static_cast<CFramed*>(doc->GetFocus()->GetTop());
}
// What a drag reaches on top of the pick stack (low-word bits as the kinds are tested).
bool IsChartTop(uint64_t kind) { return (kind & (kKindPlot | kKindPlotCurve)) != 0; }
bool IsSurfaceOrSliceTop(uint64_t kind) { return (kind & (kKindSurface | kKindSlice)) != 0; }
uint64_t TopKind(const CQuorDoc* doc) {
    const CMolecule* focus = doc->GetFocus();
    const CEntity* top = focus ? focus->GetTop() : nullptr;
    return top ? top->GetKind() : 0;
}
std::string TopLabel(const CQuorDoc* doc) {
    const CMolecule* focus = doc->GetFocus();
    const CEntity* top = focus ? focus->GetTop() : nullptr;
    return top ? top->GetLabel() : std::string();
}
// The clipping plane a drag of this surface or slice reaches, or -1.
int ClipOf(const CQuorDoc* doc, uint64_t kind, const std::string& label) {
    // Other kinds skip the lookup, so a clipping plane is reached only while its surface or slice
    // is on top.
    return IsSurfaceOrSliceTop(kind) ? doc->GetSurfaceClippingFocus(label) : -1;
}
}  // namespace

void CGLWorkspace::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QWidget* window = GetHostWindow();
    // A press stops a running tumble: the timer shot still pending finds no rotation and ends the
    // chain.
    ResetTumbleRotation();
    MouseState state;
    bool left, right, middle, alt, shift, ctrl;
    DecodeMouseState(event, &state, &left, &right, &middle, &alt, &shift, &ctrl);
    // By the time of the release the button is gone from the event, so what was pressed has to be
    // remembered here.
    m_nPressState = state;
    CQuorDoc* doc = GetActiveQuorDoc();
    if (left && window && doc && miscPrefs.ExitMinimizeOnClick != 0u && doc->GetFocusState() == kStateMinimize) {
        doc->SetFocusState(ModelHost().IsBuildPanelVisible() ? kStateBuild : kStateView, 0);
        ModelHost().UpdateGL();
        ModelHost().UpdateAnimateBar();
        ModelHost().UpdateMenus();
    }
    if (left || middle || right) {
        m_bReleased = false;
        m_dDragDistance = 0;
        m_LastPos = event->pos();
        // The band starts as a single point; moves with the middle button shift only its right and
        // bottom edges, which may end up left of or above the start.
        m_RubberBand = QRect(event->pos(), event->pos());
    }
    QOpenGLWidget::mousePressEvent(event);
}

// Turns what is on top and falls back to the focus. It returns true only when the document itself
// was turned, the one case that may go on as a tumble. The caller makes sure that there is an
// active document.
bool CGLWorkspace::RotateTopEntity(const double r[16]) {
    CQuorDoc* doc = GetActiveQuorDoc();
    const uint64_t kind = TopKind(doc);
    const std::string label = TopLabel(doc);
    const int clip = ClipOf(doc, kind, label);
    // The clipping plane is asked for before the slice, so a slice with a focused plane keeps
    // still while its plane turns.
    if (clip != -1) {
        doc->DeltaRotateClipping(label, clip, r);
        return false;
    }
    if (kind == kKindSlice) {
        doc->DeltaRotateSlice(label, r);
        return false;
    }
    if (kind == kKindLegend) return false;
    if (IsChartTop(kind)) {
        doc->DeltaRotatePlot(r);
        return false;
    }
    doc->DeltaRotate(r);
    // Each move overwrites the last matrix, so the tumble goes on at the pace of the drag's final
    // step.
    std::memcpy(m_TumbleRotation, r, sizeof m_TumbleRotation);
    return true;
}

void CGLWorkspace::mouseMoveEvent(QMouseEvent* event) {
    if (m_LastPos.x() == -1) {
        m_LastPos = event->pos();
        return;
    }
    const int dx = event->x() - m_LastPos.x(), dy = m_LastPos.y() - event->y();
    if (dx == 0 && dy == 0) return;
    const double len = std::sqrt(double(dx) * dx + double(dy) * dy);
    // The length of the path is summed, not the distance from the start: a drag that returns to
    // where it began does not pass for a click.
    m_dDragDistance += len;
    m_LastPos = event->pos();
    if (m_bReleased) {
        // The first move after a drag arms the tumble: the button came up while the mouse was moving.
        if (m_bMovedWhilePressed) {
            m_bMovedWhilePressed = false;
            m_bTumbling = true;
        }
        // With no button held the position and distance are kept up to date, but nothing is turned
        // or moved.
        return;
    }
    m_bMovedWhilePressed = true;
    m_bDragging = true;
    MouseState state;
    bool left, right, middle, alt, shift, ctrl;
    DecodeMouseState(event, &state, &left, &right, &middle, &alt, &shift, &ctrl);
    CQuorDoc* doc = GetActiveQuorDoc();
    if (!doc) return;
    CMolecule* focus = doc->GetFocus();
    const CEntity* top = focus ? focus->GetTop() : nullptr;
    const uint64_t kind = top ? top->GetKind() : 0;
    const bool viewMode = InViewState(doc);
    // A bond, not an open valence: the bond moves act on a link between two atoms.
    const auto* link = dynamic_cast<const CLink*>(top);
    const bool bondPicked = kind == kKindLink && link && !link->IsOpenValence();
    const double d = height() < width() ? height() : width();
    // Pixels become view units: a drag over the window's shorter side covers 2 * kHalfView. Where
    // the moved thing is drawn under the global scale, tx and ty are divided by g, so that it
    // keeps up with the pointer at each zoom.
    const double tx = dx * 2 * kHalfView / d, ty = dy * 2 * kHalfView / d, g = m_dGlobalScale;
    // A drag of 100 pixels upwards gives the factor 1.1, the same distance downwards 0.9.
    const double f = dy * 0.001 + 1;
    double mz[16], m[16];
    const double zAxis[3] = {0, 0, 1}, axis[3] = {dy / len, -dx / len, 0};
    RotationMatrix(mz, dy * 0.01, zAxis);
    // One pixel is 0.01 radian about an axis across the move, so 100 pixels turn the model by
    // about 57 degrees. The division by len holds because a move of zero has already returned.
    RotationMatrix(m, len * 0.01, axis);
    bool rotated = false;
    QWidget* window = GetHostWindow();
    const MouseState mods = state & (MS_SHIFT | MS_CTRL | MS_ALT);
    const MouseState button = state & (MS_LEFT | MS_RIGHT | MS_MIDDLE);
    // Buttons and modifiers must match exactly; a combination not listed changes nothing. In a
    // view state the Ctrl drags act on the shown documents together, in the others on a segment or
    // the picked bond of the active one.
    if (button == MS_LEFT && mods == MS_ALT) {
        doc->DeltaRotateBond(dy);
        m_bBondChanged = true;
    } else if (button == MS_RIGHT && mods == MS_ALT) {
        doc->DeltaTranslateBond(ty);
        m_bBondChanged = true;
    } else if (button == MS_LEFT && mods == MS_SHIFT) {
        if (kind != kKindImageFrame) rotated = RotateTopEntity(mz);
    } else if (button == MS_LEFT && mods == (MS_SHIFT | MS_CTRL)) {
        if (viewMode) RotateGlobal(mz);
        else if (bondPicked) doc->DeltaRotateBond(dy);
        else doc->DeltaRotateSegment(mz);
    } else if (button == MS_LEFT && mods == 0) {
        rotated = RotateTopEntity(m);
    } else if (button == MS_LEFT && mods == MS_CTRL) {
        if (viewMode) RotateGlobal(m);
        else doc->DeltaRotateSegment(m);
    } else if (button == MS_RIGHT && mods == MS_SHIFT) {
        ScaleTopEntity(f);
    } else if (button == MS_RIGHT && mods == (MS_SHIFT | MS_CTRL)) {
        // Outside a view state the document is scaled only if the global scale accepted the
        // factor, so the two do not drift apart at the limits.
        if (viewMode) MultiplyGlobalScale(f);
        else if (bondPicked) doc->DeltaTranslateBond(ty);
        else if (MultiplyGlobalScale(f)) doc->DeltaScale(f);
    } else if (button == MS_RIGHT && mods == 0) {
        TranslateTopEntity(tx, ty, double(dx) / width(), double(dy) / height());
    } else if (button == MS_RIGHT && mods == MS_CTRL) {
        if (viewMode) TranslateGlobal(tx / g, ty / g);
        else doc->DeltaTranslateSegment(tx / g, ty / g);
    } else if (button == MS_RIGHT && mods == (MS_ALT | MS_SHIFT)) {
        if (kind == kKindPlotCurve) doc->DeltaScaleAxis(f);
    } else if (button == MS_MIDDLE && mods == 0) {
        const QRect r = rect();
        // The band's moving corner is held inside the widget, even when the pointer is dragged out
        // of it.
        m_RubberBand.setRight(std::clamp(event->x(), 0, r.right()));
        m_RubberBand.setBottom(std::clamp(event->y(), 0, r.bottom()));
    } else if (button == MS_MIDDLE && (mods == MS_ALT || mods == (MS_SHIFT | MS_CTRL))) {
        if (miscPrefs.StereoMode != 0u) {
            // The separation stops at zero, so the eyes cannot change places: 0.05 with a move of
            // -100 would be -0.05 and becomes 0.
            const double s = static_cast<double>(miscPrefs.StereoSeparation) + dy * 0.001;
            miscPrefs.StereoSeparation = s < 0 ? 0.0 : s;
        }
    }
    if (window) ModelHost().UpdateAnimateBar();
    if (left || right || middle) Refresh();
    // The stored matrix survives only if this very move turned the document; a drag that ends in
    // another action must not tumble.
    if (!rotated) ResetTumbleRotation();
}

void CGLWorkspace::mouseReleaseEvent(QMouseEvent* event) {
    const bool bond = m_bBondChanged;
    m_bBondChanged = false;
    // The double click has made its own pick. Its release would otherwise pass as one more click,
    // as the drag distance is still small.
    if (m_bDoubleClicked) {
        m_bDoubleClicked = false;
        QOpenGLWidget::mouseReleaseEvent(event);
        return;
    }
    MouseState state;
    bool left, right, middle, alt, shift, ctrl;
    DecodeMouseState(event, &state, &left, &right, &middle, &alt, &shift, &ctrl);
    const MouseState buttons = MS_LEFT | MS_RIGHT | MS_MIDDLE;
    const MouseState pressed = m_nPressState & buttons;
    // With left and right pressed together the first release leaves the other button held: the band goes on.
    if ((state & buttons) != 0 || (event->buttons() & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton))) {
        QOpenGLWidget::mouseReleaseEvent(event);
        return;
    }
    m_bReleased = true;
    m_bDragging = false;
    // A drag's last frame was drawn lighter: the picture it leaves is drawn again at full quality.
    if (m_bLastFrameLowered) update();
    StartTumble();
    CQuorDoc* doc = GetActiveQuorDoc();
    const bool emptyFocus = doc && doc->GetFocus() && doc->GetFocus()->NumberOfAtoms() == 0;
    // Less than 3 pixels of travel still counts as a click. With an empty focus molecule a longer
    // drag does too, since there is nothing in it to turn.
    if (pressed == MS_LEFT && (m_dDragDistance < 3 || emptyFocus)) {
        const uint64_t r = PickAt(state, event->x(), event->y(), false);
        if (r != 0) ShowChange(r & 1);
    } else if (pressed & MS_MIDDLE) {
        m_RubberBand = m_RubberBand.normalized();
        // A band without width picks nothing, yet the views are still refreshed.
        ShowChange((m_RubberBand.left() < m_RubberBand.right() ? PickRectangle() : 0) & 1);
    } else if (pressed == MS_RIGHT && state == 0 && m_dDragDistance < 1) {
        ModelHost().ExecPopupMenu(mapToGlobal(event->pos()));
    } else if (bond) {
        ShowChange(true);
    }
    QOpenGLWidget::mouseReleaseEvent(event);
}

void CGLWorkspace::ShowChange(bool rebuildPreview) {
    // The active document after the pick: a click on another tab's molecule activates that tab.
    if (CQuorDoc* doc = GetActiveQuorDoc()) {
        doc->UpdateAllViews(rebuildPreview);
        doc->UpdateOutputWindow();
    }
    Refresh();
}

void CGLWorkspace::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press arrives as this event, so the distance still counts from the first one; a
    // mouse that wandered between the clicks makes no double click.
    if (event->button() == Qt::LeftButton && m_dDragDistance < 3) {
        m_bDoubleClicked = true;
        // On an empty molecule the first click has just placed an atom, and the second must not
        // act on it. The flag set above still swallows the release.
        if (m_bFirstAtomPlaced) return;
        MouseState state;
        bool left, right, middle, alt, shift, ctrl;
        DecodeMouseState(event, &state, &left, &right, &middle, &alt, &shift, &ctrl);
        const uint64_t r = PickAt(state, event->x(), event->y(), true);
        if (r != 0) ShowChange(r & 1);
    }
    QOpenGLWidget::mouseDoubleClickEvent(event);
}

void CGLWorkspace::wheelEvent(QWheelEvent* event) {
    if (GetActiveQuorDoc()) {
        ScaleTopEntity(event->angleDelta().y() * 0.001 + 1);
        Refresh();
    }
    QOpenGLWidget::wheelEvent(event);
}


// Each target takes its own units: things drawn in the scene get the move divided by the global
// scale, legends a fraction of the window, and charts, magnifiers and framed items plain view
// units.
void CGLWorkspace::TranslateTopEntity(double tx, double ty, double fx, double fy) {
    CQuorDoc* doc = GetActiveQuorDoc();
    const uint64_t kind = TopKind(doc);
    const std::string label = TopLabel(doc);
    const int clip = ClipOf(doc, kind, label);
    const double g = m_dGlobalScale;
    if (clip != -1) {
        doc->DeltaTranslateClipping(label, clip, tx / g, ty / g);
    } else if (kind == kKindSlice) {
        doc->DeltaTranslateSlice(label, tx / g, ty / g);
    } else if (kind == kKindLegend) {
        doc->DeltaTranslateLegend(label, fx, fy);
    } else if (IsChartTop(kind)) {
        doc->DeltaTranslatePlot(tx, ty);
    } else if (kind == kKindPlotMagnifier) {
        doc->DeltaTranslateMagnifier(tx, ty);
    } else if (CFramed* framed = FramedTop(doc, kind)) {
        framed->DeltaTranslate(tx, ty, 0);
        doc->GetFocus()->SetModified(0x20);
    } else {
        doc->DeltaTranslate(tx / g, ty / g);
    }
}

// Serves the wheel as well as the right-button drag, so it checks for an active document itself.
// The clipping plane comes first here too, then the item on top, and last the view.
void CGLWorkspace::ScaleTopEntity(double factor) {
    CQuorDoc* doc = GetActiveQuorDoc();
    if (!doc) return;
    const uint64_t kind = TopKind(doc);
    const std::string label = TopLabel(doc);
    const int clip = ClipOf(doc, kind, label);
    if (clip != -1) {
        doc->DeltaScaleClipping(label, clip, factor);
    } else if (kind == kKindSlice) {
        doc->DeltaScaleSlice(label, factor);
    } else if (kind == kKindLegend) {
        doc->DeltaScaleLegend(label, factor);
    } else if (IsChartTop(kind) || kind == kKindPlotMagnifier) {
        doc->DeltaScalePlot(factor);
    } else if (CFramed* framed = FramedTop(doc, kind)) {
        framed->DeltaScale(factor);
        doc->GetFocus()->SetModified(0x20);
    } else if (MultiplyGlobalScale(factor) && !InViewState(doc)) {
        doc->DeltaScale(factor);
    }
}

int CGLWorkspace::GetShownCentroid(double c[3]) const {
    c[0] = c[1] = c[2] = 0;
    double sum = 0;
    for (int i = 0; i < GetDocumentCount(); ++i) {
        const CQuorDoc* doc = GetQuorDoc(i);
        if (!IsDocumentShown(doc)) continue;
        double cd[3];
        const int w = doc->GetCentroid(cd);
        // Each document counts by the weight its GetCentroid returns: weights 10 at x = 0 and 30
        // at x = 4 give 120 / 40 = 3. With a total weight of zero the centre stays at the origin.
        for (int k = 0; k < 3; ++k) c[k] += w * cd[k];
        sum += w;
    }
    if (sum > 0)
        for (int k = 0; k < 3; ++k) c[k] /= sum;
    return static_cast<int>(sum);
}

void CGLWorkspace::RotateGlobal(const double m[16]) {
    double c[3];
    // With the preference at 0 the shown documents turn as one body about their common centre,
    // computed once before any of them moves. Otherwise each turns about its own.
    if (miscPrefs.GlobalRotateCentre == 0u) GetShownCentroid(c);
    for (int i = 0; i < GetDocumentCount(); ++i) {
        CQuorDoc* doc = GetQuorDoc(i);
        if (!IsDocumentShown(doc)) continue;
        if (miscPrefs.GlobalRotateCentre != 0u) doc->GetCentroid(c);
        doc->DeltaRotateGlobalAll(m, c);
    }
}

void CGLWorkspace::TranslateGlobal(double x, double y) {
    for (int i = 0; i < GetDocumentCount(); ++i)
        if (IsDocumentShown(GetQuorDoc(i))) GetQuorDoc(i)->DeltaTranslateAll(x, y);
}

void CGLWorkspace::ResetTumbleRotation() {
    IdentityMatrix(m_TumbleRotation);
    m_bTumbling = false;
    m_pTumbleDocument = nullptr;
}

// Called at each final release, but it starts nothing unless the last move left a rotation.
// Whether the tumble really runs is decided at the first timer shot: without a mouse move in those
// 50 ms it is dropped.
void CGLWorkspace::StartTumble() {
    if (miscPrefs.TumbleEnabled == 0u || IsIdentity(m_TumbleRotation)) return;
    QTimer::singleShot(kTumbleMs, this, &CGLWorkspace::Tumble);
    m_TumbleStart = m_TumbleClock();
}

void CGLWorkspace::Tumble() {
    CQuorDoc* doc = GetActiveQuorDoc();
    // The document is remembered from the first step on, so activating another one stops the
    // tumble instead of passing it on.
    if (!doc || (m_pTumbleDocument && m_pTumbleDocument != doc) || miscPrefs.TumbleEnabled == 0u || !m_bTumbling ||
        IsIdentity(m_TumbleRotation)) {
        ResetTumbleRotation();
        return;
    }
    m_pTumbleDocument = doc;
    doc->DeltaRotate(m_TumbleRotation);
    Refresh();
    // Each step books just the next shot, so steps never pile up behind a slow frame. Ten minutes
    // at 50 ms make at most about 12000 steps.
    if (m_TumbleClock() - m_TumbleStart < kTumbleLimitMs) QTimer::singleShot(kTumbleMs, this, &CGLWorkspace::Tumble);
    else ResetTumbleRotation();
}

// Qt clears the sample count of the widget's format when it first makes the context, so the context it makes
// again after a reparent (the main window shows the workspace before placing it) would draw single-sampled.
bool CGLWorkspace::event(QEvent* event) {
    // A format counts only if it is set before the context exists. Checking ahead of each event
    // restores the samples before the event that makes the new context is handled.
    if (!context() && format().samples() != m_nRequestedSamples) {
        QSurfaceFormat requested = format();
        requested.setSamples(m_nRequestedSamples);
        setFormat(requested);
    }
    return QOpenGLWidget::event(event);
}

#include "moc_gl_workspace.cpp"  // the header's meta-object code, linked with this file
