// Build mode in the main window: the Add command and the build panel's signals, building by clicks in the
// workspace of the active document, the Delete key, and the document's undo; the panel's palette and preview
// kept up to date by the main window.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <vector>

#include "core/base/prefs.h"
#include "core/molecule/builder.h"
#include "core/molecule/fragment_library.h"
#include "model/document/quor_doc.h"
#include "model/filedialogs/model_open_dialog.h"
#include "model/shell/preferences_dialog.h"
#include "model/shell/quor_session.h"
#include "model/shell/tests/build_clicks.h"
#include "model/shell/tests/chart_text_checks.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/build_panel.h"
#include "model/workspace/color_panel.h"
#include "model/workspace/entry_build.h"
#include "model/workspace/gl_workspace.h"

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
    void TearDown() override {
        ShellTest::TearDown();
        builder.m_Fragments.clear();
        builder.m_nFragment = 0, builder.m_bUserFragment = 0;
        // The colours and test mode written by the panels go with their store.
        colorPrefs.ResetAll();
        miscPrefs.TestMode = 0;
        QFile::remove(QString::fromStdString(GetResourceStorePath()));
    }
    CBuildPanel* panel() { return window_->findChild<CBuildPanel*>(); }
    // The core library selects naphthalene as fragment 1, behind the palette.
    void selectNaphthalene() {
        builder.m_Fragments.clear();
        builder.m_Fragments.push_back(std::make_unique<CMolecule>());
        builder.m_Fragments.back()->GetFromFragment(*LibraryFragment(kFamilyRing, 9));
        builder.m_nAtomType = 0, builder.m_nGroup = 0, builder.m_nRing = 0;
        builder.m_nFragment = 1;
    }
    // The atom types whose palette buttons are checked.
    std::vector<int> checkedAtomTypes() {
        std::vector<int> types;
        for (const CSybylToggle* t : panel()->GetEntryBuild()->findChildren<CSybylToggle*>())
            if (t->GetAction()->isChecked()) types.push_back(t->GetAtomType());
        return types;
    }
    void clickTab(int i) { QTest::mouseClick(GetSession(), Qt::LeftButton, {}, GetSession()->tabRect(i).center()); }
    // Test Mode ticked or cleared in the Preferences dialog, which Shift and Ctrl held at the command offer.
    void setTestMode(bool on) {
        QTimer::singleShot(50, [on] {
            auto* d = qobject_cast<CPreferencesDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            d->m_pTestModeCheck->setChecked(on);
            d->m_pButtonBox->button(QDialogButtonBox::Ok)->click();
        });
        QTest::keyPress(window_.get(), Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier);
        window_->PreferencesTriggered();
        QTest::keyRelease(window_.get(), Qt::Key_Control, Qt::NoModifier);
        ASSERT_EQ(miscPrefs.TestMode, on ? 1u : 0u);
    }
    CQuorDoc* newDocument() {
        CQuorDoc* doc = GetSession()->NewDocument();
        if (!doc->GetFocus()) doc->AddNewMolecule();
        window_->ShowStartPageOrWorkspace();
        QApplication::processEvents();
        return doc;
    }
    QPoint project(const CMolecule& m, const Vec3& p) { return ProjectInWorkspace(ws_, m, p); }
    uint64_t clickValenceOf(const CMolecule& m, size_t atom) { return ClickValenceOf(ws_, m, atom); }
    // Ethanol by clicks: a carbon in the middle of the empty workspace, a carbon on its first open valence,
    // an oxygen on the second carbon's.
    void buildEthanol(CMolecule& m) {
        ws_->PickAt(MS_LEFT, ws_->width() / 2, ws_->height() / 2, false);
        ASSERT_EQ(m.NumberOfAtoms(), 1u);
        m.Center();
        ASSERT_NE(clickValenceOf(m, 0), 0u);
        builder.m_nAtomType = 8;
        ASSERT_NE(clickValenceOf(m, 1), 0u);
        builder.m_nAtomType = 1;
        ASSERT_EQ(m.NumberOfAtoms(), 3u);
    }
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
    ASSERT_NO_FATAL_FAILURE(buildEthanol(m));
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

TEST_F(BuildMode, ShowingThePanelWithoutADocumentOpensOneInBuildMode) {
    ASSERT_EQ(GetSession()->size(), 0);
    window_->ShowBuildPanel();
    QApplication::processEvents();
    ASSERT_EQ(GetSession()->size(), 1);
    CQuorDoc* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetFocusState(), kStateBuild);
    EXPECT_TRUE(window_->IsBuildPanelVisible());
    EXPECT_NE(window_->GetCentralStack()->currentIndex(), 0);  // the workspace, not the start page
    GetSession()->CloseFile(-1);
}

// Ethanol built by clicks, saved through Save As into the user folder, closed and opened through Open: the
// same molecule, every number bit for bit (the view fitted anew).
TEST_F(BuildMode, ABuiltMoleculeSavedClosedAndOpenedIsEqual) {
    const QString folder = GetUserFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QString path = folder + "/ethanol.quormol";
    window_->NewTriggered();
    CQuorDoc* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->GetFocusState(), kStateBuild);
    CMolecule& m = *doc->GetFocus();
    ASSERT_NO_FATAL_FAILURE(buildEthanol(m));
    ASSERT_EQ(m.NumberOfOpenValences(), 6u);
    std::vector<int> elements;
    std::vector<Vec3> positions;
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) {
        elements.push_back(m.GetAtom(i)->GetNumber());
        positions.push_back(m.GetAtom(i)->GetPosition());
    }

    // Save As: the dialog answered with a name without the suffix, which the save adds.
    {
        SaveDialogAnswerer answer([](CModelSaveDialog* dialog) { dialog->NameEdit()->setText("ethanol"); });
        window_->SaveAsTriggered();
        EXPECT_EQ(answer.proposedFolder, folder);
    }
    ASSERT_TRUE(QDir(path).exists());
    EXPECT_EQ(doc->GetModified(), 0u);
    // The unnamed molecule takes the name it is saved as.
    const std::string text = m.PutToModelText();
    ASSERT_NE(text.find("\nname ethanol\n"), std::string::npos);
    window_->CloseTriggered();  // saved: no question
    ASSERT_EQ(GetSession()->size(), 0);

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CModelOpenDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->SelectPath(path)) dialog->accept();
    });
    timer.start(20);
    window_->OpenTriggered();
    timer.stop();
    ASSERT_EQ(GetSession()->size(), 1);
    const CMolecule& back = *static_cast<CQuorDoc*>(GetActiveDocument())->GetFocus();
    // Labels and display words too; the view is fitted anew but for its rotation.
    EXPECT_EQ(WithoutFittedView(back.PutToModelText()), WithoutFittedView(text));
    ASSERT_EQ(back.NumberOfAtoms(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        EXPECT_EQ(back.GetAtom(i)->GetNumber(), elements[i]);
        EXPECT_EQ(back.GetAtom(i)->GetPosition(), positions[i]);
    }
    EXPECT_EQ(back.NumberOfBonds(), 2u);
    EXPECT_EQ(back.NumberOfOpenValences(), 6u);
    window_->CloseTriggered();
    QDir(path).removeRecursively();
}

// A tab activated in a build mode, and a change of test mode, bring the palette up to the core library's
// selection; the document keeps its mode (the refresh is not a choice in the palette).
TEST_F(BuildMode, ActivatingABuildTabAndTestModeRefreshThePaletteKeepingTheMode) {
    CQuorDoc* a = newDocument();
    window_->AddTriggered();
    CQuorDoc* b = newDocument();
    window_->AddTriggered();
    window_->DeleteTriggered();
    ASSERT_EQ(b->GetFocusState(), kStateDelete);
    ASSERT_TRUE(window_->IsBuildPanelVisible());
    ASSERT_EQ(checkedAtomTypes(), std::vector<int>{1});

    selectNaphthalene();
    clickTab(0);
    ASSERT_EQ(GetActiveDocument(), a);
    EXPECT_EQ(checkedAtomTypes(), std::vector<int>{});
    EXPECT_EQ(panel()->GetFragmentIcon()->GetIcon(), nullptr);
    EXPECT_EQ(a->GetFocusState(), kStateBuild);

    builder.m_nFragment = 0, builder.m_nAtomType = 8;  // Osp3
    clickTab(1);
    ASSERT_EQ(GetActiveDocument(), b);
    EXPECT_EQ(checkedAtomTypes(), std::vector<int>{8});
    EXPECT_NE(panel()->GetFragmentIcon()->GetIcon(), nullptr);
    EXPECT_EQ(b->GetFocusState(), kStateDelete);

    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        builder.m_nAtomType = on ? 2 : 5;  // Csp2, then Nsp3
        ASSERT_NO_FATAL_FAILURE(setTestMode(on));
        EXPECT_EQ(checkedAtomTypes(), std::vector<int>{on ? 2 : 5});
        EXPECT_EQ(b->GetFocusState(), kStateDelete);
    }
}

// The colour of the preview's background is seen on the screen as soon as the colours panel changes it.
TEST_F(BuildMode, APreviewBackgroundChangeIsSeenOnTheScreen) {
    newDocument();
    window_->AddTriggered();
    selectNaphthalene();
    panel()->UpdateDisplayStack();
    ASSERT_EQ(panel()->GetDisplayStack()->currentIndex(), 1);
    CBuildPanelFragment3D* preview = panel()->GetFragment3D();
    preview->MultiplyScale(0.3);  // zoomed out, as with the wheel: the corners show the background
    preview->update();
    // One pixel of the screen in the preview's empty corner.
    const auto seen = [preview] {
        const QPoint at = preview->mapToGlobal(QPoint(3, 3));
        return QColor(preview->screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixel(0, 0));
    };
    const auto packed = [](uint32_t c) { return QColor(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen() == packed(colorPrefs[39].GetColor()); }));

    window_->ColorsTriggered();
    auto* colors = window_->findChild<CColorPanel*>();
    ASSERT_NE(colors, nullptr);
    colors->move(window_->frameGeometry().right() + 10, window_->y());  // moved off the main window
    QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(3, 3));  // the preview's colour in the panel
    ASSERT_EQ(colors->GetEditedColor(), &colorPrefs[39]);
    for (QColor want : {QColor(255, 0, 0), QColor(20, 200, 90)}) {
        SCOPED_TRACE(want.name().toStdString());
        colors->Form().m_pRedSlider->setValue(want.red());
        colors->Form().m_pGreenSlider->setValue(want.green());
        colors->Form().m_pBlueSlider->setValue(want.blue());
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen() == want; })) << seen().name().toStdString();
    }
}

// Benzene built with the palette's ring by a click in the empty workspace, then shown space-filling from the
// Model menu: each of its six hydrogens (open valences, as every other style shows them) is drawn as a sphere
// standing out of its carbon's, and a build click where the screen shows one grows the molecule there.
TEST_F(BuildMode, SpaceFillingBenzeneShowsItsHydrogens) {
    CQuorDoc* doc = newDocument();
    window_->AddTriggered();
    QComboBox* rings = panel()->GetEntryBuild()->findChildren<QComboBox*>().at(1);
    const int benzene = rings->findText("Benzene");
    ASSERT_GE(benzene, 0);
    rings->setCurrentIndex(benzene);
    emit rings->activated(benzene);
    QWindow* w = window_->windowHandle();
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, ws_->mapTo(window_.get(), ws_->rect().center()), 600);
    CMolecule& m = *doc->GetFocus();
    ASSERT_EQ(m.NumberOfAtoms(), 6u);
    ASSERT_TRUE(ChooseInMenuBar("&Model", "Spa&ce Filling"));
    ASSERT_EQ(m.GetShow(kModelMask), kModelSpaceFilling);
    window_->UpdateGL();
    QApplication::processEvents();
    const QImage frame = ChartCheckOpaque(ws_->grabFramebuffer());
    if (const char* keep = std::getenv("ZQ_KEEP_IMAGES")) frame.save(QString(keep) + "/space_filling_benzene.png");

    // 2 Å out from each carbon towards its hydrogen: past the carbon's sphere (1.7 Å), inside the hydrogen's
    // (1.2 Å about its place 1.1 Å out).
    constexpr double kOut = 2.0;
    const QRgb ground = frame.pixel(2, 2);
    std::vector<QPoint> hydrogens;
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) {
        const CCenter* a = m.GetAtom(i);
        ASSERT_EQ(a->GetOpenValence(), 1);
        const Vec3 c = a->GetPosition(), e = a->GetOpenValenceLink(0)->GetEnd();
        const double d = std::sqrt((e[0] - c[0]) * (e[0] - c[0]) + (e[1] - c[1]) * (e[1] - c[1]) + (e[2] - c[2]) * (e[2] - c[2]));
        ASSERT_GT(d, 0.9);
        Vec3 p;
        for (int k = 0; k < 3; ++k) p[k] = c[k] + kOut / d * (e[k] - c[k]);
        const QPoint at = ProjectInWorkspace(ws_, m, p);
        ASSERT_TRUE(frame.rect().contains(at));
        EXPECT_NE(frame.pixel(at), ground) << "hydrogen of atom " << i;
        hydrogens.push_back(at);
    }
    // Building on one of them, where it is drawn.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, ws_->mapTo(window_.get(), hydrogens[0]), 600);
    EXPECT_GT(m.NumberOfAtoms(), 6u);
    EXPECT_EQ(m.GetAtom(0)->GetOpenValence(), 0);
}

}  // namespace
}  // namespace zq::guitest
