// Which molecule a workspace pick reaches in a document: the read-only rule for single and double picks,
// and which of a document's molecules each state draws.
#include <QApplication>
#include <string>

#include "core/molecule/builder.h"
#include "model/document/quor_doc.h"
#include "model/shell/quor_session.h"
#include "model/shell/tests/build_clicks.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

constexpr uint64_t kShownInDocument = 0x4000;

class DocumentPicks : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        miscPrefs.StereoMode = 0;
        ASSERT_TRUE(ShowWindow());
        ws_ = window_->GetWorkspace();
        ws_->setFixedSize(640, 400);  // the images do not follow the frame's layout
        builder.m_nAtomType = 6, builder.m_nGroup = 0, builder.m_nRing = 0, builder.m_nMode = 1;
        doc_ = GetSession()->NewDocument();
        ASSERT_NE(doc_, nullptr);
        if (!doc_->GetFocus()) {
            ASSERT_TRUE(doc_->AddNewMolecule());
        }
        window_->ShowStartPageOrWorkspace();
        QApplication::processEvents();
    }
    void TearDown() override {
        while (GetSession()->size() > 0) GetSession()->DiscardActiveDocument();  // no close question
        ShellTest::TearDown();
    }
    // Water at x: its oxygen labelled O1, hydrogens as open valences.
    static void Water(CMolecule& m, double x) {
        CCenter* o = m.AddAtom(8, {x, 0, 0}, "O1");
        m.AddOpenValence(o, {x + 0.757, 0.586, 0});
        m.AddOpenValence(o, {x - 0.757, 0.586, 0});
    }
    // Ethane along y at x, carbons labelled C1 and C2, hydrogens as open valences.
    static void Ethane(CMolecule& m, double x) {
        CCenter* a = m.AddAtom(6, {x, -0.77, 0}, "C1");
        CCenter* b = m.AddAtom(6, {x, 0.77, 0}, "C2");
        m.AddBond(a, b, 1);
        for (CCenter* c : {a, b}) {
            const double y = c == a ? -1.13 : 1.13;
            m.AddOpenValence(c, {x + 1.03, y, 0}), m.AddOpenValence(c, {x - 0.51, y, 0.89});
            m.AddOpenValence(c, {x - 0.51, y, -0.89});
        }
    }
    QPoint At(const CMolecule& m, size_t atom) { return ProjectInWorkspace(ws_, m, m.GetAtom(atom)->GetPosition()); }
    QImage Frame() {
        ws_->update();
        QApplication::processEvents();
        return ws_->grabFramebuffer();
    }
    static std::string ImagePath(const char* name) { return std::string(ZQ_SHELL_TEST_DATA) + "/images/" + name + ".png"; }

    CGLWorkspace* ws_ = nullptr;
    CQuorDoc* doc_ = nullptr;
};

// A read-only document ignores every pick of the build state, single (a new atom, the Delete key) and double
// (no labels copied to the other molecules); viewing and measuring picks reach the molecule.
TEST_F(DocumentPicks, ReadOnlyDocumentTakesOnlyViewingAndMeasuringPicks) {
    CMolecule& water = *doc_->GetFocus();
    Water(water, 0);
    ASSERT_TRUE(doc_->AddNewMolecule());
    CMolecule& other = *doc_->GetFocus();
    Water(other, 0);
    doc_->SetFocusMolecule(&water, false);
    doc_->SetGlobalModels(1);
    doc_->SetReadOnly(true);
    const QPoint oxygen = At(water, 0);

    doc_->SetFocusState(kStateBuild, 0);
    EXPECT_EQ(ClickValenceOf(ws_, water, 0), 0u);
    EXPECT_EQ(ws_->PickAt(MS_LEFT | MS_DELETE_KEY, oxygen.x(), oxygen.y(), false), 0u);
    EXPECT_EQ(water.NumberOfAtoms(), 1u);
    water.PushStackEntities({water.GetAtom(0)});
    EXPECT_EQ(ws_->PickAt(MS_LEFT, oxygen.x(), oxygen.y(), true), 0u);
    EXPECT_EQ(other.GetStackSize(), 0u);

    // Measuring and viewing picks go on; the stacked label reaches the other molecule (global models).
    struct Case {
        uint64_t state;
        bool doubleClick;
    };
    for (const Case c : {Case{kStateDistance, false}, Case{kStateAngle, false}, Case{kStateDihedral, false},
                         Case{kStateView, false}, Case{kStateView, true}}) {
        SCOPED_TRACE(std::to_string(c.state) + (c.doubleClick ? " double" : ""));
        doc_->SetFocusState(c.state, 0);
        water.ClearPickStack(~uint64_t(0));
        other.ClearPickStack(~uint64_t(0));
        EXPECT_EQ(ws_->PickAt(MS_LEFT, oxygen.x(), oxygen.y(), c.doubleClick), uint64_t(kChangedPicks));
        ASSERT_EQ(water.GetStackSize(), 1u);
        EXPECT_EQ(water.GetStackLabels(), std::vector<std::string>{"O1"});
        EXPECT_EQ(other.GetStackLabels(), std::vector<std::string>{"O1"});
    }

    // With the Delete key held every pick is a deleting one, double ones too: ignored here.
    doc_->SetFocusState(kStateView, 0);
    water.ClearPickStack(~uint64_t(0));
    for (bool doubleClick : {false, true}) {
        EXPECT_EQ(ws_->PickAt(MS_LEFT | MS_DELETE_KEY, oxygen.x(), oxygen.y(), doubleClick), 0u) << doubleClick;
        EXPECT_EQ(water.GetStackSize(), 0u);
        EXPECT_EQ(water.NumberOfAtoms(), 1u);
    }

    // Writable, the same build-state picks change the molecule and copy the labels.
    doc_->SetReadOnly(false);
    doc_->SetFocusState(kStateBuild, 0);
    water.PushStackEntities({water.GetAtom(0)});
    other.ClearPickStack(~uint64_t(0));
    ws_->PickAt(MS_LEFT, oxygen.x(), oxygen.y(), true);
    EXPECT_EQ(other.GetStackLabels(), std::vector<std::string>{"O1"});
    EXPECT_NE(ClickValenceOf(ws_, water, 0), 0u);
    EXPECT_EQ(water.NumberOfAtoms(), 2u);
}

// The build state draws the focus molecule alone; a view state draws the focus molecule and those shown in
// the document's place (show bit 0x4000).
TEST_F(DocumentPicks, EachStateDrawsItsMolecules) {
    const ImageTolerance tolerance{2, 0.0005};
    CMolecule& water = *doc_->GetFocus();
    Water(water, -2.5);
    ASSERT_TRUE(doc_->AddNewMolecule());
    CMolecule& ethane = *doc_->GetFocus();
    Ethane(ethane, 2.5);
    for (CMolecule* m : {&water, &ethane}) m->SetShow(kShownInDocument);
    doc_->SetFocusMolecule(&water, false);

    doc_->SetFocusState(kStateBuild, 0);
    EXPECT_TRUE(matchesReferenceImage(Frame(), ImagePath("doc_build_focus_only"), tolerance));
    doc_->SetFocusState(kStateView, 0);
    EXPECT_TRUE(matchesReferenceImage(Frame(), ImagePath("doc_view_both"), tolerance));
    ethane.ClearShow(kShownInDocument);
    EXPECT_TRUE(matchesReferenceImage(Frame(), ImagePath("doc_view_focus_only"), tolerance));
    // Without the bit a molecule is still drawn while it is the focus.
    water.ClearShow(kShownInDocument);
    doc_->SetFocusMolecule(&ethane, false);
    doc_->SetFocusState(kStateView, 0);
    EXPECT_TRUE(matchesReferenceImage(Frame(), ImagePath("doc_view_other_focus"), tolerance));
    // A measuring state draws like the build state: the focus molecule alone, even with the bit.
    water.SetShow(kShownInDocument);
    doc_->SetFocusState(kStateDistance, 0);
    EXPECT_TRUE(matchesReferenceImage(Frame(), ImagePath("doc_distance_focus_only"), tolerance));
}

}  // namespace
}  // namespace zq::guitest
