// Build mode in the main window: the Add command and the build panel's signals, building by clicks in the
// workspace of the active document, the Delete key, and the document's undo.
#include <QApplication>

#include "core/builder.h"
#include "model/shell/build_panel.h"
#include "model/shell/gl_workspace.h"
#include "model/shell/quor_doc.h"
#include "model/shell/tests/build_clicks.h"
#include "model/shell/tests/shell_fixture.h"

namespace zq::guitest {
namespace {

class BuildMode : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        miscPrefs.StereoMode = 0;
        window_->resize(900, 700);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ws_ = window_->GetWorkspace();
        builder.m_nAtomType = 1, builder.m_nGroup = 0, builder.m_nRing = 0, builder.m_nMode = 1;
    }
    CBuildPanel* panel() { return window_->findChild<CBuildPanel*>(); }
    CQuorDoc* newDocument() {
        CQuorDoc* doc = GetSession()->NewDocument();
        if (!doc->GetFocus()) doc->AddNewMolecule();
        window_->ShowStartPageOrWorkspace();
        QApplication::processEvents();
        return doc;
    }
    QPoint project(const CMolecule& m, const Vec3& p) { return ProjectInWorkspace(ws_, m, p); }
    uint64_t clickValenceOf(const CMolecule& m, size_t atom) { return ClickValenceOf(ws_, m, atom); }
    CGLWorkspace* ws_ = nullptr;
};

TEST_F(BuildMode, AddEntersTheBuildStateAndShowsThePanel) {
    EXPECT_FALSE(window_->IsBuildPanelVisible());
    CQuorDoc* doc = newDocument();
    doc->GetFocus()->SetState(kStateView);
    window_->AddTriggered();
    EXPECT_EQ(doc->GetFocusState(), kStateBuild);
    EXPECT_TRUE(window_->IsBuildPanelVisible());
    window_->EnterMode(kStateView, 0);
    EXPECT_FALSE(window_->IsBuildPanelVisible());
    EXPECT_EQ(doc->GetFocusState(), kStateView);
    // A palette choice relayed by the panel enters build mode again.
    QMetaObject::invokeMethod(panel(), "clicked");
    EXPECT_EQ(doc->GetFocusState(), kStateBuild);
    EXPECT_TRUE(window_->IsBuildPanelVisible());
    // A read-only document stays as it is.
    doc->SetReadOnly(true);
    window_->EnterMode(kStateView, 0);
    window_->AddTriggered();
    EXPECT_EQ(doc->GetFocusState(), kStateView);
    doc->SetReadOnly(false);
}

TEST_F(BuildMode, ClicksInTheWorkspaceBuildAndUndoStepByStep) {
    CQuorDoc* doc = newDocument();
    window_->AddTriggered();
    CMolecule& m = *doc->GetFocus();
    ASSERT_EQ(m.NumberOfAtoms(), 0u);
    ws_->PickAt(MS_LEFT, ws_->width() / 2, ws_->height() / 2, false);
    ASSERT_EQ(m.NumberOfAtoms(), 1u);
    m.Center();
    ASSERT_NE(clickValenceOf(m, 0), 0u);
    builder.m_nAtomType = 8;
    ASSERT_NE(clickValenceOf(m, 1), 0u);
    builder.m_nAtomType = 1;
    ASSERT_EQ(m.NumberOfAtoms(), 3u);
    EXPECT_EQ(m.NumberOfOpenValences(), 6u);
    EXPECT_TRUE(doc->UndoAvailable());

    // The Delete key deletes in the build state; the state stays.
    const QPoint oxygen = project(m, m.GetAtom(2)->GetPosition());
    ws_->PickAt(MS_LEFT | MS_DELETE_KEY, oxygen.x(), oxygen.y(), false);
    EXPECT_EQ(m.NumberOfAtoms(), 2u);
    EXPECT_EQ(doc->GetFocusState(), kStateBuild);
    ASSERT_TRUE(doc->Undo());
    EXPECT_EQ(m.NumberOfAtoms(), 3u);
    ASSERT_TRUE(doc->Undo());
    EXPECT_EQ(m.NumberOfAtoms(), 2u);
    // Entering a mode starts a new undo history.
    window_->AddTriggered();
    EXPECT_FALSE(doc->UndoAvailable());
    EXPECT_FALSE(doc->Undo());
}

}  // namespace
}  // namespace zq::guitest
