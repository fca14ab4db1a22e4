// The own file dialog: its form, modes and labels, the accept rules and the static queries as a user meets them.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <cstdlib>

#include "core/base/base.h"
#include "core/base/prefs.h"
#include "model/filedialogs/quor_file_dialog.h"
#include "model/filedialogs/quor_file_model.h"
#include "model/filedialogs/quor_file_views.h"
#include "model/filedialogs/tests/file_dialog_fixture.h"
#include "model/host/tests/host_fixture.h"

namespace zq::guitest {
namespace {

// GoogleTest builds a new fixture object for each test, so every test gets its own temporary
// folder tree, made before SetUp() and removed after TearDown().
class FileDialog : public ::testing::Test {
protected:
    void SetUp() override {
        InitShellResources();
        SetProgramIdentity();
        // With this switch and folderDocumentsDefaultPref both off, the static queries show Qt's
        // dialog instead, and a NextModal waiting for a CQuorFileDialog would never act.
        miscPrefs.folderDocumentsPref = 1;
    }
    void TearDown() override {
        // miscPrefs outlives the test, so both switches go back to 0. The test of Qt's own dialog
        // turns off just one of them and counts on the other being 0 already.
        miscPrefs.folderDocumentsPref = 0;
        miscPrefs.folderDocumentsDefaultPref = 0;
    }
    // Reads the names of the model's top-level rows, in the model's order.
    static QStringList rowNames(const CQuorFileDialog& d) {
        QStringList out;
        for (int r = 0; r < d.model()->rowCount(); ++r) out << d.model()->name(d.model()->index(r, 0));
        return out;
    }
    FixtureFolder folder;
};

TEST_F(FileDialog, FormObjectsAndMetaMethods) {
    CQuorFileDialog dialog;
    EXPECT_EQ(dialog.objectName(), "QuorFileDialog");
    // These objects are looked up by name anywhere below the dialog, so renaming one in the form
    // or in the code fails here with the missing name in the message.
    for (const char* name : {"vboxLayout", "hboxLayout", "lookInLabel", "hboxLayout1", "lookInCombo", "backButton",
                             "forwardButton", "toParentButton", "newFolderButton", "listModeButton", "detailModeButton",
                             "splitter", "sidebar", "frame", "vboxLayout1", "stackedWidget", "page", "vboxLayout2",
                             "listView", "page_2", "vboxLayout3", "treeView", "gridLayout", "submitToLabel",
                             "submitToComboBox", "fileNameLabel", "fileNameEdit", "fileTypeLabel", "fileTypeCombo",
                             "buttonBox", "zq_filesystem_model", "zq_go_home_action", "zq_rename_action",
                             "zq_delete_action", "zq_show_hidden_action", "zq_new_folder_action"})
        EXPECT_NE(dialog.findChild<QObject*>(name), nullptr) << name;
    // Starting at methodOffset() leaves out the inherited methods. The meta-object lists signals
    // before slots, each in order of declaration, so adding, removing or moving one changes the
    // count or the positions checked below.
    const QMetaObject* meta = dialog.metaObject();
    QStringList methods;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) methods << meta->method(i).methodSignature();
    ASSERT_EQ(methods.size(), 25);
    EXPECT_EQ(methods.front(), "filesSelected(QStringList)");
    EXPECT_EQ(methods[4], "slot_showListView()");
    EXPECT_EQ(methods.back(), "slot_currentChanged(QModelIndex)");
    // Without a submit-to list its row is hidden; with one it lists the entries.
    EXPECT_TRUE(dialog.form().submitToComboBox->isHidden());
    const QStringList targets{"Queue A", "Queue B"};
    CQuorFileDialog withTargets(nullptr, "Export", folder.path, "", &targets);
    // isHidden() tells whether the widget itself was hidden. isVisible() would be false in either
    // case here, because the dialog is never shown.
    EXPECT_FALSE(withTargets.form().submitToComboBox->isHidden());
    withTargets.selectSubmitTo("Queue B");
    EXPECT_EQ(withTargets.selectedSubmitTo(), "Queue B");
    // The lookup respects case: "queue a" is not "Queue A", and a name that is not found leaves
    // the earlier choice in place.
    withTargets.selectSubmitTo("queue a");
    EXPECT_EQ(withTargets.selectedSubmitTo(), "Queue B");
    EXPECT_EQ(withTargets.windowTitle(), "Export");
}

// The title and the name label follow the file mode, which is why AnyFile reads "Save As" even
// with an Open button. The button follows the accept mode, except that both directory modes read
// "&Choose".
TEST_F(FileDialog, ModesGiveTitlesLabelsAndButtons) {
    const struct {
        CQuorFileDialog::FileMode file;
        CQuorFileDialog::AcceptMode accept;
        const char *title, *nameLabel, *button;
        // `files` says whether plain files are listed: Directory still shows them, DirectoryOnly
        // does not and also disables the type box.
        bool typesEnabled, files;
    } kCases[] = {
        {CQuorFileDialog::AnyFile, CQuorFileDialog::AcceptSave, "Save As", "File &name:", "&Save", true, true},
        {CQuorFileDialog::AnyFile, CQuorFileDialog::AcceptOpen, "Save As", "File &name:", "&Open", true, true},
        {CQuorFileDialog::ExistingFile, CQuorFileDialog::AcceptOpen, "Open", "File &name:", "&Open", true, true},
        {CQuorFileDialog::ExistingFiles, CQuorFileDialog::AcceptOpen, "Open", "File &name:", "&Open", true, true},
        {CQuorFileDialog::Directory, CQuorFileDialog::AcceptOpen, "Find Directory", "Directory:", "&Choose", true, true},
        {CQuorFileDialog::DirectoryOnly, CQuorFileDialog::AcceptOpen, "Find Directory", "Directory:", "&Choose", false, false},
    };
    for (const auto& c : kCases) {
        CQuorFileDialog dialog(nullptr, "", folder.path, "Molecules (*.mol)", nullptr);
        dialog.setAcceptMode(c.accept);
        dialog.setFileMode(c.file);
        SCOPED_TRACE(c.title + std::string(" ") + c.button);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(dialog.labelText(CQuorFileDialog::FileName), c.nameLabel);
        EXPECT_EQ(dialog.labelText(CQuorFileDialog::Accept), c.button);
        EXPECT_EQ(dialog.labelText(CQuorFileDialog::Reject), "Cancel");
        EXPECT_EQ(dialog.form().fileTypeCombo->isEnabled(), c.typesEnabled);
        const bool directories = c.file == CQuorFileDialog::Directory || c.file == CQuorFileDialog::DirectoryOnly;
        // The directory modes put their single "Directories" entry in place of the filters given
        // to the constructor.
        if (directories) EXPECT_EQ(dialog.nameFilters(), QStringList("Directories"));
        else EXPECT_EQ(dialog.nameFilters(), QStringList("Molecules (*.mol)"));
        // m1.mol matches the given "*.mol" filter, so in the file modes it is listed, and only
        // DirectoryOnly leaves it out.
        EXPECT_EQ(rowNames(dialog).contains("m1.mol"), c.files);
        EXPECT_EQ(dialog.form().listView->selectionMode(), c.file == CQuorFileDialog::ExistingFiles
                                                              ? QAbstractItemView::ExtendedSelection
                                                              : QAbstractItemView::SingleSelection);
    }
}

TEST_F(FileDialog, NamesAndPathHelpers) {
    CQuorFileDialog dialog(nullptr, "", folder.path, "", nullptr);
    EXPECT_EQ(dialog.directory(), folder.path);
    QLineEdit* name = dialog.form().fileNameEdit;
    const struct {
        CQuorFileDialog::FileMode mode;
        const char* suffix;
        const char* typed;
        // The paths expected from the typed text. Quoted names are split, and ExistingFile keeps
        // just the first. The default suffix turns "notes" into "notes.txt" although a file
        // "notes" exists, but leaves "notes.old", which has a suffix, and the existing folder
        // "plain" as they are. An absolute path is not joined to the folder.
        QStringList files;
    } kCases[] = {
        {CQuorFileDialog::ExistingFiles, "", "\"notes\" \"notes.txt\"", {folder / "notes", folder / "notes.txt"}},
        {CQuorFileDialog::ExistingFile, "", "\"notes\" \"notes.txt\"", {folder / "notes"}},
        {CQuorFileDialog::AnyFile, "txt", "notes", {folder / "notes.txt"}},
        {CQuorFileDialog::AnyFile, "txt", "notes.old", {folder / "notes.old"}},
        {CQuorFileDialog::AnyFile, "txt", "plain", {folder / "plain"}},
        {CQuorFileDialog::AnyFile, "", "/etc/hosts", {"/etc/hosts"}},
        {CQuorFileDialog::AnyFile, "", "", {}},
    };
    for (const auto& c : kCases) {
        dialog.setFileMode(c.mode);
        dialog.setDefaultSuffix(c.suffix);
        name->setText(c.typed);
        // With no row selected, selectedFiles() has only the typed text to go by and must agree
        // with typedFiles().
        dialog.form().listView->selectionModel()->clear();
        EXPECT_EQ(dialog.typedFiles(), c.files) << c.typed;
        EXPECT_EQ(dialog.selectedFiles(), c.files) << c.typed;
    }
    // A start path splits into a folder to show and a name to preselect. A marked folder such as
    // mol.quormol counts as a document and gives its parent, a plain folder gives itself and no
    // name, and a missing file gives its parent and its own name.
    EXPECT_EQ(CQuorFileDialog::workingDirectory(folder / "mol.quormol"), folder.path);
    EXPECT_EQ(CQuorFileDialog::workingDirectory(folder / "plain"), folder / "plain");
    EXPECT_EQ(CQuorFileDialog::workingDirectory(folder / "missing.txt"), folder.path);
    EXPECT_EQ(CQuorFileDialog::initialSelection(folder / "doc.quordir"), "doc.quordir");
    EXPECT_EQ(CQuorFileDialog::initialSelection(folder / "plain"), "");
    EXPECT_EQ(CQuorFileDialog::initialSelection(folder / "new.txt"), "new.txt");
    EXPECT_EQ(CQuorFileDialog::fileNamePart("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(CQuorFileDialog::fileNamePart("c.txt"), "c.txt");
    // The limit belongs to the file system that holds the folder: 255 is what the usual Linux ones
    // report. A folder that does not exist has no limit to ask for and gives -1.
    EXPECT_EQ(CQuorFileDialog::maxNameLength(folder.path), 255);
    EXPECT_EQ(CQuorFileDialog::maxNameLength(folder / "missing/deeper"), -1);
    setenv("ZQ_DIALOG_VALUE", "/etc/hosts", 1);
    // A set variable gives its value and an unset one an empty string, while "%%" has no name
    // between its signs and comes back unchanged.
    EXPECT_EQ(CQuorFileDialog::expandEnvironmentVariable("%ZQ_DIALOG_VALUE%"), "/etc/hosts");
    EXPECT_EQ(CQuorFileDialog::expandEnvironmentVariable("%ZQ_DIALOG_UNSET%"), "");
    EXPECT_EQ(CQuorFileDialog::expandEnvironmentVariable("%%"), "%%");
    // Filters may be separated by ";;" or by a line break, with the same result.
    EXPECT_EQ(makeFilterList("A (*.a);;B (*.b)"), QStringList({"A (*.a)", "B (*.b)"}));
    EXPECT_EQ(makeFilterList("A (*.a)\nB (*.b)"), QStringList({"A (*.a)", "B (*.b)"}));
    // The patterns come from inside the parentheses, and the apostrophe in the description does
    // not disturb them. Without parentheses the whole text is split at blanks, and a double blank
    // adds no empty pattern.
    EXPECT_EQ(nameFilterPatterns("Quorvel Doc's (*.quorvel)"), QStringList("*.quorvel"));
    EXPECT_EQ(nameFilterPatterns("Molecules (*.mol *.sdf)"), QStringList({"*.mol", "*.sdf"}));
    EXPECT_EQ(nameFilterPatterns("*.a  *.b"), QStringList({"*.a", "*.b"}));
}

TEST_F(FileDialog, MoleculeFolderPathStartsInItsParentWithTheNameSelected) {
    CQuorFileDialog dialog(nullptr, "", folder / "mol.quormol", "", nullptr);
    // The _quorvel marker makes mol.quormol a document, so the dialog opens beside it instead of
    // inside it.
    EXPECT_EQ(dialog.directory(), folder.path);
    EXPECT_EQ(dialog.form().fileNameEdit->text(), "mol.quormol");
    EXPECT_EQ(dialog.selectedFiles(), QStringList(folder / "mol.quormol"));
}

TEST_F(FileDialog, PlainFolderIsEnteredAndNameOverTheLimitDoesNothing) {
    CQuorFileDialog dialog(nullptr, "", folder.path, "", nullptr);
    dialog.setAcceptMode(CQuorFileDialog::AcceptSave);
    dialog.setFileMode(CQuorFileDialog::AnyFile);
    // The dialog is shown without a loop of its own, so that isVisible() after accept() tells
    // whether accept() closed it.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.form().fileNameEdit->setText("plain");
    // "plain" has no marker file, so accepting it moves into the folder, empties the name field
    // and keeps the dialog open.
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.directory(), folder / "plain");
    EXPECT_EQ(dialog.form().fileNameEdit->text(), "");
    EXPECT_TRUE(rowNames(dialog).contains("inside.txt"));

    QPushButton* save = dialog.form().buttonBox->button(QDialogButtonBox::Save);
    // One character over the limit of 255 disables Save. accept() is also called directly, since
    // the Return key or other code could reach it without the button, and it must neither close
    // the dialog nor set a result.
    dialog.form().fileNameEdit->setText(QString(256, 'a'));
    EXPECT_FALSE(save->isEnabled());
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    dialog.form().fileNameEdit->setText(QString(255, 'a'));
    EXPECT_TRUE(save->isEnabled());
    // The current folder is "plain" here, so ".." leads back to the fixture folder. Unlike the
    // folder name above, the text stays in the field, selected, so that typing replaces it.
    dialog.form().fileNameEdit->setText("..");
    dialog.accept();
    EXPECT_EQ(dialog.directory(), folder.path);
    EXPECT_EQ(dialog.form().fileNameEdit->selectedText(), "..");
    dialog.reject();
}

// getSaveFileName() blocks in its own event loop, so two timers drive it. NextModal finds the
// dialog, types the name and calls accept(); that opens the question box, in whose nested loop the
// BoxRecorder clicks the answer, and only then does accept() return to the callback.
TEST_F(FileDialog, SaveQueryAsksBeforeReplacingADocumentFolder) {
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        BoxRecorder boxes(answer);
        NextModal<CQuorFileDialog> act([&](CQuorFileDialog* d) {
            d->form().fileNameEdit->setText("doc.quordir");
            d->accept();
            // After No the dialog is still open with the name kept. It has to be rejected here, or
            // the query would never return; the rejected query then gives an empty string.
            if (d->isVisible()) {
                EXPECT_EQ(d->form().fileNameEdit->text(), "doc.quordir");
                d->reject();
            }
        });
        const QString chosen = CQuorFileDialog::getSaveFileName(nullptr, "Save", folder.path, "", "Documents (*.quordir)");
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.texts.front(), "doc.quordir already exists.\nDo you want to replace it?");
        EXPECT_EQ(boxes.titles.front(), "Save");
        EXPECT_EQ(chosen, answer == QMessageBox::Yes ? folder / "doc.quordir" : QString());
    }
    // The option that suppresses the question returns the folder at once.
    BoxRecorder boxes;
    NextModal<CQuorFileDialog> act([&](CQuorFileDialog* d) {
        d->form().fileNameEdit->setText("doc.quordir");
        d->accept();
    });
    EXPECT_EQ(CQuorFileDialog::getSaveFileName(nullptr, "Save", folder.path, "", "", nullptr, nullptr, nullptr,
                                               QFileDialog::DontConfirmOverwrite),
              folder / "doc.quordir");
    // The recorder ran during the whole query, so an empty list shows that no message box was
    // seen.
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST_F(FileDialog, OpenQueriesReturnPathsAndExpandVariables) {
    {
        NextModal<CQuorFileDialog> act([&](CQuorFileDialog* d) {
            EXPECT_EQ(d->windowTitle(), "Open");
            EXPECT_EQ(d->labelText(CQuorFileDialog::LookIn), "Look in:");
            // Neither name fits the "*.txt" filter in use: the filter limits what is listed, not
            // what may be typed.
            d->form().fileNameEdit->setText("\"notes\" \"m1.mol\"");
            d->accept();
        });
        // The filter string goes both ways: it names the filter to start with and holds the one in
        // use when the query returns.
        QString filter = "Text (*.txt)";
        EXPECT_EQ(CQuorFileDialog::getOpenFileNames(nullptr, "", folder.path, "All (*);;Text (*.txt)", &filter),
                  QStringList({folder / "notes", folder / "m1.mol"}));
        EXPECT_EQ(filter, "Text (*.txt)");
    }
    {
        // A name that is a variable between percent signs and names no file is replaced by its value.
        setenv("ZQ_DIALOG_TARGET", QFile::encodeName(folder / "notes.txt").constData(), 1);
        NextModal<CQuorFileDialog> act([&](CQuorFileDialog* d) {
            d->form().fileNameEdit->setText("%ZQ_DIALOG_TARGET%");
            d->accept();
        });
        EXPECT_EQ(CQuorFileDialog::getOpenFileName(nullptr, "", folder.path), folder / "notes.txt");
    }
    {
        BoxRecorder boxes;
        // NextModal acts only once, so both attempts are in one callback. The first accept()
        // returns after the recorder has dismissed the "File not found" box, with the dialog still
        // open for the second name.
        NextModal<CQuorFileDialog> act([&](CQuorFileDialog* d) {
            d->form().fileNameEdit->setText("missing");
            d->accept();
            EXPECT_TRUE(d->isVisible());
            d->form().fileNameEdit->setText("doc.quordir");  // a document folder is chosen, not entered
            d->accept();
        });
        EXPECT_EQ(CQuorFileDialog::getOpenFileName(nullptr, "", folder.path), folder / "doc.quordir");
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.texts.front(), "missing\nFile not found.\nPlease verify the correct file name was given.");
    }
}

TEST_F(FileDialog, WithBothSwitchesOffTheQueriesAreQts) {
    // Only the switch that SetUp() turned on needs to be cleared.
    miscPrefs.folderDocumentsPref = 0;
    // Filled in by the callback and compared after the query has returned.
    QString startFolder, startName;
    NextModal<QFileDialog> act([&](QFileDialog* d) {
        EXPECT_EQ(qobject_cast<CQuorFileDialog*>(d), nullptr);
        // The dialog must be Qt's widget version: a native one would not be the active modal
        // widget, and its name field could not be found as a child.
        EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
        startFolder = d->directory().absolutePath();
        const QList<QLineEdit*> edits = d->findChildren<QLineEdit*>("fileNameEdit");
        if (!edits.isEmpty()) startName = edits.front()->text();
        d->reject();
    });
    EXPECT_EQ(CQuorFileDialog::getSaveFileName(nullptr, "Save", folder.path, "m1.quormol"), "");
    // The checks inside the callback run only if a window appeared, so this one makes sure that it
    // did.
    EXPECT_EQ(act.shown, 1);
    EXPECT_EQ(startFolder, folder.path);
    EXPECT_EQ(startName, "m1");  // the core's name without the document suffix
}

TEST_F(FileDialog, HistoryParentAndLookIn) {
    CQuorFileDialog dialog(nullptr, "", folder.path, "", nullptr);
    const auto& ui = dialog.form();
    // The combo box's item data, which holds each entry's full path; the entry for "Computer" has
    // an empty one.
    auto lookIn = [&] {
        QStringList items;
        for (int i = 0; i < ui.lookInCombo->count(); ++i) items << ui.lookInCombo->itemData(i).toString();
        return items;
    };
    dialog.setDirectory(folder / "plain");
    EXPECT_TRUE(ui.backButton->isEnabled());
    EXPECT_FALSE(ui.forwardButton->isEnabled());
    // The current folder comes first, followed by its parents one after another up to the root.
    EXPECT_EQ(lookIn().mid(0, 2), QStringList({folder / "plain", folder.path}));
    EXPECT_EQ(lookIn().mid(lookIn().size() - 2), QStringList({"/", ""}));  // the root folder, then "Computer"
    ui.backButton->click();
    EXPECT_EQ(dialog.directory(), folder.path);
    EXPECT_TRUE(ui.forwardButton->isEnabled());
    ui.forwardButton->click();
    EXPECT_EQ(dialog.directory(), folder / "plain");
    ui.backButton->click();
    ui.toParentButton->click();  // a new folder after Back drops the forward entry
    EXPECT_EQ(dialog.directory(), QFileInfo(folder.path).absolutePath());
    EXPECT_FALSE(ui.forwardButton->isEnabled());
    // Going up from "/usr" gives "/", and going up from there gives the empty path, which stands
    // for "Computer" and has no parent, so the button is then disabled.
    dialog.setDirectory("/usr");
    ui.toParentButton->click();
    EXPECT_EQ(dialog.directory(), "/");
    ui.toParentButton->click();
    EXPECT_EQ(dialog.directory(), "");
    EXPECT_EQ(lookIn(), QStringList(""));
    EXPECT_FALSE(ui.toParentButton->isEnabled());
    // value(0) gives a null pointer for an empty selection, so a missing selection fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(ui.sidebar->selectedItems().value(0), ui.sidebar->item(0));  // "Computer"
    EXPECT_EQ(rowNames(dialog).value(0), "/");
}

TEST_F(FileDialog, ScreenshotOfTheDetailView) {
    // The path is a document folder, so the view shows the fixture folder with "doc.quordir" as
    // the name.
    CQuorFileDialog dialog(nullptr, "", folder / "doc.quordir", "Documents (*.quorvel *.quordir *.quormol);;All Files (*)", nullptr);
    dialog.setAcceptMode(CQuorFileDialog::AcceptSave);
    dialog.setFileMode(CQuorFileDialog::AnyFile);
    dialog.setViewMode(false);
    dialog.show();
    // Waiting until the window is exposed lets its layout settle before the picture is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage shot = dialog.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // The picture is written only when the variable is set, and its folder must exist, as save()
    // does not create it. Without the variable the test just checks that the dialog can be drawn.
    if (const char* where = std::getenv("ZQ_SCREENSHOT_DIR")) shot.save(QString(where) + "/quor_file_dialog.png");
}

}  // namespace
}  // namespace zq::guitest
