// The main workspace: projection, shown documents, click and band picks, and mouse drags sent as events.
#include <GL/gl.h>
#include <GL/glu.h>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QStackedWidget>
#include <cmath>
#include <cstring>
#include <fstream>

#include <QOpenGLFramebufferObject>
#include <functional>

#include "core/base/entity.h"
#include "core/base/prefs.h"
#include "core/charts/charts.h"
#include "core/gl/gl_math.h"
#include "model/document/quor_doc.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"
#include "model/workspace/tests/view_fixture.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

class Workspace : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();  // reads the preferences the last test's window stored: set them after it
        miscPrefs.ViewProjection = 1;
        miscPrefs.StereoMode = 0;
        miscPrefs.StereoSeparation = 0.5;
        miscPrefs.CheckedDocumentsOnly = 0;
        miscPrefs.TumbleEnabled = 1;
        miscPrefs.GlobalRotateCentre = 0;
        ASSERT_TRUE(ShowWindow());
        ws_ = window_->GetWorkspace();
    }
    // A new document holding benzene, moved by (x, y) in the view; it becomes the active one.
    CQuorDoc* addDocument(double x = 0, double y = 0) {
        CQuorDoc* doc = GetSession()->NewDocument();
        doc->AddNewMolecule();
        addBenzene(*doc->GetFocus());
        doc->GetFocus()->DeltaTranslate(x, y, 0);
        window_->ShowStartPageOrWorkspace();
        QApplication::processEvents();
        return doc;
    }
    // A new document holding model 1 of a stored PDB entry; it becomes the active one.
    CQuorDoc* addProtein(const std::string& id) {
        CQuorDoc* doc = GetSession()->NewDocument();
        auto m = std::make_unique<CMolecule>();
        std::ifstream in(std::string(ZQ_PDB_DATA) + "/" + id + ".pdb");
        CMsgStack msgs;
        EXPECT_EQ(m->GetFromPDB(in, 1, msgs), 1);
        EXPECT_EQ(msgs.GetSize(), 0u);
        doc->AddMolecule(std::move(m));
        window_->ShowStartPageOrWorkspace();
        QApplication::processEvents();
        return doc;
    }
    // The near and far planes of the stored projection, perspective or orthographic.
    void planes(double& n, double& f) {
        ws_->makeCurrent();
        ws_->SetViewport();
        ws_->SetProjection(0, false, 0, 0, 5, 5);
        const double* p = ws_->GetContext()->m_ProjectionMatrix;
        if (p[11] == -1) {
            n = p[14] / (p[10] - 1), f = p[14] / (p[10] + 1);
        } else {
            const double depth = -2 / p[10], sum = -p[14] * depth;
            n = (sum - depth) / 2, f = (sum + depth) / 2;
        }
    }
    // Where an atom of a document's focus molecule is drawn, in widget pixels from the top.
    QPoint project(const CMolecule& m, const CCenter* atom) {
        ws_->makeCurrent();
        ws_->SetViewport();
        ws_->SetProjection(0, false, 0, 0, 5, 5);
        const QPointF at = projectAtom(m, ws_->GetGlobalScale(), atom);
        const double dpr = ws_->devicePixelRatioF();
        return QPoint(int(std::lround(at.x() / dpr)), int(std::lround(at.y() / dpr)));
    }
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent e(type, at, ws_->mapToGlobal(at), button, held, mods);
        // A right release may open the context menu, whose loop would wait for a person: close it.
        if (type == QEvent::MouseButtonRelease && button == Qt::RightButton)
            QTimer::singleShot(100, [] {
                if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            });
        QApplication::sendEvent(ws_, &e);
    }
    // Press at `from`, one move to `to` with the buttons held, release there.
    void drag(QPoint from, QPoint to, Qt::MouseButton button, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        mouse(QEvent::MouseButtonPress, from, button, button, mods);
        mouse(QEvent::MouseMove, to, Qt::NoButton, button, mods);
        mouse(QEvent::MouseButtonRelease, to, button, Qt::NoButton, mods);
    }
    void click(QPoint at) { drag(at, at, Qt::LeftButton); }
    // A left drag released while the mouse still moves: the tumble is armed.
    void flick(QPoint at) {
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, at + QPoint(10, 0), Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at + QPoint(10, 0), Qt::LeftButton, Qt::NoButton);
        mouse(QEvent::MouseMove, at + QPoint(20, 0), Qt::NoButton, Qt::NoButton);
    }

    // A frame drawn by `draw` into a single-sampled buffer with depth and stencil, the workspace's size.
    QImage frame(const std::function<void()>& draw) {
        ws_->makeCurrent();
        const qreal dpr = ws_->devicePixelRatioF();
        QOpenGLFramebufferObject fbo(QSize(int(std::lround(ws_->width() * dpr)), int(std::lround(ws_->height() * dpr))),
                                     QOpenGLFramebufferObject::CombinedDepthStencil);
        fbo.bind();
        pGLC = ws_->GetContext();
        ws_->SetViewport();
        draw();
        glFinish();
        QImage image = fbo.toImage().convertToFormat(QImage::Format_RGB32);
        fbo.release();
        return image;
    }
    // One eye's frame in mono.
    QImage eyeFrame(int eye) {
        return frame([&] {
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            ws_->SetProjection(eye, false, 0, 0, 5, 5);
            ws_->DrawDocuments(true, false);
        });
    }

    CGLWorkspace* ws_ = nullptr;
};

TEST_F(Workspace, SceneRadiusNeverDropsBelowFourteenInEitherProjection) {
    addDocument();
    for (uint32_t perspective : {1u, 0u}) {
        SCOPED_TRACE(perspective);
        miscPrefs.ViewProjection = perspective;
        double n, f;
        planes(n, f);
        EXPECT_NEAR(n, 14, 1e-4);
        EXPECT_NEAR(f, 42, 1e-4);
    }
    // A molecule reaching 20 Å from the centre at global scale 1.5: R = 30, near raised to 0.1.
    addDocument(20 - 2.48, 0);
    miscPrefs.ViewProjection = 1;
    ASSERT_TRUE(ws_->SetGlobalScale(1.5));
    double n, f;
    planes(n, f);
    EXPECT_NEAR(ws_->GetSceneRadius(), 30, 1e-9);
    EXPECT_NEAR(n, 0.1, 1e-4);  // the matrix is read back in single precision
    EXPECT_NEAR(f, 58, 1e-3);
}

TEST_F(Workspace, GlobalScaleStaysWithinItsRangeAndStereoAlwaysDrawsInPerspective) {
    EXPECT_FALSE(ws_->SetGlobalScale(150));
    EXPECT_EQ(ws_->GetGlobalScale(), 1.0);
    EXPECT_FALSE(ws_->SetGlobalScale(0.04));
    EXPECT_TRUE(ws_->SetGlobalScale(100));
    EXPECT_EQ(ws_->GetGlobalScale(), 100.0);
    EXPECT_EQ(window_->SetWorkspaceScale(200), 100.0);
    ASSERT_TRUE(ws_->SetGlobalScale(1));

    addDocument();
    miscPrefs.ViewProjection = 0;
    double n, f;
    planes(n, f);
    EXPECT_NE(ws_->GetContext()->m_ProjectionMatrix[11], -1);
    miscPrefs.StereoMode = 1;
    planes(n, f);
    EXPECT_EQ(ws_->GetContext()->m_ProjectionMatrix[11], -1);
    miscPrefs.StereoMode = 0;
}

TEST_F(Workspace, ClickPushesTheAtomAndAClickOnAnotherDocumentActivatesIt) {
    CQuorDoc* left = addDocument(-4, 0);
    CQuorDoc* right = addDocument(4, 0);
    ASSERT_EQ(GetSession()->GetActiveDocument(), right);
    CMolecule& m = *right->GetFocus();
    const CCenter* atom = m.GetAtom(3);
    click(project(m, atom));
    EXPECT_EQ(m.GetTop(), atom);
    // The pick asks for a repaint, so the view shows it at once.
    const QPoint at = project(m, m.GetAtom(4));
    EXPECT_EQ(ws_->PickAt(MS_LEFT, at.x(), at.y(), false), uint64_t{kChangedPicks});

    // Another document's molecule: its tab becomes active and no pick handling runs for the click.
    const CCenter* other = left->GetFocus()->GetAtom(0);
    const size_t stack = left->GetFocus()->GetStackSize();
    EXPECT_EQ(ws_->PickAt(0, project(*left->GetFocus(), other).x(), project(*left->GetFocus(), other).y(), false),
              0u);
    EXPECT_EQ(GetSession()->GetActiveDocument(), left);
    EXPECT_EQ(left->GetFocus()->GetStackSize(), stack);

    // A 2-pixel drag is still a click; a 10-pixel one turns instead.
    const QPoint from = project(*left->GetFocus(), other);
    drag(from, from + QPoint(2, 0), Qt::LeftButton);
    EXPECT_EQ(left->GetFocus()->GetTop(), other);
}

TEST_F(Workspace, MeasuringClicksStackTheMeasuredAtoms) {
    CQuorDoc* doc = addDocument();
    CMolecule& m = *doc->GetFocus();
    // Benzene: C1..C6 are atoms 0-5 (ring bonds 0-1, 1-2, ...), H7..H12 atoms 6-11 (H7 on C1).
    struct Click {
        int a, b;  // an atom (b = -1) or the bond a-b
    };
    struct Case {
        const char* what;
        uint64_t state;
        std::vector<Click> clicks;
        std::vector<int> stacked;
        int unchanged;  // clicks that change nothing
    };
    const Case cases[] = {
        {"distance by atoms", kStateDistance, {{0, -1}, {3, -1}}, {0, 3}, 0},
        {"distance by a bond", kStateDistance, {{1, 2}}, {1, 2}, 0},
        {"a finished distance starts again", kStateDistance, {{0, -1}, {1, -1}, {4, -1}}, {4}, 0},
        {"an atom measured twice", kStateAngle, {{0, -1}, {0, -1}}, {0}, 1},
        {"angle by atoms", kStateAngle, {{6, -1}, {0, -1}, {1, -1}}, {6, 0, 1}, 0},
        {"angle by two bonds", kStateAngle, {{0, 1}, {1, 2}}, {0, 1, 2}, 0},
        {"angle by two bonds about their first atoms", kStateAngle, {{1, 2}, {0, 1}}, {2, 1, 0}, 0},
        {"a bond apart from the atom starts anew", kStateAngle, {{4, -1}, {0, 1}}, {0, 1}, 0},
        {"dihedral by atoms", kStateDihedral, {{6, -1}, {0, -1}, {1, -1}, {2, -1}}, {6, 0, 1, 2}, 0},
        {"dihedral by three bonds", kStateDihedral, {{0, 1}, {1, 2}, {2, 3}}, {0, 1, 2, 3}, 0},
    };
    // A click that changes nothing says why in a box (answered here).
    ShownMessages shown;
    BoxAnswerer ok([](CMessageBox* box) { box->accept(); }, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc->SetFocusState(static_cast<uint32_t>(c.state), 0);
        m.ClearPickStack(~uint64_t(0));
        int unchanged = 0;
        for (const Click& k : c.clicks) {
            QPoint at;
            if (k.b < 0) {
                at = project(m, m.GetAtom(size_t(k.a)));
            } else {
                const Vec3 &p = m.GetAtom(size_t(k.a))->GetPosition(), &q = m.GetAtom(size_t(k.b))->GetPosition();
                const CCenter mid(6, {(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2}, "");
                at = project(m, &mid);
            }
            const uint64_t r = ws_->PickAt(MS_LEFT, at.x(), at.y(), false);
            unchanged += r == 0;
            if (r != 0) {
                EXPECT_EQ(r, uint64_t{kChangedPicks});
            }
        }
        EXPECT_EQ(unchanged, c.unchanged);
        std::vector<int> stacked;
        for (const std::string& label : m.GetStackLabels()) stacked.push_back(m.IndexOf(dynamic_cast<CCenter*>(m.EntityByLabel(label))));
        EXPECT_EQ(stacked, c.stacked);
        // The status measures the stacked atoms once there are enough of them, and names them before.
        CStatus st;
        m.GetStatus(st);
        EXPECT_EQ(st.kind, CStatus::kMeasurement);
        const size_t n = c.state == kStateDistance ? 2 : c.state == kStateAngle ? 3 : 4;
        EXPECT_EQ(st.measure, int(n));
        if (stacked.size() == n) {
            auto at = [&](size_t i) { return m.GetAtom(size_t(stacked[i]))->GetPosition(); };
            const double want = n == 2 ? CMolecule::Distance(at(0), at(1))
                                 : n == 3 ? CMolecule::Angle(at(0), at(1), at(2))
                                          : CMolecule::Dihedral(at(0), at(1), at(2), at(3));
            EXPECT_NEAR(st.GetValue(), want, 1e-12);
            EXPECT_FALSE(st.readOnly);
        } else {
            EXPECT_TRUE(st.readOnly);
            EXPECT_TRUE(st.valueText.empty());
        }
    }
    ASSERT_EQ(shown.shown().size(), 1u);
    EXPECT_EQ(shown.shown()[0].text, "C1 is already in this measurement: pick another atom.");
    // Clicks through the mouse do the same.
    doc->SetFocusState(kStateDistance, 0);
    m.ClearPickStack(~uint64_t(0));
    click(project(m, m.GetAtom(0)));
    click(project(m, m.GetAtom(2)));
    CStatus st;
    m.GetStatus(st);
    EXPECT_EQ(st.text, "Distance C1-C3");
    EXPECT_NEAR(st.GetValue(), 1.39 * std::sqrt(3.0), 1e-9);
}

TEST_F(Workspace, AClickOnThePreviewMoleculeKeepsTheFocus) {
    CQuorDoc* doc = addDocument();
    CMolecule* focus = doc->GetFocus();
    auto preview = std::make_unique<CMolecule>();
    addBenzene(*preview);
    CMolecule* shown = preview.get();
    doc->SetDatabasePreviewMolecule(std::move(preview));
    doc->SetFocusState(static_cast<uint32_t>(kStateView), 16);
    const QPoint at = project(*shown, shown->GetAtom(1));
    EXPECT_EQ(ws_->PickAt(MS_LEFT, at.x(), at.y(), false), 0u);
    EXPECT_EQ(ws_->GetHits() > 0, true);  // the preview is drawn, and hit
    EXPECT_EQ(doc->GetFocus(), focus);
    EXPECT_EQ(shown->GetStackSize(), 0u);
    EXPECT_EQ(focus->GetStackSize(), 0u);
}

TEST_F(Workspace, PlotCurveClicksFocusTheMoleculeOfTheirPoint) {
    CQuorDoc* doc = addDocument();
    doc->AddNewMolecule();
    doc->AddNewMolecule();
    CPlot byMolecule("energies", CPlotData("ENERGY", "BYMOLECULE"));
    CPlot spectrum("spectrum", CPlotData("FREQ"));
    CPlotCurve energies(&byMolecule, CPlotData("ENERGY")), ir(&spectrum, CPlotData("IR_INTENS"), 0, 2);
    CPlotCurve orphan(nullptr, CPlotData("ENERGY"));
    ws_->OnPlotCurvePicked(doc, &energies, 1, 0.f);
    EXPECT_EQ(doc->GetFocusIndex(), 0);
    ws_->OnPlotCurvePicked(doc, &energies, 3, 0.f);
    EXPECT_EQ(doc->GetFocusIndex(), 2);
    // A curve without a plot, a point 0 and a spectrum without vibrations change nothing.
    for (CPlotCurve* curve : {&orphan, &energies, &ir}) ws_->OnPlotCurvePicked(doc, curve, 0, 1500.f);
    ws_->OnPlotCurvePicked(doc, &ir, 2, 0.f);
    ws_->OnPlotCurvePicked(nullptr, &energies, 1, 0.f);
    EXPECT_EQ(doc->GetFocusIndex(), 2);
}

TEST_F(Workspace, RubberBandSelectsTheFocusMoleculesAtomsInsideIt) {
    CQuorDoc* doc = addDocument();
    CMolecule& m = *doc->GetFocus();
    // A band about the whole ring, released by letting go of left and right in turn.
    QRect box;
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) box |= QRect(project(m, m.GetAtom(i)), QSize(1, 1));
    box.adjust(-30, -30, 30, 30);
    mouse(QEvent::MouseButtonPress, box.topLeft(), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonPress, box.topLeft(), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    mouse(QEvent::MouseMove, box.bottomRight(), Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, box.bottomRight(), Qt::LeftButton, Qt::RightButton);
    EXPECT_EQ(m.GetStackSize(), 0u);  // one button still held: nothing yet
    mouse(QEvent::MouseButtonRelease, box.bottomRight(), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(m.GetStackSize(), m.NumberOfAtoms() + m.NumberOfBonds());

    // An empty band pushes an empty list and returns 0.
    m.ClearPickStack(~uint64_t(0));
    drag(QPoint(5, 5), QPoint(25, 25), Qt::MiddleButton);
    EXPECT_EQ(m.GetStackSize(), 0u);
}

TEST_F(Workspace, RubberBandOverflowingTheSelectionBufferRepeatsThePass) {
    CQuorDoc* doc = addDocument();
    CMolecule& m = *doc->GetFocus();
    // 10,000 atoms on a 100 x 100 grid 0.1 Å apart: each hit takes at least 7 words, far past 32,763.
    for (int i = 0; i < 10000; ++i) m.AddAtom(6, {(i % 100) * 0.1 - 5, (i / 100) * 0.1 - 5, 0});
    m.SetModel(kModelWire);
    ASSERT_TRUE(ws_->SetGlobalScale(0.5));  // the whole grid inside the view
    const size_t atoms = m.NumberOfAtoms();
    m.ClearPickStack(~uint64_t(0));
    drag(QPoint(1, 1), QPoint(ws_->width() - 2, ws_->height() - 2), Qt::MiddleButton);
    EXPECT_GE(ws_->GetHits(), int(atoms));
    EXPECT_EQ(m.GetStackSize(), atoms + m.NumberOfBonds());
}

std::string imagePath(const std::string& name) { return std::string(ZQ_TEST_DATA) + "/images/" + name + ".png"; }

TEST_F(Workspace, StereoFramesCarryEachEyesChannels) {
    // Turned 60 degrees about y: the ring reaches in front of and behind the plane where the eyes agree.
    CQuorDoc* doc = addDocument();
    double turn[16];
    const double y[3] = {0, 1, 0};
    RotationMatrix(turn, M_PI / 3, y);
    doc->DeltaRotate(turn);
    miscPrefs.StereoSeparation = 0.5;
    miscPrefs.StereoMode = 0;
    const QImage left = eyeFrame(-1), right = eyeFrame(+1);
    ASSERT_NE(left, right);
    for (uint32_t mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        miscPrefs.StereoMode = mode;
        const QImage stereo = frame([&] { ws_->RenderScene(false, true, 0, 0, 5, 5); });
        int wrong = 0;
        for (int y = 0; y < stereo.height(); ++y)
            for (int x = 0; x < stereo.width(); ++x) {
                const QRgb s = stereo.pixel(x, y), l = left.pixel(x, y), r = right.pixel(x, y);
                // Mode 1: red from eye +1, green and blue from eye -1. Mode 2: odd columns eye -1's green and
                // eye +1's red and blue, even columns the reverse.
                QRgb want;
                if (mode == 1) want = qRgb(qRed(r), qGreen(l), qBlue(l));
                else if (x % 2 == 1) want = qRgb(qRed(r), qGreen(l), qBlue(r));
                else want = qRgb(qRed(l), qGreen(r), qBlue(l));
                wrong += (s & 0xFFFFFF) != (want & 0xFFFFFF);
            }
        EXPECT_EQ(wrong, 0);
    }
    miscPrefs.StereoMode = 0;
}

TEST_F(Workspace, ShownDocumentsMatchTheirImages) {
    // Three benzenes side by side; the right one's tab unchecked, the middle one active.
    const ImageTolerance tolerance{2, 0.0005};
    CQuorDoc* a = addDocument(-5.5, 0);
    CQuorDoc* c = addDocument(5.5, 0);
    CQuorDoc* b = addDocument(0, 0);
    a->SetChecked(true);
    c->SetChecked(false);
    for (CQuorDoc* doc : {a, b, c}) doc->GetFocus()->SetModel(kModelBallSpoke);
    ASSERT_EQ(GetSession()->GetActiveDocument(), b);
    ws_->setFixedSize(640, 400);  // the images do not follow the frame's layout
    QApplication::processEvents();
    ASSERT_EQ(ws_->size(), QSize(640, 400));
    miscPrefs.CheckedDocumentsOnly = 1;
    const QImage view = ws_->grabFramebuffer();
    EXPECT_TRUE(matchesReferenceImage(view, imagePath("workspace_view_checked_only"), tolerance));
    miscPrefs.CheckedDocumentsOnly = 0;
    EXPECT_TRUE(matchesReferenceImage(ws_->grabFramebuffer(), imagePath("workspace_view_all"), tolerance));
    // Build state: only the active document.
    b->SetFocusState(kStateBuild, 0);
    EXPECT_TRUE(matchesReferenceImage(ws_->grabFramebuffer(), imagePath("workspace_build"), tolerance));
}

TEST_F(Workspace, ProteinsMatchTheirImages) {
    // Ubiquitin (unchecked), benzene far to the left (checked) and crambin, the active one.
    const ImageTolerance tolerance{2, 0.0005};
    CQuorDoc* ubq = addProtein("1UBQ");
    CQuorDoc* benzene = addDocument(-30, 0);
    CQuorDoc* crn = addProtein("1CRN");
    ubq->SetChecked(false);
    benzene->SetChecked(true);
    ASSERT_EQ(GetSession()->GetActiveDocument(), crn);
    ws_->setFixedSize(640, 400);
    QApplication::processEvents();
    ASSERT_TRUE(ws_->SetGlobalScale(0.3));
    miscPrefs.CheckedDocumentsOnly = 1;
    EXPECT_TRUE(matchesReferenceImage(ws_->grabFramebuffer(), imagePath("workspace_1crn_benzene"), tolerance));
    crn->SetFocusState(kStateBuild, 0);
    EXPECT_TRUE(matchesReferenceImage(ws_->grabFramebuffer(), imagePath("workspace_1crn_build"), tolerance));
    // Ubiquitin active in wire: it and the checked benzene.
    crn->SetFocusState(kStateView, 0);
    ubq->GetFocus()->SetModel(kModelWire);
    GetSession()->ActivateDocument(ubq);
    EXPECT_TRUE(matchesReferenceImage(ws_->grabFramebuffer(), imagePath("workspace_1ubq_wire"), tolerance));
}

TEST_F(Workspace, DragsTurnMoveAndZoom) {
    CQuorDoc* doc = addDocument();
    CMolecule& m = *doc->GetFocus();
    const QPoint c(ws_->width() / 2 + 40, ws_->height() / 2 + 40);

    // Left: the focus molecule turns by M, 0.01 radian per pixel about the axis across the motion.
    double before[16];
    std::memcpy(before, m.GetViewRotation(), sizeof before);
    drag(c, c + QPoint(30, -40), Qt::LeftButton);
    double expected[16];
    const double axis[3] = {40.0 / 50, -30.0 / 50, 0};
    RotationMatrix(expected, 0.5, axis);
    double want[16];
    std::memcpy(want, expected, sizeof want);
    MultiplyMatrix(want, before);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.GetViewRotation()[i], want[i], 1e-12) << i;

    // Shift and right, 100 pixels up: the scale by 1.1, never outside [0.05, 100].
    ASSERT_TRUE(ws_->SetGlobalScale(1));
    drag(c, c - QPoint(0, 100), Qt::RightButton, Qt::ShiftModifier);
    EXPECT_NEAR(ws_->GetGlobalScale(), 1.1, 1e-12);
    ASSERT_TRUE(ws_->SetGlobalScale(99));
    drag(c, c - QPoint(0, 100), Qt::RightButton, Qt::ShiftModifier);
    EXPECT_EQ(ws_->GetGlobalScale(), 99.0);
    ASSERT_TRUE(ws_->SetGlobalScale(1));

    // Right: the molecule moves by 14 view units per shorter side.
    const Vec3 t0 = m.GetViewTranslation();
    drag(c, c + QPoint(50, 0), Qt::RightButton);
    const double d = std::min(ws_->width(), ws_->height());
    EXPECT_NEAR(m.GetViewTranslation()[0] - t0[0], 50 * 14 / d, 1e-12);

    // Middle with Alt and stereo on: the separation by 0.001 per pixel, never below 0.
    miscPrefs.StereoMode = 1;
    miscPrefs.StereoSeparation = 0.5;
    drag(c, c - QPoint(0, 100), Qt::MiddleButton, Qt::AltModifier);
    EXPECT_NEAR(double(miscPrefs.StereoSeparation), 0.6, 1e-12);
    drag(c, c + QPoint(0, 700), Qt::MiddleButton, Qt::AltModifier);
    EXPECT_EQ(double(miscPrefs.StereoSeparation), 0.0);
    miscPrefs.StereoMode = 0;
    miscPrefs.StereoSeparation = 0.5;
}

// Drags keep full quality while the frame draws few atoms; a protein drags with the lighter model, and the
// frame left after the release is drawn at full quality again.
TEST_F(Workspace, DragQualityFollowsTheFramesCostAndTheLastFrameIsFull) {
    struct Case {
        bool protein;
        uint32_t pref;  // FullQualityDragging
        uint32_t stereo;
        bool full;  // while dragging
    };
    const Case kCases[] = {{false, 1, 0, true}, {true, 1, 0, false}, {false, 0, 0, false},
                           {true, 2, 0, true},  {true, 1, 1, false}, {false, 1, 1, true}};
    // Benzene's 12 atoms and 1UBQ's 660 (no hydrogens in the entry), once per eye in stereo.
    const size_t kBenzene = 12, kUbiquitin = 660;
    EXPECT_EQ(miscPrefs.FullQualityDragging.GetDefault(), 1u);
    for (const Case& k : kCases) {
        SCOPED_TRACE(std::string(k.protein ? "1UBQ" : "benzene") + " pref " + std::to_string(k.pref) + " stereo " +
                     std::to_string(k.stereo));
        while (GetSession()->size() > 0) GetSession()->DiscardActiveDocument();
        if (k.protein) addProtein("1UBQ");
        else addDocument();
        miscPrefs.FullQualityDragging = k.pref;
        miscPrefs.StereoMode = k.stereo;
        EXPECT_EQ(ws_->CountDrawnAtoms(), (k.protein ? kUbiquitin : kBenzene) * (k.stereo ? 2 : 1));
        const QPoint c(ws_->width() / 2 + 60, ws_->height() / 2 + 60);
        EXPECT_TRUE(ws_->IsFullQualityFrame());
        mouse(QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, c + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(ws_->IsFullQualityFrame(), k.full);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ws_->IsLastFrameLowered() == !k.full; }, 20000));
        mouse(QEvent::MouseButtonRelease, c + QPoint(20, 0), Qt::LeftButton, Qt::NoButton);
        EXPECT_TRUE(ws_->IsFullQualityFrame());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !ws_->IsLastFrameLowered(); }, 20000));
    }
    miscPrefs.FullQualityDragging = 1;
    miscPrefs.StereoMode = 0;
}

TEST_F(Workspace, DragsActOnTheTopOfThePickStack) {
    CQuorDoc* doc = addDocument();
    CMolecule& m = *doc->GetFocus();
    const QPoint c(ws_->width() / 2 + 40, ws_->height() / 2 + 40);
    const double d = std::min(ws_->width(), ws_->height());
    double r0[16];

    // A legend on top: a left drag neither turns the molecule nor leaves a tumble.
    auto* legend = m.AddEntity(std::make_unique<CLegend>(nullptr));
    m.PushStackEntities({legend});
    std::memcpy(r0, m.GetViewRotation(), sizeof r0);
    drag(c, c + QPoint(30, 0), Qt::LeftButton);
    mouse(QEvent::MouseMove, c + QPoint(40, 0), Qt::NoButton, Qt::NoButton);
    QTest::qWait(120);
    EXPECT_EQ(std::memcmp(r0, m.GetViewRotation(), sizeof r0), 0);

    // An image frame on top: Shift and left does nothing, a plain left drag turns the molecule, a right drag
    // and a zoom act on the frame and mark the molecule changed.
    auto* image = static_cast<CImageFrame*>(m.AddEntity(std::make_unique<CImageFrame>("frame")));
    m.PushStackEntities({image});
    drag(c, c + QPoint(0, -30), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(std::memcmp(r0, m.GetViewRotation(), sizeof r0), 0);
    drag(c, c + QPoint(30, 0), Qt::LeftButton);
    EXPECT_NE(std::memcmp(r0, m.GetViewRotation(), sizeof r0), 0);
    const Vec3 t0 = m.GetViewTranslation();
    m.ClearModified();
    drag(c, c + QPoint(50, 0), Qt::RightButton);
    EXPECT_NEAR(image->GetPosition()[0], 50 * 14 / d, 1e-12);
    EXPECT_EQ(m.GetViewTranslation()[0], t0[0]);
    drag(c, c - QPoint(0, 100), Qt::RightButton, Qt::ShiftModifier);
    EXPECT_NEAR(image->GetScale(), 1.1, 1e-12);
    EXPECT_EQ(ws_->GetGlobalScale(), 1.0);
    EXPECT_EQ(m.GetModified() & 0x20, 0x20u);

    // The wheel zooms the view when the molecule itself is on top.
    m.ClearPickStack(~uint64_t(0));
    QWheelEvent wheel(QPointF(c), QPointF(ws_->mapToGlobal(c)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(ws_, &wheel);
    EXPECT_NEAR(ws_->GetGlobalScale(), 1.12, 1e-12);
}

TEST_F(Workspace, ControlDragTurnsEveryShownDocumentAboutTheChosenCentre) {
    CQuorDoc* a = addDocument(-4, 0);
    CQuorDoc* b = addDocument(4, 0);
    const QPoint c(ws_->width() / 2, ws_->height() / 2 + 100);
    for (uint32_t centre : {0u, 1u}) {
        SCOPED_TRACE(centre);
        miscPrefs.GlobalRotateCentre = centre;
        a->GetFocus()->Center(), a->GetFocus()->DeltaTranslate(-4, 0, 0);
        b->GetFocus()->Center(), b->GetFocus()->DeltaTranslate(4, 0, 0);
        // 314 pixels across: a half turn about y. About the common centre the two swap sides; each about its
        // own centre stays in place.
        drag(c, c + QPoint(314, 0), Qt::LeftButton, Qt::ControlModifier);
        double ca[3], cb[3];
        a->GetCentroid(ca), b->GetCentroid(cb);
        const double side = centre == 0 ? 4 : -4;
        EXPECT_NEAR(ca[0], side, 1e-3);
        EXPECT_NEAR(cb[0], -side, 1e-3);
        EXPECT_NEAR(ca[2], 0, 0.02);
        EXPECT_NEAR(cb[2], 0, 0.02);
    }
}

TEST_F(Workspace, AFlickKeepsTheMoleculeTurningUntilAPress) {
    CQuorDoc* doc = addDocument();
    CMolecule& m = *doc->GetFocus();
    const QPoint c(ws_->width() / 2 + 40, ws_->height() / 2 + 40);
    mouse(QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, c + QPoint(10, 0), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, c + QPoint(10, 0), Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseMove, c + QPoint(20, 0), Qt::NoButton, Qt::NoButton);  // still moving: armed
    // A busy machine can paint the release's frame past any fixed wait before the first tick runs.
    double r0[16];
    std::memcpy(r0, m.GetViewRotation(), sizeof r0);
    for (int waited = 0; waited < 5000 && std::memcmp(r0, m.GetViewRotation(), sizeof r0) == 0; waited += 10)
        QTest::qWait(10);
    EXPECT_NE(std::memcmp(r0, m.GetViewRotation(), sizeof r0), 0);
    // A press stops it. The right click opens the context menu, closed again here.
    QWidget* popup = nullptr;
    QTimer::singleShot(50, [&popup] {
        popup = QApplication::activePopupWidget();
        if (popup) popup->close();
    });
    mouse(QEvent::MouseButtonPress, c, Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, c, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(popup, static_cast<QWidget*>(window_->GetPopupMenu()));
    QTest::qWait(60);
    std::memcpy(r0, m.GetViewRotation(), sizeof r0);
    QTest::qWait(120);
    EXPECT_EQ(std::memcmp(r0, m.GetViewRotation(), sizeof r0), 0);

    // Another tab stops it at the next tick.
    CQuorDoc* other = addDocument(8, 0);
    GetSession()->SetActiveQuorDoc(0);
    mouse(QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, c + QPoint(10, 0), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, c + QPoint(10, 0), Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseMove, c + QPoint(20, 0), Qt::NoButton, Qt::NoButton);
    // The first tick binds the tumble to the document: wait for it however busy the machine is.
    std::memcpy(r0, m.GetViewRotation(), sizeof r0);
    for (int waited = 0; waited < 5000 && std::memcmp(r0, m.GetViewRotation(), sizeof r0) == 0; waited += 10)
        QTest::qWait(10);
    ASSERT_NE(std::memcmp(r0, m.GetViewRotation(), sizeof r0), 0);
    GetSession()->ActivateDocument(other);
    QTest::qWait(60);
    std::memcpy(r0, m.GetViewRotation(), sizeof r0);
    double o0[16];
    std::memcpy(o0, other->GetFocus()->GetViewRotation(), sizeof o0);
    QTest::qWait(120);
    EXPECT_EQ(std::memcmp(r0, m.GetViewRotation(), sizeof r0), 0);
    EXPECT_EQ(std::memcmp(o0, other->GetFocus()->GetViewRotation(), sizeof o0), 0);
    GetSession()->ActivateDocument(doc);

    // A rest before the release: no tumble.
    mouse(QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, c + QPoint(10, 0), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, c + QPoint(10, 0), Qt::LeftButton, Qt::NoButton);
    std::memcpy(r0, m.GetViewRotation(), sizeof r0);
    QTest::qWait(150);
    EXPECT_EQ(std::memcmp(r0, m.GetViewRotation(), sizeof r0), 0);
}

TEST_F(Workspace, OnlyAStillRightClickWithoutShiftOpensTheContextMenu) {
    addDocument();
    int shown = 0;
    QObject::connect(window_->GetPopupMenu(), &QMenu::aboutToShow, [&shown] { ++shown; });
    const QPoint c(ws_->width() / 2 + 40, ws_->height() / 2 + 40);
    struct Case {
        const char* what;
        QPoint motion;
        Qt::KeyboardModifiers mods;
        int menus;
    };
    const Case cases[] = {
        {"still", QPoint(0, 0), Qt::NoModifier, 1},
        {"still with Shift", QPoint(0, 0), Qt::ShiftModifier, 0},
        {"one pixel across", QPoint(1, 0), Qt::NoModifier, 0},
        {"one pixel down", QPoint(0, 1), Qt::NoModifier, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        shown = 0;
        drag(c, c + k.motion, Qt::RightButton, k.mods);
        QTest::qWait(150);  // past the helper's closing of an opened menu
        EXPECT_EQ(shown, k.menus);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
}

TEST_F(Workspace, ALeftPressLeavesTheMinimiserWhenThePreferenceSaysSo) {
    CQuorDoc* doc = addDocument();
    const QPoint c(ws_->width() / 2 + 40, ws_->height() / 2 + 40);
    struct Case {
        const char* what;
        uint32_t exitOnClick;
        Qt::MouseButton button;
        bool buildPanel;
        uint64_t after;
    };
    const Case cases[] = {
        {"left, build panel hidden", 1, Qt::LeftButton, false, kStateView},
        {"left, build panel shown", 1, Qt::LeftButton, true, kStateBuild},
        {"preference off", 0, Qt::LeftButton, false, kStateMinimize},
        {"right button", 1, Qt::RightButton, false, kStateMinimize},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        miscPrefs.ExitMinimizeOnClick = k.exitOnClick;
        if (k.buildPanel) window_->ShowBuildPanel();
        else window_->HideBuildPanel();
        doc->SetFocusState(kStateMinimize, 0);
        mouse(QEvent::MouseButtonPress, c, k.button, k.button);
        EXPECT_EQ(doc->GetFocusState(), k.after);
        mouse(QEvent::MouseButtonRelease, c, k.button, Qt::NoButton);
    }
    window_->HideBuildPanel();
    miscPrefs.ExitMinimizeOnClick = 1;
}

TEST_F(Workspace, ADoubleClickSelectsTheFragmentAndSwallowsItsRelease) {
    CQuorDoc* doc = addDocument();
    CMolecule& m = *doc->GetFocus();
    const QPoint at = project(m, m.GetAtom(2));
    // The events a double click sends: press, release, double click, release.
    auto doubleClick = [&](QPoint p) {
        click(p);
        mouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    };
    doubleClick(at);
    // Every atom of the ring, once: the release after the double click picked nothing more.
    EXPECT_EQ(m.GetStackSize(), m.NumberOfAtoms());
    EXPECT_EQ(m.GetTop(), m.GetAtom(m.NumberOfAtoms() - 1));
    // The next click picks again.
    click(at);
    EXPECT_EQ(m.GetStackSize(), m.NumberOfAtoms() + 1);
    EXPECT_EQ(m.GetTop(), m.GetAtom(2));

    // A double click after a first press that dragged 3 pixels selects no fragment; its second click
    // (the double-click event stands for the second press) still picks as a click.
    m.ClearPickStack(~uint64_t(0));
    const Vec3 turnedFrom = m.GetViewTranslation();
    mouse(QEvent::MouseButtonPress, at - QPoint(3, 0), Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    m.DeltaTranslate(turnedFrom[0] - m.GetViewTranslation()[0], 0, 0);  // back under the cursor
    mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(m.GetStackSize(), 1u);
    // A right double click, and clicks in the spectrum preview state, select nothing.
    m.ClearPickStack(~uint64_t(0));
    mouse(QEvent::MouseButtonDblClick, at, Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(m.GetStackSize(), 0u);
    doc->SetFocusState(static_cast<uint32_t>(kStateView), 16);
    doubleClick(at);
    EXPECT_EQ(m.GetStackSize(), 0u);  // the preview's clicks are the preview molecule's; there is none
}

TEST_F(Workspace, ATumbleStopsAfterTenMinutes) {
    CQuorDoc* doc = addDocument();
    CMolecule& m = *doc->GetFocus();
    qint64 now = 5000;  // ms on the workspace's clock
    ws_->SetTumbleClock([&now] { return now; });
    const QPoint c(ws_->width() / 2 + 40, ws_->height() / 2 + 40);
    // A flick; the ticks are called here rather than waited for.
    mouse(QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, c + QPoint(10, 0), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, c + QPoint(10, 0), Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseMove, c + QPoint(20, 0), Qt::NoButton, Qt::NoButton);
    auto turnedByTick = [&] {
        double r0[16];
        std::memcpy(r0, m.GetViewRotation(), sizeof r0);
        ws_->Tumble();
        return std::memcmp(r0, m.GetViewRotation(), sizeof r0) != 0;
    };
    now += 599999;
    EXPECT_TRUE(turnedByTick());
    EXPECT_TRUE(turnedByTick());
    now += 1;  // ten minutes: this tick is the last
    EXPECT_TRUE(turnedByTick());
    EXPECT_FALSE(turnedByTick());
    now += 100000;
    EXPECT_FALSE(turnedByTick());
    QTest::qWait(120);  // the ticks the timer still had pending find the tumble ended
    EXPECT_FALSE(turnedByTick());
}

// The projection the view sets up is kept in its drawing context: the pick flag and region, both boxes with
// their planes, and the stereo eye's offset; for a wide and a tall view.
TEST_F(Workspace, TheProjectionIsKeptInTheDrawingContext) {
    addDocument();  // benzene: the scene radius is raised to 14, so near 14 and far 42
    const double t = std::tan(12.5 * M_PI / 180);
    struct Case {
        QSize size;
        double ortho[4];    // left, right, bottom, top
        double frustumTop;  // at the near plane 14
    };
    const Case cases[] = {
        {QSize(800, 400), {-14, 14, -7, 7}, t * 14},
        {QSize(300, 600), {-7, 7, -14, 14}, t * 2 * 14},  // tall: the field of view widens with the height
    };
    const COpenGLContext& gc = *ws_->GetContext();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.width());
        ws_->setFixedSize(c.size);
        QApplication::processEvents();
        ASSERT_EQ(ws_->size(), c.size);
        const double aspect = double(c.size.width()) / c.size.height();
        ws_->makeCurrent();
        ws_->SetViewport();
        ws_->SetProjection(+1, true, 11, 22, 5, 5);
        EXPECT_TRUE(gc.m_bPick);
        EXPECT_EQ(std::vector<int>(gc.m_PickRegion, gc.m_PickRegion + 4), (std::vector<int>{11, 22, 5, 5}));
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(gc.m_Ortho[i], c.ortho[i], 1e-12) << i;
        EXPECT_EQ(gc.m_Ortho[4], 14.0);
        EXPECT_EQ(gc.m_Ortho[5], 42.0);
        EXPECT_NEAR(gc.m_Frustum[3], c.frustumTop, 1e-12);
        EXPECT_NEAR(gc.m_Frustum[2], -c.frustumTop, 1e-12);
        EXPECT_NEAR(gc.m_Frustum[1], c.frustumTop * aspect, 1e-12);
        EXPECT_NEAR(gc.m_Frustum[0], -c.frustumTop * aspect, 1e-12);
        EXPECT_EQ(gc.m_Frustum[4], 14.0);
        EXPECT_EQ(gc.m_Frustum[5], 42.0);
        EXPECT_NEAR(std::tan(gc.m_dFovy / 2 * M_PI / 180) * 14, c.frustumTop, 1e-12);
        EXPECT_NEAR(gc.m_dEyeOffset, 0.5 * 14 / 28, 1e-12);  // the right eye, separation 0.5
        // A drawing pass clears the flag and keeps the last pass's region.
        ws_->SetProjection(0, false, 0, 0, 5, 5);
        EXPECT_FALSE(gc.m_bPick);
        EXPECT_EQ(gc.m_PickRegion[0], 11);
        EXPECT_EQ(gc.m_dEyeOffset, 0.0);
    }
}

// Every click, double click, band and bond drag that changes something refreshes the active document's
// output window with its views, and so does Select All; a click on nothing does not.
TEST_F(Workspace, MouseChangesRefreshTheOutputWindow) {
    CQuorDoc* doc = addDocument();
    CMolecule& m = *doc->GetFocus();
    const QPoint atom = project(m, m.GetAtom(2));
    const QPoint corner(5, 5);
    struct Step {
        const char* what;
        std::function<void()> act;
        int refreshes;
    };
    const Step steps[] = {
        {"click on an atom", [&] { click(atom); }, 1},
        {"click on nothing", [&] { click(corner); }, 0},
        {"double click", [&] { mouse(QEvent::MouseButtonDblClick, atom, Qt::LeftButton, Qt::LeftButton); }, 1},
        {"its release", [&] { mouse(QEvent::MouseButtonRelease, atom, Qt::LeftButton, Qt::NoButton); }, 0},
        {"band around the ring", [&] { drag(corner, QPoint(ws_->width() - 5, ws_->height() - 5), Qt::MiddleButton); }, 1},
        {"band over nothing", [&] { drag(corner, corner + QPoint(10, 10), Qt::MiddleButton); }, 1},
        {"bond turn", [&] {
             m.PushStackEntities({m.GetBond(0)});
             drag(atom + QPoint(0, 40), atom, Qt::LeftButton, Qt::AltModifier);
         }, 1},
        {"select all", [&] { ws_->SelectAll(); }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = doc->GetOutputUpdates();
        step.act();
        EXPECT_EQ(doc->GetOutputUpdates() - before, step.refreshes);
    }
}

// An open valence on top of the pick stack is no picked bond: Shift, Control and a drag move the picked part
// or zoom instead of acting along it. A real bond on top is acted along.
TEST_F(Workspace, AnOpenValenceOnTopIsNoPickedBond) {
    CQuorDoc* doc = GetSession()->NewDocument();
    CMolecule& m = *doc->GetFocus();
    addBenzene(m, true);  // phenyl: C6 carries an open valence
    doc->SetFocusState(kStateBuild, 0);  // not a view mode: the drags act on the picked part
    window_->ShowStartPageOrWorkspace();
    QApplication::processEvents();
    CLink* valence = m.GetAtom(5)->GetOpenValenceLink(0);
    ASSERT_NE(valence, nullptr);
    CLink* ch = nullptr;  // C1-H7: turning about it leaves H7 on its axis, stretching it moves H7
    for (size_t i = 0; i < m.NumberOfBonds(); ++i)
        if (m.GetBond(i)->GetCenterA() == m.GetAtom(0) || m.GetBond(i)->GetB() == m.GetAtom(0))
            if (m.GetBond(i)->GetCenterA() == m.GetAtom(6) || m.GetBond(i)->GetB() == m.GetAtom(6)) ch = m.GetBond(i);
    ASSERT_NE(ch, nullptr);
    const QPoint c(ws_->width() / 2 + 40, ws_->height() / 2 + 40);
    const Qt::KeyboardModifiers shiftCtrl = Qt::ShiftModifier | Qt::ControlModifier;
    struct Case {
        const char* what;
        CLink* top;
        Qt::MouseButton button;
        bool c1Moves, h7Moves;
        double scale;  // the global scale after the 100-pixel drag up
    };
    const Case cases[] = {
        {"open valence, left: the part turns", valence, Qt::LeftButton, true, true, 1.0},
        {"open valence, right: the view zooms", valence, Qt::RightButton, false, false, 1.1},
        {"bond, left: turned about it", ch, Qt::LeftButton, false, false, 1.0},
        {"bond, right: stretched along it", ch, Qt::RightButton, false, true, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(ws_->SetGlobalScale(1));
        m.ClearPickStack(~uint64_t(0));
        m.PushStackEntities({k.top});
        const Vec3 c1 = m.GetAtom(0)->GetPosition(), h7 = m.GetAtom(6)->GetPosition();
        const double ring = CMolecule::Distance(m.GetAtom(0)->GetPosition(), m.GetAtom(3)->GetPosition());
        drag(c, c - QPoint(0, 100), k.button, shiftCtrl);
        // Turning about C1-H7 may leave rounding on H7, which lies on the axis.
        EXPECT_EQ(CMolecule::Distance(m.GetAtom(0)->GetPosition(), c1) > 1e-9, k.c1Moves);
        EXPECT_EQ(CMolecule::Distance(m.GetAtom(6)->GetPosition(), h7) > 1e-9, k.h7Moves);
        EXPECT_NEAR(ws_->GetGlobalScale(), k.scale, 1e-12);
        EXPECT_NEAR(CMolecule::Distance(m.GetAtom(0)->GetPosition(), m.GetAtom(3)->GetPosition()), ring, 1e-9);
    }
    ASSERT_TRUE(ws_->SetGlobalScale(1));
}

// The main window's SetTumbling(false) ends a running tumble at its next tick; true arms nothing.
TEST_F(Workspace, TheWindowsTumblingSwitchStopsATumble) {
    CQuorDoc* doc = addDocument();
    CMolecule& m = *doc->GetFocus();
    const QPoint c(ws_->width() / 2 + 40, ws_->height() / 2 + 40);
    auto turnedByTick = [&] {
        double r0[16];
        std::memcpy(r0, m.GetViewRotation(), sizeof r0);
        ws_->Tumble();
        return std::memcmp(r0, m.GetViewRotation(), sizeof r0) != 0;
    };
    flick(c);
    EXPECT_TRUE(turnedByTick());
    window_->SetTumbling(true);
    EXPECT_TRUE(turnedByTick());
    window_->SetTumbling(false);
    EXPECT_FALSE(turnedByTick());
    window_->SetTumbling(true);
    EXPECT_FALSE(turnedByTick());
    QTest::qWait(120);  // the timer's pending ticks find the tumble ended
}

}  // namespace
}  // namespace zq::guitest
