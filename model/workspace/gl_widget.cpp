// The single-molecule view: projection about the molecule, drawing through the core library, mouse turns,
// moves and zoom.
#include "model/workspace/gl_widget.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/gl/gl_math.h"

// Draws one molecule in a widget of its own and turns mouse input into changes of that molecule or
// of the view's scale. Painting and resizing both point the shared pGLC at this widget's context,
// set the projection, then clear and draw. The projection step also stores the matrix, scale and
// aspect in the context, so it has to run before the scene is drawn. Mouse moves are first decoded
// into one word of button, modifier and key bits, a decoder the workspace view uses as well, and
// then end in a repaint request.
bool (*g_pMainWindowKeys)(bool* deleteDown, bool* insertDown) = nullptr;

namespace {
constexpr double kEyeDistance = 28.0;  // the scene's centre in front of the eye
constexpr double kHalfView = kViewHalfSize;
constexpr double kFovy = 25.0;         // degrees
}  // namespace

void DecodeMouseState(const QMouseEvent* event, MouseState* word, bool* left, bool* right, bool* middle, bool* alt,
                      bool* shift, bool* ctrl) {
    const Qt::MouseButtons b = event->buttons() & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
    const Qt::KeyboardModifiers mods = event->modifiers();
    MouseState w = 0;
    // The held buttons are compared as a whole set, not bit by bit: left and right together read
    // as the middle button, while left with middle sets no button bit at all.
    if (b == Qt::LeftButton) w |= MS_LEFT;
    if (b == Qt::RightButton) w |= MS_RIGHT;
    if (b == Qt::MiddleButton || b == (Qt::LeftButton | Qt::RightButton)) w |= MS_MIDDLE;
    if (mods & Qt::ShiftModifier) w |= MS_SHIFT;
    if (mods & Qt::ControlModifier) w |= MS_CTRL;
    if (mods & Qt::AltModifier) w |= MS_ALT;
    bool deleteDown = false, insertDown = false;
    if (g_pMainWindowKeys && g_pMainWindowKeys(&deleteDown, &insertDown)) {
        // Insert wins when both keys are down, so the word never carries both key bits.
        if (insertDown) w |= MS_INSERT_KEY;
        else if (deleteDown) w |= MS_DELETE_KEY;
    }
    *word = w;
    *left = w & MS_LEFT;
    *right = w & MS_RIGHT;
    *middle = w & MS_MIDDLE;
    *alt = w & MS_ALT;
    *shift = w & MS_SHIFT;
    *ctrl = w & MS_CTRL;
}

CQGLContext::~CQGLContext() = default;

CGLWidget::CGLWidget(QWidget* parent) : QOpenGLWidget(parent), m_pContext(new CQGLContext) {}

CGLWidget::~CGLWidget() {
    delete m_pContext;
    makeCurrent();
}

void CGLWidget::initializeGL() {
    m_pContext->Init();
    pGLC = m_pContext;
}

void CGLWidget::paintGL() {
    // Linux has no device context for fonts: they are set up at the first paint.
    if (m_bInitFonts) {
        m_pContext->InitFonts();
        m_bInitFonts = false;
    }
    // Other GL views point pGLC at their own contexts, so it is set again before each draw here.
    pGLC = m_pContext;
    SetupProjection(false, 0, 0, -1, 0);
    Render(true, false);
}

void CGLWidget::resizeGL(int, int) {
    pGLC = m_pContext;
    SetupProjection(false, 0, 0, -1, 0);
    Render(true, false);
}

void CGLWidget::SetupProjection(bool pick, int x, int y, int width, int height) {
    if (width == -1) {
        // The whole widget: its width and height (right() and bottom() are one pixel short).
        const qreal dpr = devicePixelRatioF();
        width = static_cast<int>(std::lround(this->width() * dpr));
        height = static_cast<int>(std::lround(this->height() * dpr));
    }
    if (height <= 0 || width <= 0) return;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (pick) {
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        // Window y runs from the top and the viewport's from the bottom: with a height of 400, y =
        // 100 becomes 300. The pick matrix goes in ahead of the projection, so the small region is
        // stretched over the whole viewport.
        gluPickMatrix(x, vp[3] - y, 10, 10, vp);
    }
    // The depth range just encloses the scaled molecule: radius 5 at scale 2 gives r = 10, so the
    // planes lie at 18 and 38.
    const double r = std::max(1.0, m_Molecule.GetRadius() * m_dScale);
    const double aspect = static_cast<double>(width) / height;
    if (static_cast<uint32_t>(miscPrefs.ViewProjection) != 0) {
        const double nearPlane = std::max(0.1, kEyeDistance - r);
        double fovy = kFovy;
        // In a tall window the angle is widened so that the horizontal one stays 25 degrees: at
        // 500 x 1000 the vertical angle becomes about 47.8.
        if (aspect < 1) fovy = 2 * std::atan(std::tan(kFovy / 2 * M_PI / 180) * height / width) * 180 / M_PI;
        gluPerspective(fovy, aspect, nearPlane, kEyeDistance + r);
    } else if (aspect > 1) {
        glOrtho(-kHalfView * aspect, kHalfView * aspect, -kHalfView, kHalfView, kEyeDistance - r, kEyeDistance + r);
    } else {
        glOrtho(-kHalfView, kHalfView, -kHalfView / aspect, kHalfView / aspect, kEyeDistance - r, kEyeDistance + r);
    }
    if (!pGLC) pGLC = m_pContext;
    glGetDoublev(GL_PROJECTION_MATRIX, pGLC->m_ProjectionMatrix);
    pGLC->m_dScale = m_dScale;
    pGLC->m_dAspect = aspect;
    glMatrixMode(GL_MODELVIEW);
}

void CGLWidget::Render(bool full, bool pick) {
    float c[4];
    UnpackColor(m_pBackgroundColor->GetColor(), c);
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawMolecule(full, pick);
    glFinish();
}

void CGLWidget::DrawMolecule(bool full, bool pick) {
    if (!pGLC) pGLC = m_pContext;
    // Two null addresses enclose the scene and are popped after it, which leaves the context's
    // name stack as deep as it was.
    pGLC->PushNameAddress(nullptr);
    pGLC->PushNameAddress(nullptr);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(0, 0, -kEyeDistance);
    glScaled(m_dScale, m_dScale, m_dScale);
    m_Molecule.DrawScene(full, pick, true, "");
    pGLC->PopNameAddress();
    pGLC->PopNameAddress();
}

void CGLWidget::SetScale(double scale) { m_dScale = std::clamp(scale, 0.05, 100.0); }

void CGLWidget::FitToMolecule() { SetScale(2 * kHalfView / m_Molecule.GetRadius()); }

void CGLWidget::mousePressEvent(QMouseEvent* event) {
    m_LastPos = event->pos();
    m_bReleased = false;
}

void CGLWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!(event->buttons() & (Qt::LeftButton | Qt::RightButton))) {
        // An x of -1 means that no last position is known; the next move then only records where
        // it is.
        m_LastPos = QPoint(-1, 0);
        m_bReleased = true;
    }
}

void CGLWidget::mouseMoveEvent(QMouseEvent* event) {
    MouseState state;
    bool left, right, middle, alt, shift, ctrl;
    DecodeMouseState(event, &state, &left, &right, &middle, &alt, &shift, &ctrl);
    if (m_bReleased) return;
    if (m_LastPos.x() == -1) {
        m_LastPos = event->pos();
        return;
    }
    // dy is taken the other way round from dx, so an upward move is positive.
    const int dx = event->x() - m_LastPos.x(), dy = m_LastPos.y() - event->y();
    if (dx == 0 && dy == 0) return;
    m_LastPos = event->pos();
    if (m_Molecule.NumberOfAtoms() == 0 && m_Molecule.NumberOfMetas() == 0) return;
    double r[16];
    if (shift && left) {
        const double axis[3] = {0, 0, 1};
        RotationMatrix(r, dy * 0.01, axis);
        m_Molecule.DeltaRotate(r);
    } else if (left) {
        const double len = std::sqrt(double(dx) * dx + double(dy) * dy);
        // The axis lies in the screen plane at right angles to the move: (3, 4) gives a length of
        // 5, the axis (0.8, -0.6, 0) and a turn of 0.05 radians.
        const double axis[3] = {dy / len, -dx / len, 0};
        RotationMatrix(r, len * 0.01, axis);
        m_Molecule.DeltaRotate(r);
    } else if (shift && right) {
        MultiplyScale(dy * 0.001 + 1);
    } else if (right) {
        const double d = height() < width() ? height() : width();
        // Dividing by the scale makes the shift look the same at each zoom: 350 pixels in a view
        // 700 wide and high move the molecule 7 units at scale 1 and 3.5 at scale 2.
        m_Molecule.DeltaTranslate(dx * 14 / d / m_dScale, dy * 14 / d / m_dScale, 0);
    }
    if (left || right) update();
}

void CGLWidget::wheelEvent(QWheelEvent* event) {
    if (m_Molecule.NumberOfAtoms() >= 1) {
        // A usual wheel notch of 120 gives the factor 1.12.
        MultiplyScale(event->angleDelta().y() * 0.001 + 1);
        update();
    }
    QWidget::wheelEvent(event);
}

#include "moc_gl_widget.cpp"  // the header's meta-object code, linked with this file
