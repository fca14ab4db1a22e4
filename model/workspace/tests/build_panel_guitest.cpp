// The build panel: the picture page and attachment cycling through the palette, the 3-D page of a fragment
// selected by the core library with attachment picking, builder modes 5 and 7, and its reference image.
#include <QComboBox>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "core/molecule/builder.h"
#include "core/molecule/fragment_library.h"
#include "model/host/utilities.h"
#include "model/workspace/build_panel.h"
#include "model/workspace/entry_build.h"
#include "model/workspace/tests/view_fixture.h"
#include "testsupport/gui/image_compare.h"

Q_DECLARE_METATYPE(std::string)

namespace zq::guitest {
namespace {

class BuildPanel : public ::testing::Test {
protected:
    void SetUp() override {
        InitShellResources();
        qRegisterMetaType<std::string>("std::string");
        builder.m_nMode = 1;
        builder.m_nFragment = 0, builder.m_bUserFragment = 0;
        panel_ = std::make_unique<CBuildPanel>();
        panel_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
    }
    void TearDown() override {
        builder.m_nMode = 1;
        builder.m_nFragment = 0, builder.m_bUserFragment = 0;
        builder.m_Fragments.clear();
        builder.m_nAtomType = 1, builder.m_nGroup = 0, builder.m_nRing = 0;
    }
    void chooseRing(const QString& text) {
        QComboBox* rings = panel_->GetEntryBuild()->findChildren<QComboBox*>().at(1);
        const int i = rings->findText(text);
        rings->setCurrentIndex(i);
        emit rings->activated(i);
    }
    void clickPicture() { QTest::mouseClick(panel_->GetFragmentIcon(), Qt::LeftButton); }
    // The core library selects naphthalene (attached through its position 1) as fragment 1 in mode `mode`.
    void selectFragment(int mode) {
        builder.m_Fragments.clear();
        builder.m_Fragments.push_back(std::make_unique<CMolecule>());
        builder.m_Fragments.back()->GetFromFragment(*LibraryFragment(kFamilyRing, 9));
        builder.m_nAtomType = 0, builder.m_nGroup = 0, builder.m_nRing = 0;
        builder.m_nFragment = 1;
        builder.m_nMode = mode;
        panel_->UpdateDisplayStack();
        // The fit fills the page's shorter side with the molecule's radius; zoomed out, as with the wheel,
        // the corners show background.
        panel_->GetFragment3D()->MultiplyScale(0.3);
    }
    // Window position of an atom of the preview.
    QPoint atomOnPreview(size_t i) {
        CBuildPanelFragment3D* view = panel_->GetFragment3D();
        view->makeCurrent();
        pGLC = view->GetContext();
        view->SetupProjection(false, 0, 0, -1, 0);
        const QPointF p = projectAtom(view->GetMolecule(), view->GetScale(), view->GetMolecule().GetAtom(i));
        return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
    }
    std::unique_ptr<CBuildPanel> panel_;
};

TEST_F(BuildPanel, StartsOnThePicturePageWithCsp3) {
    EXPECT_EQ(panel_->GetDisplayStack()->currentIndex(), 0);
    EXPECT_EQ(panel_->GetFragmentIcon()->GetIcon(), panel_->GetEntryBuild()->GetCurrentIcon());
    EXPECT_NE(panel_->GetFragmentIcon()->GetIcon(), nullptr);
    EXPECT_EQ(builder.m_nAtomType, 1);
}

TEST_F(BuildPanel, PictureClicksCycleNaphthaleneOnlyInPaletteMode) {
    QSignalSpy clicked(panel_.get(), SIGNAL(clicked()));
    chooseRing("Naphthalene");
    EXPECT_EQ(builder.m_nRing, 9);
    EXPECT_EQ(clicked.count(), 1);  // the palette's selection is relayed
    const QPixmap naphthyl = QIcon(":/images/rings/naphthyl.png").pixmap(60, 60);
    const QPixmap naphthyl1 = QIcon(":/images/rings/naphthyl1.png").pixmap(60, 60);
    clickPicture();
    EXPECT_EQ(builder.m_nRing, 10);
    EXPECT_EQ(panel_->GetFragmentIcon()->GetIcon()->pixmap(60, 60).toImage(), naphthyl1.toImage());
    clickPicture();
    EXPECT_EQ(builder.m_nRing, 9);
    EXPECT_EQ(panel_->GetFragmentIcon()->GetIcon()->pixmap(60, 60).toImage(), naphthyl.toImage());
    EXPECT_EQ(clicked.count(), 1);  // a picture click never emits clicked()

    // Outside palette mode the picture still follows the palette, but no click cycles and no page changes.
    builder.m_nMode = 2;
    clickPicture();
    EXPECT_EQ(builder.m_nRing, 9);
    selectFragment(2);
    EXPECT_EQ(panel_->GetDisplayStack()->currentIndex(), 0);
    chooseRing("Benzene");
    EXPECT_EQ(builder.m_nRing, 8);
    EXPECT_EQ(panel_->GetDisplayStack()->currentIndex(), 0);
}

TEST_F(BuildPanel, AFragmentShowsThe3DPageAndPicksItsAttachment) {
    selectFragment(1);
    ASSERT_EQ(panel_->GetDisplayStack()->currentIndex(), 1);
    CMolecule& preview = panel_->GetFragment3D()->GetMolecule();
    ASSERT_EQ(preview.NumberOfAtoms(), 10u);
    QTest::qWait(50);
    QSignalSpy clicked(panel_.get(), SIGNAL(clicked()));
    const std::string first = builder.m_Fragments[0]->GetAttachment()->GetLabel();

    // The empty corner: no hits, attachment kept, clicked().
    QTest::mousePress(panel_->GetFragment3D(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseRelease(panel_->GetFragment3D(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(builder.m_Fragments[0]->GetAttachment()->GetLabel(), first);
    EXPECT_EQ(clicked.count(), 1);

    // An atom with an open valence other than the attachment's: its valence becomes the attachment, written
    // back into the builder's fragment.
    size_t target = 0;
    for (size_t i = 0; i < preview.NumberOfAtoms(); ++i)
        if (preview.GetAtom(i)->GetOpenValence() && preview.GetAtom(i) != preview.GetAttachment()->GetCenterA()) target = i;
    const std::string want = preview.GetAtom(target)->GetOpenValenceLink(0)->GetLabel();
    QTest::mousePress(panel_->GetFragment3D(), Qt::LeftButton, {}, atomOnPreview(target));
    QTest::mouseRelease(panel_->GetFragment3D(), Qt::LeftButton, {}, atomOnPreview(target));
    EXPECT_EQ(preview.GetAttachment()->GetLabel(), want);
    EXPECT_EQ(builder.m_Fragments[0]->GetAttachment()->GetLabel(), want);
    EXPECT_EQ(clicked.count(), 2);

    // A palette choice goes back to the picture page.
    chooseRing("Benzene");
    EXPECT_EQ(panel_->GetDisplayStack()->currentIndex(), 0);
}

TEST_F(BuildPanel, Modes5And7PassPressesOnAsSignals) {
    selectFragment(1);
    QTest::qWait(50);
    const QPoint atom = atomOnPreview(0);
    for (int mode : {5, 7}) {
        SCOPED_TRACE(mode);
        builder.m_nMode = mode;
        QSignalSpy clicked(panel_.get(), SIGNAL(clicked()));
        QSignalSpy super(panel_->GetFragment3D(), SIGNAL(cycleSuperAttachment(std::string)));
        QSignalSpy ole(panel_->GetFragment3D(), SIGNAL(cycleOLEAttachment(std::string)));
        QTest::mousePress(panel_->GetFragment3D(), Qt::LeftButton, {}, atom);
        QTest::mouseRelease(panel_->GetFragment3D(), Qt::LeftButton, {}, atom);
        EXPECT_EQ(super.count(), mode == 5 ? 1 : 0);
        EXPECT_EQ(ole.count(), mode == 7 ? 1 : 0);
        EXPECT_EQ(clicked.count(), 0);
        QTest::mousePress(panel_->GetFragment3D(), Qt::LeftButton, {}, QPoint(2, 2));  // beside the fragment
        EXPECT_EQ(clicked.count(), 1);
    }
}

TEST_F(BuildPanel, AFragmentNumberPastTheListGivesNoPreview) {
    selectFragment(1);
    builder.m_nFragment = 2;
    const size_t atoms = panel_->GetFragment3D()->GetMolecule().NumberOfAtoms();
    builder.m_nFragment = 0, builder.m_nRing = 8;
    panel_->UpdateDisplayStack();
    builder.m_nRing = 0, builder.m_nFragment = 7;
    panel_->UpdateDisplayStack();
    EXPECT_EQ(panel_->GetDisplayStack()->currentIndex(), 0);
    EXPECT_EQ(panel_->GetFragment3D()->GetMolecule().NumberOfAtoms(), atoms);
    // The unconnected tab slot keeps its builder and palette steps and has no page stack to switch.
    builder.m_nMode = 5;
    ASSERT_TRUE(QMetaObject::invokeMethod(panel_.get(), "tabCurrentChanged", Q_ARG(int, 0)));
    EXPECT_EQ(builder.m_nMode, 1);
    EXPECT_EQ(builder.m_nAtomType, 0);  // the palette only refreshed: the core's selection stays
    EXPECT_EQ(builder.m_nFragment, 7);
}

TEST_F(BuildPanel, MatchesItsReferenceImage) {
    panel_->resize(panel_->sizeHint());
    QTest::qWait(50);
    EXPECT_TRUE(matchesReferenceImage(panel_->grab().toImage(), std::string(ZQ_TEST_DATA) + "/images/build_panel.png",
                                      ImageTolerance{2, 0.002}));
}

}  // namespace
}  // namespace zq::guitest
