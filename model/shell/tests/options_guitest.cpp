// The Options windows: the colours panel, the preferences dialog and its settings tab, and the atom-label
// dialog with the labels it draws.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QMenuBar>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QToolBar>
#include <memory>

#include "core/base/prefs.h"
#include "core/charts/charts.h"
#include "core/gl/gl_context.h"
#include "model/document/quor_doc.h"
#include "model/shell/configure_dialog.h"
#include "model/shell/preferences_dialog.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/color_panel.h"
#include "model/workspace/gl_workspace.h"
#include "model/workspace/tests/view_fixture.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

// The tests work the Options windows through their widgets and then look at three places: the
// global colorPrefs and miscPrefs, the resource store on disk, and the molecule or the drawn
// frame. The fixture starts each window test with default preferences and no store file, so a file
// that exists later shows that something was written. Colour tests pick an entity or name a kind,
// then move sliders; dialog tests load a dialog, change it and press its buttons. Modal dialogs
// are answered by timers that are set before the command runs.
bool storeExists() { return QFile::exists(QString::fromStdString(GetResourceStorePath())); }
void removeStore() { QFile::remove(QString::fromStdString(GetResourceStorePath())); }

class Options : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        // A new main window reads the stored colours, so the reset has to come after MakeWindow or
        // leftovers of an earlier run could stay in force.
        colorPrefs.ResetAll();
        miscPrefs.ResetAll();
        ASSERT_TRUE(ShowWindow());
        // Comes last, so that a store written while the window was made or shown does not count in
        // the storeExists checks.
        removeStore();
    }
    // The preferences are globals that outlive the window, so they are put back here for whichever
    // test runs next. The store is removed after the base class is done, in case that still writes
    // to it.
    void TearDown() override {
        ShellTest::TearDown();
        colorPrefs.ResetAll();
        miscPrefs.ResetAll();
        removeStore();
    }
    // Leaves a new document active with one molecule in focus, empty when benzene is false. The
    // events are processed so that the switch to the workspace has taken place before the test
    // goes on.
    CQuorDoc* addDocument(bool benzene = true) {
        CQuorDoc* doc = GetSession()->NewDocument();
        doc->AddNewMolecule();
        if (benzene) addBenzene(*doc->GetFocus());
        window_->ShowStartPageOrWorkspace();
        QApplication::processEvents();
        return doc;
    }
    // The command is a toggle: called while the panel is visible, this hides it. The panel belongs
    // to the window, so the pointer is dead once the window is reset.
    CColorPanel* openColors() {
        window_->ColorsTriggered();
        return window_->findChild<CColorPanel*>();
    }
};

// ---- Colours ----

struct KindCase {
    // Names the row in the failure trace.
    const char* what;
    // The two halves of the kind mask; a row sets a bit in one of them, or none at all for
    // "nothing picked".
    uint32_t low, high;
    // Display bits, which decide between several entries for the same kind: a bond gives entry 6
    // in the ball and spoke model but 36 as a tube.
    uint64_t show;
    // A maker rather than an entity, so each row gets its own object, which lives for one pass of
    // the loop. It may return null for kinds that need no entity.
    std::function<std::unique_ptr<CEntity>()> entity;
    long entry;  // -1: no colour
};

// ColorOfKind turns a kind, the display bits and the picked entity into the colour that the panel
// should edit. It needs no window, hence the plain TEST. Entry 36, the background, is the fallback
// for unlisted kinds and for values outside a known block, such as surface type 7 or residue group
// 21.
TEST(ColorKinds, EachKindEditsItsEntry) {
    static CRGBColor cfdType("Donor", "", PackColor(1, 2, 3));
    // Returns a maker that holds its arguments by value, because it runs only later, in the loop.
    // The same residue (3, 5, 2) gives entry 41 without display bits, and 86, 80 or 56 with bit
    // 31, 32 or 33.
    auto residue = [](int group, int code, int secondary) {
        return [=] {
            auto r = std::make_unique<CResidue>("ALA1", secondary);
            r->SetGroup(group);
            r->SetResidueCode(code);
            return std::unique_ptr<CEntity>(std::move(r));
        };
    };
    auto none = [] { return std::unique_ptr<CEntity>(); };
    auto surface = [](int type) {
        return [=] {
            auto s = std::make_unique<CEntity>(kKindSurface);
            s->SetSurfaceType(type, 0);
            return s;
        };
    };
    const KindCase cases[] = {
        {"nothing picked", 0, 0, 0, none, 36},
        {"bond, ball and spoke", 0x1, 0, kModelBallSpoke, none, 6},
        {"bond, tube", 0x1, 0, kModelTube, none, 36},
        {"carbon", 0x4, 0, 0, [] { return std::make_unique<CCenter>(6, Vec3{}, "C1"); }, 119},
        {"surface type 1", 0x8, 0, 0, surface(1), 3},
        {"surface type 7", 0x8, 0, 0, surface(7), 36},
        {"plot curve group 3", 0x800, 0, 0, [] { return std::make_unique<CPlotCurve>("c", 3); }, 47},
        {"plot", 0x8000, 0, 0, none, 42},
        {"Shift", 0x1000000, 0, 0, none, 0},
        {"residue, no bits", 0x8000000, 0, 0, residue(3, 5, 2), 41},
        {"residue, bit 31", 0x8000000, 0, uint64_t(1) << 31, residue(3, 5, 2), 86},
        {"residue, bit 32", 0x8000000, 0, uint64_t(1) << 32, residue(3, 5, 2), 80},
        {"residue, bit 33", 0x8000000, 0, uint64_t(1) << 33, residue(3, 5, 2), 56},
        {"residue, group outside its block", 0x8000000, 0, uint64_t(1) << 31, residue(21, 5, 2), 36},
        {"chain, bit 31", 0, 0x400, uint64_t(1) << 31, residue(2, 0, 0), 106},
        {"fragment preview", 0x20000000, 0, 0, none, 39},
        {"high 0x2000000", 0, 0x2000000, 0, none, 17},
        {"plot magnifier", 0, 0x10000, 0, none, 43},
        {"legend (unlisted)", 0x400, 0, 0, none, 36},
        {"high 0x800000 (unlisted)", 0, 0x800000, 0, none, 36},
        {"CFD without type colour", 0x800000, 0, 0, [] { return std::make_unique<CCFD>("d"); }, -1},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CEntity> e = c.entity();
        // The show bits and the entity are passed together with the kind; the entity is only lent
        // and is freed at the end of this pass.
        CRGBColor* color = ColorOfKind(c.low, c.high, c.show, e.get());
        // Pointers are compared, not colour values: the panel changes the entry it is given, so an
        // equal colour in another entry would be wrong.
        if (c.entry < 0) EXPECT_EQ(color, nullptr);
        else EXPECT_EQ(color, colorPrefs.GetColor(size_t(c.entry)));
    }
    // With a type colour the result is that very object, which is not part of colorPrefs; the last
    // row above, without one, gives null.
    CCFD cfd("a", &cfdType);
    EXPECT_EQ(ColorOfKind(0, 0x1000, 0, &cfd), &cfdType);
}

TEST_F(Options, NothingPickedEditsTheBackgroundAndASecondCommandHides) {
    // Set before the panel opens, because the sliders and labels take their values from the entry
    // at that moment.
    colorPrefs[36].SetColor(PackColor(10, 128, 255));
    CColorPanel* panel = openColors();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), "Colors");
    EXPECT_EQ(panel->GetEditedColor(), &colorPrefs[36]);
    const Ui::ColorPanel& f = panel->Form();
    EXPECT_EQ(f.m_pColorLabel->text().toStdString(), colorPrefs[36].GetName());
    EXPECT_EQ(f.m_pRedSlider->value(), 10);
    EXPECT_EQ(f.m_pGreenSlider->value(), 128);
    EXPECT_EQ(f.m_pBlueSlider->value(), 255);
    // Percentages are of 255 and rounded: 10 is 3.9 and shows 4%, 128 is 50.2 and shows 50%.
    EXPECT_EQ(f.m_pRedPercent->text(), "4%");
    EXPECT_EQ(f.m_pGreenPercent->text(), "50%");
    EXPECT_EQ(f.m_pBluePercent->text(), "100%");
    EXPECT_EQ(f.m_pColorSample->GetSampleColor(), qRgba(10, 128, 255, 255));
    EXPECT_TRUE(window_->IsColorPanelVisible());
    window_->ColorsTriggered();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(window_->IsColorPanelVisible());
}

TEST_F(Options, ShiftAtOpeningEditsEntryZeroUntilTheNextRefresh) {
    addDocument();
    QTest::keyPress(window_.get(), Qt::Key_Shift, Qt::ShiftModifier);
    // Makes sure the simulated key really counts as held, since the command looks at the modifiers
    // while it runs.
    ASSERT_TRUE(QApplication::keyboardModifiers() & Qt::ShiftModifier);
    CColorPanel* panel = openColors();
    QTest::keyRelease(window_.get(), Qt::Key_Shift, Qt::NoModifier);
    // The key is already up here; the choice made at opening stays until something works the kind
    // out again.
    EXPECT_EQ(panel->GetEditedColor(), &colorPrefs[0]);
    EXPECT_EQ(panel->GetKindLow(), 0x1000000u);
    // The refresh works out the kind anew, and with neither Shift nor a picked entity it falls
    // back to the background.
    window_->RefreshViews();
    EXPECT_EQ(panel->GetEditedColor(), &colorPrefs[36]);
}

TEST_F(Options, PickedCarbonStoresRedAcrossARestart) {
    CQuorDoc* doc = addDocument();
    CMolecule* m = doc->GetFocus();
    // Putting an atom on the molecule's stack is what picks it. It is done before the panel opens,
    // so the panel starts on the carbon entry.
    m->PushStackEntities({m->GetAtom(0)});
    CColorPanel* panel = openColors();
    ASSERT_EQ(panel->GetEditedColor(), &colorPrefs[119]);
    const Ui::ColorPanel& f = panel->Form();
    f.m_pRedSlider->setValue(255);
    f.m_pGreenSlider->setValue(0);
    f.m_pBlueSlider->setValue(0);
    // Red is the lowest byte of a packed colour and alpha the highest, so opaque red reads
    // 0xFF0000FF.
    EXPECT_EQ(colorPrefs[119].GetColor(), 0xFF0000FFu);
    // Default restores the element's colour and stores it too.
    f.m_pDefaultButton->click();
    // Wiped in memory only, so the default colour found after the next line can have come from
    // nowhere but the store.
    colorPrefs[119].SetColor(0);
    ASSERT_TRUE(colorPrefs.GetFromResourceStore("QuorvelModel"));
    EXPECT_EQ(colorPrefs[119].GetColor(), colorPrefs[119].GetDefaultColor());
    // Red again, then a restart: the new main window reads the stored colour.
    window_->UpdateColorPanel(0, 0);
    f.m_pRedSlider->setValue(255);
    f.m_pGreenSlider->setValue(0);
    f.m_pBlueSlider->setValue(0);
    // The old window goes first, then memory is reset, then a new window is made. In any other
    // order the red seen at the end could be the value still in memory rather than the stored one.
    window_.reset();
    colorPrefs.ResetAll();
    MakeWindow();
    EXPECT_EQ(colorPrefs[119].GetColor(), 0xFF0000FFu);
}

TEST_F(Options, PercentLabelsAndAlphaZero) {
    colorPrefs[36].SetColor(PackColor(128, 255, 0));
    CColorPanel* panel = openColors();
    const Ui::ColorPanel& f = panel->Form();
    EXPECT_EQ(f.m_pRedPercent->text(), "50%");
    EXPECT_EQ(f.m_pGreenPercent->text(), "100%");
    EXPECT_EQ(f.m_pBluePercent->text(), "0%");
    // The fourth argument is alpha. At 0 the entry counts as having no colour to show, so the
    // labels read "---" in place of percentages.
    colorPrefs[36].SetColor(PackColor(128, 255, 0, 0));
    window_->UpdateColorPanel(0, 0);
    for (QLabel* l : {f.m_pRedPercent, f.m_pGreenPercent, f.m_pBluePercent}) EXPECT_EQ(l->text(), "---");
    f.m_pBlueSlider->setValue(1);  // the first change gives alpha 255
    // Red and green come back as 128 and 255: the sliders kept their values even while the labels
    // showed dashes.
    EXPECT_EQ(colorPrefs[36].GetColor(), PackColor(128, 255, 1, 255));
}

// Loading another entry moves the sliders from code. That must not pass for an edit by the user,
// or merely choosing a kind would write the store and change colours.
TEST_F(Options, SelectingStoresNothing) {
    CQuorDoc* doc = addDocument();
    CMolecule* m = doc->GetFocus();
    CColorPanel* panel = openColors();
    m->PushStackEntities({m->GetAtom(0)});
    window_->UpdateColorPanel(0, 0);
    window_->UpdateColorPanel(0x20000000, 0);
    window_->UpdateColorPanel(0x1000000, 0);
    EXPECT_EQ(panel->GetEditedColor(), &colorPrefs[0]);
    EXPECT_FALSE(storeExists());
    EXPECT_EQ(colorPrefs[0].GetColor(), colorPrefs[0].GetDefaultColor());
}

TEST_F(Options, PreviewColourRepaintsOnlyTheBuildPanel) {
    addDocument();
    CColorPanel* panel = openColors();
    window_->UpdateColorPanel(0x20000000, 0);
    ASSERT_EQ(panel->GetEditedColor(), &colorPrefs[39]);
    ASSERT_TRUE(pGLC);
    // A count of material loads, compared before and after, tells whether an edit reached the
    // workspace's GL context.
    const size_t loads = pGLC->MaterialLoads();
    panel->Form().m_pRedSlider->setValue(3);
    // Entry 39 is changed and stored, yet no material is loaded for it; the background edit
    // further down causes exactly one load.
    EXPECT_EQ(pGLC->MaterialLoads(), loads);
    EXPECT_EQ(colorPrefs[39].GetColor() & 0xFF, 3u);
    EXPECT_TRUE(storeExists());
    window_->UpdateColorPanel(0, 0);
    panel->Form().m_pRedSlider->setValue(4);
    EXPECT_EQ(pGLC->MaterialLoads(), loads + 1);
    const float* bg = pGLC->GetMaterial(36);
    ASSERT_TRUE(bg);
    // Materials hold channels as fractions of 1, so a slider at 4 arrives as 4/255.
    EXPECT_FLOAT_EQ(bg[0], 4 / 255.0f);
}

TEST_F(Options, EditingThePickedKindDropsTheEntitysOwnColour) {
    CQuorDoc* doc = addDocument();
    CMolecule* m = doc->GetFocus();
    CColorPanel* panel = openColors();
    struct Case {
        const char* what;
        uint32_t own;
        // Whether the molecule must be marked as changed: only if there was an own colour to drop.
        bool modified;
    };
    for (const Case& c : {Case{"own colour set", PackColor(1, 2, 3), true}, Case{"no own colour", 0, false}}) {
        SCOPED_TRACE(c.what);
        m->ClearModified();
        m->GetAtom(1)->SetIndividualColor(c.own);
        m->PushStackEntities({m->GetAtom(1)});
        window_->UpdateColorPanel(0, 0);
        // Flipping the lowest bit always gives a different value within 0 to 255, such as 0 to 1
        // or 255 to 254. Setting a slider to the value it already has would send no signal and
        // test nothing.
        panel->Form().m_pGreenSlider->setValue(panel->Form().m_pGreenSlider->value() ^ 1);
        EXPECT_EQ(m->GetAtom(1)->GetIndividualColor(), 0u);
        EXPECT_EQ((m->GetModified() & kChangedSavedOnly) != 0, c.modified);
    }
    // A surface's side colour goes; its graphics object is marked, and the molecule shows it (a save keeps it).
    auto surface = std::make_unique<CEntity>(kKindSurface);
    surface->SetSurfaceType(1, 1);
    surface->SetSideColor(1, PackColor(9, 9, 9));
    surface->SetSideColor(0, PackColor(7, 7, 7));
    // The molecule takes ownership with the move, so only this returned pointer may be used from
    // here on.
    CEntity* s = m->AddEntity(std::move(surface));
    // Cleared after the surface is added, so that adding it cannot account for the flags checked
    // below.
    m->ClearModified();
    m->PushStackEntities({s});
    window_->UpdateColorPanel(0, 0);
    ASSERT_EQ(panel->GetEditedColor(), &colorPrefs[3]);
    panel->Form().m_pRedSlider->setValue(200);
    // Only the side that was picked loses its colour; side 0 keeps its own.
    EXPECT_EQ(s->GetSideColor(1), 0u);
    EXPECT_EQ(s->GetSideColor(0), PackColor(7, 7, 7));
    EXPECT_EQ(m->GetGraphics()->GetModified() & kChangedSavedOnly, kChangedSavedOnly);
    // An exact comparison: the edit may set this flag on the molecule and no other.
    EXPECT_EQ(m->GetModified(), kChangedSavedOnly);
    // Another kind selected (Shift) leaves the picked entity alone.
    m->GetAtom(2)->SetIndividualColor(PackColor(5, 5, 5));
    m->PushStackEntities({m->GetAtom(2)});
    window_->UpdateColorPanel(0x1000000, 0);
    panel->Form().m_pRedSlider->setValue(17);
    EXPECT_EQ(m->GetAtom(2)->GetIndividualColor(), PackColor(5, 5, 5));
}

TEST_F(Options, WorkspaceBackgroundFollowsEntry36) {
    // An empty molecule, so that the sampled corners hold nothing but background.
    addDocument(false);
    CColorPanel* panel = openColors();
    ASSERT_EQ(panel->GetEditedColor(), &colorPrefs[36]);
    const Ui::ColorPanel& f = panel->Form();
    // The second colour has three different channel values, so swapped channels would show up,
    // which pure red alone does not fully prove.
    for (QRgb want : {qRgb(255, 0, 0), qRgb(20, 200, 90)}) {
        f.m_pRedSlider->setValue(qRed(want));
        f.m_pGreenSlider->setValue(qGreen(want));
        f.m_pBlueSlider->setValue(qBlue(want));
        const QImage frame = window_->GetWorkspace()->grabFramebuffer();
        ASSERT_FALSE(frame.isNull());
        // The mask drops alpha, leaving red, green and blue to compare. Two opposite corners are
        // sampled, a few pixels in from the edge.
        EXPECT_EQ(frame.pixel(3, 3) & 0xFFFFFF, want & 0xFFFFFF);
        EXPECT_EQ(frame.pixel(frame.width() - 4, frame.height() - 4) & 0xFFFFFF, want & 0xFFFFFF);
    }
}

// ---- The Options menu ----

// Every Options command, chosen from the menu, opens its own window: the dialogs are answered with Cancel,
// the colours panel stays open until its command comes again.
TEST_F(Options, TheMenuOpensTheRealWindows) {
    addDocument();
    QMenu* options = nullptr;
    for (QAction* a : window_->menuBar()->actions())
        if (a->text() == "&Options") options = a->menu();
    ASSERT_NE(options, nullptr);
    QString opened;
    QTimer answer;
    // Triggering a command with a modal dialog does not return until the dialog closes. The timer
    // still fires inside the dialog's own event loop, notes its class and cancels it.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            opened = dialog->metaObject()->className();
            dialog->reject();
        }
    });
    answer.start(20);
    struct Case {
        const char* text;
        const char* window;  // the modal dialog's class; null: the colours panel
    };
    const Case cases[] = {
        {"&Preferences...", "CPreferencesDialog"},
        {"&Colors", nullptr},
        {"F&onts...", "QFontDialog"},
        {"Graphics F&onts...", "QFontDialog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QAction* action = nullptr;
        for (QAction* a : options->actions())
            if (a->text() == c.text) action = a;
        ASSERT_NE(action, nullptr);
        // Cleared for each command, so a dialog seen earlier cannot stand in for one that failed
        // to open.
        opened.clear();
        // The menu is never popped up here, so the signal that normally precedes its showing is
        // sent by hand.
        emit options->aboutToShow();
        action->trigger();
        if (c.window) {
            EXPECT_EQ(opened, c.window);
            continue;
        }
        auto* panel = window_->findChild<CColorPanel*>();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(action->isChecked());
        action->trigger();
        EXPECT_FALSE(panel->isVisible());
    }
}

// ---- Preferences ----

QPushButton* apply(CPreferencesDialog& d) { return d.m_pButtonBox->button(QDialogButtonBox::Apply); }

TEST_F(Options, PreferencesTestModeVisibility) {
    CPreferencesDialog d(window_.get(), Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    EXPECT_EQ(d.windowTitle(), "Preferences");
    struct Case {
        // The check box is shown if test mode is on or if Shift and Ctrl were held, and it is
        // ticked only when test mode is on.
        uint32_t testMode;
        bool shiftCtrl, shown, checked;
    };
    for (const Case& c : {Case{0, false, false, false}, Case{0, true, true, false}, Case{1, false, true, true},
                          Case{1, true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "test mode " << c.testMode << " shift+ctrl " << c.shiftCtrl);
        miscPrefs.TestMode = c.testMode;
        d.Init(c.shiftCtrl);
        // isHidden is used because the dialog itself is not shown: isVisible would be false for
        // every child, whatever its own state.
        EXPECT_EQ(!d.m_pTestModeCheck->isHidden(), c.shown);
        if (c.shown) {
            EXPECT_EQ(d.m_pTestModeCheck->isChecked(), c.checked);
        }
        EXPECT_FALSE(apply(d)->isEnabled());
    }
    // Turning test mode on through the box is applied and written.
    miscPrefs.TestMode = 0;
    d.Init(true);
    d.m_pTestModeCheck->setChecked(true);
    ASSERT_TRUE(apply(d)->isEnabled());
    apply(d)->click();
    EXPECT_EQ(miscPrefs.TestMode, 1u);
    // A second object filled from the store, so the check does not just read back the global that
    // Apply has changed.
    CMiscPrefs stored;
    ASSERT_TRUE(stored.GetFromResourceStore("QuorvelModel", "QuorvelModel", 0));
    EXPECT_EQ(stored.TestMode, 1u);
}

TEST_F(Options, PreferencesToolbarApplyWritesTheStore) {
    QToolBar* bar = window_->GetToolBar();
    ASSERT_NE(bar, nullptr);
    miscPrefs.ToolbarSize = 3;
    CPreferencesDialog d(window_.get(), Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    d.Init(false);
    // The list runs opposite to the stored number: size 3, "large icons", is index 0 and size 0,
    // "text", is index 3, so the index is 3 minus the size.
    EXPECT_EQ(d.m_pStylesToolbarCombo->currentText(), "large icons");
    EXPECT_FALSE(apply(d)->isEnabled());
    d.m_pStylesToolbarCombo->setCurrentIndex(d.m_pStylesToolbarCombo->findText("text"));
    EXPECT_TRUE(apply(d)->isEnabled());
    // Apply depends on whether the choice differs from the stored value, not on whether the box
    // was touched.
    d.m_pStylesToolbarCombo->setCurrentIndex(0);  // back to the stored value
    EXPECT_FALSE(apply(d)->isEnabled());
    d.m_pStylesToolbarCombo->setCurrentIndex(3);
    apply(d)->click();
    EXPECT_EQ(miscPrefs.ToolbarSize, 0u);
    EXPECT_FALSE(apply(d)->isEnabled());
    // Size 0 not only drops the icons but also puts the bar on the left, and it does so at Apply,
    // without a restart.
    EXPECT_EQ(window_->toolBarArea(bar), Qt::LeftToolBarArea);
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextOnly);
    // A toolbar change alone reaches the store at once.
    CMiscPrefs stored;
    ASSERT_TRUE(stored.GetFromResourceStore("QuorvelModel", "QuorvelModel", 0));
    EXPECT_EQ(stored.ToolbarSize, 0u);
}

TEST_F(Options, PreferencesOkAndCancel) {
    miscPrefs.ToolbarSize = 2;
    CPreferencesDialog d(window_.get(), Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    d.Init(false);
    d.show();
    d.m_pButtonBox->button(QDialogButtonBox::Ok)->click();  // no change: only closes
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(storeExists());
    // The same dialog is used again, and Init is what loads the current preferences into it before
    // each run.
    d.Init(false);
    d.show();
    d.m_pStylesToolbarCombo->setCurrentIndex(3);
    d.m_pButtonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // The discarded choice touched neither the preference nor the store; the Init below brings the
    // combo box back to "medium icons".
    EXPECT_EQ(miscPrefs.ToolbarSize, 2u);
    EXPECT_FALSE(storeExists());
    d.Init(false);
    EXPECT_EQ(d.m_pStylesToolbarCombo->currentText(), "medium icons");
    // OK after a change applies it.
    d.m_pStylesToolbarCombo->setCurrentIndex(2);
    d.m_pButtonBox->button(QDialogButtonBox::Ok)->click();
    // Index 2 stands for size 1, by the same reversed order as above.
    EXPECT_EQ(miscPrefs.ToolbarSize, 1u);
    EXPECT_TRUE(storeExists());
}

TEST_F(Options, PreferencesCommandRunsTheKeptDialog) {
    miscPrefs.TestMode = 0;
    bool checked = false;
    // Set before the command because PreferencesTriggered blocks until the dialog is closed; the
    // shot runs in the dialog's event loop.
    QTimer::singleShot(50, [&] {
        auto* d = qobject_cast<CPreferencesDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        // True if the test-mode box is hidden, as it should be with test mode off and no keys
        // held.
        checked = d->m_pTestModeCheck->isHidden();
        d->reject();
    });
    window_->PreferencesTriggered();
    EXPECT_TRUE(checked);
    // Shift and Ctrl held at the command show the box, unchecked; the same dialog runs again.
    bool shown = false;
    QTimer::singleShot(50, [&] {
        auto* d = qobject_cast<CPreferencesDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        shown = !d->m_pTestModeCheck->isHidden() && !d->m_pTestModeCheck->isChecked();
        d->reject();
    });
    // One key event is enough, since the modifiers passed with it name both Shift and Ctrl. The
    // release afterwards clears them again for the rest of the run.
    QTest::keyPress(window_.get(), Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier);
    ASSERT_EQ(QApplication::keyboardModifiers(), Qt::ShiftModifier | Qt::ControlModifier);
    window_->PreferencesTriggered();
    QTest::keyRelease(window_.get(), Qt::Key_Control, Qt::NoModifier);
    EXPECT_TRUE(shown);
    // Two runs leave a single dialog under the window: it is kept and reused, not made anew.
    EXPECT_EQ(window_->findChildren<CPreferencesDialog*>().size(), 1);
}

TEST_F(Options, SettingsTabLoadsAndApplies) {
    miscPrefs.ViewProjection = 0;
    miscPrefs.ToolbarSize = 2;
    miscPrefs.GlobalRotateCentre = 1;
    // The tab is tried by itself, without the dialog around it, so its signal and its Apply result
    // are checked directly.
    CPreferencesSettingsTab tab;
    int updates = 0;
    QObject::connect(&tab, &CPreferencesSettingsTab::updateApply, [&] { ++updates; });
    tab.Load();
    EXPECT_EQ(tab.m_pStylesViewCombo->currentText(), "orthogonal");
    EXPECT_EQ(tab.m_pStylesToolbarCombo->currentText(), "medium icons");
    EXPECT_EQ(tab.m_pStylesGlobalRotateCombo->currentText(), "molecule ctr.");
    EXPECT_FALSE(tab.IsChanged());
    bool changed = false;
    // Applying without a change reports false, which lets a caller tell whether there is anything
    // to write.
    tab.Apply(&changed);
    EXPECT_FALSE(changed);
    // Signals sent while loading do not matter; from here on one is expected for each of the three
    // combo boxes.
    updates = 0;
    tab.m_pStylesViewCombo->setCurrentIndex(0);
    tab.m_pStylesToolbarCombo->setCurrentIndex(3);
    tab.m_pStylesGlobalRotateCombo->setCurrentIndex(1);
    EXPECT_EQ(updates, 3);
    EXPECT_TRUE(tab.IsChanged());
    tab.Apply(&changed);
    EXPECT_TRUE(changed);
    // All three lists run opposite to their numbers. For the two-way ones the value is 1 minus the
    // index: view index 0 gives 1, global rotate index 1 gives 0.
    EXPECT_EQ(miscPrefs.ViewProjection, 1u);
    EXPECT_EQ(miscPrefs.ToolbarSize, 0u);
    EXPECT_EQ(miscPrefs.GlobalRotateCentre, 0u);
}

// ---- Atom labels ----

class Labels : public Options {
protected:
    // Qt deletes children along with their parent, so a dialog still held here when the window
    // goes would be deleted twice.
    void TearDown() override {
        dialog_.reset();  // before the window, its parent
        Options::TearDown();
    }
    // Loads from the molecule in focus, so its label bits must be set before this call. A second
    // call destroys the previous dialog, and pointers to it are then dead.
    CConfigureDialog* dialog() {
        dialog_ = std::make_unique<CConfigureDialog>(window_.get(), Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
        dialog_->LoadFromFocus();
        return dialog_.get();
    }
    // Valid only after dialog() has been called, since it reaches through dialog_.
    QPushButton* applyButton() { return dialog_->m_pButtonBox->button(QDialogButtonBox::Apply); }
    std::unique_ptr<CConfigureDialog> dialog_;
};

TEST_F(Labels, Cases) {
    struct Case {
        const char* what;
        uint64_t before;
        // The kinds shown as checked right after loading, before anything is clicked.
        uint64_t checkedBits;
        // The state of Apply right after loading. It is on only for the unoffered kind, where what
        // is shown differs from what the molecule holds.
        bool applyEnabled;
        std::function<void(CConfigureDialog&)> act;
        uint64_t after;  // the label bits and 0x80 after Apply
    };
    const Case cases[] = {
        // No kind chosen writes the element, as no kind set does: nothing changes, labels stay as they were.
        {"clicking a checked kind unchecks it", kLabelElement, kLabelElement, false,
         [](CConfigureDialog& d) { d.m_pAtomElementRadio->click(); }, 0},
        {"clicking the charge off leaves the element", kLabelCharge, kLabelCharge, false,
         [](CConfigureDialog& d) { d.m_pAtomChargeRadio->click(); }, kShowLabels},
        {"clicking a kind unchecks the others", kLabelElement | kLabelCharge, kLabelElement | kLabelCharge, false,
         [](CConfigureDialog& d) { d.m_pAtomRSRadio->click(); }, kLabelRS | kShowLabels},
        {"two kinds load and stay", kLabelMassNumber | kLabelExposedArea, kLabelMassNumber | kLabelExposedArea,
         false, [](CConfigureDialog&) {}, kLabelMassNumber | kLabelExposedArea},
        {"an unoffered kind loads none", 0x400, 0, true, [](CConfigureDialog&) {}, kShowLabels},
        // No kind set: the view writes the element, and the dialog shows that choice (before, none).
        {"nothing loads the element in force", 0, kLabelElement, false, [](CConfigureDialog&) {}, kLabelElement},
        {"nothing to something", 0, kLabelElement, false, [](CConfigureDialog& d) { d.m_pAtomMassNumberRadio->click(); },
         kLabelMassNumber | kShowLabels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQuorDoc* doc = addDocument();
        CMolecule* m = doc->GetFocus();
        // Both the kinds and kShowLabels are cleared first. Where kShowLabels turns up in the
        // result, applying has set it, which happens when the choice changed and not when it
        // stayed the same.
        m->ClearShow(kLabelMask | kShowLabels);
        m->SetShow(c.before);
        CConfigureDialog* d = dialog();
        EXPECT_EQ(d->GetLabelBits(), c.checkedBits);
        EXPECT_EQ(applyButton()->isEnabled(), c.applyEnabled);
        c.act(*d);
        applyButton()->click();  // a disabled button ignores the click: the OK road applies too
        d->m_pButtonBox->button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(m->GetShow(kLabelMask | kShowLabels), c.after);
        EXPECT_EQ(d->result(), QDialog::Accepted);
    }
}

TEST_F(Labels, GlobalModelsRewriteEveryMolecule) {
    CQuorDoc* doc = addDocument();
    CMolecule* first = doc->GetFocus();
    doc->AddNewMolecule();
    CMolecule* second = doc->GetFocus();
    addBenzene(*second);
    // Global models make the dialog write to all molecules of the document, although it loads from
    // the focused one alone. So the first molecule gives up its mass numbers for the second one's
    // element labels, even though nothing was clicked.
    doc->SetGlobalModels(1);
    first->SetShow(kLabelMassNumber);
    second->ClearShow(kShowLabels);
    second->SetShow(kLabelElement);
    CConfigureDialog* d = dialog();
    EXPECT_EQ(d->GetLabelBits(), kLabelElement);
    d->m_pButtonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(first->GetShow(kLabelMask), kLabelElement);
    EXPECT_EQ(second->GetShow(kLabelMask), kLabelElement);
    EXPECT_EQ(second->GetShow(kShowLabels), 0u);  // the focus choice did not change
}

TEST_F(Labels, ApplyThenCancelKeepsTheAppliedChoice) {
    CQuorDoc* doc = addDocument();
    CMolecule* m = doc->GetFocus();
    m->ClearShow(kLabelMask);
    CConfigureDialog* d = dialog();
    d->m_pAtomChargeRadio->click();
    EXPECT_TRUE(applyButton()->isEnabled());
    applyButton()->click();
    // Applying makes the choice the new starting point, so there is nothing left to apply.
    EXPECT_FALSE(applyButton()->isEnabled());
    // A click on a checked kind unchecks it. Cancel then drops only this later change and does not
    // undo what Apply has written.
    d->m_pAtomChargeRadio->click();
    d->m_pButtonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(m->GetShow(kLabelMask), kLabelCharge);
}

TEST_F(Labels, ConfigureCommandAppliesOnOk) {
    CQuorDoc* doc = addDocument();
    CMolecule* m = doc->GetFocus();
    m->ClearShow(kLabelMask | kShowLabels);
    bool seen = false;
    QTimer::singleShot(50, [&] {
        auto* d = qobject_cast<CConfigureDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        // No kind is set on the molecule, so the dialog must come up with the element checked, the
        // kind that is drawn in that case.
        seen = d->windowTitle() == "Configure" && d->m_pAtomElementRadio->isChecked() && d->GetLabelBits() == kLabelElement;
        d->m_pAtomMassNumberRadio->click();
        d->m_pButtonBox->button(QDialogButtonBox::Ok)->click();
    });
    window_->ConfigureTriggered();
    EXPECT_TRUE(seen);
    EXPECT_EQ(m->GetShow(kLabelMask | kShowLabels), kLabelMassNumber | kShowLabels);
    EXPECT_TRUE(window_->findChildren<CConfigureDialog*>().isEmpty());  // one dialog per command
}

// Without a focused molecule there is nothing to compare a choice with, so Apply stays off even
// after a click, while OK still closes the dialog as accepted.
TEST_F(Labels, WithoutADocumentNothingIsLoadedOrWritten) {
    CConfigureDialog* d = dialog();
    EXPECT_EQ(d->GetLabelBits(), 0u);
    d->m_pAtomElementRadio->click();
    EXPECT_FALSE(applyButton()->isEnabled());
    d->m_pButtonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

TEST_F(Labels, BenzeneElementLabelsMatchTheReference) {
    CQuorDoc* doc = addDocument();
    CMolecule* m = doc->GetFocus();
    // Model, label bits and size all shape the picture, so each is set here instead of relying on
    // defaults.
    m->SetModel(kModelBallSpoke);
    m->ClearShow(kLabelMask);
    m->SetShow(kLabelElement | kShowLabels);
    CGLWorkspace* ws = window_->GetWorkspace();
    // The frame has to be as large as the reference picture. The events are processed next so that
    // the new size is in force before the grab.
    ws->setFixedSize(400, 300);
    QApplication::processEvents();
    // Antialiased sphere and glyph edges may move by a level or two between Mesa builds.
    const ImageTolerance kEdges{2, 0.002};
    const std::string path = std::string(ZQ_TEST_DATA) + "/images/labels_benzene_element.png";
    EXPECT_TRUE(matchesReferenceImage(ws->grabFramebuffer(), path, kEdges));
}

}  // namespace
}  // namespace zq::guitest
