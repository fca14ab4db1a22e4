// The own file dialog as a user moves through it: history, look-in, filters, the name field, the view mode,
// and the context menu's new folder and delete over document and molecule folder trees.
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <unistd.h>

#include "core/base/prefs.h"
#include "model/filedialogs/quor_file_dialog.h"
#include "model/filedialogs/quor_file_model.h"
#include "model/filedialogs/quor_file_views.h"
#include "model/filedialogs/tests/file_dialog_fixture.h"
#include "model/host/tests/host_fixture.h"

namespace zq::guitest {
namespace {

// Folders come before files, so that "Graphics/g1" finds its parent. mkpath also makes missing
// parents: "mol.quormol/Embedded" brings "mol.quormol" with it, and a case need not list both. The
// ASSERT macros need a void function, and a failed one leaves this helper while the calling test
// runs on.
void makeTree(const QString& root, const QStringList& folders, const QStringList& files) {
    for (const QString& f : folders) ASSERT_TRUE(QDir().mkpath(root + '/' + f));
    for (const QString& f : files) writeFile(root + '/' + f, f.size());
}

class FileOps : public ::testing::Test {
protected:
    void SetUp() override {
        InitShellResources();
        SetProgramIdentity();
        miscPrefs.folderDocumentsPref = 1;
    }
    // The preference is program-wide, so it is set back here; otherwise tests that run later in
    // the same process would inherit the value from SetUp.
    void TearDown() override { miscPrefs.folderDocumentsPref = 0; }

    // Opens the shown view's context menu at `row` (-1: below the last row) and returns its actions' texts
    // with "-" for a separator and "(off)" for a disabled one.
    static QStringList contextMenu(CQuorFileDialog& d, int row) {
        // The menu belongs to whichever view is shown, so both the signal and the row geometry
        // below have to come from that one.
        QAbstractItemView* view = d.isListViewShown() ? static_cast<QAbstractItemView*>(d.form().listView)
                                                       : d.form().treeView;
        // Two pixels inside the lower right corner. This lies below the last row as long as the
        // entries do not fill the viewport, which holds for the small folders used here.
        QPoint at(view->viewport()->width() - 2, view->viewport()->height() - 2);
        if (row >= 0) at = view->visualRect(d.model()->index(row, 0)).center();
        QStringList items;
        // The timer has to run before the signal is emitted: it collects the texts while the slot
        // still holds the menu open, and the emit comes back once the menu is closed.
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // The popup may not be up at the first tick; the timer repeats, so the next one, 20 ms
            // later, looks again.
            if (!menu) return;
            timer.stop();
            for (QAction* a : menu->actions())
                items << (a->isSeparator() ? QString("-") : a->text() + (a->isEnabled() ? "" : " (off)"));
            // Closing chooses nothing, so reading the menu triggers none of its actions.
            menu->close();
        });
        timer.start(20);
        emit view->customContextMenuRequested(at);
        return items;
    }

    // Deletes the entry `name` of the shown folder through the context menu, answering every box with `answer`;
    // the boxes' texts.
    static QStringList deleteEntry(CQuorFileDialog& d, const QString& name,
                                   QMessageBox::StandardButton answer = QMessageBox::Yes) {
        // The path is built from the shown folder, so the entry must lie directly in it; a name
        // the model does not know fails the check here instead of deleting something else.
        const QModelIndex index = d.model()->indexForPath(d.directory() + '/' + name);
        EXPECT_TRUE(index.isValid()) << name.toStdString();
        d.form().listView->setCurrentIndex(index);
        contextMenu(d, index.row());
        // The recorder is created after the menu has closed and lives across the trigger, so the
        // texts it returns are those of the deletion alone. The action is found by its object
        // name, which spares the test a click at a menu position.
        BoxRecorder boxes(answer);
        d.findChild<QAction*>("zq_delete_action")->trigger();
        return boxes.texts;
    }

    // gtest builds a new fixture object for each test, so what one test deletes here is not
    // missing in the next. The tests count on its entries "plain" with "inside.txt", "empty",
    // "notes", "notes.txt", "m1.mol" and "doc.quordir".
    FixtureFolder folder;
};

// The folder given to the constructor is the first history entry, so two setDirectory calls make
// three: the root, "plain" and "plain/b". Back and Forward move among these entries without adding
// any.
TEST_F(FileOps, HistoryKeepsItsEntriesAndANewFolderDropsTheForwardOnes) {
    QDir(folder.path).mkpath("plain/b");
    CQuorFileDialog dialog(nullptr, "", folder.path, "", nullptr);
    const auto& ui = dialog.form();
    // Back first, Forward second: (true, false) means standing at the newest entry, (false, true)
    // at the oldest.
    auto buttons = [&] { return std::make_pair(ui.backButton->isEnabled(), ui.forwardButton->isEnabled()); };
    dialog.setDirectory(folder / "plain");
    dialog.setDirectory(folder / "plain/b");
    ui.backButton->click();
    ui.forwardButton->click();
    EXPECT_EQ(dialog.directory(), folder / "plain/b");
    EXPECT_EQ(buttons(), std::make_pair(true, false));
    // Three entries, no more: two steps back reach the start, and no third is possible.
    ui.backButton->click();
    ui.backButton->click();
    EXPECT_EQ(dialog.directory(), folder.path);
    EXPECT_EQ(buttons(), std::make_pair(false, true));
    // One step forward stands on "plain" with "plain/b" still ahead. Entering "empty" from there
    // makes the history root, "plain", "empty", so Forward goes off and two steps back reach the
    // root again.
    ui.forwardButton->click();
    dialog.setDirectory(folder / "empty");  // entered after Back: plain/b is gone from the history
    EXPECT_EQ(buttons(), std::make_pair(true, false));
    ui.backButton->click();
    EXPECT_EQ(dialog.directory(), folder / "plain");
    ui.backButton->click();
    EXPECT_EQ(dialog.directory(), folder.path);

    // "Computer" from the look-in list: the drive list, the parent button off.
    emit ui.lookInCombo->activated(ui.lookInCombo->count() - 1);
    // An empty directory text stands for the drive list. It has no parent, and the look-in list
    // shrinks to the "Computer" entry itself.
    EXPECT_EQ(dialog.directory(), "");
    EXPECT_FALSE(ui.toParentButton->isEnabled());
    EXPECT_EQ(ui.lookInCombo->count(), 1);
    EXPECT_EQ(ui.lookInCombo->itemText(0), "Computer");
}

// Choosing a filter in save mode replaces the suffix of the typed name by that of the filter's
// first pattern; a name without a suffix gets none, and open mode leaves the text alone.
TEST_F(FileOps, TheSaveModeFilterSwapsTheTypedSuffix) {
    const QString filters = "Quorvel Doc's (*.quorvel);;Quorvel Doc's (*.quordir);;Images (*.png *.jpg)";
    struct Case {
        CQuorFileDialog::AcceptMode mode;
        const char *typed, *filter, *shown;
    };
    // In "a.b.quorvel" the last suffix alone is swapped, so "a.b" survives, and of "*.png *.jpg"
    // the first pattern supplies "png". The last row repeats the first one in open mode, where the
    // name must stay as typed.
    const Case cases[] = {
        {CQuorFileDialog::AcceptSave, "mol1.quorvel", "Quorvel Doc's (*.quordir)", "mol1.quordir"},
        {CQuorFileDialog::AcceptSave, "mol1", "Quorvel Doc's (*.quordir)", "mol1"},
        {CQuorFileDialog::AcceptSave, "a.b.quorvel", "Images (*.png *.jpg)", "a.b.png"},
        {CQuorFileDialog::AcceptOpen, "mol1.quorvel", "Quorvel Doc's (*.quordir)", "mol1.quorvel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CQuorFileDialog dialog(nullptr, "", folder.path, filters, nullptr);
        // Mode and name have to be in place before the filter is chosen, since selecting the
        // filter is what rewrites the field.
        dialog.setAcceptMode(c.mode);
        dialog.form().fileNameEdit->setText(c.typed);
        dialog.selectNameFilter(c.filter);
        EXPECT_EQ(dialog.form().fileNameEdit->text(), c.shown);
        // Each pattern holds one star, so counting stars gives the expected number of patterns: 1
        // for "*.quordir", 2 for "*.png *.jpg".
        EXPECT_EQ(dialog.model()->nameFilters().size(), QString(c.filter).count('*'));
    }
    // A filter without brackets filters by its words.
    CQuorFileDialog dialog(nullptr, "", folder.path, "*.txt *.mol", nullptr);
    QStringList names;
    // Folders are passed over, so the checks below speak of file names alone. The file "notes"
    // matches neither pattern and must be missing.
    for (int r = 0; r < dialog.model()->rowCount(); ++r)
        if (!dialog.model()->isDir(dialog.model()->index(r, 0))) names << dialog.model()->name(dialog.model()->index(r, 0));
    EXPECT_TRUE(names.contains("notes.txt") && names.contains("m1.mol"));
    EXPECT_FALSE(names.contains("notes"));
}

TEST_F(FileOps, SelectedNamesFillTheFieldAndFoldersAreLeftOut) {
    CQuorFileDialog dialog(nullptr, "", folder.path, "", nullptr);
    // Several names can be chosen in this mode, which the two-file selection below depends on.
    dialog.setFileMode(CQuorFileDialog::ExistingFiles);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.form().listView->setFocus();
    QItemSelectionModel* selection = dialog.form().listView->selectionModel();
    // Starts from an empty selection each time and adds the rows one by one. The field is read
    // straight afterwards, without a turn of the event loop, so it must follow the selection
    // signals directly.
    auto select = [&](const QStringList& names) {
        selection->clear();
        for (const QString& n : names)
            selection->select(dialog.model()->indexForPath(folder / n), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        return dialog.form().fileNameEdit->text();
    };
    // Several names are quoted and separated by a blank. Their order is left open, so both are
    // accepted.
    const QString two = select({"notes.txt", "m1.mol"});
    EXPECT_TRUE(two == "\"notes.txt\" \"m1.mol\"" || two == "\"m1.mol\" \"notes.txt\"") << two.toStdString();
    EXPECT_EQ(select({"notes.txt"}), "notes.txt");
    // The plain folder drops out while "doc.quordir" counts as a document. One name remains, so it
    // stands without quotes.
    EXPECT_EQ(select({"plain", "doc.quordir"}), "doc.quordir");
    dialog.reject();
}

TEST_F(FileOps, TheViewModeOutlivesTheDialogAndColumnsHide) {
    // Both values are tried, as one alone could pass just by being the default. The inner block
    // destroys the first dialog before the next is built, so the mode must be kept outside the
    // dialog object.
    for (bool list : {true, false}) {
        {
            CQuorFileDialog dialog;
            dialog.setViewMode(list);
        }
        CQuorFileDialog next;
        EXPECT_EQ(next.isListViewShown(), list);
        EXPECT_EQ(next.form().stackedWidget->currentWidget() == next.form().page, list);
    }
    CQuorFileDialog dialog;
    QHeaderView* header = dialog.form().treeView->header();
    // The header's actions start at section 1: action 0 belongs to section 1 and action 1 to
    // section 2. The size check below guards the access to columns[1].
    const QList<QAction*> columns = header->actions();
    ASSERT_GE(columns.size(), 2);
    columns[1]->trigger();  // unchecks "Show" of column 2
    EXPECT_TRUE(header->isSectionHidden(2));
    // The neighbour must stay visible; a shift by one between actions and sections would hide this
    // column instead.
    EXPECT_FALSE(header->isSectionHidden(1));
    columns[1]->trigger();
    EXPECT_FALSE(header->isSectionHidden(2));
}

TEST_F(FileOps, ContextMenuAndNewFolder) {
    CQuorFileDialog dialog(nullptr, "", folder / "plain", "", nullptr);
    dialog.setViewMode(true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Below the rows no entry is meant, so Rename, Delete and their separator are left out.
    EXPECT_EQ(contextMenu(dialog, -1), QStringList({"Show &hidden files", "&New Folder"}));
    EXPECT_EQ(contextMenu(dialog, 0), QStringList({"&Rename", "&Delete", "-", "Show &hidden files", "&New Folder"}));

    // Two names are taken in advance, so the button has to search: "New Folder" and "New Folder2"
    // exist, and "New Folder3" is the first free one. The numbering starts at 2.
    QDir(folder / "plain").mkdir("New Folder");
    QDir(folder / "plain").mkdir("New Folder2");
    // The two folders were made on disk without the dialog's help, so the folder is set again
    // before the button is pressed.
    dialog.setDirectory(dialog.directory(), true);
    dialog.form().newFolderButton->click();
    EXPECT_TRUE(QFileInfo(folder / "plain/New Folder3").isDir());
    EXPECT_EQ(dialog.model()->name(dialog.form().listView->currentIndex()), "New Folder3");
    // Item views make their editors children of the viewport, so a line edit found there is the
    // open name editor of the list.
    auto* editor = dialog.form().listView->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);  // its name is open for editing
    EXPECT_EQ(editor->text(), "New Folder3");
    dialog.reject();
}

// Document trees as the analysis and the builder leave them; each case deletes the top entry of the shown
// folder and names what must stay.
TEST_F(FileOps, DeleteRulesCheckTheWholeTreeFirst) {
    QTemporaryDir outside;
    writeFile(outside.path() + "/precious", 4);
    // "%1" in a box text stands for the temporary root, whose path is known only at run time. The
    // paths in "staying" begin with a slash, as the keys of treeHash do.
    struct Case {
        const char* name;
        QStringList folders, files;
        QStringList boxes;  // after the two questions
        QStringList staying;  // empty: the whole tree goes; "*": all of it stays
    };
    // The first tree holds known parts alone and goes entirely. "Backup" is unknown in a document,
    // and "Graphics" may hold no subfolder, whether the molecule folder is the entry itself or
    // lies inside a document; these three are refused before anything is deleted. In the last case
    // the hidden file passes the check and shows up when the folder cannot be removed: "g1",
    // "_quorveldir" and "Document" are gone by then, while ".hidden" and the two folders around it
    // stay.
    const Case cases[] = {
        {"doc.quordir",
         {"Graphics", "charts", "mol.quormol/Embedded"},
         {"_quorveldir", "Document", "Graphics/g1", "charts/c", "mol.quormol/_quorvel", "mol.quormol/model",
          "mol.quormol/Embedded/e"},
         {},
         {}},
        {"doc.quordir",
         {"Graphics", "Backup"},
         {"_quorveldir", "Document", "Graphics/g1", "Backup/b"},
         {"Quorvel Directory '%1/doc.quordir' contains unrecognized\nsubdirectory 'Backup'.\n\nDelete is aborted."},
         {"*"}},
        {"mol.quormol",
         {"Graphics/inner"},
         {"_quorvel", "model", "Graphics/g1", "Graphics/inner/x"},
         {"Directory '%1/mol.quormol/Graphics' contains a\nsubdirectory 'inner'.\n\n Delete is aborted."},
         {"*"}},
        {"doc.quordir",
         {"mol.quormol/Graphics/deep"},
         {"_quorveldir", "Document", "mol.quormol/_quorvel", "mol.quormol/Graphics/deep/x"},
         {"Directory '%1/doc.quordir/mol.quormol/Graphics' contains a\nsubdirectory 'deep'.\n\n Delete is aborted."},
         {"*"}},
        {"doc.quordir",
         {"Graphics"},
         {"_quorveldir", "Document", "Graphics/g1", "Graphics/.hidden"},
         {"Could not delete directory.\n\nDirectory is not empty.",
          "Could not delete Quorvel directory.\n\nDirectory is not empty."},
         {"/doc.quordir", "/doc.quordir/Graphics", "/doc.quordir/Graphics/.hidden"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boxes.value(0).toStdString());
        QTemporaryDir root;
        makeTree(root.path() + '/' + c.name, c.folders, c.files);
        // Taken before the dialog opens, so that every difference found later, even in a file that
        // stays, comes from the deletion.
        const QMap<QString, QByteArray> before = treeHash(root.path());
        CQuorFileDialog dialog(nullptr, "", root.path(), "", nullptr);
        dialog.setWindowTitle("Delete");
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QStringList expected = {QString("Are you sure you want to delete '%1'?").arg(c.name)};
        // The root is filled in just where the text has a place for it, as QString::arg warns
        // about a text without a marker.
        for (const QString& b : c.boxes) expected << (b.contains("%1") ? b.arg(root.path()) : b);
        EXPECT_EQ(deleteEntry(dialog, c.name), expected);
        const QMap<QString, QByteArray> after = treeHash(root.path());
        if (c.staying == QStringList("*")) {
            EXPECT_EQ(after, before);
        } else {
            // The keys of a QMap come out sorted, so "staying" has to be listed in ascending
            // order. For the first case both lists are empty.
            EXPECT_EQ(after.keys(), c.staying);
            for (const QString& k : after.keys()) EXPECT_EQ(after[k], before[k]) << k.toStdString();
        }
        // The row must agree with the disk: it vanishes when the tree is gone and remains after a
        // refusal or a partial deletion.
        EXPECT_EQ(dialog.model()->indexForPath(root.path() + '/' + c.name).isValid(), !after.isEmpty());
        dialog.reject();
    }
}

TEST_F(FileOps, LinksAreRemovedAsLinksAndNeverEntered) {
    QTemporaryDir outside, root;
    // The target has the parts of a molecule folder and also "sub" and "precious". Following a
    // link would therefore show up as an extra box or as a change in the hash.
    makeTree(outside.path(), {"Graphics", "sub"}, {"_quorvel", "precious", "Graphics/g", "sub/s"});
    const QMap<QString, QByteArray> kept = treeHash(outside.path());
    // A document whose Graphics is a link to a molecule folder elsewhere, and a link to that folder beside it.
    makeTree(root.path() + "/doc.quordir", {"mol.quormol"}, {"_quorveldir", "mol.quormol/_quorvel"});
    // The links sit at three depths: in a molecule folder within the document, in the document
    // itself, and as the entry to be deleted.
    ASSERT_TRUE(QFile::link(outside.path(), root.path() + "/doc.quordir/mol.quormol/Graphics"));
    ASSERT_TRUE(QFile::link(outside.path(), root.path() + "/doc.quordir/Graphics"));
    ASSERT_TRUE(QFile::link(outside.path(), root.path() + "/elsewhere.quormol"));
    CQuorFileDialog dialog(nullptr, "", root.path(), "", nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const char* name : {"doc.quordir", "elsewhere.quormol"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(deleteEntry(dialog, name), QStringList(QString("Are you sure you want to delete '%1'?").arg(name)));
        // exists() follows a link and is false for a dangling one, so isSymLink is asked too: the
        // link itself must be gone, not just its target out of reach.
        EXPECT_FALSE(QFileInfo(root.path() + '/' + name).exists() || QFileInfo(root.path() + '/' + name).isSymLink());
        EXPECT_EQ(treeHash(outside.path()), kept);
    }
    dialog.reject();
}

TEST_F(FileOps, PlainFoldersGoOnlyWhenEmpty) {
    CQuorFileDialog dialog(nullptr, "", folder.path, "", nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(deleteEntry(dialog, "empty"),
              QStringList("Are you sure you want to delete the folder 'empty' and\nall of its contents?"));
    EXPECT_FALSE(QFileInfo::exists(folder / "empty"));
    // The question speaks of all the contents, yet a plain folder with a file in it is refused
    // after the Yes, and the file stays.
    EXPECT_EQ(deleteEntry(dialog, "plain"),
              QStringList({"Are you sure you want to delete the folder 'plain' and\nall of its contents?",
                           "Could not delete directory.\n\nDirectory is not empty."}));
    EXPECT_TRUE(QFileInfo::exists(folder / "plain/inside.txt"));
    // No keeps everything; a read-only dialog deletes nothing.
    EXPECT_EQ(deleteEntry(dialog, "notes", QMessageBox::No), QStringList("Are you sure you want to delete 'notes'?"));
    EXPECT_TRUE(QFileInfo::exists(folder / "notes"));
    dialog.setReadOnly(true);
    // An empty list means that not even the question was asked.
    EXPECT_TRUE(deleteEntry(dialog, "notes").isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder / "notes"));
    dialog.reject();
}

TEST_F(FileOps, AWriteProtectedFolderOffersNoRenameOrDelete) {
    QTemporaryDir root;
    makeTree(root.path(), {"locked/inner"}, {"locked/file"});
    // Reading and entering stay allowed, so the dialog can list the folder, but nothing in it can
    // be created, renamed or removed.
    QFile::setPermissions(root.path() + "/locked", QFile::ReadOwner | QFile::ExeOwner);
    // The system is asked about real write access instead of the mode bits, since root may write
    // in spite of them and the expectations below would then not hold.
    if (::access(QFile::encodeName(root.path() + "/locked").constData(), W_OK) == 0) {
        // Write permission has to come back before the test ends, or QTemporaryDir could not
        // remove the files inside; the last lines of the test do the same.
        QFile::setPermissions(root.path() + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        GTEST_SKIP() << "modes do not bind this user (root): a read-only folder needs a read-only mount";
    }
    CQuorFileDialog dialog(nullptr, "", root.path() + "/locked", "", nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(contextMenu(dialog, 0), QStringList({"&Rename (off)", "&Delete (off)", "-", "Show &hidden files",
                                                   "&New Folder (off)"}));
    // Seen from its parent, the locked folder is an entry of a writable folder. Here the refusal
    // comes as a box after the trigger, and no question precedes it.
    dialog.setDirectory(root.path());
    BoxRecorder boxes;
    dialog.form().listView->setCurrentIndex(dialog.model()->indexForPath(root.path() + "/locked"));
    contextMenu(dialog, dialog.form().listView->currentIndex().row());
    dialog.findChild<QAction*>("zq_delete_action")->trigger();
    EXPECT_EQ(boxes.texts, QStringList("Folder 'locked' is not writable.\n\nThe contents of the folder cannot be "
                                       "deleted\nunless the folder is writable."));
    QFile::setPermissions(root.path() + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    dialog.reject();
}

}  // namespace
}  // namespace zq::guitest
