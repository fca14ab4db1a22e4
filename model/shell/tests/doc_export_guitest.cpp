// The document's multi-format Save As and export, the workspace's screen images, and the save and font
// dialogs behind them, driven as a user answers them.
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <unistd.h>

#include <cstdlib>

#include "core/base/prefs.h"
#include "core/molecule/document_store.h"
#include "core/storage/storage.h"
#include "model/document/quor_doc.h"
#include "model/filedialogs/quor_file_dialog.h"
#include "model/filedialogs/quor_file_views.h"
#include "model/filedialogs/tests/file_dialog_fixture.h"
#include "model/filedialogs/win_dialogs.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"

namespace zq::guitest {
namespace {

// Adds three atoms with explicit hydrogens rather than open valences, so later atom counts are
// multiples of three. Both bonds are about 0.96 long: the second hydrogen lies at the root of
// 0.24² + 0.93², roughly 0.9605.
void addWater(CMolecule& m) {
    CCenter* o = m.AddAtom(8, {0, 0, 0});
    m.AddBond(o, m.AddAtom(1, {0.96, 0, 0}));
    m.AddBond(o, m.AddAtom(1, {-0.24, 0.93, 0}));
}

// A document of one water molecule, written by the core as another program would have left it.
void writeWaterDocument(const QString& path) {
    // The list is written straight to disk without any CQuorDoc, so no open document of this
    // session holds the folder afterwards. The function returns void because ASSERT_TRUE needs
    // that, and a failure there leaves this helper but not the calling test.
    CMolList list;
    auto m = std::make_unique<CMolecule>();
    addWater(*m);
    list.AddMolecule(std::move(m));
    CMsgStack msgs;
    ASSERT_TRUE(WriteDocumentFile(list, QStringToStdString(path), msgs));
}

// Every message box (the document's and the dialogs' replace questions) answered Yes or closed, its text kept;
// the texts other than replace questions.
struct Boxes {
    // The recorder answers boxes while it lives, so a Boxes must be declared before the call that
    // may show one.
    BoxRecorder recorder{QMessageBox::Yes};
    QStringList texts() const {
        QStringList out;
        // Replace questions are still answered Yes and are left out of the result alone, so an
        // expected list does not depend on whether the target existed already.
        for (const QString& t : recorder.texts)
            if (!t.contains("already exists.\nDo you want to replace it?")) out << t;
        return out;
    }
};

// Answers the next own file dialog with a full path.
struct OwnDialogAnswer {
    // The lambda keeps its own copy of the path, because it runs later, when the dialog is up
    // inside the tested call. The object has to be alive at that time.
    NextModal<CQuorFileDialog> next;
    explicit OwnDialogAnswer(const QString& path)
        : next([=](CQuorFileDialog* d) {
              d->form().fileNameEdit->setText(path);
              d->accept();
          }) {}
};

// Answers the next Qt file dialog: types `name`, picks `filter` when given, and accepts (or cancels).
struct QtDialogAnswer {
    // These are filled by the lambda through this, so they are declared before next: they exist
    // before it is armed and outlive it on destruction. Read them after the tested call has
    // returned.
    QStringList filters;
    QString selected, start;
    NextModal<QFileDialog> next;
    QtDialogAnswer(const QString& name, const QString& filter = QString(), bool accept = true)
        : next([=](QFileDialog* d) {
              // What the dialog offered is read before anything is changed, so selected is the
              // preselected filter even when the answer picks another one, and start is the folder
              // with the prefilled name.
              filters = d->nameFilters();
              selected = d->selectedNameFilter();
              start = d->directory().absolutePath() + '/' + d->findChild<QLineEdit*>("fileNameEdit")->text();
              if (!filter.isEmpty()) d->selectNameFilter(filter);
              d->findChild<QLineEdit*>("fileNameEdit")->setText(name);
              // QFileDialog declares accept() protected, while it is public in QDialog. The cast
              // makes the call compile, and being virtual it still runs the file dialog's own
              // checks and suffix handling.
              accept ? static_cast<QDialog*>(d)->accept() : d->reject();
          }) {}
};

// Gives each test a shown window, a workspace of known size and a temporary folder that is also
// the document folder. The preferences, the host list and the write failure switch are global, so
// TearDown resets them even when a failed ASSERT has left a test early.
class DocExport : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        ASSERT_TRUE(ShowWindow());
        ws_ = window_->GetWorkspace();
        ws_->setFixedSize(321, 203);  // odd sizes: a picture the wrong size would show
        ASSERT_TRUE(folder_.isValid());
        path_ = folder_.path();
        // Names typed without a folder, such as "mol1", land in the temporary folder because of
        // this.
        miscPrefs.documentFolderPref = QStringToStdString(path_);
    }
    void TearDown() override {
        GetSession()->CloseAll();
        miscPrefs.folderDocumentsPref = 0;
        miscPrefs.folderDocumentsDefaultPref = 0;
        miscPrefs.TestMode = 0;
        // A test may end with the failure still armed, as TargetsInUseOrFailingKeepTheirFiles
        // does; without this the next test's writes would fail.
        SetStorageWriteFailureForTest(0);
        CWinDialogs::SubmitHostList.clear();
        ShellTest::TearDown();
    }
    // A new document comes with one empty focus molecule, which is filled here, so the document
    // has one molecule of three atoms. The repaint and the event round bring the molecule into the
    // view before a test takes its picture.
    CQuorDoc* water() {
        CQuorDoc* doc = GetSession()->NewDocument();
        addWater(*doc->GetFocus());
        window_->UpdateGL();
        QApplication::processEvents();
        return doc;
    }
    CGLWorkspace* ws_ = nullptr;
    QTemporaryDir folder_;
    QString path_;
};

// Needs no window, since the conversions are static functions on strings. An entry becomes its
// trimmed label, a bar, its patterns joined by semicolons and a bar, with one more bar closing the
// list. An entry without patterns in brackets is dropped, and a list with none left is a single
// bar.
TEST(WinDialogs, FilterConversions) {
    struct Case {
        const char *qt, *bars;
    };
    const Case cases[] = {
        {"Documents (*.quorvel);;All Files (*.*)", "Documents (*.quorvel)|*.quorvel|All Files (*.*)|*.*||"},
        {"  Images (*.png *.jpg;*.bmp)", "Images (*.png *.jpg;*.bmp)|*.png;*.jpg;*.bmp||"},
        {"Loose words", "|"},
        {"", "|"},
    };
    for (const Case& c : cases) EXPECT_EQ(CWinDialogs::ConvertQtFilter(c.qt), c.bars) << c.qt;

    CSaveDialogSetup entries, pattern;
    // The bare "All Files" has no pattern and is left out, so two of the three entries reach the
    // buffer.
    CWinDialogs::SetUpSaveDialog(entries, "mol1.quorvel", {"Documents (*.quorvel)", "All Files", "All Files (*.*)"});
    // The length is given because the text holds null characters, at which a plain conversion from
    // a C string would stop. It adds up as 21 + 1 for the first label, 9 + 1 for its pattern, 15 +
    // 1 and 3 + 1 for the second entry, and 1 for the closing null: 53.
    EXPECT_EQ(entries.filter, std::string("Documents (*.quorvel)\0*.quorvel\0All Files (*.*)\0*.*\0\0", 53));
    // The offset of the first character after the last dot: "mol1." takes positions 0 to 4, so the
    // suffix starts at 5.
    EXPECT_EQ(entries.fileExtension, 5u);
    EXPECT_EQ(entries.defaultExtension, "quorvel");
    // The "|" form of the same list fills the same buffer.
    CWinDialogs::SetUpSaveDialogFromPattern(pattern, "mol1.quorvel",
                                            CWinDialogs::ConvertQtFilter("Documents (*.quorvel);;All Files (*.*)"));
    EXPECT_EQ(pattern.filter, entries.filter);
    // 0 stands for no suffix, be it that the dot is missing or that nothing follows it. In "a.b.c"
    // the last dot is at 3, which gives 4.
    for (const auto& [name, offset] : {std::pair<const char*, size_t>{"mol1", 0}, {"mol1.", 0}, {"a.b.c", 4}}) {
        CWinDialogs::SetUpSaveDialog(entries, name, {});
        EXPECT_EQ(entries.fileExtension, offset) << name;
    }
}

// Both rounds use the same submit title, so the differences in the row and the button text come
// from the host list alone.
TEST_F(DocExport, TheSubmitRowComesWithTwoHostsAndKeepsTheChoice) {
    std::vector<std::string> filters = {"Quorvel Doc's (*.quorvel)", "All Files", "PNG file (*.png)"};
    struct Seen {
        bool row = false;
        QString accept, host;
        QStringList types;
    };
    // Runs the dialog once, noting its state in seen before act closes it. Capturing act and seen
    // by reference works because the dialog is modal and the call returns after it has closed.
    auto ask = [&](const std::function<void(QFileDialog*)>& act, Seen& seen) {
        NextModal<QFileDialog> next([&](QFileDialog* d) {
            auto* hosts = d->findChild<QComboBox*>("submitToComboBox");
            // Visibility has to be read while the dialog is open; after closing, the box would
            // count as hidden in both rounds.
            seen.row = hosts && hosts->isVisible();
            seen.host = hosts ? hosts->currentText() : QString();
            seen.types = d->nameFilters();
            seen.accept = d->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save)->text();
            act(d);
        });
        return CWinDialogs::GetSaveFileName(window_.get(), "Save As - Submit", "mol1.quorvel", QStringToStdString(path_),
                                            filters);
    };
    auto typeAndAccept = [&](QFileDialog* d) {
        d->findChild<QLineEdit*>("fileNameEdit")->setText("mol1");
        static_cast<QDialog*>(d)->accept();
    };

    CWinDialogs::SubmitHostList = {"Local"};
    CWinDialogs::SelectedSubmitHost = "Local";
    Seen one;
    ASSERT_TRUE(ask(typeAndAccept, one));
    EXPECT_FALSE(one.row);
    EXPECT_EQ(one.accept, "&Save");
    EXPECT_EQ(one.types, QStringList({"Quorvel Doc's (*.quorvel)", "PNG file (*.png)"}));
    EXPECT_EQ(CWinDialogs::SavedFileName, QStringToStdString(path_) + "/mol1.quorvel");  // the default suffix

    CWinDialogs::SubmitHostList = {"Local", "cluster", "spare"};
    CWinDialogs::SelectedSubmitHost = "cluster";
    Seen two;
    EXPECT_FALSE(ask([](QFileDialog* d) {
        // Saves a picture of the dialog when the environment variable names a folder; the checks
        // do not depend on it.
        if (const char* where = std::getenv("ZQ_SCREENSHOT_DIR")) d->grab().save(QString(where) + "/submit_row.png");
        // Index 2 is "spare", different from the preselected "cluster", so the check below can
        // tell a kept choice from an untouched one.
        d->findChild<QComboBox*>("submitToComboBox")->setCurrentIndex(2);
        d->reject();
    }, two));
    EXPECT_TRUE(two.row);
    EXPECT_EQ(two.host, "cluster");
    EXPECT_EQ(two.accept, "Submit");
    EXPECT_EQ(CWinDialogs::SelectedSubmitHost, "spare");  // kept although cancelled
    // The first round left a full path here, so the empty string shows that cancelling clears the
    // earlier answer.
    EXPECT_EQ(CWinDialogs::SavedFileName, "");
}

// The store is written first, so that its file exists and holds the known font; its bytes are then
// compared before and after the cancelled dialog.
TEST_F(DocExport, ACancelledFontDialogChangesNeitherFontNorStore) {
    miscPrefs.LabelFont = "Sans Serif,12,-1,5,50,0,0,0,0,0";
    miscPrefs.PutToResourceStore();
    QFile store(StdStringToQString(GetResourceStorePath()));
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    const QByteArray before = store.readAll();
    store.close();
    QFontDialog::FontDialogOptions options;
    NextModal<QFontDialog> cancel([&](QFontDialog* d) {
        options = d->options();
        d->reject();
    });
    // The action is found by its menu text, ampersand included. Triggering it blocks until the
    // hook has rejected the dialog, so the checks below see the finished state.
    window_->FindAction("Graphics F&onts...")->trigger();
    EXPECT_EQ(cancel.shown, 1);
    EXPECT_TRUE(options.testFlag(QFontDialog::DontUseNativeDialog));
    EXPECT_TRUE(options.testFlag(QFontDialog::ScalableFonts));
    EXPECT_EQ(miscPrefs.LabelFont.GetValue(), "Sans Serif,12,-1,5,50,0,0,0,0,0");
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_EQ(store.readAll(), before);
}

TEST_F(DocExport, ScreenImagesInTheThreeFormats) {
    CQuorDoc* doc = water();
    struct Case {
        const char *typed, *filter, *written, *format;
        int tolerance;  // per channel, mean over the picture; JPEG's loss
        unsigned line;  // of the notice
    };
    // A null filter turns into an empty QString, which leaves the preselected PNG filter alone. In
    // the last row the name has no suffix, and the picked JPEG filter supplies ".jpg".
    const Case cases[] = {
        {"pic.png", nullptr, "pic.png", "png", 0, 1236},
        {"pic.bmp", nullptr, "pic.bmp", "bmp", 0, 1210},
        {"pic", "JPEG file (*.jpg)", "pic.jpg", "jpeg", 3, 1223},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Boxes boxes;
        // Two recorders watch the same notice: boxes has the text as displayed, with its "Note: "
        // in front, and shown has the source name and line.
        ShownMessages shown;
        QtDialogAnswer answer(path_ + '/' + c.typed, c.filter);
        EXPECT_TRUE(doc->SaveImageAs());
        const QString file = path_ + '/' + c.written;
        EXPECT_EQ(boxes.texts(), QStringList("Note: Screen image written to:\n" + file));
        ASSERT_EQ(shown.shown().size(), 1u);
        EXPECT_EQ(shown.shown()[0].sourceFile, "QuorDoc");
        EXPECT_EQ(shown.shown()[0].line, c.line);
        EXPECT_EQ(answer.filters, QStringList({"PNG file (*.png)", "JPEG file (*.jpg)", "Bitmap file (*.bmp)"}));
        // PNG is expected in the JPEG round too, because the answer reads the selection before it
        // changes it.
        EXPECT_EQ(answer.selected, "PNG file (*.png)");
        // What the view shows now (it paints again, from the same state): the frame's colour bytes, opaque as
        // the window shows them; a plain conversion would unpremultiply the edges' partial alpha.
        QImage frame = ws_->grabFramebuffer().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        // Relabels the pixels in place without converting them, which needs formats of equal
        // depth; both have 32 bits. The fourth byte is then ignored instead of being taken as
        // alpha.
        frame.reinterpretAsFormat(QImage::Format_RGBX8888);
        frame = frame.convertToFormat(QImage::Format_RGB32);
        QImageReader reader(file);
        EXPECT_EQ(reader.format(), c.format);
        const QImage written = reader.read().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(written.size(), frame.size());
        if (c.tolerance == 0) {
            EXPECT_TRUE(written == frame);
            continue;
        }
        double sum = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb a = frame.pixel(x, y), b = written.pixel(x, y);
                sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        // Three channels per pixel: a picture of 321 by 203 has 195489 channel values, so with a
        // tolerance of 3 the differences must add up to less than 586467.
        EXPECT_LT(sum / (3.0 * frame.width() * frame.height()), c.tolerance);
    }

    // Another suffix is refused by name; an unwritable place gives the writer's reason and leaves nothing.
    {
        Boxes boxes;
        QtDialogAnswer answer(path_ + "/pic.jpeg");
        EXPECT_FALSE(doc->SaveImageAs());
        ASSERT_EQ(boxes.texts().size(), 1);
        EXPECT_NE(boxes.texts()[0].indexOf("\".png\", \".jpg\" or \".bmp\""), -1) << boxes.texts()[0].toStdString();
        EXPECT_FALSE(QFileInfo::exists(path_ + "/pic.jpeg"));
    }
    {
        Boxes boxes;
        // Files cannot be created in /proc even by root, so the write fails whatever rights the
        // test runs with.
        QtDialogAnswer answer("/proc/pic.png");
        EXPECT_FALSE(doc->SaveImageAs());
        ASSERT_EQ(boxes.texts().size(), 1);
        EXPECT_NE(boxes.texts()[0].indexOf("/proc/pic.png"), -1) << boxes.texts()[0].toStdString();
        // The wildcard on both sides and the hidden entries would also show a temporary file named
        // after the target.
        EXPECT_TRUE(QDir("/proc").entryList({"*pic*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }
    // Cancelled: nothing written, nothing shown.
    Boxes boxes;
    QtDialogAnswer cancel("ignored.png", QString(), false);
    EXPECT_FALSE(doc->SaveImageAs());
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path_ + "/ignored.png"));
}

// Two molecules are written and read back through the core reader, not through the document that
// wrote them. The typed name has no suffix, so finding "mol1.quorvel" also shows that the filter
// added it.
TEST_F(DocExport, SaveAsWritesADocumentThatReadsBack) {
    CQuorDoc* doc = water();
    doc->AddNewMolecule();
    addWater(*doc->GetFocus());
    Boxes boxes;
    QtDialogAnswer answer("mol1");  // the preselected "Quorvel Doc's (*.quorvel)" adds its suffix
    EXPECT_EQ(doc->SaveDocumentAs(false), 1);
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join("|").toStdString();
    EXPECT_EQ(answer.selected, "Quorvel Doc's (*.quorvel)");
    EXPECT_EQ(answer.filters.size(), 21);  // the three of folder documents and Test Mode left out
    EXPECT_EQ(answer.filters.back(), "PNG file (*.png)");
    CMolList read;
    CMsgStack msgs;
    bool readOnly = false;
    ASSERT_EQ(ReadDocumentFile(read, QStringToStdString(path_) + "/mol1.quorvel", &readOnly, msgs), 1)
        << (msgs.GetSize() ? msgs.GetText(0) : "");
    ASSERT_EQ(read.NumberOfMolecules(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(read.GetMolecule(i)->NumberOfAtoms(), doc->GetMolecule(i)->NumberOfAtoms());
    EXPECT_EQ(miscPrefs.documentFolderPref.GetValue(), QStringToStdString(path_));
}

// Each row has a folder-document switch on, which brings up the own dialog, so one kind of hook
// fits all three. Against the 21 entries with the switches off, folder documents with Test Mode
// give 24 and the folder default alone 22; submit mode cuts the list to 2. A cancelled Save As
// returns 8.
TEST_F(DocExport, TheFilterListFollowsThePreferences) {
    struct Case {
        unsigned folderDocs, folderDefault, testMode;
        bool submit;
        int entries;
        const char* selected;
    };
    const Case cases[] = {
        {1, 0, 1, false, 24, "Quorvel Doc's (*.quorvel)"},
        {0, 1, 0, false, 22, "Quorvel Doc's (*.quordir)"},
        {1, 0, 1, true, 2, "Quorvel Doc's (*.quorvel)"},
    };
    CQuorDoc* doc = water();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        miscPrefs.folderDocumentsPref = c.folderDocs;
        miscPrefs.folderDocumentsDefaultPref = c.folderDefault;
        miscPrefs.TestMode = c.testMode;
        QStringList filters;
        QString selected, title;
        NextModal<CQuorFileDialog> cancel([&](CQuorFileDialog* d) {
            filters = d->nameFilters();
            selected = d->selectedNameFilter();
            title = d->windowTitle();
            d->reject();
        });
        EXPECT_EQ(doc->SaveDocumentAs(c.submit), 8);
        EXPECT_EQ(filters.size(), c.entries);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(title, c.submit ? "Save As - Submit" : "Save As");
    }
    // Submit mode with both folder-document switches off: the submit dialog, set to the local host.
    miscPrefs.folderDocumentsPref = miscPrefs.folderDocumentsDefaultPref = 0;
    // Set to another host first, so that "Local" afterwards is a visible change.
    CWinDialogs::SelectedSubmitHost = "cluster";
    QtDialogAnswer cancel("ignored", QString(), false);
    EXPECT_EQ(doc->SaveDocumentAs(true), 8);
    EXPECT_EQ(cancel.filters, QStringList("Quorvel Doc's (*.quorvel)"));
    EXPECT_EQ(CWinDialogs::SelectedSubmitHost, "Local");
}

// The document other stays open and so keeps taken.quormol in use. The result 0 means a failed
// save, unlike 8 for a cancelled one.
TEST_F(DocExport, TargetsInUseOrFailingKeepTheirFiles) {
    CQuorDoc* other = water();
    const QString taken = path_ + "/taken.quormol";
    ASSERT_TRUE(other->Save(taken));
    CQuorDoc* saved = water();
    ASSERT_TRUE(saved->Save(path_ + "/saved.quormol"));
    CQuorDoc* unsaved = water();
    const QMap<QString, QByteArray> before = treeHash(taken);
    struct Case {
        CQuorDoc* doc;
        const char* text;
    };
    // The two messages differ in the four spaces before the path, which appear when the document
    // being saved already has a storage path of its own.
    const Case cases[] = {
        {saved, "Note: Save As failed: destination file...\n    %1\ncannot be overwritten since it is currently in use."},
        {unsaved, "Note: Save As failed: destination file...\n%1\ncannot be overwritten since it is currently in use."},
    };
    miscPrefs.folderDocumentsPref = 1;  // the own dialog, which takes a molecule folder as a name
    for (const Case& c : cases) {
        Boxes boxes;
        OwnDialogAnswer answer(taken);
        EXPECT_EQ(c.doc->SaveDocumentAs(false), 0);
        EXPECT_EQ(boxes.texts(), QStringList(QString(c.text).arg(taken)));
        EXPECT_EQ(treeHash(taken), before);
    }
    miscPrefs.folderDocumentsPref = 0;

    // A document already there stays whole when the new one cannot be written.
    {
        Boxes boxes;
        QtDialogAnswer answer(path_ + "/doc.quorvel");
        ASSERT_EQ(saved->SaveDocumentAs(false), 1);
    }
    const QMap<QString, QByteArray> written = treeHash(path_ + "/doc.quorvel");
    // A second molecule makes this document differ from the one on disk, so an overwrite that went
    // through would change the hash.
    unsaved->AddNewMolecule();
    addWater(*unsaved->GetFocus());
    // Armed after the first document has been written, since that write must succeed to leave
    // something to protect.
    SetStorageWriteFailureForTest(2);
    Boxes boxes;
    QtDialogAnswer answer(path_ + "/doc.quorvel");
    EXPECT_EQ(unsaved->SaveDocumentAs(false), 0);
    EXPECT_EQ(boxes.texts().size(), 1);
    EXPECT_EQ(treeHash(path_ + "/doc.quorvel"), written);
    // No entry with ".part." in its name may remain in the folder after the failed write.
    EXPECT_TRUE(QDir(path_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(".part.").isEmpty());
}

// Save As of a saved document to a document path moves no storage: the document is written whole at the
// new path and its old folder stays as it was, still held by the open document.
TEST_F(DocExport, SaveAsToADocumentPathMovesNoStorage) {
    CQuorDoc* doc = water();
    const QString old = path_ + "/water.quormol", moved = path_ + "/moved.quorvel";
    ASSERT_TRUE(doc->Save(old));
    const QMap<QString, QByteArray> before = treeHash(old);
    // Returns true although nothing is moved: the old folder keeps its hash and the new path does
    // not exist yet.
    EXPECT_TRUE(doc->MoveStorage(QStringToStdString(old), QStringToStdString(moved)));
    EXPECT_EQ(treeHash(old), before);
    EXPECT_FALSE(QFileInfo::exists(moved));

    Boxes boxes;
    QtDialogAnswer answer(moved);
    EXPECT_EQ(doc->SaveDocumentAs(false), 1);
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join("|").toStdString();
    EXPECT_EQ(treeHash(old), before);  // the lock too
    // The open document stays tied to its old path; the new file is a copy beside it.
    EXPECT_EQ(doc->GetPath(), QStringToStdString(old));
    CMolList read;
    CMsgStack msgs;
    bool readOnly = false;
    ASSERT_EQ(ReadDocumentFile(read, QStringToStdString(moved), &readOnly, msgs), 1);
    EXPECT_EQ(read.NumberOfMolecules(), 1u);
}

// A document folder that another program holds (a child process here, its lock naming itself): Save As onto
// it is refused with the holder's files and lock left as they were, and it opens read-only, marked so in the
// title, with neither a save in place nor a Save As over itself.
TEST_F(DocExport, ADocumentAnotherProgramHoldsIsRefusedAndOpensReadOnly) {
    const QString held = path_ + "/held.quordir";
    writeWaterDocument(held);
    // Zeroed and filled to one byte less than its size, so the name ends in a null even if it is
    // cut off.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    QProcess holder;
    // After the script, "sh" becomes $0, the folder $1 and the host $2. The shell writes its own
    // process number into the lock, and exec keeps that number for sleep, so the lock names a
    // living process that kill() reaches.
    holder.start("/bin/sh", {"-c", "printf '%s %s edit\\n' $$ \"$2\" > \"$1/_locked\" && echo held && exec sleep 600",
                             "sh", held, host});
    // "held" is echoed after the lock has been written, so once output arrives the lock is
    // complete and the hash below includes it.
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    const QMap<QString, QByteArray> before = treeHash(held);
    QFile lock(held + "/_locked");
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    ASSERT_EQ(lock.readAll(), QString("%1 %2 edit\n").arg(holder.processId()).arg(host).toUtf8());

    CQuorDoc* saved = water();
    ASSERT_TRUE(saved->Save(path_ + "/saved.quormol"));
    CQuorDoc* unsaved = water();
    const char* texts[] = {
        "Note: Save As failed: destination file...\n    %1\ncannot be overwritten since it is currently in use.",
        "Note: Save As failed: destination file...\n%1\ncannot be overwritten since it is currently in use."};
    miscPrefs.folderDocumentsPref = 1;  // the own dialog, which takes a document folder as a name
    for (int i = 0; i < 2; ++i) {
        Boxes boxes;
        OwnDialogAnswer answer(held);
        EXPECT_EQ((i == 0 ? saved : unsaved)->SaveDocumentAs(false), 0);
        EXPECT_EQ(boxes.texts(), QStringList(QString(texts[i]).arg(held)));
        EXPECT_EQ(treeHash(held), before);
    }

    {
        Boxes boxes;
        window_->OpenPath(held, false);
        EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join("|").toStdString();
    }
    CQuorDoc* doc = GetSession()->GetActiveDocument();
    ASSERT_EQ(doc->GetPath(), QStringToStdString(held));
    EXPECT_TRUE(doc->IsReadOnly());
    EXPECT_EQ(doc->NumberOfMolecules(), 1u);
    EXPECT_TRUE(window_->windowTitle().endsWith(" (read-only)")) << window_->windowTitle().toStdString();
    {
        Boxes boxes;
        EXPECT_EQ(doc->Save(QString()), CQuorDoc::kNotSaved);
        OwnDialogAnswer answer(held);
        EXPECT_EQ(doc->SaveDocumentAs(false), 0);
        // One message from the save in place and one from the Save As.
        EXPECT_EQ(boxes.texts().size(), 2);
    }
    // Compared again after opening and both save attempts, so the read-only document has left no
    // trace in the held folder.
    EXPECT_EQ(treeHash(held), before);
    miscPrefs.folderDocumentsPref = 0;
    holder.kill();
    holder.waitForFinished();
}

// An open folder document written over itself keeps its lock in the new folder, and one whose copy elsewhere
// cannot be written keeps its own folder and lock as they were.
TEST_F(DocExport, AnOpenFolderDocumentKeepsItsLockThroughSaveAs) {
    const QString path = path_ + "/mine.quordir";
    writeWaterDocument(path);
    window_->OpenPath(path, false);
    CQuorDoc* doc = GetSession()->GetActiveDocument();
    ASSERT_EQ(doc->GetPath(), QStringToStdString(path));
    ASSERT_FALSE(doc->IsReadOnly());
    // Gives an empty array when the lock cannot be opened, which then fails the check for this
    // process's number.
    const auto lock = [&] {
        QFile f(path + "/_locked");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray mine = lock();
    ASSERT_TRUE(mine.startsWith(QByteArray::number(::getpid()) + ' ')) << mine.toStdString();
    // Goes into the same molecule, so the saved document still has one molecule, now with 3 + 3 =
    // 6 atoms as checked after reading back.
    addWater(*doc->GetFocus());
    miscPrefs.folderDocumentsPref = 1;
    {
        Boxes boxes;
        OwnDialogAnswer answer(path);
        EXPECT_EQ(doc->SaveDocumentAs(false), 1);
        EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join("|").toStdString();
    }
    EXPECT_EQ(lock(), mine);
    CMolList read;
    CMsgStack msgs;
    bool readOnly = false;
    ASSERT_EQ(ReadDocumentFile(read, QStringToStdString(path), &readOnly, msgs), 1);
    EXPECT_TRUE(readOnly);  // held still
    EXPECT_EQ(read.NumberOfMolecules(), 1u);
    ASSERT_NE(read.GetMolecule(0), nullptr);
    EXPECT_EQ(read.GetMolecule(0)->NumberOfAtoms(), 6u);
    read.Release();
    // Taken after the successful save, so the failing copy is measured against the new content and
    // its lock.
    const QMap<QString, QByteArray> written = treeHash(path);
    SetStorageWriteFailureForTest(2);
    {
        Boxes boxes;
        OwnDialogAnswer answer(path_ + "/copy.quordir");
        EXPECT_EQ(doc->SaveDocumentAs(false), 0);
        EXPECT_EQ(boxes.texts().size(), 1);
    }
    SetStorageWriteFailureForTest(0);
    EXPECT_FALSE(QFileInfo::exists(path_ + "/copy.quordir"));
    EXPECT_EQ(treeHash(path), written);
    EXPECT_EQ(doc->GetPath(), QStringToStdString(path));
    miscPrefs.folderDocumentsPref = 0;
}

// Export returns 0 for a format it cannot write but 1 for a document without molecules, even
// though both show a message.
TEST_F(DocExport, OtherFormatsAreRefused) {
    CQuorDoc* doc = water();
    // Five bytes are enough to tell later, by size, that the old file was neither deleted nor
    // rewritten.
    writeFile(path_ + "/old.pdb", 5);
    struct Case {
        CQuorDoc* doc;
        int result;
        const char* text;
    };
    // Built directly and not through the session, so unlike water() it has no molecule.
    CQuorDoc empty;
    const Case cases[] = {{doc, 0, "Unable to export molecule."}, {&empty, 1, "This document contains no molecules."}};
    for (const Case& c : cases) {
        Boxes boxes;
        EXPECT_EQ(c.doc->Export(QStringToStdString(path_) + "/old.pdb", false), c.result);
        EXPECT_EQ(boxes.texts(), QStringList(c.text));
    }
    // Through Save As: the existing file is not deleted first.
    Boxes boxes;  // says Yes to Qt's own replace question too
    QtDialogAnswer answer(path_ + "/old.pdb");
    EXPECT_EQ(doc->SaveDocumentAs(false), 0);
    EXPECT_EQ(boxes.texts(), QStringList("Unable to export molecule."));
    QFile kept(path_ + "/old.pdb");
    EXPECT_EQ(kept.size(), 5);
}

}  // namespace
}  // namespace zq::guitest
