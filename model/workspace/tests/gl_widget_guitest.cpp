// The single-molecule view: zoom limits, projection boxes and planes, the mouse-state word and drags.
#include <QMouseEvent>
#include <QWheelEvent>

#include "core/gl/gl_math.h"
#include "model/workspace/tests/view_fixture.h"

namespace zq::guitest {
namespace {

// Mesa keeps matrices in float: planes recovered from them carry its rounding (worst: the far plane of a
// perspective with near 0.1, about 1e-3); wrong rules miss by 0.1 or more.
constexpr double kPlaneTol = 2e-3;
constexpr double kMatrixTol = 1e-6;  // a drag's rotation against Mesa's glRotated, which Mesa keeps in float

// Two atoms at +-r on x about the view centre: a molecule of radius r.
void addPair(CMolecule& m, double r) {
    m.AddAtom(6, {-r, 0, 0});
    m.AddAtom(6, {r, 0, 0});
    m.Center();
}

class GlWidget : public ViewFixture {
protected:
    void TearDown() override { miscPrefs.ViewProjection = 1; }
    // Presses go through QTest; moves with buttons held (QTest's carry none) and two-button presses are
    // built by hand.
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent event(type, at, view_->mapToGlobal(at), button, buttons, mods);
        QCoreApplication::sendEvent(view_.get(), &event);
    }
    // Near and far planes of the projection the view stored in its context.
    void planes(bool perspective, double& nearPlane, double& farPlane) const {
        const double* m = pGLC->m_ProjectionMatrix;
        if (perspective) {
            nearPlane = m[14] / (m[10] - 1);
            farPlane = m[14] / (m[10] + 1);
        } else {
            nearPlane = (m[14] + 1) / m[10];
            farPlane = (m[14] - 1) / m[10];
        }
    }
};

TEST_F(GlWidget, ZoomIsKeptWithinItsLimits) {
    const struct {
        double request, stored;
    } kCases[] = {{250, 100}, {0.01, 0.05}, {3, 3}, {100, 100}, {0.05, 0.05}};
    for (const auto& c : kCases) {
        view_->SetScale(c.request);
        EXPECT_EQ(view_->GetScale(), c.stored) << c.request;
    }
    view_->SetScale(90);
    view_->MultiplyScale(2);
    EXPECT_EQ(view_->GetScale(), 100);
    addPair(view_->GetMolecule(), 7);
    view_->FitToMolecule();
    EXPECT_DOUBLE_EQ(view_->GetScale(), 2.0);
}

TEST_F(GlWidget, ProjectionPlanesAndBoxes) {
    show(64, 64);
    struct Case {
        double radius, scale;
        bool perspective;
        int w, h;
        double nearPlane, farPlane, halfX, halfY;  // halfX, halfY only for orthographic boxes
    };
    const Case kCases[] = {
        {0.3, 1, true, 100, 100, 27, 29, 0, 0},     // a scaled radius under 1 counts as 1
        {0.3, 1, false, 100, 100, 27, 29, 7, 7},
        {20, 2, true, 100, 100, 0.1, 68, 0, 0},     // scaled radius 40
        {20, 2, false, 100, 100, -12, 68, 7, 7},
        {3, 1, false, 200, 100, 25, 31, 14, 7},     // aspect 2
        {3, 1, false, 100, 200, 25, 31, 7, 14},     // aspect 0.5
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.radius << " " << c.perspective << " " << c.w << "x" << c.h);
        newView();
        show(64, 64);
        addPair(view_->GetMolecule(), c.radius);
        view_->SetScale(c.scale);
        miscPrefs.ViewProjection = c.perspective ? 1 : 0;
        view_->SetupProjection(false, 0, 0, c.w, c.h);
        double n, f;
        planes(c.perspective, n, f);
        EXPECT_NEAR(n, c.nearPlane, kPlaneTol);
        EXPECT_NEAR(f, c.farPlane, kPlaneTol);
        EXPECT_DOUBLE_EQ(pGLC->m_dAspect, double(c.w) / c.h);
        EXPECT_EQ(pGLC->m_dScale, c.scale);
        if (!c.perspective) {
            EXPECT_NEAR(1 / pGLC->m_ProjectionMatrix[0], c.halfX, kPlaneTol);
            EXPECT_NEAR(1 / pGLC->m_ProjectionMatrix[5], c.halfY, kPlaneTol);
        }
    }
}

// The whole widget is the viewport, not its right() x bottom() (one pixel short each way): a 200 x 400
// view has a vertical field of view of 2 atan(2 tan 12.5 degrees) = 47.82 degrees, the horizontal 25.
TEST_F(GlWidget, ViewportIsTheWholeWidget) {
    addPair(view_->GetMolecule(), 3);
    show(200, 400);
    view_->grabFramebuffer();  // a paint
    view_->makeCurrent();
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], 200);
    EXPECT_EQ(vp[3], 400);
    const double fovy = 2 * std::atan(1 / pGLC->m_ProjectionMatrix[5]) * 180 / M_PI;
    EXPECT_NEAR(fovy, 47.82, 0.005);
    EXPECT_NEAR(fovy, 2 * std::atan(2 * std::tan(12.5 * M_PI / 180)) * 180 / M_PI, 1e-4);  // float matrix
    EXPECT_DOUBLE_EQ(pGLC->m_dAspect, 0.5);

    // A molecule centred in the view lands on the middle of the frame: its outline is mirror-symmetric
    // (the light is not) but for a few dark anti-aliased edge pixels. A viewport one pixel short shifts it by
    // half a pixel: 110 pixels differ (measured).
    view_->GetMolecule().SetModel(kModelSpaceFilling);
    const QImage frame = view_->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    int asymmetric = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 100; ++x)
            asymmetric += (frame.pixel(x, y) == qRgb(0, 0, 0)) != (frame.pixel(199 - x, y) == qRgb(0, 0, 0));
    EXPECT_LT(asymmetric, 30);
}

TEST_F(GlWidget, MouseStateWord) {
    const struct {
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers mods;
        MouseState word;
    } kCases[] = {
        {Qt::LeftButton, Qt::NoModifier, MS_LEFT},
        {Qt::RightButton, Qt::NoModifier, MS_RIGHT},
        {Qt::MiddleButton, Qt::NoModifier, MS_MIDDLE},
        {Qt::LeftButton | Qt::RightButton, Qt::NoModifier, MS_MIDDLE},
        {Qt::LeftButton | Qt::MiddleButton, Qt::NoModifier, 0},
        {Qt::LeftButton | Qt::RightButton | Qt::MiddleButton, Qt::NoModifier, 0},
        {Qt::LeftButton | Qt::BackButton, Qt::NoModifier, MS_LEFT},
        {Qt::LeftButton, Qt::ShiftModifier, MS_LEFT | MS_SHIFT},
        {Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, MS_RIGHT | MS_CTRL | MS_ALT},
        {Qt::NoButton, Qt::ShiftModifier | Qt::ControlModifier, MS_SHIFT | MS_CTRL},
    };
    for (const auto& c : kCases) {
        QMouseEvent event(QEvent::MouseMove, QPointF(5, 5), Qt::NoButton, c.buttons, c.mods);
        MouseState word = 0xFFFF;
        bool left, right, middle, alt, shift, ctrl;
        DecodeMouseState(&event, &word, &left, &right, &middle, &alt, &shift, &ctrl);
        EXPECT_EQ(word, c.word) << int(c.buttons) << " " << int(c.mods);
        EXPECT_EQ(left, bool(word & MS_LEFT));
        EXPECT_EQ(right, bool(word & MS_RIGHT));
        EXPECT_EQ(middle, bool(word & MS_MIDDLE));
        EXPECT_EQ(alt, bool(word & MS_ALT));
        EXPECT_EQ(shift, bool(word & MS_SHIFT));
        EXPECT_EQ(ctrl, bool(word & MS_CTRL));
    }
    // The key bits come from the main window: Insert wins over Delete.
    static bool deleteDown, insertDown;
    g_pMainWindowKeys = [](bool* d, bool* i) {
        *d = deleteDown, *i = insertDown;
        return true;
    };
    const struct {
        bool del, ins;
        MouseState word;
    } kKeys[] = {{true, false, MS_DELETE_KEY}, {false, true, MS_INSERT_KEY}, {true, true, MS_INSERT_KEY}, {false, false, 0}};
    for (const auto& k : kKeys) {
        deleteDown = k.del, insertDown = k.ins;
        QMouseEvent event(QEvent::MouseMove, QPointF(5, 5), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        MouseState word;
        bool left, right, middle, alt, shift, ctrl;
        DecodeMouseState(&event, &word, &left, &right, &middle, &alt, &shift, &ctrl);
        EXPECT_EQ(word, MS_LEFT | k.word);
    }
    g_pMainWindowKeys = nullptr;
}

TEST_F(GlWidget, LeftDragTurnsAboutTheScreensAxis) {
    CMolecule& m = view_->GetMolecule();
    addPair(m, 3);
    show(400, 300);
    QTest::mousePress(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    send(QEvent::MouseMove, {200, 100}, Qt::NoButton, Qt::LeftButton);  // 100 pixels right: 1 radian
    double expected[16];
    view_->makeCurrent();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glRotated(180 / M_PI, 0, 1, 0);  // the front moves right: about +y
    glGetDoublev(GL_MODELVIEW_MATRIX, expected);
    glPopMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.GetViewRotation()[i], expected[i], kMatrixTol) << i;

    // Shift turns about the viewing axis by the vertical motion.
    send(QEvent::MouseMove, {200, 150}, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);  // dy = -50
    double r[16], turned[16];
    const double z[3] = {0, 0, 1};
    RotationMatrix(r, -0.5, z);
    IdentityMatrix(turned);
    MultiplyMatrix(turned, r);
    MultiplyMatrix(turned, expected);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.GetViewRotation()[i], turned[i], kMatrixTol) << i;
}

TEST_F(GlWidget, RightDragMovesAndShiftRightZooms) {
    CMolecule& m = view_->GetMolecule();
    addPair(m, 3);
    view_->SetScale(2);
    show(400, 300);
    QTest::mousePress(view_.get(), Qt::RightButton, Qt::NoModifier, QPoint(100, 200));
    send(QEvent::MouseMove, {100, 100}, Qt::NoButton, Qt::RightButton, Qt::ShiftModifier);  // 100 up
    EXPECT_DOUBLE_EQ(view_->GetScale(), 2 * 1.1);
    send(QEvent::MouseMove, {150, 120}, Qt::NoButton, Qt::RightButton);  // dx 50, dy -20; D = height 300
    const double s = 2 * 1.1;
    EXPECT_NEAR(m.GetViewTranslation()[0], 50 * 14 / 300.0 / s, 1e-12);
    EXPECT_NEAR(m.GetViewTranslation()[1], -20 * 14 / 300.0 / s, 1e-12);
    EXPECT_EQ(m.GetViewTranslation()[2], 0);
}

TEST_F(GlWidget, MovesBeforeAPressAndWithBothButtons) {
    CMolecule& m = view_->GetMolecule();
    addPair(m, 3);
    show(400, 300);
    auto unturned = [&] { return m.GetViewRotation()[0] == 1 && m.GetViewRotation()[5] == 1; };
    // Before any press a move only records where the mouse is; the next one turns from there.
    send(QEvent::MouseMove, {50, 50}, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(unturned());
    send(QEvent::MouseMove, {60, 50}, Qt::NoButton, Qt::LeftButton);
    EXPECT_NEAR(std::acos(m.GetViewRotation()[0]), 0.1, 1e-12);

    // Left and right together decode as middle: no turn, no move; the drag ends when both are up.
    newView();
    CMolecule& n = view_->GetMolecule();
    addPair(n, 3);
    show(400, 300);
    send(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton | Qt::RightButton);
    send(QEvent::MouseMove, {150, 130}, Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(n.GetViewRotation()[0], 1);
    EXPECT_EQ(n.GetViewTranslation()[0], 0);
    send(QEvent::MouseButtonRelease, {150, 130}, Qt::LeftButton, Qt::RightButton);  // right still held
    send(QEvent::MouseMove, {170, 130}, Qt::NoButton, Qt::RightButton);
    EXPECT_GT(n.GetViewTranslation()[0], 0);
    const double moved = n.GetViewTranslation()[0];
    send(QEvent::MouseButtonRelease, {170, 130}, Qt::RightButton, Qt::NoButton);
    send(QEvent::MouseMove, {190, 130}, Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(n.GetViewTranslation()[0], moved);
}

TEST_F(GlWidget, WheelZoomsOnlyAMoleculeWithAtoms) {
    show(400, 300);
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(10, 10), QPointF(view_->mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view_.get(), &event);
    };
    wheel(120);
    EXPECT_EQ(view_->GetScale(), 1.0);
    addPair(view_->GetMolecule(), 3);
    wheel(120);
    EXPECT_DOUBLE_EQ(view_->GetScale(), 1.12);
    wheel(-120);
    EXPECT_DOUBLE_EQ(view_->GetScale(), 1.12 * 0.88);
}

}  // namespace
}  // namespace zq::guitest
