// Documents as a user meets them: Save As beside the molecule's folder, the close question under the tab's
// title, and every opened document fitted to the view and drawn alone.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <string>

#include "core/base/prefs.h"
#include "core/molecule/name_database.h"
#include "core/molecule/tests/minimize_fixtures.h"
#include "core/storage/storage.h"
#include "model/document/quor_doc.h"
#include "model/shell/status_bar.h"
#include "model/shell/tests/drawn_bounds.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

// Copies a shipped molecule folder (its files) to `to`.
::testing::AssertionResult CopyMolecule(const QString& shipped, const QString& to) {
    if (!QDir().mkpath(to)) return ::testing::AssertionFailure() << "cannot make " << to.toStdString();
    for (const QString& name : QDir(shipped).entryList(QDir::Files | QDir::Hidden))
        if (!QFile::copy(shipped + "/" + name, to + "/" + name))
            return ::testing::AssertionFailure() << "cannot copy " << name.toStdString();
    return ::testing::AssertionSuccess();
}

class Documents : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        // The shipped defaults, whatever an earlier test's window stored.
        const CMiscPrefs defaults;
        miscPrefs.CheckedDocumentsOnly = defaults.CheckedDocumentsOnly.GetValue();
        miscPrefs.ViewProjection = defaults.ViewProjection.GetValue();
        miscPrefs.StereoMode = 0;
        ASSERT_TRUE(ShowWindow());
        ws_ = window_->GetWorkspace();
        ws_->setFixedSize(640, 400);  // the pictures do not follow the frame's layout
        folder_ = GetUserFolder() + "/" + QString::fromStdString(
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(QDir(folder_).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folder_));
    }
    void TearDown() override {
        GetSession()->CloseAll();
        QDir(folder_).removeRecursively();
        ShellTest::TearDown();
    }
    // Opens a copy of a shipped molecule as the user's own (no page beside it) and shows its molecule.
    CQuorDoc* open(const QString& shipped, const QString& name) {
        const QString path = folder_ + "/" + name + ".quormol";
        EXPECT_TRUE(CopyMolecule(QString(ZQ_DATA_FOLDER) + "/" + shipped, path));
        window_->OpenPath(path, false);
        CQuorDoc* doc = GetSession()->GetActiveDocument();
        EXPECT_TRUE(doc && doc->GetPath() == QStringToStdString(path));
        if (doc) doc->SetFocusState(kStateView, 0);
        QApplication::processEvents();
        return doc;
    }
    QImage frame() {
        window_->UpdateGL();
        QApplication::processEvents();
        return ws_->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    // Where the focus molecule's atoms are drawn, in widget pixels.
    QRectF drawnBounds(const CMolecule& m) { return DrawnAtomBounds(ws_, m); }
    std::string imagePath(const char* name) { return std::string(ZQ_TEST_DATA) + "/images/" + name + ".png"; }

    CGLWorkspace* ws_ = nullptr;
    QString folder_;
};

// Save As of a saved molecule proposes its own folder and name; a new name writes a sibling, whose lock
// moves with the document, and the copy opens again as the same picture. Picking the original in the list
// asks before replacing it, and No writes nothing.
TEST_F(Documents, SaveAsWritesASiblingAndItOpensAgain) {
    CQuorDoc* doc = open("Tutorials/Ethanol.quormol", "ethanol");
    ASSERT_NE(doc, nullptr);
    const QString original = folder_ + "/ethanol.quormol", sibling = folder_ + "/ethanol_2.quormol";
    EXPECT_TRUE(QFileInfo::exists(original + "/_locked"));
    const QImage before = frame();
    {
        SaveDialogAnswerer answer([](CModelSaveDialog* dialog) { dialog->NameEdit()->setText("ethanol_2"); });
        window_->FindAction("Save &As...")->trigger();
        EXPECT_EQ(answer.proposedFolder, folder_);
        EXPECT_EQ(answer.proposedName, "ethanol");
    }
    EXPECT_EQ(doc->GetPath(), QStringToStdString(sibling));
    EXPECT_TRUE(CStorage::IsMoleculeDirectory(QStringToStdString(sibling)));
    EXPECT_FALSE(QFileInfo::exists(original + "/_locked"));
    EXPECT_TRUE(QFileInfo::exists(sibling + "/_locked"));
    EXPECT_EQ(GetSession()->GetTabText(0), "ethanol_2");
    window_->FindAction("&Close")->trigger();
    ASSERT_EQ(GetSession()->size(), 0);
    EXPECT_FALSE(QFileInfo::exists(sibling + "/_locked"));

    window_->OpenPath(sibling, false);
    CQuorDoc* copy = GetSession()->GetActiveDocument();
    ASSERT_NE(copy, nullptr);
    copy->SetFocusState(kStateView, 0);
    EXPECT_EQ(copy->GetFocus()->NumberOfAtoms(), 4u);
    EXPECT_TRUE(matchesReferenceImage(frame(), imagePath("save_as_ethanol"), ImageTolerance{2, 0.0005}));
    EXPECT_TRUE(matchesReferenceImage(before, imagePath("save_as_ethanol"), ImageTolerance{2, 0.0005}));

    const QByteArray model = [&] {
        QFile f(original + "/model");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    {
        QMessageBoxAnswerer no(QMessageBox::No);
        SaveDialogAnswerer answer([&](CModelSaveDialog* dialog) {
            QListView* list = dialog->GetSaveList();
            const QModelIndexList rows =
                list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, "ethanol", 1, Qt::MatchExactly);
            ASSERT_EQ(rows.size(), 1);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(rows[0]).center());
        });
        window_->FindAction("Save &As...")->trigger();
        EXPECT_EQ(answer.proposedName, "ethanol_2");
        EXPECT_EQ(no.texts, QStringList{"Overwrite existing molecule?"});
    }
    EXPECT_EQ(copy->GetPath(), QStringToStdString(sibling));
    QFile f(original + "/model");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), model);
}

// Save As as a user does it, with clicks and keys: a blank name (spaces only) is refused with the reason and
// makes no folder; the blanks around a name are no part of it. A molecule named after its folder takes the
// new name in the title, the status bar and the saved model, and is so reopened; one with a name of its own
// keeps it.
TEST_F(Documents, SaveAsRefusesABlankNameAndTheMoleculeTakesTheNewName) {
    const QString moved = folder_ + "/moved_ethanol.quormol";
    ASSERT_TRUE(CopyMolecule(QString(ZQ_DATA_FOLDER) + "/Tutorials/Ethanol.quormol", moved));
    {
        // Saved once under its folder's name, as a molecule saved from a new document and reopened is.
        QFile model(moved + "/model");
        ASSERT_TRUE(model.open(QIODevice::ReadOnly));
        QByteArray text = model.readAll();
        model.close();
        ASSERT_TRUE(text.contains("\nname Ethanol\n"));
        text.replace("\nname Ethanol\n", "\nname moved_ethanol\n");
        ASSERT_TRUE(model.open(QIODevice::WriteOnly | QIODevice::Truncate));
        model.write(text);
    }
    window_->OpenPath(moved, false);
    CQuorDoc* doc = GetSession()->GetActiveDocument();
    ASSERT_TRUE(doc && doc->GetPath() == QStringToStdString(moved));
    doc->SetFocusState(kStateView, 0);
    auto* status = window_->findChild<CStatusBar*>();
    ASSERT_NE(status, nullptr);
    const QString product = QString::fromStdString(miscPrefs.GetProductName()) + " - ";
    const auto shown = [&](const QString& title) {
        QApplication::processEvents();
        EXPECT_EQ(window_->windowTitle(), product + title);
        EXPECT_EQ(status->StatusLabel()->text(), QString(title).section(':', -1));
    };
    shown("moved_ethanol");

    // Saves As as a user does: File > Save As... clicked, the name typed over the proposed one, Save clicked.
    QStringList refusals;
    const auto saveAs = [&](const QStringList& names) {
        size_t typed = 0;
        QMessageBoxAnswerer ok(QMessageBox::Ok);
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<CModelSaveDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            user.stop();
            QPushButton* save = nullptr;
            for (auto* b : dialog->findChildren<QPushButton*>())
                if (b->text() == "&Save" || b->text() == "Save") save = b;
            ASSERT_NE(save, nullptr);
            for (const QString& name : names) {
                QTest::keyClick(dialog->NameEdit(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(dialog->NameEdit(), Qt::Key_Delete);
                QTest::keyClicks(dialog->NameEdit(), name);
                ++typed;
                QTest::mouseClick(save, Qt::LeftButton);  // a refusal's box is answered inside the click
                if (!dialog->isVisible()) break;
            }
            if (dialog->isVisible()) dialog->reject();
        });
        user.start(20);
        ASSERT_TRUE(ChooseInMenuBar("&File", "Save &As..."));
        EXPECT_EQ(typed, static_cast<size_t>(names.size()));
        refusals = ok.texts;
    };

    saveAs({"   ", " .quormol"});
    ASSERT_EQ(refusals.size(), 2);
    for (const QString& text : refusals)
        EXPECT_TRUE(text.startsWith("A molecule needs a name: the name is blank or only spaces."))
            << text.toStdString();
    EXPECT_EQ(QDir(folder_).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"moved_ethanol.quormol"});
    EXPECT_EQ(doc->GetPath(), QStringToStdString(moved));
    shown("moved_ethanol");

    saveAs({"  ethanol plus amine  "});
    EXPECT_TRUE(refusals.isEmpty());
    const QString saved = folder_ + "/ethanol plus amine.quormol";
    EXPECT_EQ(doc->GetPath(), QStringToStdString(saved));
    EXPECT_EQ(GetSession()->GetTabText(0), "ethanol plus amine");
    shown("ethanol plus amine");
    {
        // The saved model's name (read beside the document, which holds the folder).
        QFile model(saved + "/model");
        ASSERT_TRUE(model.open(QIODevice::ReadOnly));
        CMolecule back;
        CMsgStack msgs;
        ASSERT_TRUE(back.GetFromModelText(model.readAll().toStdString(), msgs));
        EXPECT_EQ(back.GetName(), "ethanol plus amine");
    }
    window_->FindAction("&Close")->trigger();
    window_->OpenPath(saved, false);
    doc = GetSession()->GetActiveDocument();
    ASSERT_TRUE(doc && doc->GetPath() == QStringToStdString(saved));
    doc->SetFocusState(kStateView, 0);
    shown("ethanol plus amine");
    window_->FindAction("&Close")->trigger();

    // A molecule with a name of its own (the shipped "Ethanol" in a folder named otherwise) keeps it.
    doc = open("Tutorials/Ethanol.quormol", "ethanol_copy");
    ASSERT_NE(doc, nullptr);
    shown("ethanol_copy:Ethanol");
    saveAs({"renamed"});
    EXPECT_EQ(doc->GetPath(), QStringToStdString(folder_ + "/renamed.quormol"));
    shown("renamed:Ethanol");
}

// The close question names what the tab shows: an unsaved ethanol is "ethanol", not "Untitled".
TEST_F(Documents, TheCloseQuestionNamesTheTabsTitle) {
    nameDatabase.Startup(ZQ_NAME_DATABASE);
    nameDatabase.Shutdown();
    ASSERT_TRUE(nameDatabase.IsLoaded());
    window_->NewTriggered();
    CQuorDoc* doc = GetSession()->GetActiveDocument();
    zq::test::AddEthanol(*doc->GetFocus());
    doc->GetFocus()->SetModified(1);
    doc->UpdateAllViews(false);  // as every edit does
    const std::string title = doc->GetTitle();
    EXPECT_EQ(QString::fromStdString(title).toLower(), "ethanol");
    EXPECT_EQ(GetSession()->GetTabText(0), QString::fromStdString(title) + "*");
    // The window title names the same document.
    EXPECT_EQ(window_->windowTitle(), QString::fromStdString(miscPrefs.GetProductName() + " - " + title));
    QString asked;
    {
        BoxAnswerer cancel([&](CMessageBox* box) {
            asked = box->text();
            box->reject();
        });
        window_->FindAction("&Close")->trigger();
    }
    EXPECT_EQ(asked, QString::fromStdString("Save changes to " + title + "?"));
    EXPECT_EQ(GetSession()->size(), 1);
    nameDatabase.Unload();
    GetSession()->DiscardActiveDocument();
}

// Ethanol and crambin open side by side: each fills the view at its own scale and is drawn alone, so the
// other's atoms neither show through nor take its clicks. With the setting off both are drawn again.
TEST_F(Documents, EachOpenedDocumentIsFittedAndDrawnAlone) {
    const ImageTolerance tolerance{2, 0.0005};
    CQuorDoc* ethanol = open("Tutorials/Ethanol.quormol", "ethanol");
    CQuorDoc* crambin = open("Examples/1CRN.quormol", "crambin");
    ASSERT_TRUE(ethanol && crambin);
    EXPECT_EQ(miscPrefs.CheckedDocumentsOnly.GetValue(), 1u);
    EXPECT_EQ(ws_->GetGlobalScale(), 1.0);
    const QRectF view(0, 0, ws_->width(), ws_->height());
    struct Case {
        CQuorDoc* doc;
        CQuorDoc* other;
        const char* image;
    };
    for (const Case& c : {Case{crambin, ethanol, "documents_1crn_alone"}, Case{ethanol, crambin, "documents_ethanol_alone"}}) {
        SCOPED_TRACE(c.image);
        GetSession()->ActivateDocument(c.doc);
        const CMolecule& m = *c.doc->GetFocus();
        EXPECT_TRUE(matchesReferenceImage(frame(), imagePath(c.image), tolerance));
        // Fitted: inside the view, centred, and filling a good part of it.
        const QRectF drawn = drawnBounds(m);
        EXPECT_TRUE(view.contains(drawn)) << drawn.x() << " " << drawn.y() << " " << drawn.width() << " " << drawn.height();
        EXPECT_NEAR(drawn.center().x(), view.center().x(), 0.1 * view.width());
        EXPECT_NEAR(drawn.center().y(), view.center().y(), 0.1 * view.height());
        EXPECT_GT(std::max(drawn.width() / view.width(), drawn.height() / view.height()), 0.2);
        // A click where the other's atom would be drawn never reaches the other document.
        const CMolecule& o = *c.other->GetFocus();
        const size_t stacked = o.GetStackSize();
        ws_->makeCurrent();
        ws_->SetViewport();
        ws_->SetProjection(0, false, 0, 0, 5, 5);
        const QPointF at = projectAtom(o, ws_->GetGlobalScale(), o.GetAtom(0)) / ws_->devicePixelRatioF();
        ws_->PickAt(MS_LEFT, int(at.x()), int(at.y()), false);
        EXPECT_EQ(GetSession()->GetActiveDocument(), c.doc);
        EXPECT_EQ(o.GetStackSize(), stacked);
    }
    EXPECT_NE(ethanol->GetFocus()->GetViewScale(), crambin->GetFocus()->GetViewScale());
    const QImage alone = frame();
    miscPrefs.CheckedDocumentsOnly = 0;
    EXPECT_TRUE(frame() != alone);
    miscPrefs.CheckedDocumentsOnly = 1;
}

// The shared zoom far out (a protein's) or far in (a water's): Edit > Center brings ethanol back to fill the
// view with its own scale, and leaves the shared zoom. At a zoom where it fits, Center keeps its scale.
TEST_F(Documents, CenterBringsTheMoleculeBackAtAnySharedZoom) {
    CQuorDoc* ethanol = open("Tutorials/Ethanol.quormol", "ethanol");
    ASSERT_TRUE(ethanol);
    const CMolecule& m = *ethanol->GetFocus();
    const QRectF view(0, 0, ws_->width(), ws_->height());
    struct Case {
        double zoom;
        const char* image;
    };
    for (const Case& c : {Case{0.05, "center_ethanol_zoomed_out"}, Case{40, "center_ethanol_zoomed_in"}}) {
        SCOPED_TRACE(c.zoom);
        GetSession()->FitDocument(ethanol);
        ASSERT_TRUE(ws_->SetGlobalScale(c.zoom));
        frame();  // the view made and drawn
        const double share = DrawnShare(ws_, drawnBounds(m));
        EXPECT_TRUE(share < 0.05 || share > 1.5) << share;  // a speck, or far past the edges
        window_->CenterTriggered();
        EXPECT_EQ(ws_->GetGlobalScale(), c.zoom);
        const QRectF drawn = drawnBounds(m);
        EXPECT_TRUE(view.contains(drawn)) << drawn.x() << " " << drawn.y() << " " << drawn.width() << " " << drawn.height();
        EXPECT_GT(DrawnShare(ws_, drawn), 0.25);  // atom centres: the hydrogens and balls reach further
        EXPECT_NEAR(drawn.center().x(), view.center().x(), 0.1 * view.width());
        EXPECT_NEAR(drawn.center().y(), view.center().y(), 0.1 * view.height());
        EXPECT_TRUE(matchesReferenceImage(frame(), imagePath(c.image), ImageTolerance{2, 0.0005}));
        ws_->SetGlobalScale(1);
    }
    // Fitted at the shared zoom already: Center keeps the molecule's own scale.
    GetSession()->FitDocument(ethanol);
    const double fitted = m.GetViewScale();
    window_->CenterTriggered();
    EXPECT_EQ(m.GetViewScale(), fitted);
}

// Pixels of `image` inside `area` and outside `hidden` that differ from `background` in a channel by more than
// llvmpipe's edge noise: what is drawn there.
int PixelsDrawnOutside(const QImage& image, QRgb background, const QRect& area, const QRect& hidden) {
    constexpr int kChannel = 48;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (hidden.contains(x, y)) continue;
            const QRgb p = image.pixel(x, y);
            n += std::abs(qRed(p) - qRed(background)) > kChannel || std::abs(qGreen(p) - qGreen(background)) > kChannel ||
                 std::abs(qBlue(p) - qBlue(background)) > kChannel;
        }
    return n;
}

// File > Save As over a document with a molecule: while its modal dialog is up, the workspace still draws the
// molecule, and the display shows it wherever the dialog does not cover it.
TEST_F(Documents, AModalDialogLeavesTheWorkspaceDrawn) {
    CQuorDoc* ethanol = open("Tutorials/Ethanol.quormol", "ethanol");
    ASSERT_TRUE(ethanol);
    const QImage before = frame();
    QTest::qWait(100);  // the frame reaches the display
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect shown(ws_->mapToGlobal(QPoint(0, 0)), ws_->size());
    const QImage screenBefore = screen->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height())
                                    .toImage().convertToFormat(QImage::Format_RGB32);
    const QRect all = before.rect();
    const QRgb background = before.pixel(all.bottomRight()), screenBackground = screenBefore.pixel(all.bottomRight());

    QImage during, screenDuring;
    QRect covered;  // the dialog, in workspace pixels
    int ticks = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CModelSaveDialog*>(QApplication::activeModalWidget());
        if (!dialog || ++ticks < 5) return;  // a few ticks: the dialog shown and the window repainted
        watch.stop();
        during = ws_->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        screenDuring = screen->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height())
                           .toImage().convertToFormat(QImage::Format_RGB32);
        covered = QRect(ws_->mapFromGlobal(dialog->frameGeometry().topLeft()), dialog->frameGeometry().size());
        dialog->reject();
    });
    watch.start(20);
    QTimer bound;  // a dialog never seen must not hold the test
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    bound.start(60000);
    window_->SaveAsTriggered();
    ASSERT_FALSE(during.isNull()) << "the Save dialog was not seen";

    const int drawn = PixelsDrawnOutside(before, background, all, QRect());
    ASSERT_GT(drawn, 1000);
    EXPECT_EQ(PixelsDrawnOutside(during, background, all, QRect()), drawn);
    // On the display: the molecule beside the dialog is as it was.
    const int beside = PixelsDrawnOutside(screenBefore, screenBackground, all, covered);
    ASSERT_GT(beside, 100) << "the dialog covers the whole molecule";
    EXPECT_NEAR(PixelsDrawnOutside(screenDuring, screenBackground, all, covered), beside, 0.02 * beside);
    EXPECT_EQ(ethanol->GetPath().empty(), false);  // cancelled: the document is as it was
}

}  // namespace
}  // namespace zq::guitest
