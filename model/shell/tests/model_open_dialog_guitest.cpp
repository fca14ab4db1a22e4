// The model-open dialog under Xvfb over a fixture installation (Tutorials, Problems with "by Topic",
// Examples) in the tests' own HOME: each mode's prompt and title, the flat and missing folders, the Open
// button, the remembered problem scrolled into view, "Copy" of a row's link text, the shipped lessons opened
// through the commands.
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeView>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "model/document/quor_doc.h"
#include "model/filedialogs/model_open_dialog.h"
#include "model/filedialogs/open_dir_model.h"
#include "model/filedialogs/tests/file_dialog_fixture.h"
#include "model/shell/tests/shell_fixture.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

const QString kFilter = ".quormol|.htm|.html|.quorvel|.quordir|.quorlnk";
QString Install() { return TestHome() + "/install"; }

void Touch(const QString& path) {
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}
void MoleculeFolder(const QString& path) { Touch(path + "/_quorvel"); }

// Copies a shipped molecule folder (data/) into the fixture.
void CopyFolder(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files)) QFile::copy(from + "/" + name, to + "/" + name);
}

// The installation: Tutorials of sub-folders only (the first without items), Problems with many sets (more
// than the tree shows at once) and "by Topic", Examples.
class OpenDialogTest : public ShellTest {
protected:
    static void SetUpTestSuite() {
        const QString t = Install() + "/Tutorials";
        MoleculeFolder(t + "/Advanced/Dynamics/Lesson 1.quormol");
        for (const char* lesson : {"Lesson 1", "Lesson 2", "Lesson 10"}) MoleculeFolder(t + "/Basics/" + lesson + ".quormol");
        Touch(t + "/Basics/Lesson 1.htm");  // the lesson's own page
        Touch(t + "/Basics/Glossary.html");
        Touch(t + "/Basics/Pictures_files/a.htm");
        const QString p = Install() + "/Problems";
        for (int i = 1; i <= 40; ++i) MoleculeFolder(p + QString("/Set %1/Problem.quormol").arg(i));
        CopyFolder(QString(ZQ_DATA_FOLDER) + "/Problems/Benzene.quormol", p + "/Set 37/Benzene.quormol");
        QFile::copy(QString(ZQ_DATA_FOLDER) + "/Problems/Benzene.htm", p + "/Set 37/Benzene.htm");
        MoleculeFolder(p + "/by Topic/Alkanes/Butane.quormol");
        MoleculeFolder(p + "/by Topic/Rings/Cyclohexane.quormol");
        MoleculeFolder(Install() + "/Examples/Proteins/1CRN.quormol");
    }
    QLabel* Label(CModelOpenDialog& d) { return d.findChild<QLabel*>("m_pSelectLabel"); }
    QStringList Shown(CModelOpenDialog& d) {
        QStringList out;
        const QAbstractItemModel* m = d.GetListView()->model();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, 0).data().toString();
        return out;
    }
    QString SelectedFolder(CModelOpenDialog& d) {
        const QModelIndexList rows = d.GetTreeView()->selectionModel()->selectedRows();
        return rows.isEmpty() ? QString() : rows.first().data().toString();
    }
    void SelectRow(CModelOpenDialog& d, int row) {
        d.GetListView()->selectionModel()->select(d.GetListView()->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
    }
};

TEST_F(OpenDialogTest, EachModeHasItsPromptAndTitle) {
    const struct {
        QString mode, prompt, title;
    } cases[] = {
        {"", "Select molecule to open:", "Open"},
        {"Tutorials", "Select tutorial to open:", "Tutorials"},
        {"Problems", "Select problem to open:", "Problems"},
        {"Examples", "Select example to open:", "Examples"},
        {"tutorials", "Select molecule to open:", "tutorials"},  // the mode is compared exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode.toStdString());
        CModelOpenDialog d(nullptr, Install() + "/Tutorials", kFilter, c.mode, QString());
        EXPECT_EQ(Label(d)->text(), c.prompt);
        EXPECT_EQ(d.windowTitle(), c.title);
        EXPECT_EQ(d.size(), QSize(828, 450));
        EXPECT_TRUE(d.windowFlags().testFlag(Qt::WindowTitleHint) && d.windowFlags().testFlag(Qt::WindowSystemMenuHint));
        EXPECT_FALSE(d.GetOpenButton()->isEnabled());
    }
}

// Tutorials holds only folders: the first with items is selected and its lessons listed in natural order,
// without the lesson's page or the pictures folder. The grab is the dialog as a user meets it.
TEST_F(OpenDialogTest, TutorialsSelectTheFirstFolderWithItems) {
    CModelOpenDialog d(nullptr, Install() + "/Tutorials", kFilter, "Tutorials", QString());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_FALSE(d.GetTreeView()->isHidden());
    EXPECT_EQ(SelectedFolder(d), "Basics");
    EXPECT_EQ(Shown(d), QStringList({"Glossary", "Lesson 1", "Lesson 2", "Lesson 10"}));
    EXPECT_TRUE(d.GetTreeView()->isExpanded(d.GetTreeView()->model()->index(0, 0)));  // Advanced
    EXPECT_FALSE(d.GetOpenButton()->isEnabled());
    SelectRow(d, 2);
    EXPECT_TRUE(d.GetOpenButton()->isEnabled());
    EXPECT_EQ(d.GetSelectedPath(), Install() + "/Tutorials/Basics/Lesson 2.quormol");
    // Another folder's list has no chosen row.
    d.GetTreeView()->selectionModel()->select(d.GetDirModel()->IndexOfPath(Install() + "/Tutorials/Advanced/Dynamics"),
                                              QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(Shown(d), QStringList({"Lesson 1"}));
    EXPECT_FALSE(d.GetOpenButton()->isEnabled());
    EXPECT_EQ(d.GetSelectedPath(), QString());
    EXPECT_TRUE(d.SelectPath(Install() + "/Tutorials/Basics/Lesson 2.quormol"));
    QApplication::processEvents();
    const QImage frame = d.grab().toImage();
    if (const char* out = std::getenv("ZQ_SAVE_GRABS")) frame.save(QString(out) + "/open_dialog_tutorials.png");
    EXPECT_TRUE(matchesReferenceImage(frame, std::string(ZQ_TEST_DATA) + "/images/open_dialog_tutorials.png",
                                      ImageTolerance{2, 0.002}));
}

// A user folder of items only: no tree to navigate, so the tree is hidden and the dialog half as wide, with
// the items listed at once.
TEST_F(OpenDialogTest, AFlatUserFolderHidesTheTree) {
    QTemporaryDir user;
    MoleculeFolder(user.path() + "/water.quormol");
    Touch(user.path() + "/notes.htm");
    Touch(user.path() + "/notes.txt");
    CModelOpenDialog d(nullptr, user.path(), kFilter, QString(), QString());
    EXPECT_TRUE(d.GetTreeView()->isHidden());
    EXPECT_EQ(d.size(), QSize(414, 450));
    EXPECT_EQ(Shown(d), QStringList({"notes", "water"}));
    SelectRow(d, 1);
    EXPECT_EQ(d.GetSelectedPath(), user.path() + "/water.quormol");
}

TEST_F(OpenDialogTest, AMissingRootLeavesOnlyCancel) {
    CModelOpenDialog d(nullptr, TestHome() + "/no such folder", kFilter, "Examples", QString());
    EXPECT_EQ(d.GetTreeView()->model()->rowCount(), 0);
    EXPECT_TRUE(d.GetTreeView()->isHidden());
    EXPECT_EQ(d.GetListView()->model()->rowCount(), 0);
    EXPECT_FALSE(d.GetOpenButton()->isEnabled());
    EXPECT_EQ(d.GetSelectedPath(), QString());
}

// Open without a chosen row keeps the dialog; a double click on a row accepts it at once.
TEST_F(OpenDialogTest, OpenNeedsARowAndADoubleClickAccepts) {
    CModelOpenDialog d(nullptr, Install() + "/Examples", kFilter, "Examples", QString());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(SelectedFolder(d), "Proteins");
    QSignalSpy accepted(&d, &QDialog::accepted), rejected(&d, &QDialog::rejected);
    auto* box = d.findChild<QDialogButtonBox*>("m_pButtonBox");
    emit box->clicked(d.GetOpenButton());  // as a click would, though the button is disabled
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(accepted.count() + rejected.count(), 0);
    QListView* list = d.GetListView();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(d.GetSelectedPath(), Install() + "/Examples/Proteins/1CRN.quormol");
}

// The first Problems dialog starts collapsed with "by Topic" last and nothing chosen; after a problem was
// opened the next one selects its folder and scrolls it into view.
TEST_F(OpenDialogTest, ProblemsRememberTheLastFolderAndScrollToIt) {
    MakeWindow();
    const QString chosen = Install() + "/Problems/Set 37/Benzene.quormol";
    int step = 0;
    QImage tree;
    QRect rowRect;
    int scrolled = -1;
    QPalette pal;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* d = qobject_cast<CModelOpenDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible() || d->property("seen").toBool()) return;
        d->setProperty("seen", true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        QApplication::processEvents();
        QTreeView* view = d->GetTreeView();
        const QAbstractItemModel* m = view->model();
        if (step++ == 0) {
            EXPECT_EQ(m->rowCount(), 41);
            EXPECT_EQ(m->index(40, 0).data().toString(), "by Topic");
            EXPECT_FALSE(view->isExpanded(m->index(40, 0)));
            EXPECT_EQ(SelectedFolder(*d), QString());
            EXPECT_TRUE(d->SelectPath(chosen));
            d->GetOpenButton()->click();
        } else {
            EXPECT_EQ(SelectedFolder(*d), "Set 37");
            const QModelIndex set = view->selectionModel()->selectedRows().value(0);
            rowRect = view->visualRect(set);
            scrolled = view->verticalScrollBar()->value();
            tree = view->viewport()->grab().toImage();
            pal = view->palette();
            d->reject();
        }
    });
    timer.start(20);
    window_->ProblemsTriggered();
    ASSERT_EQ(GetSession()->size(), 1);
    EXPECT_TRUE(GetSession()->GetActiveDocument()->IsReadOnly());
    EXPECT_EQ(GetSession()->GetActiveDocument()->GetFocus()->NumberOfAtoms(), 6u);  // the shipped benzene
    window_->ProblemsTriggered();
    timer.stop();
    ASSERT_EQ(step, 2);
    EXPECT_GT(scrolled, 0);
    ASSERT_FALSE(tree.isNull());
    const QRect inView = rowRect.intersected(QRect(QPoint(0, 0), tree.size() / tree.devicePixelRatio()));
    EXPECT_EQ(inView.height(), rowRect.height());
    // The selected row's highlight is in the grabbed frame.
    int highlighted = 0;
    for (int y = inView.top(); y <= inView.bottom(); ++y)
        for (int x = inView.left(); x <= inView.right(); ++x) {
            const QColor c = tree.pixelColor(x, y);
            if (c == pal.color(QPalette::Active, QPalette::Highlight) || c == pal.color(QPalette::Inactive, QPalette::Highlight))
                ++highlighted;
        }
    EXPECT_GT(highlighted, inView.width() * inView.height() / 4);
}

// "Copy" gives a row's link text: relative to the installation ("./Tutorials/..."), absolute elsewhere, and
// nothing over empty space.
TEST_F(OpenDialogTest, CopyPutsTheRowsLinkTextOnTheClipboard) {
    CModelOpenDialog d(nullptr, Install() + "/Tutorials", kFilter, "Tutorials", QString());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QListView* list = d.GetListView();
    const QPoint lastRow = list->visualRect(list->model()->index(3, 0)).center();
    QClipboard* clip = QApplication::clipboard();
    d.CopyItemPath(lastRow);
    EXPECT_EQ(clip->text(), "./Tutorials/Basics/Lesson 10.quormol");
    clip->setText("before");
    d.CopyItemPath(QPoint(5, list->viewport()->height() - 3));
    EXPECT_EQ(clip->text(), "before");

    // Through the menu, as a right click opens it.
    const QPoint firstRow = list->visualRect(list->model()->index(0, 0)).center();
    bool chose = false;
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        chose = menu->actions().size() == 1 && menu->actions()[0]->text() == "Copy";
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    d.ShowListContextMenu(firstRow);
    EXPECT_TRUE(chose);
    EXPECT_EQ(clip->text(), "./Tutorials/Basics/Glossary.html");

    // Outside the installation, also beside it under a longer name: the absolute path.
    QTemporaryDir user;
    for (const QString& folder : {user.path(), Install() + "2"}) {
        Touch(folder + "/a.htm");
        CModelOpenDialog outside(nullptr, folder, kFilter, QString(), QString());
        outside.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&outside));
        outside.CopyItemPath(outside.GetListView()->visualRect(outside.GetListView()->model()->index(0, 0)).center());
        EXPECT_EQ(clip->text(), folder + "/a.htm");
    }
}

// The shipped lessons and examples (data/) are listed without their pages and open from the dialog's path.
TEST_F(OpenDialogTest, TheShippedLessonsOpenThroughTheDialog) {
    MakeWindow();
    const struct {
        const char* mode;
        QStringList shown;
        int row;
        QString name;
    } cases[] = {
        {"Tutorials", {"Ethanol"}, 0, "Ethanol"},
        {"Problems", {"Benzene"}, 0, "Benzene"},
        {"Examples", {"1CRN", "1UBQ"}, 1, "1UBQ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const QString root = QString(ZQ_DATA_FOLDER) + "/" + c.mode;
        CModelOpenDialog d(window_.get(), root, kFilter, c.mode, QString());
        EXPECT_EQ(Shown(d), c.shown);
        SelectRow(d, c.row);
        EXPECT_EQ(d.GetSelectedPath(), root + "/" + c.name + ".quormol");
        const int before = GetSession()->size();
        window_->OpenPath(d.GetSelectedPath(), true);
        ASSERT_EQ(GetSession()->size(), before + 1);
        EXPECT_EQ(GetSession()->GetActiveDocument()->GetName(), c.name.toStdString());
        EXPECT_GT(GetSession()->GetActiveDocument()->GetFocus()->NumberOfAtoms(), 0u);
    }
}

// The user folder holds a link to "/" and one to a tree of 1,000 folders: File > Open enters neither (each
// stands as a folder of its own, empty) and shows the dialog. (The tree is small only because making and
// removing folders is slow on a loaded disk; "/" is the large one.)
TEST_F(OpenDialogTest, FileOpenEntersNoLinkedFolder) {
    MakeWindow();
    const QString user = GetUserFolder();
    ASSERT_FALSE(user.isEmpty());
    MoleculeFolder(user + "/water.quormol");
    COpenDirModel plain;
    plain.SetRootFolder(user, kFilter);
    QTemporaryDir tree;
    for (int i = 0; i < 50; ++i) {
        const std::string top = QStringToStdString(tree.path()) + "/" + std::to_string(i);
        ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
        for (int j = 0; j < 19; ++j) ASSERT_EQ(::mkdir((top + "/" + std::to_string(j)).c_str(), 0755), 0);
    }
    ASSERT_TRUE(QFile::link("/", user + "/root"));
    ASSERT_TRUE(QFile::link(tree.path(), user + "/tree"));
    int nodes = 0;
    QStringList names;
    NextModal<CModelOpenDialog> look([&](CModelOpenDialog* d) {
        nodes = d->GetDirModel()->CountNodes();
        for (int n = 0; n < nodes; ++n) names << d->GetDirModel()->NameAt(n);
        d->reject();
    });
    window_->OpenTriggered();
    EXPECT_EQ(look.shown, 1);
    EXPECT_EQ(nodes, plain.CountNodes() + 2);
    EXPECT_TRUE(names.contains("root") && names.contains("tree")) << names.join(",").toStdString();
    QFile::remove(user + "/root");
    QFile::remove(user + "/tree");
}

}  // namespace
}  // namespace zq::guitest
