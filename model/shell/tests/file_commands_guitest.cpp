// The File and start commands: opening paths by their extension (link files, pages beside molecules),
// saving and reopening molecules, damaged folders, printing the workspace into a PDF, the start-up chooser
// and the web tutorial dialog. Molecules are built through the core's calls as the palette builds them.
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeView>

#include "core/storage/storage.h"
#include "model/document/quor_doc.h"
#include "model/filedialogs/model_open_dialog.h"
#include "model/shell/quor_session.h"
#include "model/shell/startup_chooser.h"
#include "model/shell/tests/folder_fixture.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"

namespace zq::guitest {
namespace {

// Drives a shell window through its File and start commands and checks the outcome in three
// places: the session's tabs, the active document and the molecule folders on disk. Test folders
// and pages are written below the install folder or the user folder with the fixture header's
// helpers, and a new window is made for each FileCommands test. A command that raises a box or a
// dialog blocks until it is answered, so the answerer or timer is always set up before the call.
// The last two tests do without the fixture and run the chooser and the web tutorial dialog
// directly.
QString Install() { return TestHome() + "/install"; }

class FileCommands : public ShellTest {
protected:
    // The session is fetched after MakeWindow, since without a window GetSession can give null.
    // mkpath also succeeds for a folder that already exists, so the Tutorials folder that TearDown
    // leaves behind does no harm to the next test.
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        session_ = GetSession();
        for (const char* sub : {"/Examples", "/Problems", "/Tutorials"}) QDir().mkpath(Install() + sub);
        user_ = GetUserFolder();
        // With an empty user folder, user_ + "/x" would name a path at the root of the file
        // system. The fatal check keeps the test body from running then.
        ASSERT_FALSE(user_.isEmpty());
    }
    // Clears the modified marks of all molecules in all tabs before the base class tears down, so
    // that nothing unsaved is left to ask about when nobody answers. The loop needs the session
    // and its documents, so it has to run first; the folders are removed last.
    void TearDown() override {
        for (int i = 0; i < session_->size(); ++i)
            for (size_t m = 0; m < session_->GetDocument(i)->NumberOfMolecules(); ++m)
                session_->GetDocument(i)->GetMolecule(m)->ClearModified();
        ShellTest::TearDown();
        QDir(Install() + "/Examples").removeRecursively();
        QDir(Install() + "/Problems").removeRecursively();
        QDir(user_).removeRecursively();
    }
    // Looked up at each call, because opening, closing and switching tabs change which document is
    // active. The tests check it against null where an open could have failed.
    CQuorDoc* Active() const { return session_->GetActiveDocument(); }
    CQuorSession* session_ = nullptr;
    QString user_;
};

TEST_F(FileCommands, OpenPathFollowsLinksCasesAndPages) {
    SaveMolecule(Install() + "/Examples/x.quormol");
    // The link text has blanks around it, backslashes, a Windows line end and a second line. Only
    // the first line counts, trimmed and with its slashes turned, and ".\" stands for the install
    // folder, not for the user folder that holds the link.
    WriteText(user_ + "/x.quorlnk", "  .\\Examples\\x.quormol  \r\nsecond line\n");
    window_->OpenPath(user_ + "/x.quorlnk", true);
    ASSERT_EQ(session_->size(), 1);
    EXPECT_EQ(Active()->GetPath(), QStringToStdString(Install() + "/Examples/x.quormol"));
    // The read-only flag given with the link file reaches the document opened through it.
    EXPECT_TRUE(Active()->IsReadOnly());
    EXPECT_EQ(Active()->GetFocus()->NumberOfAtoms(), 4u);

    // The same folder named again with a trailing "/": the already-open message, no second tab.
    BoxAnswerer answer([](CMessageBox* box) {
        EXPECT_NE(box->text().indexOf("already open"), -1) << box->text().toStdString();
        box->accept();
    });
    window_->OpenPath(Install() + "/Examples/x.quormol/", false);
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(session_->size(), 1);

    // Capitals open; a page of the same base name comes along, ".htm" before ".html".
    SaveMolecule(user_ + "/Y.QUORMOL", 2);
    WriteText(user_ + "/Y.htm", "<p>htm</p>");
    WriteText(user_ + "/Y.html", "<p>html</p>");
    window_->OpenPath(user_ + "/Y.QUORMOL", false);
    ASSERT_EQ(session_->size(), 2);
    EXPECT_FALSE(Active()->IsReadOnly());
    EXPECT_EQ(QString::fromStdString(Active()->GetHtmlLink()), user_ + "/Y.htm");
    EXPECT_NE(Active()->GetHtmlSidebar(), nullptr);

    // With no "z.htm" there, the ".html" page is the one taken.
    SaveMolecule(user_ + "/z.quormol");
    WriteText(user_ + "/z.html", "<p>html</p>");
    window_->OpenPath(user_ + "/z.quormol", false);
    EXPECT_EQ(QString::fromStdString(Active()->GetHtmlLink()), user_ + "/z.html");

    // A folder that carries its own link keeps it.
    SaveMolecule(user_ + "/w.quormol");
    // The line end must be stripped from the stored link, as the expected path has none. No
    // own.htm is ever written, so the link is kept without regard to whether its page exists, and
    // the w.htm beside the folder does not replace it.
    WriteText(user_ + "/w.quormol/HtmlLink", (user_ + "/own.htm\n").toUtf8());
    WriteText(user_ + "/w.htm", "<p>beside</p>");
    window_->OpenPath(user_ + "/w.quormol", false);
    EXPECT_EQ(QString::fromStdString(Active()->GetHtmlLink()), user_ + "/own.htm");

    // Other extensions and a link file naming itself open nothing.
    const int before = session_->size();
    WriteText(user_ + "/notes.txt", "text");
    window_->OpenPath(user_ + "/notes.txt", false);
    // Following this link leads back to the same file, so the open has to notice it and stop
    // instead of going round for ever.
    WriteText(user_ + "/self.quorlnk", (user_ + "/self.quorlnk\n").toUtf8());
    window_->OpenPath(user_ + "/self.quorlnk", false);
    EXPECT_EQ(session_->size(), before);

    // A link whose target is gone is opened as the target would be: that open says why it failed, and no
    // tab is added.
    const struct {
        const char* target;
        // For a molecule the message names the resolved target and not the link file:
        // "./Examples/none.quormol" appears as the install folder plus "/Examples/none.quormol".
        // The ".quorvel" target gets a text without a path.
        QString said;
    } gone[] = {{"./Examples/none.quormol", "Failed to open \"" + Install() + "/Examples/none.quormol\"."},
                {"./Examples/none.quorvel", "Cannot open the Document."}};
    for (const auto& g : gone) {
        SCOPED_TRACE(g.target);
        // The same link file is overwritten in each round, so the rounds differ in the target
        // alone.
        WriteText(user_ + "/missing.quorlnk", QByteArray(g.target) + "\n");
        QString said;
        BoxAnswerer answer([&](CMessageBox* box) {
            // The text is copied out while the box is up and compared after OpenPath returns;
            // accept ends the box's modal loop and lets OpenPath go on.
            said = box->text();
            box->accept();
        });
        window_->OpenPath(user_ + "/missing.quorlnk", false);
        EXPECT_EQ(answer.shown, 1);
        EXPECT_EQ(said, g.said);
        EXPECT_EQ(session_->size(), before);
    }

    // A page opens as a document of its own.
    window_->OpenPath(user_ + "/w.htm", false);
    // The folder w.quormol is already open with own.htm as its page, so w.htm cannot be mistaken
    // for it and adds one tab.
    EXPECT_EQ(session_->size(), before + 1);
    EXPECT_EQ(QString::fromStdString(Active()->GetHtmlLink()), user_ + "/w.htm");
}

TEST_F(FileCommands, TheShippedTutorialAndProblemOpenWithTheirPages) {
    // Held for the whole test, because the references named built point into it.
    const auto molecules = zq::test::PaletteMolecules();
    const struct {
        const char* path;
        // Index into the palette molecules: 0 is ethanol and 2 is benzene, matching the names of
        // the two paths.
        size_t molecule;
    } lessons[] = {{"/Tutorials/Ethanol", 0}, {"/Problems/Benzene", 2}};
    for (const auto& lesson : lessons) {
        SCOPED_TRACE(lesson.path);
        const QString base = QString(ZQ_DATA_FOLDER) + lesson.path;
        window_->OpenPath(base + ".quormol", true);
        CQuorDoc* doc = Active();
        ASSERT_NE(doc, nullptr);
        EXPECT_TRUE(doc->IsReadOnly());
        EXPECT_EQ(QString::fromStdString(doc->GetHtmlLink()), base + ".htm");
        EXPECT_NE(doc->GetHtmlSidebar(), nullptr);
        // The palette's molecule as ball and spoke, in the build state since it has no results yet.
        const CMolecule& shipped = *doc->GetFocus();
        const CMolecule& built = *molecules[lesson.molecule].mol;
        // Fatal, because the loop below uses one index for both molecules and would run past the
        // end of the shorter one.
        ASSERT_EQ(shipped.NumberOfAtoms(), built.NumberOfAtoms());
        // Positions are compared without a tolerance, so the shipped files must hold exactly the
        // palette's coordinates and not rounded ones.
        for (size_t i = 0; i < built.NumberOfAtoms(); ++i)
            EXPECT_EQ(shipped.GetAtom(i)->GetPosition(), built.GetAtom(i)->GetPosition());
        EXPECT_EQ(shipped.NumberOfOpenValences(), built.NumberOfOpenValences());
        EXPECT_EQ(shipped.GetState(), static_cast<uint64_t>(kStateBuild));
        // The mask covers the model bits and the labels bit together, so equality with ball and
        // spoke alone also shows that labels are off.
        EXPECT_EQ(shipped.GetShow(kModelMask | kShowLabels), static_cast<uint64_t>(kModelBallSpoke));
    }
    for (const char* id : {"1CRN", "1UBQ"}) {
        window_->OpenPath(QString(ZQ_DATA_FOLDER) + "/Examples/" + id + ".quormol", true);
        ASSERT_NE(Active(), nullptr);
        EXPECT_EQ(Active()->GetName(), id);
        EXPECT_EQ(Active()->GetFocus()->NumberOfAtoms(), std::string(id) == "1CRN" ? 327u : 660u);
    }
}

// Sends each palette molecule through a new document, a save, a close and an open, then compares
// the model texts. Each round ends with its tab closed, which is why the counts of 0 and 1 hold in
// every round.
TEST_F(FileCommands, SavedMoleculesCloseAndOpenEqual) {
    for (auto& built : zq::test::PaletteMolecules()) {
        SCOPED_TRACE(built.name);
        window_->NewTriggered();
        CQuorDoc* doc = Active();
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->GetFocusState(), static_cast<uint64_t>(kStateBuild));
        // The palette's molecule, through the model text, replaces the new document's empty one.
        CMsgStack msgs;
        ASSERT_TRUE(doc->GetFocus()->GetFromModelText(built.mol->PutToModelText(), msgs));
        // Marks the molecule as changed, so that the zero from GetModified further down shows that
        // the save cleared the mark.
        doc->GetFocus()->SetModified(kChangedGeometry);
        // Taken before the save, as the reference for what the folder must give back.
        const std::string text = doc->GetFocus()->PutToModelText();
        const QString path = user_ + "/" + QString::fromStdString(built.name) + ".quormol";
        ASSERT_EQ(doc->Save(path), CQuorDoc::kSaved);
        EXPECT_EQ(doc->GetPath(), QStringToStdString(path));
        EXPECT_EQ(doc->GetModified(), 0u);
        window_->CloseTriggered();  // unmodified: no question
        EXPECT_EQ(session_->size(), 0);
        EXPECT_EQ(window_->GetCentralStack()->currentIndex(), 0);  // the start page
        window_->OpenPath(path, false);
        ASSERT_EQ(session_->size(), 1);
        // Without results it opens to be built on; otherwise every number bit for bit but the fitted view's
        // translation and scale.
        EXPECT_EQ(Active()->GetFocus()->GetState(), static_cast<uint64_t>(kStateBuild));
        // Opening has put the molecule into the build state. The palette's state is set back so
        // that the state cannot make the texts differ; the fitted view is taken out of both sides.
        Active()->GetFocus()->SetState(built.mol->GetState());
        EXPECT_EQ(WithoutFittedView(Active()->GetFocus()->PutToModelText()), WithoutFittedView(text));
        window_->CloseTriggered();
    }
}

TEST_F(FileCommands, ReadOnlyAndFailedSavesChangeNothing) {
    const QString path = user_ + "/m.quormol";
    SaveMolecule(path);
    // A file in the folder that does not come from this document's save. It has to survive the
    // refused saves and also the successful one at the end.
    WriteText(path + "/archive", "kept");
    window_->OpenPath(path, true);
    CQuorDoc* doc = Active();
    ASSERT_NE(doc, nullptr);
    // Leaves the document different from its folder, so a save that wrote in spite of its refusal
    // would show in the bytes.
    doc->GetFocus()->AddAtom(9, {4, 4, 4});
    // Taken after the open, so a file that opening may add to the folder is on both sides of the
    // comparison.
    const auto before = FolderBytes(path);
    {
        BoxAnswerer answer([](CMessageBox* box) {
            EXPECT_NE(box->text().indexOf("read-only"), -1) << box->text().toStdString();
            box->accept();
        });
        EXPECT_EQ(doc->Save(QString()), CQuorDoc::kNotSaved);
        EXPECT_EQ(answer.shown, 1);
    }
    // Lifts the flag so that the next refusal comes from the storage and not from the read-only
    // check.
    doc->SetReadOnly(false);
    {
        BoxAnswerer answer([](CMessageBox* box) { box->accept(); });
        // The failure setting lives outside this document, so it is set back to 0 straight after
        // the save; otherwise it would stay in force for the saves further down.
        SetStorageWriteFailureForTest(3);
        EXPECT_EQ(doc->Save(QString()), CQuorDoc::kNotSaved);
        SetStorageWriteFailureForTest(0);
        EXPECT_EQ(answer.shown, 1);
    }
    // Holds for both refused saves at once. FolderBytes lists hidden files too, so a half-written
    // or temporary file left in the folder would also be noticed.
    EXPECT_EQ(FolderBytes(path), before);
    // Under a regular file: not saved, with the reason; nothing made, the document where it was.
    WriteText(user_ + "/plain", "file");
    {
        QMessageBoxAnswerer answer(QMessageBox::Ok);
        // "plain" is a regular file, so no folder can be made below it, and the system's reason,
        // "Not a directory", must reach the message together with the path.
        EXPECT_EQ(doc->Save(user_ + "/plain/n.quormol"), CQuorDoc::kNotSaved);
        ASSERT_EQ(answer.texts.size(), 1);
        EXPECT_TRUE(answer.texts[0].contains(user_ + "/plain/n.quormol")) << answer.texts[0].toStdString();
        EXPECT_TRUE(answer.texts[0].contains("Not a directory")) << answer.texts[0].toStdString();
    }
    EXPECT_EQ(doc->GetPath(), QStringToStdString(path));
    EXPECT_EQ(doc->GetName(), "m");
    // The two entries are m.quormol and plain. Hidden ones are counted as well, so a leftover from
    // the failed save would make three.
    EXPECT_EQ(QDir(user_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
    EXPECT_EQ(doc->Save(QString()), CQuorDoc::kSaved);
    // If the file were gone, the map would give an empty array for its name and the comparison
    // would fail.
    EXPECT_EQ(FolderBytes(path)["archive"], "kept");
}

TEST_F(FileCommands, DamagedFoldersOpenNoTabAndStayAsTheyWere) {
    SaveMolecule(user_ + "/good.quormol");
    QFile model(user_ + "/good.quormol/model");
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    const QByteArray text = model.readAll();
    struct Case {
        const char* name;
        // The garbage case passes its length of 10 because its first byte is zero: measured as a C
        // string it would be empty. The huge case claims 99999999999 atoms, more than a 32-bit
        // count can hold.
        QByteArray model;
        // Whether the "_quorvel" file is written. The first case pairs the untouched model text
        // with no marker, so its refusal cannot come from the text.
        bool marker;
    } cases[] = {
        {"no_marker", text, false},
        {"truncated", text.left(text.size() / 2), true},
        {"garbage", QByteArray("\x00\xff\xfe\x01 ELF\n\n", 10), true},
        {"huge", "ZQMODEL 1\nname x\natoms 99999999999\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = user_ + "/" + c.name + ".quormol";
        QDir().mkpath(path);
        if (c.marker) WriteText(path + "/_quorvel", " Quorvel Molecule Directory\n");
        WriteText(path + "/model", c.model);
        const auto before = FolderBytes(path);
        BoxAnswerer answer([](CMessageBox* box) { box->accept(); });
        window_->OpenPath(path, false);
        EXPECT_EQ(answer.shown, 1);
        EXPECT_EQ(session_->size(), 0);
        EXPECT_EQ(FolderBytes(path), before);
        // FolderBytes lists only files; this check would find a "_locked" folder as well.
        EXPECT_FALSE(QFileInfo::exists(path + "/_locked"));
    }
}

TEST_F(FileCommands, ProblemsPreselectsTheLastProblem) {
    SaveMolecule(Install() + "/Problems/p1.quormol");
    SaveMolecule(Install() + "/Problems/p2.quormol", 1);
    QString shownSelected;
    int step = 0;
    QTimer timer;
    // ProblemsTriggered blocks in its dialog, so the timer works the dialog from inside that modal
    // loop. A tick that finds no such dialog does nothing. In the first dialog p2 is chosen, and
    // while SelectPath fails the step stays 0 and the next tick tries again; the second dialog is
    // only read and then rejected.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CModelOpenDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (step == 0) {
            if (dialog->SelectPath(Install() + "/Problems/p2.quormol")) {
                ++step;
                dialog->accept();
            }
        } else {
            // The folder that held the last problem is selected.
            const QModelIndexList rows = dialog->GetTreeView()->selectionModel()->selectedRows();
            if (!rows.isEmpty()) shownSelected = rows.first().data(Qt::ToolTipRole).toString();
            dialog->reject();
        }
    });
    timer.start(20);
    window_->ProblemsTriggered();
    ASSERT_EQ(session_->size(), 1);
    EXPECT_TRUE(Active()->IsReadOnly());
    // p2 holds palette molecule 1 with its two atoms; p1, saved from molecule 0, would give 4.
    EXPECT_EQ(Active()->GetFocus()->NumberOfAtoms(), 2u);
    window_->ProblemsTriggered();
    EXPECT_EQ(shownSelected, Install() + "/Problems");
    EXPECT_EQ(session_->size(), 1);
}

TEST_F(FileCommands, CloseGivesTheWorkspaceTheFocus) {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // A widget has the focus only while its window is the active one, so without this the check
    // further down could not succeed.
    window_->activateWindow();
    window_->NewTriggered();
    window_->NewTriggered();
    // Owned by the window. It takes the focus away from the workspace first, so the check after
    // the close cannot pass on a focus that was there all along.
    auto* edit = new QLineEdit(window_.get());
    edit->show();
    edit->setFocus();
    window_->CloseTriggered();
    EXPECT_EQ(session_->size(), 1);
    // Tried repeatedly while events run, since the focus change may arrive after CloseTriggered
    // has returned.
    QTRY_VERIFY(window_->GetWorkspace()->hasFocus());
    window_->CloseTriggered();
    EXPECT_EQ(window_->GetCentralStack()->currentIndex(), 0);
}

TEST_F(FileCommands, PrintFitsATallPictureToALandscapePage) {
    window_->resize(700, 1000);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->NewTriggered();
    CMsgStack msgs;
    ASSERT_TRUE(Active()->GetFocus()->GetFromModelText(zq::test::PaletteMolecules()[2].mol->PutToModelText(), msgs));
    Active()->GetFocus()->DeltaScale(8.0);
    // Lets the pending resize and paint events run before the size of the workspace is relied on.
    QApplication::processEvents();
    CGLWorkspace* ws = window_->GetWorkspace();
    ASSERT_LT(ws->width(), ws->height());
    QTemporaryDir dir;
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.path() + "/ws.pdf");
    printer.setPageOrientation(QPageLayout::Landscape);
    // Makes the whole sheet the drawing area, without margins; the checks that the picture touches
    // the top and bottom edges depend on it.
    printer.setFullPage(true);
    ASSERT_TRUE(window_->PrintWorkspace(&printer));
    // Needs the pdftoppm program on the machine; if it cannot be started the result is not 0 and
    // the test stops here. With -singlefile the image is named page.png, without a page number.
    ASSERT_EQ(QProcess::execute("pdftoppm", {"-r", "36", "-png", "-singlefile", dir.path() + "/ws.pdf", dir.path() + "/page"}),
              0);
    const QImage page(dir.path() + "/page.png");
    ASSERT_FALSE(page.isNull());
    ASSERT_GT(page.width(), page.height());
    // The picture (the workspace's background) against the white page.
    int left = page.width(), right = -1, top = page.height(), bottom = -1;
    // Finds the smallest box around all pixels that are not white. The start values lie outside
    // the page, so right stays -1 if nothing was printed.
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (page.pixel(x, y) != qRgb(255, 255, 255)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "nothing printed";
    EXPECT_LE(top, 1);
    EXPECT_GE(bottom, page.height() - 2);
    // The margins left and right must match, so the picture is centred. On a page 400 pixels wide,
    // a left edge at 110 wants the right edge near 289, as 400 - 1 - 289 = 110.
    EXPECT_NEAR(left, page.width() - 1 - right, 2);
    const double aspect = static_cast<double>(ws->width()) / ws->height();
    // Both edges belong to the picture, hence the + 1: columns 110 to 289 are 180 pixels. The
    // ratio must be the workspace's own, so the picture is scaled and not stretched.
    EXPECT_NEAR(static_cast<double>(right - left + 1) / (bottom - top + 1), aspect, 0.03);
    // The molecule is on it: the frame drawn, not an empty buffer.
    int lit = 0;
    // Counts only inside the box found above, so the white margins do not pass for a bright
    // molecule.
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) lit += qGray(page.pixel(x, y)) > 60;
    EXPECT_GT(lit, 20);

    // No picture to take: the message, and nothing printed.
    window_->hide();
    ws->resize(0, 0);
    BoxAnswerer answer([](CMessageBox* box) {
        EXPECT_EQ(box->text(), "Failed to capture screen image.");
        box->accept();
    });
    EXPECT_FALSE(window_->PrintWorkspace(&printer));
    EXPECT_EQ(answer.shown, 1);
}

TEST(StartupChooser, ModesAnswersAndContinue) {
    SetProgramIdentity();
    for (const char* mode : {"Quit", "quit"}) {
        CNewOpenTutorialsDialog d(nullptr, mode, nullptr);
        // Either spelling of "Quit" gives the frameless chooser, and its button ends with 0; with
        // "Cancel" the window has a frame and the button gives 99.
        EXPECT_TRUE(d.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(d.m_pQuitCancel->text(), mode);
        EXPECT_FALSE(d.m_pContinue->isEnabled());
        // Queued before exec and delivered once the dialog's own event loop runs; a direct click
        // here would come before the dialog is open.
        QTimer::singleShot(0, d.m_pQuitCancel, &QPushButton::click);
        EXPECT_EQ(d.exec(), 0);
    }
    CQuorDoc linked;
    CQuorDoc plain;
    linked.SetHtmlLink("/tmp/page.htm");
    {
        CNewOpenTutorialsDialog d(&linked, "Cancel", nullptr);
        EXPECT_FALSE(d.windowFlags() & Qt::FramelessWindowHint);
        // Continue needs a document with a page link: it is off for no document and for one
        // without a link. The link's text is enough, as this test writes no such page.
        EXPECT_TRUE(d.m_pContinue->isEnabled());
        QTimer::singleShot(0, d.m_pQuitCancel, &QPushButton::click);
        EXPECT_EQ(d.exec(), 99);
        QTimer::singleShot(0, &d, [&d] { QTest::keyClick(&d, Qt::Key_Escape); });
        // Escape gives 0 and the Cancel button 99, so a caller can tell the two apart.
        EXPECT_EQ(d.exec(), 0);
        QTimer::singleShot(0, d.m_pContinue, &QPushButton::click);
        EXPECT_EQ(d.exec(), 7);
    }
    CNewOpenTutorialsDialog d(&plain, "Cancel", nullptr);
    EXPECT_FALSE(d.m_pContinue->isEnabled());
    // The result codes are fixed numbers with gaps, and Continue's 7 lies between them. One dialog
    // is run again for each button, so a result must not linger into the next run.
    const std::pair<QPushButton*, int> buttons[] = {{d.m_pNew, 1}, {d.m_pOpen, 2}, {d.m_pTutorials, 3},
                                                    {d.m_pProblems, 5}, {d.m_pAccessPDBOnline, 8}};
    for (const auto& [button, code] : buttons) {
        QTimer::singleShot(0, button, &QPushButton::click);
        EXPECT_EQ(d.exec(), code);
    }
}

TEST(WebTutorialDialog, BlankAddressesKeepItOpen) {
    CWebTutorialOpenDialog d(nullptr);
    EXPECT_EQ(d.windowTitle(), "Web Tutorials");
    QPushButton* open = d.m_pButtonBox->button(QDialogButtonBox::Open);
    int clicks = 0;
    QTimer timer;
    // Each tick sets the field and presses Open: the empty and the blank text must leave the
    // dialog open, and the third closes it. A fourth tick happens only if the address was refused,
    // and its reject ends exec so that the test fails instead of hanging.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++clicks;
        if (clicks == 1) d.m_pURLEdit->setText("");
        if (clicks == 2) d.m_pURLEdit->setText("   ");
        if (clicks == 3) d.m_pURLEdit->setText("  https://example.org/t.htm ");
        open->click();
        if (clicks > 3) d.reject();
    });
    timer.start(10);
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    EXPECT_EQ(clicks, 3);
    // The address comes back with its blanks; GetUrl does not trim it.
    EXPECT_EQ(d.GetUrl(), "  https://example.org/t.htm ");
    QTimer::singleShot(0, d.m_pButtonBox->button(QDialogButtonBox::Cancel), &QPushButton::click);
    EXPECT_EQ(d.exec(), QDialog::Rejected);
}

}  // namespace
}  // namespace zq::guitest
