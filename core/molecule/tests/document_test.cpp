// Documents: molecules with results, attachments, the kept "Charts/" and "Sheet/" folders and the document's
// settings read back equal as ".quordir" and ".quorvel"; damaged packed files are refused;
// deleting touches only what is ours.
#include "core/molecule/document_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/storage/storage.h"
#include "core/storage/tests/packed_documents.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::folderBytes;
using zq::test::PackedDocuments;
using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// Three molecules (one with kept results and a table property, one charged, one with an attachment), a
// document attachment, a rule in the sheet's folder, a "Charts/" folder with a sub-folder and binary bytes.
void FillDocument(CMolList& doc) {
    CMsgStack msgs;
    auto water = std::make_unique<CMolecule>();
    water->SetName("water");
    CCenter* o = water->AddAtom(8, {0, 0, 0.1173});
    water->AddBond(o, water->AddAtom(1, {0, 0.7572, -0.4692}));
    water->AddBond(o, water->AddAtom(1, {0, -0.7572, -0.4692}));
    water->SetOutputToStorage("Archive", "hdr\nwater\n   3\n");
    water->SetOutputToStorage("Output", "engine output\n");
    water->GetProperties().push_back(CProperty::Numbers("FREQ_VAL", 3, 1, {1595.1, 3657.0, 3755.9}));
    auto ammonium = std::make_unique<CMolecule>();
    ammonium->SetName("ammonium");
    CCenter* n = ammonium->AddAtom(7, {0, 0, 0});
    n->SetFormalCharge(CFraction(1));
    for (int i = 0; i < 4; ++i) ammonium->AddBond(n, ammonium->AddAtom(1, {i == 0 ? 1.0 : -0.3, i == 1 ? 1.0 : 0, i == 2 ? 1.0 : 0}));
    ammonium->GetCalculations().SetCharge(1);
    auto ethene = std::make_unique<CMolecule>();
    ethene->SetName("ethene");
    ethene->AddBond(ethene->AddAtom(6, {0, 0, 0}), ethene->AddAtom(6, {1.33, 0, 0}), kBondDouble);
    ASSERT_TRUE(ethene->GetBinaryList().Add("Thumbnail.png", Bytes(std::string("\x89PNG\r\n\x1a\n\0\1", 10)), "image/png",
                                            false, msgs));
    doc.AddMolecule(std::move(water));
    doc.AddMolecule(std::move(ammonium));
    doc.AddMolecule(std::move(ethene));
    doc.SetFocus(doc.GetMolecule(1));
    doc.SetGlobalModels(1);
    doc.SetGlobalCalculations(1);
    ASSERT_TRUE(doc.GetBinaryList().Add("Reference_IR.dx", Bytes("##TITLE=water\n##END=\n"), "chemical/x-jcamp-dx",
                                        false, msgs));
    // The sheet's three tables and a molecule's own rule, with keys and texts that need escaping.
    CSheet& sheet = doc.GetSheet();
    ASSERT_EQ(sheet.GetCellList().SetColumn("Energy kJ", "=@energy*@hart2kj"), 0);
    ASSERT_EQ(sheet.GetCellList().SetColumn("empty rule", ""), 1);
    ASSERT_TRUE(sheet.GetCellArchive().SetRule("PEP_PHI", "=@phi"));
    ASSERT_TRUE(sheet.GetCellArchive().SetRule("PEP_PSI", "=@psi"));
    ASSERT_TRUE(doc.GetDocumentRules(1)->SetRule("Q%\t", "=@electrostatic(O1)\n"));
    ASSERT_TRUE(doc.GetMolecule(0)->GetCellBase().SetRule("Energy kJ", "=@energy"));
    doc.GetKeptFolder("Charts")["chart1"] = std::string("plot\0\xff bytes", 12);
    doc.GetKeptFolder("Charts")["data/curve 1.txt"] = "1 2\n3 4\n";
}

void ExpectEqualDocuments(CMolList& a, CMolList& b) {
    ASSERT_EQ(a.NumberOfMolecules(), b.NumberOfMolecules());
    for (size_t i = 0; i < a.NumberOfMolecules(); ++i) {
        SCOPED_TRACE(i);
        CMolecule* x = a.GetMolecule(i);
        CMolecule* y = b.GetMolecule(i);
        EXPECT_EQ(x->PutToModelText(), y->PutToModelText());
        for (const char* s : {"Archive", "Output", "PropertyArchive"}) {
            const char* tx = x->GetOutputFromStorage(s);
            const char* ty = y->GetOutputFromStorage(s);
            EXPECT_EQ(tx == nullptr, ty == nullptr) << s;
            if (tx && ty) {
                EXPECT_STREQ(tx, ty) << s;
            }
        }
        EXPECT_TRUE(x->GetBinaryList() == y->GetBinaryList());
    }
    EXPECT_EQ(b.GetFocus(), b.GetMolecule(1));
    EXPECT_EQ(a.GetGlobalModels(), b.GetGlobalModels());
    EXPECT_EQ(a.GetGlobalCalculations(), b.GetGlobalCalculations());
    EXPECT_TRUE(a.GetBinaryList() == b.GetBinaryList());
    EXPECT_EQ(a.GetKeptFolder("Charts"), b.GetKeptFolder("Charts"));
    EXPECT_TRUE(a.GetSheet() == b.GetSheet());
    EXPECT_EQ(b.GetSheet().GetCellList().GetRule("Energy kJ"), "=@energy*@hart2kj");
    EXPECT_EQ(b.GetDocumentRules(1)->GetRule("Q%\t"), "=@electrostatic(O1)\n");
    EXPECT_EQ(b.GetMolecule(0)->GetCellBase().GetRule("Energy kJ"), "=@energy");
}

TEST(Documents, FolderAndPackedFileReadBackEqual) {
    TempDir dir("zq_documents");
    CMolList doc;
    FillDocument(doc);
    for (const char* name : {"doc.quordir", "doc.quorvel"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        CMsgStack msgs;
        for (int pass = 0; pass < 2; ++pass)  // the second writes over the first
            ASSERT_TRUE(WriteDocumentFile(doc, path, msgs)) << (msgs.GetSize() ? msgs.GetText(0) : "");
        EXPECT_EQ(doc.GetMolecule(0)->GetStorageName(), path + "/Molecule0001.quormol");
        CMolList back;
        bool readOnly = false;
        ASSERT_EQ(ReadDocumentFile(back, path, &readOnly, msgs), 1);
        EXPECT_EQ(msgs.GetSize(), 0u) << (msgs.GetSize() ? msgs.GetText(0) : "");
        EXPECT_EQ(readOnly, std::string(name) == "doc.quorvel");
        ExpectEqualDocuments(doc, back);
        EXPECT_EQ(back.GetMolecule(2)->GetStorageName(), path + "/Molecule0003.quormol");
        back.Release();
    }
    // A folder's charts are the bytes written; nothing is left beside the documents.
    EXPECT_EQ(readFile(dir / "doc.quordir/Charts/chart1"), std::string("plot\0\xff bytes", 12));
    EXPECT_FALSE(zq::test::pathExists(dir / "doc.quordir/_locked"));
    std::vector<std::string> names;
    ASSERT_TRUE(CUtf8::ReadDirectory(dir.path(), names));
    EXPECT_EQ(names.size(), 2u);
}

// A damaged stored sheet costs the sheet alone: one message, an empty sheet, the molecules still read.
TEST(Documents, DamagedSheetsAreRefusedWithOneMessage) {
    const std::string tail = "archive 0\nsecond 0\nend\n";
    const std::string cases[] = {
        "",
        "ZQSHEET 2\ncolumns 0\n" + tail,
        "ZQSHEET 1\ncolumns 18446744073709551615\n" + tail,
        "ZQSHEET 1\ncolumns 99999999999999999999\n" + tail,
        "ZQSHEET 1\ncolumns -1\n" + tail,
        "ZQSHEET 1\ncolumns 2\nrule a =1\n" + tail,                    // fewer rules than counted
        "ZQSHEET 1\ncolumns 1\nrule % =1\n" + tail,                    // an empty key
        "ZQSHEET 1\ncolumns 2\nrule a =1\nrule a =2\n" + tail,       // a key twice
        "ZQSHEET 1\ncolumns 1\nrule a%4 =1\n" + tail,                  // a bad escape
        "ZQSHEET 1\ncolumns 1\nrule a =1 extra\n" + tail,
        "ZQSHEET 1\ncolumns 1\nrule a " + std::string(kMaxRuleText + 1, 'x') + "\n" + tail,
        "ZQSHEET 1\ncolumns 0\nsecond 0\narchive 0\nend\n",          // tables out of order
        "ZQSHEET 1\ncolumns 0\n" + tail + "more\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        CSheet sheet;
        ASSERT_TRUE(sheet.GetCellArchive().SetRule("kept", "=1"));
        CMsgStack msgs;
        EXPECT_FALSE(sheet.GetFromText(text, msgs));
        EXPECT_EQ(msgs.GetSize(), 1u);
        EXPECT_TRUE(sheet == CSheet());
    }
    TempDir dir("zq_sheet");
    CMolList doc;
    FillDocument(doc);
    CMsgStack msgs;
    const std::string path = dir / "doc.quordir";
    ASSERT_TRUE(WriteDocumentFile(doc, path, msgs));
    writeFile(path + "/Sheet/sheet", "ZQSHEET 1\ncolumns 3\n");
    CMolList back;
    ASSERT_EQ(ReadDocumentFile(back, path, nullptr, msgs), 1);
    EXPECT_EQ(msgs.GetSize(), 1u);
    EXPECT_EQ(back.NumberOfMolecules(), 3u);
    EXPECT_TRUE(back.GetSheet() == CSheet());
    back.Release();
}

// Temporary folders of packed documents go with their handles, and every truncation is refused.
TEST_F(PackedDocuments, TruncatedFilesAreRefusedWithAMessage) {
    CMolList doc;
    FillDocument(doc);
    const std::string path = dir_ / "doc.quorvel";
    CMsgStack msgs;
    ASSERT_TRUE(WriteDocumentFile(doc, path, msgs));
    const std::string whole = readFile(path);
    {
        CMolList back;
        ASSERT_EQ(ReadDocumentFile(back, path, nullptr, msgs), 1);
        EXPECT_EQ(TempEntries(), 1u);
        back.Release();
        EXPECT_EQ(TempEntries(), 0u);
    }
    const size_t step = std::max<size_t>(1, whole.size() / 97);
    for (size_t cut = 0; cut < whole.size(); cut += step) {
        SCOPED_TRACE(cut);
        const std::string cutPath = dir_ / "cut.quorvel";
        writeFile(cutPath, whole.substr(0, cut));
        CMolList back;
        CMsgStack m;
        EXPECT_EQ(ReadDocumentFile(back, cutPath, nullptr, m), 0);
        ASSERT_GE(m.GetSize(), 1u);
        EXPECT_EQ(back.NumberOfMolecules(), 0u);
        EXPECT_EQ(TempEntries(), 0u);
    }
}

// Links in a document folder are never followed, wherever they point: each is named in one message, the
// document opens without it, and a packed copy of what was read holds none of the target's bytes.
TEST(Documents, LinksAreLeftOutWithOneMessageEach) {
    TempDir dir("zq_doc_links");
    const std::string secret = "PRIVATE KEY 5f3a";
    writeFile(dir / "secret", secret + "\n");
    ASSERT_EQ(CUtf8::mkdir(dir / "outside"), 0);
    writeFile(dir / "outside/sheet", "ZQSHEET 1\ncolumns 1\nrule " + secret.substr(0, 7) + "x =1\narchive 0\nsecond 0\nend\n");
    writeFile(dir / "outside/chart1", secret);
    {  // a molecule folder outside the document, with results of its own
        CMolecule m;
        m.AddAtom(6, {0, 0, 0});
        m.SetOutputToStorage("Output", secret);
        CFileHandle h;
        CMsgStack msgs;
        ASSERT_EQ(h.Open(dir / "outside.quormol", "w+", 0, msgs), 1);
        ASSERT_TRUE(m.PutToStorage(h, msgs));
    }
    struct Case {
        const char* entry;     // the link in the document
        const char* named;     // what its message names
        const char* absolute;  // its target, under dir
        const char* relative;  // the same from the link's folder
    } cases[] = {
        {"Molecule0001.quormol/output", "\"output\"", "secret", "../../secret"},
        {"Molecule0001.quormol/archive", "\"archive\"", "secret", "../../secret"},
        {"Molecule0002.quormol/model", "\"model\"", "secret", "../../secret"},
        {"Sheet/sheet", "\"Sheet/sheet\"", "secret", "../../secret"},
        {"Sheet", "\"Sheet\"", "outside", "../outside"},
        {"Charts", "\"Charts\"", "outside", "../outside"},
        {"Document", "\"Document\"", "secret", "../secret"},
        {"Molecule0004.quormol", "\"Molecule0004.quormol\"", "outside.quormol", "../outside.quormol"},
        {"Molecule0005.quormol", "\"Molecule0005.quormol\"", "secret", "../secret"},
    };
    CMolList doc;
    FillDocument(doc);
    CMsgStack written;
    ASSERT_TRUE(WriteDocumentFile(doc, dir / "clean.quordir", written));
    for (const Case& c : cases)
        for (const bool absolute : {true, false}) {
            SCOPED_TRACE(std::string(c.entry) + (absolute ? " absolute" : " relative"));
            const std::string path = dir / "doc.quordir";
            CMsgStack msgs;
            std::filesystem::copy(dir / "clean.quordir", path, std::filesystem::copy_options::recursive);
            const std::string link = path + "/" + c.entry;
            RemoveFolderTree(link);
            ASSERT_EQ(::symlink((absolute ? dir / c.absolute : std::string(c.relative)).c_str(), link.c_str()), 0);
            CMolList back;
            bool readOnly = true;
            ASSERT_EQ(ReadDocumentFile(back, path, &readOnly, msgs), 1);
            EXPECT_FALSE(readOnly);
            ASSERT_EQ(msgs.GetSize(), 1u) << msgs.GetText(0) << " | " << msgs.GetText(msgs.GetSize() - 1);
            EXPECT_NE(msgs.GetText(0).find(c.named), std::string::npos) << msgs.GetText(0);
            EXPECT_NE(msgs.GetText(0).find("link"), std::string::npos) << msgs.GetText(0);
            EXPECT_EQ(back.NumberOfMolecules(), 3u);
            ASSERT_TRUE(WriteDocumentFile(back, dir / "copy.quorvel", msgs)) << msgs.GetText(msgs.GetSize() - 1);
            const std::string copy = readFile(dir / "copy.quorvel");
            EXPECT_EQ(copy.find(secret), std::string::npos);
            EXPECT_EQ(copy.find(secret.substr(0, 7) + "x"), std::string::npos);
            back.Release();
            RemoveFolderTree(path);
        }
    EXPECT_EQ(readFile(dir / "secret"), secret + "\n");
}

// A document folder is held while it is written over: one that another live program holds is refused and
// left with its lock, and opens read-only; the document's own folder keeps its lock when saved over itself.
TEST(Documents, HeldFoldersAreNotWrittenOverAndKeepTheirLock) {
    TempDir dir("zq_doc_locks");
    const std::string path = dir / "doc.quordir";
    CMolList doc;
    FillDocument(doc);
    CMsgStack msgs;
    ASSERT_TRUE(WriteDocumentFile(doc, path, msgs));
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string theirs = Format("%d %s edit\n", ::getppid(), host);
    writeFile(path + "/_locked", theirs);
    const std::string document = readFile(path + "/Document");
    {
        CMolList held;
        bool readOnly = false;
        ASSERT_EQ(ReadDocumentFile(held, path, &readOnly, msgs), 1);
        EXPECT_TRUE(readOnly);
        EXPECT_EQ(held.NumberOfMolecules(), 3u);
        msgs.Clear();
        doc.SetGlobalModels(0);  // so that a write would show in "Document"
        for (CMolList* writer : {&doc, &held}) {
            EXPECT_FALSE(WriteDocumentFile(*writer, path, msgs));
            EXPECT_EQ(readFile(path + "/_locked"), theirs);
            EXPECT_EQ(readFile(path + "/Document"), document);
        }
        EXPECT_EQ(msgs.GetSize(), 2u);
        EXPECT_NE(msgs.GetText(0).find("another program holds it"), std::string::npos) << msgs.GetText(0);
    }
    // Held for analysis: not opened at all.
    writeFile(path + "/_locked", Format("%d %s analysis\n", ::getppid(), host));
    {
        CMolList analysed;
        EXPECT_EQ(ReadDocumentFile(analysed, path, nullptr, msgs), CFileHandle::kLockedForAnalysis);
    }
    ASSERT_EQ(::unlink((path + "/_locked").c_str()), 0);
    CMolList mine;
    bool readOnly = true;
    ASSERT_EQ(ReadDocumentFile(mine, path, &readOnly, msgs), 1);
    EXPECT_FALSE(readOnly);
    const std::string ours = readFile(path + "/_locked");
    EXPECT_EQ(ours.rfind(Format("%d ", ::getpid()), 0), 0u);
    mine.SetGlobalModels(0);
    ASSERT_TRUE(WriteDocumentFile(mine, path, msgs));
    EXPECT_NE(readFile(path + "/Document"), document);
    EXPECT_EQ(readFile(path + "/_locked"), ours);
    // Another list cannot write over it while it is held.
    EXPECT_FALSE(WriteDocumentFile(doc, path, msgs));
    mine.Release();
    EXPECT_FALSE(zq::test::pathExists(path + "/_locked"));
    EXPECT_TRUE(WriteDocumentFile(doc, path, msgs));
}

// The document's own folder renamed (another made under its name or not), removed and made again, or reached
// through a link that was turned elsewhere, after it was opened: its save is refused with the reason, the
// folder now under the name keeps every byte, and so does the one held.
TEST(Documents, ASaveGoesOnlyIntoTheFolderHeld) {
    enum class Change { kRenamed, kRenamedAndRemade, kRemovedAndRemade, kRelinked };
    struct Case {
        Change change;
        const char* now;  // what has the name then
    };
    const Case kCases[] = {{Change::kRenamed, "nothing has that name now"},
                           {Change::kRenamedAndRemade, "another folder has that name now"},
                           {Change::kRemovedAndRemade, "another folder has that name now"},
                           {Change::kRelinked, "another folder has that name now"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.now + std::to_string(static_cast<int>(c.change)));
        TempDir dir("zq_doc_moved");
        const std::string r1 = dir / "r1", r2 = dir / "r2", link = dir / "L", held = r1 + "/doc.quordir",
                          moved = r1 + "/renamed.quordir";
        ASSERT_EQ(::mkdir(r1.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(r2.c_str(), 0755), 0);
        ASSERT_EQ(::symlink(r1.c_str(), link.c_str()), 0);
        CMolList first, other;
        FillDocument(first);
        FillDocument(other);
        other.SetGlobalModels(0);
        CMsgStack msgs;
        ASSERT_TRUE(WriteDocumentFile(first, held, msgs));
        ASSERT_TRUE(WriteDocumentFile(other, r2 + "/doc.quordir", msgs));
        const std::string path = (c.change == Change::kRelinked ? link : r1) + "/doc.quordir";
        CMolList mine;
        bool readOnly = true;
        ASSERT_EQ(ReadDocumentFile(mine, path, &readOnly, msgs), CFileHandle::kOpened);
        ASSERT_FALSE(readOnly);
        const auto heldBytes = folderBytes(held);
        std::string now;
        switch (c.change) {
            case Change::kRenamed:
                ASSERT_EQ(::rename(held.c_str(), moved.c_str()), 0);
                break;
            case Change::kRenamedAndRemade:
            case Change::kRemovedAndRemade:
                if (c.change == Change::kRenamedAndRemade) {
                    ASSERT_EQ(::rename(held.c_str(), moved.c_str()), 0);
                } else {
                    ASSERT_TRUE(RemoveFolderTree(held));
                }
                now = held;
                ASSERT_TRUE(WriteDocumentFile(other, now, msgs));
                break;
            case Change::kRelinked:
                ASSERT_EQ(::symlink(r2.c_str(), (link + ".new").c_str()), 0);
                ASSERT_EQ(::rename((link + ".new").c_str(), link.c_str()), 0);
                now = r2 + "/doc.quordir";
                break;
        }
        const auto nowBytes = now.empty() ? std::map<std::string, std::string>() : folderBytes(now);
        mine.SetGlobalCalculations(0);  // so that a write would show in "Document"
        msgs.Clear();
        EXPECT_FALSE(WriteDocumentFile(mine, path, msgs));
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_EQ(msgs.GetText(0),
                  "Cannot save \"" + path +
                      "\": the folder opened under that name was moved, removed or replaced since (" + c.now +
                      "); nothing was written there.");
        if (!now.empty()) {
            EXPECT_EQ(folderBytes(now), nowBytes);
        }
        if (now.empty()) {
            EXPECT_FALSE(zq::test::pathExists(path));
        }
        const std::string heldNow = c.change == Change::kRemovedAndRemade ? ""
                                    : c.change == Change::kRelinked       ? held
                                                                          : moved;
        if (!heldNow.empty()) {
            EXPECT_EQ(folderBytes(heldNow), heldBytes);
        }
        mine.Release();
    }
}

// A document save cut short left its hidden temporary folder beside the document; the next save of that
// document removes it. A live writer's, and another document's, stay.
TEST(Documents, ASaveRemovesTheTemporariesDeadSavesLeftBesideIt) {
    TempDir dir("zq_doc_leftovers");
    const std::string path = dir / "doc.quordir";
    CMolList doc;
    FillDocument(doc);
    CMsgStack msgs;
    ASSERT_TRUE(WriteDocumentFile(doc, path, msgs));
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string deadTemp = Format(".doc.quordir.part.%d.3", dead);
    const std::vector<std::string> kept = {Format(".doc.quordir.part.%d.4", ::getppid()),
                                           Format(".other.quordir.part.%d.3", dead)};
    for (const std::string& name : {deadTemp, kept[0], kept[1]}) {
        ASSERT_EQ(CUtf8::mkdir(dir / name), 0);
        writeFile(dir / (name + "/Document"), "half a document");
        ASSERT_EQ(CUtf8::mkdir(dir / (name + "/Molecule0001.quormol")), 0);
    }
    ASSERT_TRUE(WriteDocumentFile(doc, path, msgs));
    std::vector<std::string> names;
    ASSERT_TRUE(CUtf8::ReadDirectory(dir.path(), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kept[0], kept[1], "doc.quordir"}));
}

// A packed document may hold as many entries as the writer packs: 2 million empty folders are refused from
// the count, before anything is made or parsed.
TEST_F(PackedDocuments, EntryCountsAboveTheWritersLimitAreRefusedBeforeAnythingIsMade) {
    constexpr size_t kFolders = 2000000;
    std::string bytes = Format("QUORVEL PACKED DOCUMENT 1\ncount %zu\n", kFolders);
    bytes.reserve(bytes.size() + kFolders * 11 + 4);
    for (size_t i = 0; i < kFolders; ++i) bytes += Format("d %07zu\n", i);
    bytes += "end\n";
    const std::string path = dir_ / "many.quorvel";
    writeFile(path, bytes);
    CMolList back;
    CMsgStack msgs;
    EXPECT_EQ(ReadDocumentFile(back, path, nullptr, msgs), 0);
    ASSERT_EQ(msgs.GetSize(), 1u);
    EXPECT_NE(msgs.GetText(0).find("2000000 entries, more than a document holds"), std::string::npos) << msgs.GetText(0);
    EXPECT_EQ(TempEntries(), 0u);
    TempDir into("zq_unpack");
    EXPECT_FALSE(UnpackDocument(bytes, into.path(), msgs));
    std::vector<std::string> names;
    ASSERT_TRUE(CUtf8::ReadDirectory(into.path(), names));
    EXPECT_TRUE(names.empty());
}

TEST(Documents, DeleteTouchesOnlyWhatIsOurs) {
    TempDir dir("zq_delete");
    CMolList doc;
    FillDocument(doc);
    CMsgStack msgs;
    ASSERT_TRUE(WriteDocumentFile(doc, dir / "a.quordir", msgs));
    ASSERT_TRUE(WriteDocumentFile(doc, dir / "b.quorvel", msgs));
    writeFile(dir / "c.pdb", "ATOM\n");
    ASSERT_EQ(CUtf8::mkdir(dir / "foreign"), 0);
    writeFile(dir / "foreign/keep", "x");
    for (const char* gone : {"a.quordir", "b.quorvel", "c.pdb", "missing.quordir"}) {
        EXPECT_TRUE(CStorage::DeleteDocument(dir / gone, msgs)) << gone;
        EXPECT_FALSE(zq::test::pathExists(dir / gone)) << gone;
    }
    EXPECT_FALSE(CStorage::DeleteDocument(dir / "foreign", msgs));
    EXPECT_EQ(readFile(dir / "foreign/keep"), "x");
    EXPECT_EQ(CStorage::FileStyleSuffix(), ".quordir");
    // A document is never written over something that is not one.
    EXPECT_FALSE(WriteDocumentFile(doc, dir / "foreign", msgs));
    ASSERT_EQ(CUtf8::mkdir(dir / "x.quordir"), 0);
    EXPECT_FALSE(WriteDocumentFile(doc, dir / "x.quordir", msgs));
}

}  // namespace
