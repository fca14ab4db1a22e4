// Molecule folders and documents as a user meets them: the lock an open folder holds, the open messages,
// documents in the browse state, saving through the boxes and the save dialog, the close question with
// Apply To All, and the animation timer's steps. Boxes and dialogs are answered from timers.
#include <unistd.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <functional>
#include <sstream>

#include "core/molecule/document_store.h"
#include "model/analysis/analysis_thread.h"
#include "model/document/quor_doc.h"
#include "model/filedialogs/model_save_dialog.h"
#include "model/shell/tests/folder_fixture.h"
#include "model/shell/tests/shell_fixture.h"

namespace zq::guitest {
namespace {

constexpr double kCoordTolerance = 1e-9;  // Å: bohr to Å is one division
constexpr double kBohrPerAngstrom = 1.8897259885789233;

std::string HostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// A process id that no process has now: its lock is stale.
long GonePid() {
    for (long pid = 4000000; pid > 1000; --pid)
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return pid;
    return 0;
}

// Whether Save asks for a name (its dialog is cancelled, so nothing is saved).
bool SaveAsksForAName(CQuorDoc* doc) {
    bool asked = false;
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<CModelSaveDialog*>(QApplication::activeModalWidget())) {
            asked = true;
            d->reject();
        }
    });
    cancel.start(20);
    return doc->Save(QString()) == CQuorDoc::kSaveCancelled && asked;
}

// A lock as another program leaves it; pid 1 always runs.
void WriteLock(const QString& folder, long pid, const char* purpose) {
    WriteText(folder + "/_locked",
              QString("%1 %2 %3\n").arg(pid).arg(QString::fromStdString(HostName())).arg(purpose).toUtf8());
}

// The last GEOMETRY2 section of an archive (else GEOMETRY), in Å, parsed here on its own.
std::vector<Vec3> ArchivedCoordinates(const QString& archive, size_t atoms) {
    QFile f(archive);
    if (!f.open(QIODevice::ReadOnly)) return {};
    std::istringstream in(f.readAll().toStdString());
    std::vector<Vec3> out;
    std::string line;
    while (std::getline(in, line)) {
        const bool two = line.rfind("GEOMETRY2", 0) == 0,
                   one =
                       line.rfind("GEOMETRY", 0) == 0 && line.find_first_not_of(' ', 8) == std::string::npos;
        if (!two && !(one && out.empty())) continue;
        out.clear();
        for (size_t i = 0; i < atoms && std::getline(in, line); ++i) {
            std::istringstream l(line);
            int z;
            Vec3 x;
            l >> z >> x[0] >> x[1] >> x[2];
            for (double& v : x) v /= kBohrPerAngstrom;
            out.push_back(x);
        }
    }
    return out;
}

class DocumentFiles : public ShellTest {
  protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        session_ = GetSession();
        user_ = GetUserFolder();
        ASSERT_FALSE(user_.isEmpty());
    }
    void TearDown() override {
        while (session_->size() > 0) session_->DiscardActiveDocument();
        ShellTest::TearDown();
        QDir(user_).removeRecursively();
    }
    CQuorDoc* Active() const { return session_->GetActiveDocument(); }
    // Opens a molecule folder, answering any box; the texts shown.
    QStringList OpenAnswering(const QString& path, bool readOnly = false) {
        return Answering([&] { window_->OpenPath(path, readOnly); });
    }
    // Runs `act`, answering every box it shows; the texts shown.
    static QStringList Answering(const std::function<void()>& act) {
        QStringList shown;
        BoxAnswerer answer(
            [&](CMessageBox* box) {
                shown << box->text();
                box->accept();
            },
            true);
        act();
        return shown;
    }
    // A new document holding a palette molecule, marked changed.
    CQuorDoc* NewWith(size_t which) {
        window_->NewTriggered();
        CQuorDoc* doc = Active();
        CMsgStack msgs;
        EXPECT_TRUE(doc->GetFocus()->GetFromModelText(
            zq::test::PaletteMolecules()[which].mol->PutToModelText(), msgs));
        doc->GetFocus()->SetModified(kChangedGeometry);
        return doc;
    }
    CQuorSession* session_ = nullptr;
    QString user_;
};

TEST_F(DocumentFiles, AnOpenFolderHoldsItsLockUntilClosed) {
    const QString path = user_ + "/water.quormol";
    SaveMolecule(path);
    EXPECT_EQ(OpenAnswering(path), QStringList());
    ASSERT_EQ(session_->size(), 1);
    EXPECT_FALSE(Active()->IsReadOnly());
    QFile lock(path + "/_locked");
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString(lock.readAll()).trimmed(),
              QString("%1 %2 edit").arg(::getpid()).arg(QString::fromStdString(HostName())));
    lock.close();
    window_->CloseTriggered();
    EXPECT_EQ(session_->size(), 0);
    EXPECT_FALSE(QFileInfo::exists(path + "/_locked"));

    // A stale lock (its process gone) opens for editing; the lock is ours then.
    WriteLock(path, GonePid(), "edit");
    EXPECT_EQ(OpenAnswering(path), QStringList());
    ASSERT_EQ(session_->size(), 1);
    EXPECT_FALSE(Active()->IsReadOnly());
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString(lock.readAll()).startsWith(QString::number(::getpid()) + " "));
}

// A folder already open, opened again by another spelling of its path (a link to it, "..", "//", a trailing
// "/"), is the same document: it is brought to the front and said to be open here, never reported as locked
// by another program; its lock stays this document's.
TEST_F(DocumentFiles, AFolderOpenedAgainByAnotherPathIsTheSameDocument) {
    const QString path = user_ + "/water.quormol", link = user_ + "/link.quormol";
    SaveMolecule(path);
    ASSERT_TRUE(QDir().mkpath(user_ + "/sub"));
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_EQ(OpenAnswering(path), QStringList());
    ASSERT_EQ(session_->size(), 1);
    CQuorDoc* doc = Active();
    QFile lock(path + "/_locked");
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    const QByteArray held = lock.readAll();
    lock.close();
    window_->NewTriggered();  // another tab in front
    ASSERT_EQ(session_->size(), 2);
    struct Case {
        QString path, name;
    };
    const Case cases[] = {{link, "link"},
                          {user_ + "/sub/../water.quormol", "water"},
                          {user_ + "//water.quormol", "water"},
                          {path + "/", "water"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        window_->NewTriggered();
        EXPECT_EQ(OpenAnswering(c.path),
                  QStringList{"\"" + c.name + "\" is already open in this application."});
        EXPECT_EQ(Active(), doc);
        EXPECT_EQ(session_->size(), 3 + static_cast<int>(&c - cases));
        ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
        EXPECT_EQ(lock.readAll(), held);
        lock.close();
    }
}

// Every open failure with its text, and no tab: the open codes from locks and a folder that is none, the
// read codes from a damaged molecule and the test seam, the document codes from a damaged file and an
// analysis lock (a document another program holds for editing opens read-only).
TEST_F(DocumentFiles, OpenFailuresShowTheirTextsAndOpenNoTab) {
    const QString held = user_ + "/held.quormol", analysed = user_ + "/analysed.quormol",
                  plain = user_ + "/plain.quormol";
    const QString good = user_ + "/good.quormol", damaged = user_ + "/damaged.quormol";
    SaveMolecule(held);
    WriteLock(held, 1, "edit");
    SaveMolecule(analysed);
    WriteLock(analysed, 1, "analysis");
    ASSERT_TRUE(QDir().mkpath(plain));
    SaveMolecule(good);
    SaveMolecule(damaged);
    WriteText(damaged + "/model", "ZQMODEL 1\natoms 3\n");
    const QString lockedDoc = user_ + "/locked.quordir", cut = user_ + "/cut.quorvel";
    {
        CMolList list;
        list.AddMolecule(std::move(zq::test::PaletteMolecules()[0].mol));
        CMsgStack msgs;
        ASSERT_TRUE(WriteDocumentFile(list, QStringToStdString(lockedDoc), msgs));
        ASSERT_TRUE(WriteDocumentFile(list, QStringToStdString(cut), msgs));
    }
    QFile packed(cut);
    ASSERT_TRUE(packed.open(QIODevice::ReadWrite));
    packed.resize(packed.size() / 2);
    packed.close();

    struct Case {
        QString path;
        QString text;
    };
    const Case cases[] = {
        {plain, "Failed to open \"" + plain + "\"."},
        {held, "Unable to open.\n    \"" + held + "\" is locked by another program."},
        {analysed, "Unable to open.\n    \"" + analysed + "\" is locked for analysis."},
        {damaged, "Cannot open the molecule."},
        {cut, "Cannot open the Document."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto before = FolderBytes(c.path);
        const QStringList shown = OpenAnswering(c.path);
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown.back(), c.text);
        EXPECT_EQ(session_->size(), 0);
        EXPECT_EQ(FolderBytes(c.path), before);
    }
    // A read answered with one of the lock codes names the lock.
    const struct {
        int code;
        QString text;
    } readCases[] = {{128, "Cannot open.  The molecule is locked by another program."},
                     {256, "Cannot open.  The molecule is locked for analysis."}};
    for (const auto& c : readCases)
        EXPECT_EQ(Answering([&] { CQuorDoc::ShowReadFailure(c.code); }), QStringList{c.text});
    // The document form of an analysis lock.
    WriteLock(lockedDoc, 1, "analysis");
    EXPECT_EQ(OpenAnswering(lockedDoc).value(0), "Cannot open.  The Document is locked for analysis.");
    // Nothing opened is left locked: the good folder opens now.
    EXPECT_EQ(OpenAnswering(good), QStringList());
    EXPECT_EQ(session_->size(), 1);
}

// An engine's conformer folder (no "model") opens at the archive's last geometry.
TEST_F(DocumentFiles, ConformerFolderOpensAtItsArchivedCoordinates) {
    const QString shipped = QString(ZQ_CORE_TEST_DATA) + "/results/butane_Conformer.1";
    const QString path = user_ + "/butane_Conformer.1.quormol";
    ASSERT_TRUE(QDir().mkpath(path));
    for (const QString& name : QDir(shipped).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(shipped + "/" + name, path + "/" + name));
    EXPECT_EQ(OpenAnswering(path), QStringList());
    ASSERT_EQ(session_->size(), 1);
    const CMolecule& m = *Active()->GetFocus();
    const std::vector<Vec3> archived = ArchivedCoordinates(path + "/archive", m.NumberOfAtoms());
    ASSERT_EQ(archived.size(), m.NumberOfAtoms());
    ASSERT_EQ(m.NumberOfAtoms(), 14u);
    for (size_t i = 0; i < archived.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(m.GetAtom(i)->GetPosition()[k], archived[i][k], kCoordTolerance);
}

// Documents, folder and packed, open with every molecule in the browse state and the first in focus; a
// folder document opens for writing (locked), a packed one read-only.
TEST_F(DocumentFiles, DocumentsOpenEveryMoleculeInTheBrowseState) {
    CMolList list;
    auto palette = zq::test::PaletteMolecules();
    for (auto& p : palette) list.AddMolecule(std::move(p.mol));
    for (const char* name : {"three.quordir", "three.quorvel"}) {
        SCOPED_TRACE(name);
        const QString path = user_ + "/" + name;
        CMsgStack msgs;
        ASSERT_TRUE(WriteDocumentFile(list, QStringToStdString(path), msgs));
        EXPECT_EQ(OpenAnswering(path), QStringList());
        ASSERT_EQ(session_->size(), 1);
        CQuorDoc* doc = Active();
        ASSERT_EQ(doc->NumberOfMolecules(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(doc->GetMolecule(i)->GetState(), kStateView | kindHigh(32));
        EXPECT_EQ(doc->GetFocusIndex(), 0);
        EXPECT_FALSE(doc->IsModified());
        const bool packed = QString(name).endsWith(".quorvel");
        EXPECT_EQ(doc->IsReadOnly(), packed);
        EXPECT_EQ(QFileInfo::exists(path + "/_locked"), !packed);
        EXPECT_EQ(doc->GetName(), "three");
        session_->DiscardActiveDocument();
        EXPECT_FALSE(QFileInfo::exists(path + "/_locked"));
    }
}

TEST_F(DocumentFiles, SavingGuardsWhatIsOnDisk) {
    // A never-saved document goes to the save dialog; its Cancel is 8.
    CQuorDoc* doc = NewWith(0);
    EXPECT_TRUE(SaveAsksForAName(doc));
    EXPECT_EQ(doc->GetPath(), "");

    // Targets held by this session and by another process keep their bytes, each with its text.
    const QString mine = user_ + "/mine.quormol", theirs = user_ + "/theirs.quormol";
    SaveMolecule(mine, 1);
    SaveMolecule(theirs, 2);
    WriteLock(theirs, 1, "edit");
    EXPECT_EQ(OpenAnswering(mine), QStringList());
    ASSERT_EQ(session_->size(), 2);
    session_->ActivateDocument(doc);
    for (const QString& target : {mine, theirs}) {
        SCOPED_TRACE(target.toStdString());
        const auto before = FolderBytes(target);
        QMessageBoxAnswerer yes(QMessageBox::Yes);
        EXPECT_EQ(doc->Save(target), CQuorDoc::kNotSaved);
        ASSERT_EQ(yes.texts.size(), 2);
        EXPECT_EQ(yes.texts[0], "Overwrite existing molecule?");
        EXPECT_EQ(yes.defaults[0], QMessageBox::No);
        EXPECT_EQ(yes.texts[1], "Unable to overwrite molecule...\n\n    " + target + "\n\n" +
                                    (target == mine ? "The molecule is open in this application"
                                                    : "The molecule is open in another application"));
        EXPECT_EQ(yes.titles, QStringList({"Save", "Save"}));
        EXPECT_EQ(FolderBytes(target), before);
        EXPECT_EQ(doc->GetPath(), "");
    }

    // No to the question writes nothing; a stale lock does not block the save, which replaces the folder and
    // deletes its link since the document has none.
    const QString old = user_ + "/old.quormol";
    SaveMolecule(old, 2);
    WriteText(old + "/HtmlLink", "page.htm\n");
    WriteLock(old, GonePid(), "edit");
    {
        const auto before = FolderBytes(old);
        QMessageBoxAnswerer no(QMessageBox::No);
        EXPECT_EQ(doc->Save(old), CQuorDoc::kNotSaved);
        EXPECT_EQ(no.texts, QStringList{"Overwrite existing molecule?"});
        EXPECT_EQ(FolderBytes(old), before);
    }
    {
        QMessageBoxAnswerer yes(QMessageBox::Yes);
        EXPECT_EQ(doc->Save(old), CQuorDoc::kSaved);
        EXPECT_EQ(yes.texts.size(), 1);
    }
    EXPECT_EQ(doc->GetPath(), QStringToStdString(old));
    EXPECT_EQ(doc->GetName(), "old");
    EXPECT_FALSE(QFileInfo::exists(old + "/HtmlLink"));
    EXPECT_EQ(FolderBytes(old)["_locked"].split(' ').value(0).toLong(), ::getpid());
    EXPECT_EQ(doc->GetFocus()->GetModified(), 0u);

    // Another letter case names another folder here: "Old.quormol" is asked about, never the open folder
    // written unasked.
    const QString other = user_ + "/Old.quormol";
    SaveMolecule(other, 1);
    const auto before = FolderBytes(old);
    doc->GetFocus()->AddAtom(9, {3, 3, 3});
    {
        QMessageBoxAnswerer no(QMessageBox::No);
        EXPECT_EQ(doc->Save(other), CQuorDoc::kNotSaved);
        EXPECT_EQ(no.texts, QStringList{"Overwrite existing molecule?"});
    }
    EXPECT_EQ(FolderBytes(old), before);
    // A link is written with the molecule; saving in place asks nothing.
    doc->SetHtmlLink(user_ + "/page.htm");
    EXPECT_EQ(doc->Save(QString()), CQuorDoc::kSaved);
    EXPECT_EQ(FolderBytes(old)["HtmlLink"].trimmed(), (user_ + "/page.htm").toUtf8());
}

// The molecule's folder renamed after it was opened, and another molecule saved under its name: Save writes
// into neither, says why, and keeps the molecule changed and unsaved; the next Save asks for a name, and Save
// As may still choose the old name, asking first as for any other molecule there.
TEST_F(DocumentFiles, ASaveNeverGoesIntoAFolderThatTookTheOpenedOnesName) {
    const QString path = user_ + "/water.quormol", moved = user_ + "/renamed.quormol";
    SaveMolecule(path);
    EXPECT_EQ(OpenAnswering(path), QStringList());
    CQuorDoc* doc = Active();
    ASSERT_NE(doc, nullptr);
    doc->GetFocus()->AddAtom(9, {3, 3, 3});
    const size_t atoms = doc->GetFocus()->NumberOfAtoms();
    ASSERT_TRUE(QDir().rename(path, moved));
    SaveMolecule(path, 1);
    const auto theirs = FolderBytes(path);
    auto held = FolderBytes(moved);
    int result = -1;
    const QStringList shown = Answering([&] { result = doc->Save(QString()); });
    EXPECT_EQ(result, CQuorDoc::kNotSaved);
    EXPECT_EQ(
        shown,
        QStringList{"Cannot save \"" + path +
                    "\": the folder opened under that name was moved, removed or replaced since (another "
                    "folder has that name now); nothing was written there.\n\n\"water\" is kept here, "
                    "unsaved: save it under a name with Save As."});
    EXPECT_EQ(FolderBytes(path), theirs);
    held.remove("_locked");  // no longer held: the document let it go
    EXPECT_EQ(FolderBytes(moved), held);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(doc->GetPath(), "");
    EXPECT_EQ(doc->GetFocus()->NumberOfAtoms(), atoms);  // what the user made is still here

    // The next Save asks for a name.
    EXPECT_TRUE(SaveAsksForAName(doc));
    EXPECT_EQ(FolderBytes(path), theirs);
    {
        QMessageBoxAnswerer yes(QMessageBox::Yes);
        EXPECT_EQ(doc->Save(path), CQuorDoc::kSaved);
        EXPECT_EQ(yes.texts, QStringList{"Overwrite existing molecule?"});
    }
    EXPECT_NE(FolderBytes(path)["model"], theirs["model"]);
    EXPECT_EQ(doc->GetPath(), QStringToStdString(path));
}

// The same after the folder was removed and made again, after the link the folder was opened through was
// turned to another molecule's folder, and after a failed save let the folder go (held again only if it is
// the one opened): nothing is written under the name, and the molecule is kept, changed and unsaved.
TEST_F(DocumentFiles, ASaveAfterTheFolderWasReplacedOrRelinkedWritesNothing) {
    enum class Change { kRemovedAndRemade, kRelinked, kRenamedAfterAFailedSave };
    for (const Change change :
         {Change::kRemovedAndRemade, Change::kRelinked, Change::kRenamedAfterAFailedSave}) {
        SCOPED_TRACE(static_cast<int>(change));
        const QString r1 = user_ + "/r1", r2 = user_ + "/r2", link = user_ + "/L";
        ASSERT_TRUE(QDir().mkpath(r1) && QDir().mkpath(r2));
        SaveMolecule(r1 + "/water.quormol");
        SaveMolecule(r2 + "/water.quormol", 2);
        ASSERT_TRUE(QFile::link(r1, link));
        const QString path = (change == Change::kRelinked ? link : r1) + "/water.quormol";
        EXPECT_EQ(OpenAnswering(path), QStringList());
        CQuorDoc* doc = Active();
        ASSERT_NE(doc, nullptr);
        doc->GetFocus()->AddAtom(9, {3, 3, 3});
        QString now = path;
        switch (change) {
            case Change::kRemovedAndRemade:
                ASSERT_TRUE(QDir(path).removeRecursively());
                SaveMolecule(path, 1);
                break;
            case Change::kRelinked:
                ASSERT_TRUE(QFile::remove(link) && QFile::link(r2, link));
                now = r2 + "/water.quormol";
                break;
            case Change::kRenamedAfterAFailedSave:
                SetStorageWriteFailureForTest(1);
                EXPECT_EQ(Answering([&] { EXPECT_EQ(doc->Save(QString()), CQuorDoc::kNotSaved); }).size(), 1);
                SetStorageWriteFailureForTest(0);
                ASSERT_TRUE(QDir().rename(path, r1 + "/renamed.quormol"));
                SaveMolecule(path, 1);
                break;
        }
        const auto theirs = FolderBytes(now);
        const QStringList shown = Answering([&] { EXPECT_EQ(doc->Save(QString()), CQuorDoc::kNotSaved); });
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].startsWith("Cannot save \"" + path +
                                        "\": the folder opened under that name was moved, "
                                        "removed or replaced since (another folder has that name now)"))
            << shown[0].toStdString();
        EXPECT_TRUE(shown[0].endsWith("is kept here, unsaved: save it under a name with Save As."));
        EXPECT_EQ(FolderBytes(now), theirs);
        EXPECT_TRUE(doc->IsModified());
        EXPECT_EQ(doc->GetPath(), "");
        session_->DiscardActiveDocument();
        ASSERT_TRUE(QFile::remove(link) && QDir(r1).removeRecursively() && QDir(r2).removeRecursively());
    }
}

// Methane saved over an analysed water's folder keeps nothing of water's: reopened, it has no output or
// archive of its own, so its analysis is pending.
TEST_F(DocumentFiles, AMoleculeSavedOverAnAnalysedOneReopensUnanalysed) {
    const QString path = user_ + "/water.quormol", data = QString(ZQ_CORE_TEST_DATA) + "/results/";
    ASSERT_TRUE(QDir().mkpath(path + "/Graphics"));
    WriteText(path + "/_quorvel", "");
    ASSERT_TRUE(QFile::copy(data + "water.input", path + "/input"));
    // The archive's status line says a finished closed-shell 3-21G analysis.
    QFile archive(data + "water_opt_freq.archive");
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = archive.readAll().split('\n');
    ASSERT_GT(lines.size(), 3);
    lines[2] = "   3  13   0   0   0   1   5   0 RHF       3-21G          NOOPT";
    WriteText(path + "/archive", lines.join('\n'));
    for (const char* entry : {"output", "output2", "joblog", "csddata"})
        WriteText(path + "/" + entry, QByteArray("water's ") + entry + "\n");
    WriteText(path + "/Graphics/water", "water's surface\n");
    OpenAnswering(path);
    ASSERT_EQ(session_->size(), 1);
    const CMolecule* water = Active()->GetFocus();
    ASSERT_NE(water->GetOutputFromStorage("Output"), nullptr);
    ASSERT_FALSE(CAnalysisThread::NeedsAnalysis(water));  // the archive's analysis is finished
    window_->CloseTriggered();
    ASSERT_EQ(session_->size(), 0);

    window_->NewTriggered();
    CQuorDoc* doc = Active();
    CMolecule* methane = doc->GetFocus();
    const CCenter* c = methane->AddAtom(6, {0, 0, 0});
    for (const Vec3& h : {Vec3{0.63, 0.63, 0.63}, Vec3{-0.63, -0.63, 0.63}, Vec3{-0.63, 0.63, -0.63},
                          Vec3{0.63, -0.63, -0.63}})
        methane->AddBond(const_cast<CCenter*>(c), methane->AddAtom(1, h));
    methane->SetModified(kChangedGeometry);
    const size_t atoms = methane->NumberOfAtoms();
    {
        QMessageBoxAnswerer yes(QMessageBox::Yes);
        ASSERT_EQ(doc->Save(path), CQuorDoc::kSaved);
        EXPECT_EQ(yes.texts, QStringList{"Overwrite existing molecule?"});
    }
    window_->CloseTriggered();
    ASSERT_EQ(session_->size(), 0);
    EXPECT_EQ(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"_quorvel", "input", "model"}));

    EXPECT_EQ(OpenAnswering(path), QStringList());
    ASSERT_EQ(session_->size(), 1);
    const CMolecule* back = Active()->GetFocus();
    EXPECT_EQ(back->NumberOfAtoms(), atoms);
    for (const char* entry : {"Output", "Output2", "Archive"}) EXPECT_EQ(back->GetOutputFromStorage(entry), nullptr) << entry;
    EXPECT_TRUE(CAnalysisThread::NeedsAnalysis(back));
    EXPECT_EQ(back->GetState(), kStateBuild);
}

// A document of several molecules saved with the molecule Save As says once that only the focus molecule
// was saved and that Save writes only that one from then on; its Save in place says nothing more.
TEST_F(DocumentFiles, SavingSeveralMoleculesAsOneSaysOnlyTheFocusIsSaved) {
    CQuorDoc* doc = NewWith(0);
    doc->AddNewMolecule();
    CMsgStack msgs;
    ASSERT_TRUE(doc->GetFocus()->GetFromModelText(zq::test::PaletteMolecules()[2].mol->PutToModelText(), msgs));
    QStringList shown;
    {
        BoxAnswerer note([&](CMessageBox* box) {
            shown << box->text();
            box->accept();
        }, true);
        SaveDialogAnswerer answer([](CModelSaveDialog* d) { d->NameEdit()->setText("pair"); });
        EXPECT_EQ(doc->SaveAs(), CQuorDoc::kSaved);
    }
    const QString path = user_ + "/pair.quormol";
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], "Note: Only the molecule in focus was saved in \"" + path +
                            "\": the document's other molecules are not in it, and Save writes only the molecule in "
                            "focus from now on.");
    EXPECT_EQ(doc->NumberOfMolecules(), 2u);
    shown.clear();
    {
        BoxAnswerer none([&](CMessageBox* box) {
            shown << box->text();
            box->accept();
        }, true);
        EXPECT_EQ(doc->Save(QString()), CQuorDoc::kSaved);
    }
    EXPECT_EQ(shown, QStringList());
}

// Save As of a never-saved document without a name-database name proposes the document name in the user
// folder and writes there; a saved molecule's Save As proposes its own folder and name.
TEST_F(DocumentFiles, SaveAsProposesTheFolderAndName) {
    CQuorDoc* doc = NewWith(2);
    const std::string untitled = doc->GetName();
    {
        SaveDialogAnswerer answer;
        EXPECT_EQ(doc->SaveAs(), CQuorDoc::kSaved);
        EXPECT_EQ(answer.proposedFolder, user_);
        EXPECT_EQ(answer.proposedName, QString::fromStdString(untitled));
    }
    EXPECT_EQ(doc->GetPath(),
              QStringToStdString(user_ + "/" + QString::fromStdString(untitled) + ".quormol"));
    {
        SaveDialogAnswerer answer([](CModelSaveDialog* d) { d->NameEdit()->setText("benzene"); });
        EXPECT_EQ(doc->SaveAs(), CQuorDoc::kSaved);
        EXPECT_EQ(answer.proposedName, QString::fromStdString(untitled));
    }
    EXPECT_EQ(doc->GetPath(), QStringToStdString(user_ + "/benzene.quormol"));
    {
        SaveDialogAnswerer answer;
        EXPECT_EQ(doc->SaveAs(), CQuorDoc::kSaved);  // its own folder: written in place, nothing asked
        EXPECT_EQ(answer.proposedName, "benzene");
    }
}

// The close question and its answers: Save with Apply To All saves this and every later document, an empty
// never-saved one closing; Cancel with Apply To All keeps the document; a cancelled save dialog keeps it.
TEST_F(DocumentFiles, CloseQuestionAndApplyToAll) {
    CQuorDoc* first = NewWith(0);
    ASSERT_EQ(first->Save(user_ + "/first.quormol"), CQuorDoc::kSaved);
    first->GetFocus()->AddAtom(9, {3, 3, 3});
    first->GetFocus()->SetModified(kChangedGeometry);
    const size_t atoms = first->GetFocus()->NumberOfAtoms();
    CQuorDoc* second = NewWith(1);
    ASSERT_EQ(second->Save(user_ + "/second.quormol"), CQuorDoc::kSaved);  // unchanged: saved all the same
    session_->OpenMoleculeDocument("empty");                               // no molecule, no path
    ASSERT_EQ(session_->size(), 3);

    EXPECT_FALSE(first->SaveForClose(kAnswerCancel | kAnswerApplyToAll));
    {
        QStringList asked;
        BoxAnswerer saveAll([&](CMessageBox* box) {
            asked << box->text();
            ASSERT_NE(box->GetApplyToAll(), nullptr);
            box->GetApplyToAll()->setChecked(true);
            ClickButtonText(box, "Save");
        });
        EXPECT_TRUE(session_->CloseAll());
        EXPECT_EQ(asked, QStringList{"Save changes to first?"});
    }
    EXPECT_EQ(session_->size(), 0);
    EXPECT_FALSE(QFileInfo::exists(user_ + "/first.quormol/_locked"));
    window_->OpenPath(user_ + "/first.quormol", false);
    ASSERT_EQ(session_->size(), 1);
    EXPECT_EQ(Active()->GetFocus()->NumberOfAtoms(), atoms);
    session_->DiscardActiveDocument();

    // Save for a never-saved molecule opens the dialog; cancelling it keeps the document.
    CQuorDoc* unsaved = NewWith(2);
    {
        QTimer cancel;
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            if (auto* d = qobject_cast<CModelSaveDialog*>(QApplication::activeModalWidget())) d->reject();
        });
        cancel.start(20);
        BoxAnswerer save([](CMessageBox* box) { ClickButtonText(box, "Save"); });
        EXPECT_FALSE(session_->CloseFile(-1));
        EXPECT_EQ(save.shown, 1);
    }
    EXPECT_EQ(session_->GetActiveDocument(), unsaved);
    EXPECT_TRUE(unsaved->IsModified());
}

TEST_F(DocumentFiles, AnimationStepsRunBackAndForth) {
    window_->NewTriggered();
    CQuorDoc* doc = Active();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(doc->AnimateNextMolecule());
        EXPECT_EQ(doc->GetFocusIndex(), 0);  // one molecule: it stays
    }
    window_->NewTriggered();
    doc = Active();
    std::vector<int> focus;
    doc->AddNewMolecule();
    doc->SetFocusIndex(0, false);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(doc->AnimateNextMolecule());
        focus.push_back(doc->GetFocusIndex());
    }
    EXPECT_EQ(focus, std::vector<int>({1, 1, 0, 0, 1, 1}));

    // The spectrum preview without a preview molecule moves nothing; no focus, no step.
    doc->SetFocusState(kStateView, 16);
    EXPECT_FALSE(doc->AnimateMode());
    session_->OpenMoleculeDocument("empty");
    session_->ActivateLast();
    EXPECT_FALSE(Active()->AnimateNextMolecule());
    EXPECT_FALSE(Active()->AnimateMode());
}

// Water with its vibrations (ZQMech's archive, a property archive with three modes) opens with them, and with
// mode 1 shown each step moves its atoms along that mode.
TEST_F(DocumentFiles, AnimateModeMovesWaterAlongItsMode) {
    const QString path = user_ + "/water.quormol", data = QString(ZQ_CORE_TEST_DATA) + "/results/";
    ASSERT_TRUE(QDir().mkpath(path));
    WriteText(path + "/_quorvel", "");
    ASSERT_TRUE(QFile::copy(data + "water.input", path + "/input"));
    ASSERT_TRUE(QFile::copy(data + "water_opt_freq.archive", path + "/archive"));
    // Illustrative mode rows (3 atoms x, y, z) in the property archive's vibration block.
    const double mode1[9] = {0, 0, -0.07, 0, 0.42, 0.56, 0, -0.42, 0.56};
    QByteArray proparc = " Quorvel Properties Archive 117\n    \nVIBFREQ\n   3\n";
    for (int m = 0; m < 3; ++m) {
        proparc += QByteArray::number(1600.0 + 2000 * m, 'f', 2) + "     A1 \n";
        for (double v : mode1) proparc += " " + QByteArray::number(m == 0 ? v : -v, 'f', 4);
        proparc += "\n";
    }
    WriteText(path + "/proparc", proparc);
    EXPECT_EQ(OpenAnswering(path), QStringList());
    ASSERT_EQ(session_->size(), 1);
    CQuorDoc* doc = Active();
    CMolecule* water = doc->GetFocus();
    ASSERT_EQ(water->NumberOfAtoms(), 3u);
    EXPECT_FALSE(doc->AnimateMode());                                  // no mode shown
    water->SetMode(1);
    for (int step = 0; step < 3; ++step) {
        ASSERT_TRUE(doc->AnimateMode());
        for (size_t a = 0; a < 3; ++a) {
            const Vec3 d = water->GetModeOffset(a);
            const Vec3 m{mode1[3 * a], mode1[3 * a + 1], mode1[3 * a + 2]};
            // Parallel to the atom's row of mode 1: no part across it.
            const Vec3 cross{d[1] * m[2] - d[2] * m[1], d[2] * m[0] - d[0] * m[2], d[0] * m[1] - d[1] * m[0]};
            EXPECT_NEAR(std::hypot(cross[0], cross[1], cross[2]), 0.0, 1e-12) << "atom " << a;
            EXPECT_GT(std::hypot(d[0], d[1], d[2]), 0.0) << "atom " << a;
        }
    }
}

// The save dialog lists the folder's molecule folders by name and completes the name it gives back.
TEST_F(DocumentFiles, SaveDialogListsMoleculeFolders) {
    const QString folder = user_ + "/list";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* name : {"Water.quormol", "Benzene.quormol", "Caffeine"})
        SaveMolecule(folder + "/" + name);
    ASSERT_TRUE(QDir().mkpath(folder + "/Images"));
    ASSERT_TRUE(QDir().mkpath(folder + "/Odd.quormol/_quorvel"));  // its marker is a folder
    WriteText(folder + "/notes.txt", "text");

    CModelSaveDialog dialog(window_.get(), folder, "Aspirin.QUORMOL");
    EXPECT_EQ(dialog.windowTitle(), "Save");
    // The form's object names, its four children in the layout in this order.
    auto* layout = dialog.findChild<QVBoxLayout*>("verticalLayout");
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->count(), 4);
    const char* const names[] = {"m_pSaveAsLabel", "m_pSaveList", "m_pSaveEdit", "m_pButtonBox"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(layout->itemAt(i)->widget()->objectName(), names[i]);
        EXPECT_EQ(dialog.findChild<QWidget*>(names[i]), layout->itemAt(i)->widget());
    }
    EXPECT_EQ(dialog.size(), QSize(494, 346));
    EXPECT_EQ(dialog.NameEdit()->text(), "Aspirin");
    QListView* list = dialog.GetSaveList();
    QStringList shown;
    for (int i = 0; i < list->model()->rowCount(); ++i) shown << list->model()->index(i, 0).data().toString();
    EXPECT_EQ(shown, QStringList({"Benzene", "Caffeine", "Water"}));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    struct Case {
        int row;  // clicked, or -1 to type
        QString typed, fileName;
    };
    const Case cases[] = {
        {-1, "Test", folder + "/Test.quormol"},
        {-1, "Test.quormol", folder + "/Test.quormol"},
        {0, "", folder + "/Benzene.quormol"},
        {1, "", folder + "/Caffeine.quormol"},
    };
    for (const Case& c : cases) {
        if (c.row < 0)
            dialog.NameEdit()->setText(c.typed);
        else
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(list->model()->index(c.row, 0)).center());
        EXPECT_EQ(dialog.GetFileName(), c.fileName);
    }
    dialog.SetSuggestedName("Ethanol");
    EXPECT_EQ(dialog.NameEdit()->text(), "Ethanol");
    // Save with an empty name says why and keeps the dialog open.
    dialog.NameEdit()->clear();
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    {
        QMessageBoxAnswerer ok(QMessageBox::Ok);
        buttons->button(QDialogButtonBox::Save)->click();
        ASSERT_EQ(ok.texts.size(), 1);
        EXPECT_TRUE(ok.texts[0].startsWith("A molecule needs a name")) << ok.texts[0].toStdString();
    }
    EXPECT_TRUE(dialog.isVisible());
    buttons->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace zq::guitest
