// Two-click commands as a person uses them, by clicks on the drawn workspace: what the first pick shows, which
// entity a click on an atom's centre takes, and what a second click that cannot finish the command says.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/base.h"
#include "core/molecule/molecule.h"
#include "model/document/quor_doc.h"
#include "model/host/tests/host_fixture.h"
#include "model/shell/tests/build_clicks.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/animate_bar.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

constexpr double kCC = 1.53, kCH = 1.09;  // Å

// Chair cyclohexane seen along its axis: the atoms a quarter ångström up and down in turn, the axial open
// valences of the upper three pointing straight at the viewer, over their atoms' centres.
void addChairCyclohexane(CMolecule& m) {
    constexpr double kPucker = 0.25;
    const double r = std::sqrt(kCC * kCC - 4 * kPucker * kPucker);  // ring radius for bonds of kCC
    std::vector<CCenter*> c;
    for (int i = 0; i < 6; ++i) {
        const double a = i * M_PI / 3, up = i % 2 ? -1 : 1;
        const Vec3 p{r * std::cos(a), r * std::sin(a), up * kPucker};
        c.push_back(m.AddAtom(6, p));
        m.AddOpenValence(c.back(), {p[0], p[1], p[2] + up * kCH});
        const double out = std::sqrt(1 - 0.33 * 0.33);
        m.AddOpenValence(c.back(), {p[0] + kCH * out * std::cos(a), p[1] + kCH * out * std::sin(a), p[2] - up * kCH * 0.33});
    }
    for (int i = 0; i < 6; ++i) m.AddBond(c[size_t(i)], c[size_t((i + 1) % 6)]);
}

// Ethane along x, staggered.
void addEthane(CMolecule& m) {
    CCenter* a = m.AddAtom(6, {-kCC / 2, 0, 0});
    CCenter* b = m.AddAtom(6, {kCC / 2, 0, 0});
    m.AddBond(a, b);
    const double along = kCH / 3, across = kCH * std::sqrt(8.0) / 3;
    for (int k = 0; k < 3; ++k) {
        const double t = k * 2 * M_PI / 3;
        m.AddOpenValence(a, {-kCC / 2 - along, across * std::cos(t), across * std::sin(t)});
        m.AddOpenValence(b, {kCC / 2 + along, across * std::cos(t + M_PI / 3), across * std::sin(t + M_PI / 3)});
    }
}

Vec3 along(const Vec3& from, const Vec3& to, double share) {
    return {from[0] + share * (to[0] - from[0]), from[1] + share * (to[1] - from[1]), from[2] + share * (to[2] - from[2])};
}

class PickFeedback : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        ASSERT_TRUE(ShowWindow());
        window_->NewTriggered();
        doc_ = static_cast<CQuorDoc*>(GetActiveDocument());
        ASSERT_NE(doc_, nullptr);
        ws_ = window_->GetWorkspace();
    }
    void TearDown() override {
        while (GetSession()->size() > 0) GetSession()->DiscardActiveDocument();
        ShellTest::TearDown();
    }
    void show() {
        doc_->Center();
        doc_->UpdateAllViews(true);
        QApplication::processEvents();
    }
    QImage frame() {
        ws_->update();
        QTest::qWait(50);
        return ws_->grabFramebuffer();
    }
    void clickAt(const Vec3& p) {
        QTest::mouseClick(ws_, Qt::LeftButton, Qt::NoModifier, ProjectInWorkspace(ws_, *doc_->GetFocus(), p));
    }
    void saveShot(const QImage& image, const char* name) {
        if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR")) image.save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/" + name + ".png");
    }
    CQuorDoc* doc_ = nullptr;
    CGLWorkspace* ws_ = nullptr;
};

// Pixels that differ between two frames within `radius` pixels of `at`.
int changedAround(const QImage& before, const QImage& after, QPoint at, int radius) {
    const double dpr = after.devicePixelRatio();
    const QPoint c(int(at.x() * dpr), int(at.y() * dpr));
    const int r = int(radius * dpr);
    int n = 0;
    for (int y = c.y() - r; y <= c.y() + r; ++y)
        for (int x = c.x() - r; x <= c.x() + r; ++x)
            n += before.valid(x, y) && before.pixel(x, y) != after.pixel(x, y);
    return n;
}

// On chair cyclohexane a click on each of four ring atoms' centres measures the dihedral of those four, the
// three with an open valence pointing at the viewer included. Before, such a click took the valence and
// was dropped without a word: clicks on C1, C2, C3, C5 recorded "Dihedral C1-C3-C5".
TEST_F(PickFeedback, AClickOnAnAtomsCentreMeasuresTheAtom) {
    CMolecule& m = *doc_->GetFocus();
    addChairCyclohexane(m);
    show();
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(window_.get(), "D&ihedral"));
    const QImage before = frame();
    ShownMessages shown;
    for (size_t i : {0, 1, 2, 4}) clickAt(m.GetAtom(i)->GetPosition());
    const QImage after = frame();
    saveShot(after, "dihedral_chair");
    EXPECT_TRUE(shown.shown().empty());
    ASSERT_EQ(m.GetStackSize(), 4u);
    CStatus status;
    m.GetStatus(status);
    EXPECT_EQ(status.text, "Dihedral " + m.GetAtom(0)->GetLabel() + "-" + m.GetAtom(1)->GetLabel() + "-" +
                               m.GetAtom(2)->GetLabel() + "-" + m.GetAtom(4)->GetLabel());
    const double expected = CMolecule::Dihedral(m.GetAtom(0)->GetPosition(), m.GetAtom(1)->GetPosition(),
                                                m.GetAtom(2)->GetPosition(), m.GetAtom(4)->GetPosition());
    EXPECT_EQ(window_->GetAnimateBar()->m_pPostEdit->text().toStdString(), WithoutNegativeZero(Format("%.1f", expected)));
    // Each picked atom carries its mark, the up atoms (valence at the viewer) as the down ones.
    constexpr int kMarked = 20;  // changed pixels: a mark's lines ring the ball
    for (size_t i : {0, 1, 2, 4})
        EXPECT_GT(changedAround(before, after, ProjectInWorkspace(ws_, m, m.GetAtom(i)->GetPosition()), 25), kMarked) << i;
    EXPECT_EQ(changedAround(before, after, ProjectInWorkspace(ws_, m, m.GetAtom(3)->GetPosition()), 8), 0);

    // A click on an open valence's far end, away from any atom, is refused with the reason.
    BoxAnswerer ok([](CMessageBox* box) { box->accept(); });
    const CLink* equatorial = m.GetAtom(3)->GetOpenValenceLink(1);
    clickAt(along(m.GetAtom(3)->GetPosition(), equatorial->GetEnd(), 0.9));
    ASSERT_EQ(shown.shown().size(), 1u);
    EXPECT_EQ(shown.shown()[0].text, "An open valence cannot be measured: pick an atom or a bond.");
}

// Break Bond leaves two stubs that lie apart on the screen; Make Bond's first click, at the middle of a stub,
// marks that stub's end on the frame, and the second, at the middle of the other atom's stub, makes the
// bond. A second click on empty space says why no bond was made, and the first stays held.
TEST_F(PickFeedback, MakeBondShowsTheHeldValenceAndSaysWhyNot) {
    CMolecule& m = *doc_->GetFocus();
    addEthane(m);
    // Turned a little, so that no stub points along the line of sight.
    const double turn[16] = {0.94, 0.17, 0.30, 0, -0.12, 0.98, -0.17, 0, -0.32, 0.12, 0.94, 0, 0, 0, 0, 1};
    m.DeltaRotate(turn);
    show();
    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(window_.get(), "&Break Bond"));
    clickAt(along(m.GetAtom(0)->GetPosition(), m.GetAtom(1)->GetPosition(), 0.5));
    ASSERT_EQ(m.NumberOfBonds(), 0u);
    ASSERT_EQ(m.NumberOfOpenValences(), 8u);
    const CLink* v0 = m.GetAtom(0)->GetOpenValenceLink(3);
    const CLink* v1 = m.GetAtom(1)->GetOpenValenceLink(3);
    // The two new stubs' ends lie off the broken bond's line on the screen, to either side of it (before, both
    // stubs lay on the line, overlapping).
    constexpr double kOffLinePixels = 5;
    const QPointF a = ProjectInWorkspace(ws_, m, m.GetAtom(0)->GetPosition());
    const QPointF b = ProjectInWorkspace(ws_, m, m.GetAtom(1)->GetPosition());
    const auto offLine = [&](const Vec3& p) {  // signed pixels from the line a-b
        const QPointF q = QPointF(ProjectInWorkspace(ws_, m, p)) - a, d = b - a;
        return (d.x() * q.y() - d.y() * q.x()) / std::hypot(d.x(), d.y());
    };
    EXPECT_GT(std::fabs(offLine(v0->GetEnd())), kOffLinePixels);
    EXPECT_GT(std::fabs(offLine(v1->GetEnd())), kOffLinePixels);
    EXPECT_LT(offLine(v0->GetEnd()) * offLine(v1->GetEnd()), 0);
    const Vec3 mid0 = along(m.GetAtom(0)->GetPosition(), v0->GetEnd(), 0.5);
    const Vec3 mid1 = along(m.GetAtom(1)->GetPosition(), v1->GetEnd(), 0.5);

    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(window_.get(), "M&ake Bond"));
    const QImage before = frame();
    clickAt(mid0);
    const QImage held = frame();
    saveShot(held, "make_bond_held");
    EXPECT_EQ(m.GetTop(), v0);
    // The held stub's end is marked; the other atom's stubs are drawn as they were.
    constexpr int kMarked = 20;
    EXPECT_GT(changedAround(before, held, ProjectInWorkspace(ws_, m, v0->GetEnd()), 20), kMarked);
    EXPECT_EQ(changedAround(before, held, ProjectInWorkspace(ws_, m, m.GetAtom(1)->GetOpenValenceLink(0)->GetEnd()), 6), 0);
    // Antialiased edges may move by a level or two between Mesa builds.
    const ImageTolerance kEdges{2, 0.002};
    EXPECT_TRUE(matchesReferenceImage(held, std::string(ZQ_TEST_DATA) + "/images/make_bond_held.png", kEdges));

    {
        ShownMessages shown;
        BoxAnswerer ok([](CMessageBox* box) { box->accept(); });
        QTest::mouseClick(ws_, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
        ASSERT_EQ(shown.shown().size(), 1u);
        EXPECT_EQ(shown.shown()[0].text, "No open valence was picked: pick one of another atom to bond it to " +
                                             m.GetAtom(0)->GetLabel() + ".");
        EXPECT_EQ(m.GetTop(), v0);
    }
    clickAt(mid1);
    ASSERT_EQ(m.NumberOfBonds(), 1u);
    EXPECT_EQ(m.NumberOfOpenValences(), 6u);
    EXPECT_EQ(m.GetStackSize(), 0u);
    // The frame after the bond shows no mark.
    EXPECT_EQ(changedAround(before, frame(), ProjectInWorkspace(ws_, m, m.GetAtom(1)->GetOpenValenceLink(0)->GetEnd()), 6), 0);
}

}  // namespace
}  // namespace zq::guitest
