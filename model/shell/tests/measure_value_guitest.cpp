// The context bar's measurement box as a person uses it, by clicks and keys: a typed value is applied on
// Return, once; the box never holds a number the molecule does not have; after Return, or with nothing of its
// own to undo or copy, Edit's keys act on the molecule; a refused value is said once.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <cmath>
#include <initializer_list>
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

// A namespace of its own: the test files are compiled as one unit.
namespace zq::guitest::measure_value {
namespace {

constexpr double kCC = 1.53, kCH = 1.09;  // Å

// Ethane along x, staggered: C1 and C2.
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

// 3-fluorotoluene, flat in the view: the ring carbons 0 to 5 (aromatic), the fluorine (6) on ring carbon 0,
// the methyl carbon (7) on ring carbon 2.
void addFluorotoluene(CMolecule& m) {
    constexpr double kRing = 1.39, kCF = 1.35;
    std::vector<CCenter*> c;
    for (int i = 0; i < 6; ++i) c.push_back(m.AddAtom(6, {kRing * std::cos(i * M_PI / 3), kRing * std::sin(i * M_PI / 3), 0}));
    for (int i = 0; i < 6; ++i) m.AddBond(c[size_t(i)], c[size_t((i + 1) % 6)], kBondAromatic);
    CCenter* f = m.AddAtom(9, {kRing + kCF, 0, 0});
    m.AddBond(c[0], f);
    const double a = 2 * M_PI / 3;
    CCenter* methyl = m.AddAtom(6, {(kRing + kCC) * std::cos(a), (kRing + kCC) * std::sin(a), 0});
    m.AddBond(c[2], methyl);
    for (int i : {1, 3, 4, 5})
        m.AddOpenValence(c[size_t(i)], {(kRing + kCH) * std::cos(i * M_PI / 3), (kRing + kCH) * std::sin(i * M_PI / 3), 0});
    const Vec3 p = methyl->GetPosition();
    for (int k = 0; k < 3; ++k) m.AddOpenValence(methyl, {p[0] - 0.36, p[1] + 0.62, p[2] + 0.9 * (k - 1)});
}

class MeasureValue : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        ASSERT_TRUE(ShowWindow());
        QApplication::setActiveWindow(window_.get());
        window_->NewTriggered();
        doc_ = static_cast<CQuorDoc*>(GetActiveDocument());
        ASSERT_NE(doc_, nullptr);
        ws_ = window_->GetWorkspace();
        box_ = window_->GetAnimateBar()->m_pPostEdit;
    }
    void TearDown() override {
        while (GetSession()->size() > 0) GetSession()->DiscardActiveDocument();
        ShellTest::TearDown();
    }
    CMolecule& m() const { return *doc_->GetFocus(); }
    // The toolbar's measuring button, then clicks on the atoms where they are drawn.
    void measure(const char* button, std::initializer_list<size_t> atoms) {
        doc_->Center();
        doc_->UpdateAllViews(true);
        QApplication::processEvents();
        ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(window_.get(), button));
        pick(atoms);
    }
    void pick(std::initializer_list<size_t> atoms) {
        for (size_t i : atoms)
            QTest::mouseClick(ws_, Qt::LeftButton, Qt::NoModifier, ProjectInWorkspace(ws_, m(), m().GetAtom(i)->GetPosition()));
        ASSERT_EQ(m().GetStackSize(), atoms.size());
        ASSERT_TRUE(box_->isEnabled() && !box_->isReadOnly());
    }
    // A click into the box, its text selected by Ctrl+A and `text` typed over it.
    void typeInBox(const char* text) {
        clickBox();
        QTest::keyClick(box_, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box_, text);
    }
    void clickBox() {
        QTest::mouseClick(box_, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return box_->hasFocus(); }, 2000));
    }
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        window_->UpdateMenus();  // the Edit actions enabled as the menu would show them
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(k), modifiers);
        QApplication::processEvents();
    }
    std::string shown() const { return box_->text().toStdString(); }
    // The workspace is the window's focus widget: it has the keys whenever the window is active again (a
    // window with no window manager may stay inactive after a message box).
    bool viewHasTheKeys() {
        QApplication::processEvents();
        return window_->focusWidget() == ws_;
    }
    std::vector<Vec3> geometry() const {
        std::vector<Vec3> g;
        for (size_t i = 0; i < m().NumberOfAtoms(); ++i) g.push_back(m().GetAtom(i)->GetPosition());
        return g;
    }
    std::string distance() const {
        return Format("%.3f", CMolecule::Distance(m().GetAtom(0)->GetPosition(), m().GetAtom(1)->GetPosition()));
    }
    void shot(const char* name) {
        if (qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR")) return;
        QApplication::processEvents();
        window_->grab().save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/" + name + ".png");
    }
    CQuorDoc* doc_ = nullptr;
    CGLWorkspace* ws_ = nullptr;
    QLineEdit* box_ = nullptr;
};

// Ethane's C-C distance typed as 2.100: applied on Return as one edit, the keys back in the view. The box's
// own undo goes back only to the molecule's value; past it Ctrl+Z undoes the molecule, whose value the box
// then shows. Typing left without Return (Tab, a click in the view) changes nothing. Before, Ctrl+Z in the
// box brought back 1.530 beside a molecule at 2.100, and leaving the box applied it as a new edit.
TEST_F(MeasureValue, OnlyReturnAppliesAndTheBoxKeepsTheMoleculesValue) {
    addEthane(m());
    ASSERT_NO_FATAL_FAILURE(measure("&Distance", {0, 1}));
    ASSERT_EQ(shown(), "1.530");
    const size_t undo = m().UndoDepth();

    ASSERT_NO_FATAL_FAILURE(typeInBox("2.100"));
    EXPECT_EQ(distance(), "1.530");  // typing alone applies nothing
    QTest::keyClick(box_, Qt::Key_Return);
    EXPECT_EQ(distance(), "2.100");
    EXPECT_EQ(m().UndoDepth(), undo + 1);
    EXPECT_EQ(shown(), "2.100");
    EXPECT_TRUE(viewHasTheKeys());
    shot("measure_value_applied");

    // The box's undo of text typed since: back to 2.100 and no further.
    ASSERT_NO_FATAL_FAILURE(typeInBox("2.5"));
    for (int i = 0; i < 10 && box_->isUndoAvailable(); ++i) key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(shown(), "2.100");
    EXPECT_EQ(distance(), "2.100");
    // Nothing of the box's own left: Ctrl+Z is Edit > Undo, which gives back the atoms (the picks go with
    // the old ones) and the box what the molecule now has.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(distance(), "1.530");
    EXPECT_EQ(m().UndoDepth(), undo);
    CStatus status;
    m().GetStatus(status);
    EXPECT_EQ(shown(), status.valueText);

    // Typing the box loses without Return.
    ASSERT_NO_FATAL_FAILURE(pick({0, 1}));
    ASSERT_EQ(shown(), "1.530");
    const std::vector<Vec3> before = geometry();
    ASSERT_NO_FATAL_FAILURE(typeInBox("1.8"));
    key(Qt::Key_Tab);
    EXPECT_FALSE(box_->hasFocus());
    EXPECT_EQ(shown(), "1.530");
    ASSERT_NO_FATAL_FAILURE(typeInBox("1.9"));
    QTest::mouseClick(ws_, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_EQ(geometry(), before);
    EXPECT_EQ(m().UndoDepth(), undo);
    EXPECT_NE(shown(), "1.9");
}

// A selection in the focused box is copied as text; with nothing selected in it Ctrl+C copies the molecule
// and Ctrl+V pastes it, as Edit > Copy and Edit > Paste do.
TEST_F(MeasureValue, EditKeysInTheBoxWithNothingOfItsOwnReachTheMolecule) {
    addEthane(m());
    ASSERT_NO_FATAL_FAILURE(measure("&Distance", {0, 1}));
    ASSERT_NO_FATAL_FAILURE(clickBox());
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "1.530");

    ASSERT_NO_FATAL_FAILURE(clickBox());
    ASSERT_FALSE(box_->hasSelectedText());
    key(Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->hasFormat("Quorvel Molecule List R3")) << copied->formats().join(",").toStdString();
    const size_t atoms = m().NumberOfAtoms();
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_GT(m().NumberOfAtoms(), atoms);
}

// A dihedral about a ring bond of 3-fluorotoluene (F, C1, C6, C5) typed as 90: refused once, with the
// reason; the box shows the molecule's value again. Before, the box's focus loss to the message applied the
// text a second time and the same refusal came twice.
TEST_F(MeasureValue, ARefusedValueIsSaidOnce) {
    addFluorotoluene(m());
    ASSERT_NO_FATAL_FAILURE(measure("D&ihedral", {6, 0, 5, 4}));
    const std::string value = shown();
    ASSERT_EQ(value, "180.0");
    const std::vector<Vec3> before = geometry();
    const size_t undo = m().UndoDepth();
    ShownMessages messages;
    BoxAnswerer ok([](CMessageBox* box) { box->accept(); }, true);
    ASSERT_NO_FATAL_FAILURE(typeInBox("90"));
    QTest::keyClick(box_, Qt::Key_Return);
    QTest::qWait(300);  // a second box would come once the first has gone
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text,
              "The value cannot be set: the measured atoms are joined in a ring or a chain on both sides.");
    EXPECT_EQ(ok.shown, 1);
    EXPECT_EQ(geometry(), before);
    EXPECT_EQ(m().UndoDepth(), undo);
    EXPECT_EQ(shown(), value);
    EXPECT_TRUE(viewHasTheKeys());
    shot("measure_value_refused");
}

}  // namespace
}  // namespace zq::guitest::measure_value
