// Measuring as a person measures: a measuring button of the toolbar, then clicks on atoms found on the grabbed
// frame. The picked atoms are marked until the measurement ends, and the value shown never reads "-0.0".
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/molecule/molecule.h"
#include "model/document/quor_doc.h"
#include "model/shell/tests/frame_parts.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/animate_bar.h"
#include "model/workspace/gl_workspace.h"

namespace zq::guitest {
namespace {

// Benzene as the palette leaves it, hydrogens as open valences, the ring puckered by a minimiser's noise
// (5e-5 Å up and down): consecutive dihedrals lie a hair either side of zero.
void addPuckeredBenzene(CMolecule& m) {
    constexpr double kRing = 1.39, kCH = 1.09, kPucker = 5e-5;  // Å
    std::vector<CCenter*> c;
    for (int i = 0; i < 6; ++i) {
        const double a = i * M_PI / 3, z = i % 2 ? -kPucker : kPucker;
        c.push_back(m.AddAtom(6, {kRing * std::cos(a), kRing * std::sin(a), z}));
        m.AddOpenValence(c.back(), {(kRing + kCH) * std::cos(a), (kRing + kCH) * std::sin(a), z});
    }
    for (int i = 0; i < 6; ++i) m.AddBond(c[size_t(i)], c[size_t((i + 1) % 6)], kBondAromatic);
}

struct Ball {
    QPointF centre;
    double radius;  // pixels
};

// The atoms' balls on the frame, clockwise on the screen from the topmost: what is drawn and not background,
// worn a pixel at a time until the bonds and open-valence stubs (far thinner than a ball) are gone and six
// parts of a size remain.
std::vector<Ball> findBalls(const QImage& f) {
    const int w = f.width(), h = f.height();
    const QRgb background = f.pixel(2, 2);
    std::vector<char> drawn(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) drawn[size_t(y) * w + x] = f.pixel(x, y) != background;
    std::vector<Ball> balls;
    for (int wear = 1; wear < 40 && balls.size() != 6; ++wear) {
        FrameErode(drawn, w, h, 1);
        const std::vector<FramePart> parts = FrameParts(drawn, w, h);
        double largest = 0, smallest = 1e300;
        for (const FramePart& p : parts) largest = std::max(largest, p.pixels), smallest = std::min(smallest, p.pixels);
        balls.clear();
        if (parts.size() == 6 && smallest > 0.5 * largest)
            for (const FramePart& p : parts) balls.push_back({p.centre, std::sqrt(p.pixels / M_PI) + wear});
    }
    if (balls.empty()) return balls;
    QPointF mid;
    for (const Ball& b : balls) mid += b.centre;
    mid /= double(balls.size());
    const auto clockwise = [mid](const Ball& b) {
        return std::fmod(std::atan2(b.centre.x() - mid.x(), mid.y() - b.centre.y()) + 2 * M_PI, 2 * M_PI);
    };
    std::sort(balls.begin(), balls.end(), [&](const Ball& a, const Ball& b) { return clockwise(a) < clockwise(b); });
    return balls;
}

// Pixels that differ between two frames within 1.3 radii of a ball's centre: its mark, or nothing.
int changedAround(const QImage& before, const QImage& after, const Ball& b) {
    const int r = int(std::ceil(1.3 * b.radius));
    int n = 0;
    for (int y = int(b.centre.y()) - r; y <= int(b.centre.y()) + r; ++y)
        for (int x = int(b.centre.x()) - r; x <= int(b.centre.x()) + r; ++x)
            n += before.valid(x, y) && std::hypot(x - b.centre.x(), y - b.centre.y()) <= r &&
                 before.pixel(x, y) != after.pixel(x, y);
    return n;
}

class MeasureMarks : public ShellTest {
protected:
    QImage frame() {
        CGLWorkspace* ws = window_->GetWorkspace();
        ws->update();
        QTest::qWait(50);
        return ws->grabFramebuffer();
    }
};

TEST_F(MeasureMarks, PickedAtomsAreMarkedAndNoValueReadsMinusZero) {
    CMainWindow* w = MakeWindow();
    ASSERT_TRUE(ShowWindow());
    w->NewTriggered();
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    ASSERT_NE(doc, nullptr);
    CMolecule& m = *doc->GetFocus();
    addPuckeredBenzene(m);
    doc->Center();
    doc->UpdateAllViews(true);
    CAnimateBar* bar = w->GetAnimateBar();
    CGLWorkspace* ws = w->GetWorkspace();
    const double dpr = ws->devicePixelRatioF();

    struct Case {
        const char* button;
        std::vector<size_t> clicked;  // balls clockwise from the topmost
        const char* value;
    };
    // Two dihedrals of neighbouring atoms: one of them is a hair below zero.
    const Case cases[] = {
        {"D&ihedral", {0, 1, 2, 3}, "0.0"},
        {"D&ihedral", {1, 2, 3, 4}, "0.0"},
        {"&Angle", {5, 0, 1}, "120.0"},
        {"&Distance", {0, 3}, "2.780"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(w, c.button));
        const QImage before = frame();
        const std::vector<Ball> balls = findBalls(before);
        ASSERT_EQ(balls.size(), 6u);
        for (size_t k : c.clicked)
            QTest::mouseClick(ws, Qt::LeftButton, Qt::NoModifier, (balls[k].centre / dpr).toPoint());
        const QImage after = frame();
        if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR"))
            after.save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/measure_" + QString::number(&c - cases) + ".png");
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(m.GetStackSize(), c.clicked.size());
        EXPECT_EQ(bar->m_pPostEdit->text().toStdString(), c.value) << bar->m_pMeasurementLabel->text().toStdString();
        // Each picked ball carries a mark; the others are drawn as they were.
        constexpr int kMarked = 20;  // changed pixels: a mark's lines cross the ball and ring its edge
        for (size_t k = 0; k < balls.size(); ++k) {
            const bool picked = std::find(c.clicked.begin(), c.clicked.end(), k) != c.clicked.end();
            const int changed = changedAround(before, after, balls[k]);
            if (picked) EXPECT_GT(changed, kMarked) << "ball " << k;
            else EXPECT_EQ(changed, 0) << "ball " << k;
        }
    }
    // The measurement ends with the context bar's close button: no atom stays picked.
    QTest::mouseClick(bar->m_pPostCloseButton, Qt::LeftButton);
    EXPECT_EQ(m.GetStackSize(), 0u);
    EXPECT_FALSE(w->FindAction("&Distance")->isChecked());
}

}  // namespace
}  // namespace zq::guitest
