// Editing by hand as a chemist does, with the menus, the toolbar and clicks at pixels found on the drawn
// frame: a ring opened and closed again (pyridine from benzene), Edit > Clear undone, the commands that
// show a molecule's results following the molecule through Undo and Clear, and Save As of what was built.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <cmath>
#include <string>

#include "core/base/prefs.h"
#include "core/molecule/builder.h"
#include "core/molecule/name_database.h"
#include "core/molecule/tests/test_molecules.h"
#include "model/document/quor_doc.h"
#include "model/filedialogs/tests/file_dialog_fixture.h"
#include "model/shell/status_bar.h"
#include "model/shell/tests/build_clicks.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/animate_bar.h"
#include "model/workspace/build_panel.h"
#include "model/workspace/entry_build.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

using zq::test::ValenceToward;

constexpr ImageTolerance kFrameTolerance{48, 0.01};  // llvmpipe's edges vary a little
constexpr int kReach = 4;                            // pixels around a drawn point searched for its drawing

class EditByHand : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        // The shipped names, after the window (which loads the tests' own empty installation's).
        nameDatabase.Startup(ZQ_NAME_DATABASE);
        nameDatabase.Shutdown();
        ASSERT_TRUE(nameDatabase.IsLoaded());
        miscPrefs.StereoMode = 0;
        builder.m_nAtomType = 1, builder.m_nGroup = 0, builder.m_nRing = 0, builder.m_nMode = 1;
        window_->resize(900, 700);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ws_ = window_->GetWorkspace();
    }
    void TearDown() override {
        while (GetSession()->size() > 0) GetSession()->DiscardActiveDocument();
        ShellTest::TearDown();
        nameDatabase.Unload();
        builder.m_nAtomType = 1, builder.m_nGroup = 0, builder.m_nRing = 0;
    }
    QImage frame() {
        ws_->update();
        QTest::qWait(50);
        return ws_->grabFramebuffer();
    }
    void keep(const QImage& image, const char* name) {
        if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR")) image.save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/" + name);
    }
    // A click on what the frame draws at the model point p of m: the drawn pixel nearest to where p projects
    // (background is what the frame's corner shows). False when nothing is drawn there.
    bool clickDrawn(const CMolecule& m, const Vec3& p) {
        const QImage f = frame();
        const double dpr = ws_->devicePixelRatioF();
        const QPoint at = ProjectInWorkspace(ws_, m, p) * dpr;
        const QRgb background = f.pixel(2, 2);
        QPoint best(-1, -1);
        double nearest = kReach + 1;
        for (int y = at.y() - kReach; y <= at.y() + kReach; ++y)
            for (int x = at.x() - kReach; x <= at.x() + kReach; ++x)
                if (f.valid(x, y) && f.pixel(x, y) != background && std::hypot(x - at.x(), y - at.y()) < nearest)
                    nearest = std::hypot(x - at.x(), y - at.y()), best = QPoint(x, y);
        if (best.x() < 0) return false;
        QTest::mouseClick(ws_, Qt::LeftButton, Qt::NoModifier, (QPointF(best) / dpr).toPoint());
        QApplication::processEvents();
        return true;
    }
    bool clickAtom(const CMolecule& m, size_t i) { return clickDrawn(m, m.GetAtom(i)->GetPosition()); }
    // The open valence's stub, most of the way out from its atom.
    bool clickValence(const CMolecule& m, const CLink* v) {
        const Vec3 a = v->GetCenterA()->GetPosition(), e = v->GetEnd();
        return clickDrawn(m, {a[0] + 0.8 * (e[0] - a[0]), a[1] + 0.8 * (e[1] - a[1]), a[2] + 0.8 * (e[2] - a[2])});
    }
    QComboBox* ringsList() {
        return window_->findChild<CBuildPanel*>()->GetEntryBuild()->findChildren<QComboBox*>().at(1);
    }
    // The palette's rings list set to `name`, as its pop-up list sets it.
    void chooseRing(const QString& name) {
        QComboBox* rings = ringsList();
        const int i = rings->findText(name);
        ASSERT_GE(i, 0) << name.toStdString();
        rings->setCurrentIndex(i);
        emit rings->activated(i);
    }
    void clickAtomType(int type) {
        for (CSybylToggle* t : window_->findChild<CBuildPanel*>()->GetEntryBuild()->findChildren<CSybylToggle*>())
            if (t->GetAtomType() == type) return QTest::mouseClick(t, Qt::LeftButton);
        ADD_FAILURE() << "no palette button for atom type " << type;
    }
    // A new document from the File menu, benzene chosen in the palette and placed by a click in the middle
    // of the empty workspace.
    CMolecule* newBenzene() {
        if (!ChooseInMenuBar("&File", "&New")) return nullptr;
        chooseRing("Benzene");
        QTest::mouseClick(ws_, Qt::LeftButton, Qt::NoModifier, ws_->rect().center());
        QApplication::processEvents();
        CQuorDoc* doc = GetSession()->GetActiveDocument();
        return doc && doc->GetFocus()->NumberOfAtoms() == 6 ? doc->GetFocus() : nullptr;
    }
    bool toolbarEnabled(const char* action) {
        window_->UpdateMenus();
        QWidget* button = window_->findChild<QToolBar*>()->widgetForAction(window_->FindAction(action));
        return button && button->isEnabled();
    }
    std::string nameShown() { return window_->GetStatusBar()->NameLabel()->text().toStdString(); }
    CGLWorkspace* ws_ = nullptr;
};

// Pyridine by hand: benzene, one ring carbon deleted (its neighbours keep open valences of the deleted bonds'
// orders, one single and one double), an sp2 nitrogen on the neighbour with the single one, and Make Bond
// from the nitrogen to the other neighbour. The ring closes with its double bond: the status bar names
// pyridine. Before, the new bond was single, a carbon stayed a bond short and the molecule had no name.
TEST_F(EditByHand, PyridineBuiltByHandEndsNamedPyridine) {
    CMolecule* m = newBenzene();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(nameShown(), "benzene");

    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(window_.get(), "&Delete"));
    const Vec3 gone = m->GetAtom(0)->GetPosition();
    ASSERT_TRUE(clickAtom(*m, 0));
    ASSERT_EQ(m->NumberOfAtoms(), 5u);
    // The two carbons that were bonded to it: 0 and 4 now.
    const int first = ValenceToward(*m, 0, gone)->GetType(), second = ValenceToward(*m, 4, gone)->GetType();
    ASSERT_EQ(first + second, kBondSingle + kBondDouble);
    const size_t single = first == kBondSingle ? 0 : 4, other = 4 - single;

    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(window_.get(), "Add &Fragment"));
    clickAtomType(6);  // Nsp2
    ASSERT_EQ(builder.m_nAtomType, 6);
    ASSERT_TRUE(clickValence(*m, ValenceToward(*m, single, gone)));
    ASSERT_EQ(m->NumberOfAtoms(), 6u);
    ASSERT_EQ(m->GetAtom(5)->GetNumber(), 7);

    ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(window_.get(), "M&ake Bond"));
    ASSERT_TRUE(clickAtom(*m, 5));
    ASSERT_TRUE(clickAtom(*m, other));
    ASSERT_EQ(m->NumberOfBonds(), 6u);
    int doubles = 0;
    for (size_t b = 0; b < m->NumberOfBonds(); ++b) doubles += m->GetBond(b)->GetType() == kBondDouble;
    EXPECT_EQ(doubles, 3);
    EXPECT_EQ(m->NumberOfOpenValences(), 5u);
    EXPECT_EQ(nameShown(), "pyridine");
    const QImage shown = frame();
    keep(window_->grab().toImage(), "pyridine_by_hand.png");
    EXPECT_TRUE(matchesReferenceImage(shown, std::string(ZQ_TEST_DATA) + "/images/pyridine_by_hand.png", kFrameTolerance));
}

// Edit > Clear on a built molecule is one step that Edit > Undo takes back: the molecule returns where it
// was drawn, and the commands that show its results go off with it and come back with it. Before, entering
// build mode after the Clear wiped its undo step: Undo stayed grey and the work was gone.
TEST_F(EditByHand, ClearThenUndoBringsTheMoleculeBack) {
    CMolecule* m = newBenzene();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(toolbarEnabled("&IR Spectra"));
    ASSERT_TRUE(toolbarEnabled("&Heat of Formation"));
    const std::string before = m->PutToSmiles();
    const QImage drawn = frame();

    ASSERT_TRUE(ChooseInMenuBar("&Edit", "C&lear"));
    EXPECT_EQ(m->NumberOfAtoms(), 0u);
    EXPECT_FALSE(toolbarEnabled("&IR Spectra"));
    EXPECT_FALSE(toolbarEnabled("&Heat of Formation"));
    EXPECT_EQ(nameShown(), "");
    keep(window_->grab().toImage(), "clear_cleared.png");

    ASSERT_TRUE(ChooseInMenuBar("&Edit", "&Undo"));
    ASSERT_EQ(m->NumberOfAtoms(), 6u);
    EXPECT_EQ(m->PutToSmiles(), before);
    EXPECT_EQ(nameShown(), "benzene");
    EXPECT_TRUE(toolbarEnabled("&IR Spectra"));
    EXPECT_TRUE(toolbarEnabled("&Heat of Formation"));
    const QImage back = frame();
    keep(window_->grab().toImage(), "clear_undone.png");
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), drawn.convertToFormat(QImage::Format_RGB32));
}

// Undo back to an empty molecule turns the spectrum and heat-of-formation commands off: there is no molecule
// whose name-database copy they could show. Before, they stayed lit and showed the molecule undone.
TEST_F(EditByHand, UndoToAnEmptyDocumentTurnsTheResultCommandsOff) {
    CMolecule* m = newBenzene();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(toolbarEnabled("&IR Spectra"));
    ASSERT_TRUE(ChooseInMenuBar("&Edit", "&Undo"));
    ASSERT_EQ(m->NumberOfAtoms(), 0u);
    EXPECT_FALSE(toolbarEnabled("&IR Spectra"));
    EXPECT_FALSE(toolbarEnabled("&Heat of Formation"));
    keep(window_->grab().toImage(), "undo_to_empty.png");
}

// Save As with a name that holds a folder ("newdir/aa"): the dialog says why it cannot be used and stays open
// for another name, which saves. Before, the dialog closed, nothing was written and nothing was said.
TEST_F(EditByHand, SaveAsANameWithAFolderSaysWhyAndStaysOpen) {
    ASSERT_NE(newBenzene(), nullptr);
    const QDir user(GetUserFolder());
    QString said;
    bool openAfterRefusal = false;
    NextModal<CModelSaveDialog> answer([&](CModelSaveDialog* dialog) {
        QPushButton* save = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
        const auto typeAndSave = [&](const QString& name) {
            dialog->NameEdit()->selectAll();
            QTest::keyClicks(dialog->NameEdit(), name);
            QTest::mouseClick(save, Qt::LeftButton);
        };
        NextModal<QMessageBox> refusal([&](QMessageBox* box) {
            said = box->text();
            keep(dialog->window()->grab().toImage(), "save_as_folder_name_dialog.png");
            keep(box->grab().toImage(), "save_as_folder_name_refused.png");
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        typeAndSave("newdir/aa");
        openAfterRefusal = dialog->isVisible();
        if (openAfterRefusal) typeAndSave("aa");
        else dialog->reject();
    });
    ASSERT_TRUE(ChooseInMenuBar("&File", "Save &As..."));
    EXPECT_EQ(answer.shown, 1);
    EXPECT_TRUE(said.contains("\"newdir/aa\" cannot be a molecule name")) << said.toStdString();
    EXPECT_TRUE(said.contains(user.path())) << said.toStdString();
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_FALSE(user.exists("newdir"));
    EXPECT_TRUE(user.exists("aa.quormol/model"));
    EXPECT_EQ(GetSession()->GetActiveDocument()->GetPath(), QStringToStdString(user.filePath("aa.quormol")));
}

// The ethanol tutorial followed as its page says: the dihedral measured in the read-only tutorial (whose value
// field is grey), the molecule copied from the context menu into a new document, and the dihedral typed there
// turns the hydroxyl group. Before, the page asked for the typed value where it could not be given.
TEST_F(EditByHand, TheEthanolTutorialCanBeFollowedAsWritten) {
    window_->OpenPath(ZQ_DATA_FOLDER "/Tutorials/Ethanol.quormol", true);
    CQuorDoc* tutorial = GetSession()->GetActiveDocument();
    ASSERT_NE(tutorial, nullptr);
    ASSERT_TRUE(tutorial->IsReadOnly());
    ASSERT_NE(tutorial->GetHtmlSidebar(), nullptr);  // the page beside it
    CAnimateBar* bar = window_->GetAnimateBar();
    // Step 1: turned with the left button until every atom is clear (the hydroxyl hydrogen stands in front of
    // the oxygen as the molecule opens), with no tumbling after the release.
    const uint32_t tumble = miscPrefs.TumbleEnabled;
    miscPrefs.TumbleEnabled = 0;
    const auto turnClear = [&] {
        const QPoint from = ws_->rect().center(), to = from + QPoint(40, 0);
        QTest::mousePress(ws_, Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + (to - from) * step / 4;
            QMouseEvent move(QEvent::MouseMove, at, ws_->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(ws_, &move);
        }
        QTest::mouseRelease(ws_, Qt::LeftButton, Qt::NoModifier, to);
    };
    turnClear();
    // H9, O3, C2, C1: the hydroxyl hydrogen, the oxygen and both carbons.
    const auto measureDihedral = [&](const CMolecule& m) {
        ASSERT_NO_FATAL_FAILURE(ClickToolbarButton(window_.get(), "D&ihedral"));
        for (size_t atom : {3, 2, 1, 0}) ASSERT_TRUE(clickAtom(m, atom)) << atom;
        ASSERT_EQ(m.GetStackSize(), 4u);
    };
    ASSERT_NO_FATAL_FAILURE(measureDihedral(*tutorial->GetFocus()));
    EXPECT_FALSE(bar->m_pPostEdit->isEnabled() && !bar->m_pPostEdit->isReadOnly());

    ASSERT_TRUE(ChooseInContextMenu(ws_, "&Copy"));
    ASSERT_TRUE(ChooseInMenuBar("&File", "&New"));
    ASSERT_TRUE(ChooseInContextMenu(ws_, "&Paste"));
    CQuorDoc* copy = GetSession()->GetActiveDocument();
    ASSERT_NE(copy, tutorial);
    CMolecule& m = *copy->GetFocus();
    ASSERT_EQ(m.NumberOfAtoms(), 4u);
    EXPECT_EQ(GetSession()->size(), 2);  // the tutorial stays open in its own tab
    turnClear();
    ASSERT_NO_FATAL_FAILURE(measureDihedral(m));
    ASSERT_TRUE(bar->m_pPostEdit->isEnabled() && !bar->m_pPostEdit->isReadOnly());
    bar->m_pPostEdit->selectAll();
    QTest::keyClicks(bar->m_pPostEdit, "60");
    QTest::keyClick(bar->m_pPostEdit, Qt::Key_Return);
    const double turned = CMolecule::Dihedral(m.GetAtom(3)->GetPosition(), m.GetAtom(2)->GetPosition(),
                                              m.GetAtom(1)->GetPosition(), m.GetAtom(0)->GetPosition());
    EXPECT_NEAR(turned, 60.0, 0.05);
    keep(window_->grab().toImage(), "tutorial_dihedral_typed.png");
    miscPrefs.TumbleEnabled = tumble;
}

}  // namespace
}  // namespace zq::guitest
