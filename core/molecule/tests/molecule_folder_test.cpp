// Molecule folders: save and open give the same molecule bit for bit; saves never leave a half-written
// folder, keep the entries they do not write and release their lock; damaged folders are refused with one
// message and left as they were.
#include "core/storage/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "core/molecule/molecule.h"
#include "core/molecule/tests/test_molecules.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::folderBytes;
using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(const Vec3& a, const Vec3& b) { return sameBits(a[0], b[0]) && sameBits(a[1], b[1]) && sameBits(a[2], b[2]); }

void ExpectEqualMolecules(const CMolecule& a, const CMolecule& b) {
    EXPECT_EQ(a.GetName(), b.GetName());
    ASSERT_EQ(a.NumberOfAtoms(), b.NumberOfAtoms());
    for (size_t i = 0; i < a.NumberOfAtoms(); ++i) {
        const CCenter* x = a.GetAtom(i);
        const CCenter* y = b.GetAtom(i);
        EXPECT_EQ(x->GetNumber(), y->GetNumber()) << i;
        EXPECT_EQ(x->GetType(), y->GetType()) << i;
        EXPECT_EQ(x->GetLabel(), y->GetLabel()) << i;
        EXPECT_TRUE(sameBits(x->GetPosition(), y->GetPosition())) << i;
        EXPECT_EQ(x->GetFormalCharge(), y->GetFormalCharge()) << i;
        EXPECT_EQ(x->GetIndividualColor(), y->GetIndividualColor()) << i;
        EXPECT_EQ(x->GetOpenValence(), y->GetOpenValence()) << i;
    }
    ASSERT_EQ(a.NumberOfBonds(), b.NumberOfBonds());
    for (size_t i = 0; i < a.NumberOfBonds(); ++i) {
        EXPECT_EQ(a.IndexOf(a.GetBond(i)->GetCenterA()), b.IndexOf(b.GetBond(i)->GetCenterA()));
        EXPECT_EQ(a.IndexOf(a.GetBond(i)->GetB()), b.IndexOf(b.GetBond(i)->GetB()));
        EXPECT_EQ(a.GetBond(i)->GetType(), b.GetBond(i)->GetType());
        EXPECT_EQ(a.GetBond(i)->GetLabel(), b.GetBond(i)->GetLabel());
    }
    ASSERT_EQ(a.NumberOfOpenValences(), b.NumberOfOpenValences());
    for (size_t i = 0; i < a.NumberOfOpenValences(); ++i) {
        const CLink* x = a.GetOpenValence(i);
        const CLink* y = b.GetOpenValence(i);
        EXPECT_EQ(a.IndexOf(x->GetCenterA()), b.IndexOf(y->GetCenterA()));
        EXPECT_EQ(x->GetLabel(), y->GetLabel());
        EXPECT_TRUE(sameBits(x->GetEnd(), y->GetEnd()));
    }
    const auto residues = [](const CMolecule& m) {
        std::vector<std::string> out;
        for (size_t i = 0; i < m.NumberOfMetas(); ++i)
            if (auto* r = dynamic_cast<const CResidue*>(m.GetMeta(i))) {
                std::string text = Format("%s %d %d:", r->GetLabel().c_str(), r->GetSecondaryStructure(), r->GetResidueCode());
                for (size_t k = 0; k < r->NumberOfChildren(); ++k)
                    text += Format(" %d", m.IndexOf(static_cast<const CCenter*>(r->GetChild(k))));
                out.push_back(text);
            }
        return out;
    };
    EXPECT_EQ(residues(a), residues(b));
    EXPECT_EQ(a.GetState(), b.GetState());
    EXPECT_EQ(a.GetMode(), b.GetMode());
    EXPECT_EQ(a.GetShow(~0ull), b.GetShow(~0ull));
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(sameBits(a.GetViewRotation()[i], b.GetViewRotation()[i]));
    EXPECT_TRUE(sameBits(a.GetViewTranslation(), b.GetViewTranslation()));
    EXPECT_TRUE(sameBits(a.GetViewCenter(), b.GetViewCenter()));
    EXPECT_TRUE(sameBits(a.GetViewScale(), b.GetViewScale()));
    CMolecule& ma = const_cast<CMolecule&>(a);
    CMolecule& mb = const_cast<CMolecule&>(b);
    EXPECT_EQ(ma.GetCalculations().GetKeywords(), mb.GetCalculations().GetKeywords());
    EXPECT_EQ(ma.GetCalculations().GetCharge(), mb.GetCalculations().GetCharge());
    EXPECT_EQ(ma.GetCalculations().GetMultiplicity(), mb.GetCalculations().GetMultiplicity());
}

bool Save(CMolecule& m, const std::string& path, CMsgStack& msgs) {
    CFileHandle h;
    if (h.Open(path, "w+", CFileHandle::kPurposeEdit, msgs) != CFileHandle::kOpened) return false;
    return m.PutToStorage(h, msgs);
}

std::unique_ptr<CMolecule> Open(const std::string& path, CMsgStack& msgs, int* code = nullptr) {
    CFileHandle h;
    const int opened = h.Open(path, "r", 0, msgs);
    auto m = std::make_unique<CMolecule>();
    const int r = opened == CFileHandle::kNotOpened ? 0 : m->GetFromStorage(h, msgs);
    if (code) *code = r;
    return r ? std::move(m) : nullptr;
}

// A molecule that stresses the number text: signed zero, subnormals, huge and irrational values.
std::unique_ptr<CMolecule> AwkwardNumbers() {
    auto m = std::make_unique<CMolecule>();
    const double values[] = {-0.0, std::numeric_limits<double>::denorm_min(), 1e-300, -98765.4321 / 3, M_PI, 1.0 / 3,
                             std::nextafter(1.0, 2.0), 12345.678901234567};
    CCenter* prev = nullptr;
    for (size_t i = 0; i + 2 < std::size(values); ++i) {
        CCenter* c = m->AddAtom(6 + static_cast<int>(i % 3), {values[i], values[i + 1], values[i + 2]});
        c->SetIndividualColor(0xff00ff00u + static_cast<unsigned>(i));
        c->SetType(static_cast<int>(i) - 2);
        if (prev) m->AddBond(prev, c, static_cast<int>(i % 6));
        prev = c;
    }
    const double r[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m->SetViewTransform(r, {M_PI, -0.0, 1e-17}, {1.0 / 7, 2, 3}, 1.0 / 3);
    // A residue, as the PDB reader makes them: its atoms as children, its secondary structure and code.
    auto residue = std::make_unique<CResidue>("ALA 1:A", 1);
    residue->SetResidueCode(51);
    for (size_t i : {0, 2, 3}) residue->AddChild(m->GetAtom(i));
    m->AddEntity(std::move(residue));
    m->AddEntity(std::make_unique<CResidue>("HOH 2", 0));
    m->GetCalculations().SetKeywords("OPT  MMFF94S%20 100%");
    m->GetCalculations().SetMultiplicity(3);
    m->SetMode(7);
    return m;
}

// A temporary folder with one palette molecule saved in it as x.quormol.
struct SavedFolder {
    explicit SavedFolder(size_t which) : molecules(zq::test::PaletteMolecules()), mol(*molecules[which].mol) {
        CMsgStack msgs;
        EXPECT_TRUE(Save(mol, path, msgs));
    }
    TempDir dir{"zq_storage"};
    std::string path = dir / "x.quormol";
    std::vector<zq::test::BuiltMolecule> molecules;
    CMolecule& mol;
};

TEST(MoleculeFolder, SavedMoleculesOpenEqualBitForBit) {
    TempDir dir("zq_storage");
    auto molecules = zq::test::PaletteMolecules();
    molecules.push_back({"awkward", AwkwardNumbers()});
    for (auto& built : molecules) {
        SCOPED_TRACE(built.name);
        const std::string path = dir / (built.name + ".quormol");
        CMsgStack msgs;
        ASSERT_TRUE(Save(*built.mol, path, msgs)) << (msgs.GetSize() ? msgs.GetText(0) : "");
        EXPECT_TRUE(CStorage::IsMoleculeDirectory(path));
        EXPECT_NE(readFile(path + "/input").find("#ENDMOLE"), std::string::npos);
        EXPECT_FALSE(zq::test::pathExists(path + "/_locked"));
        struct stat st;
        const mode_t mask = ::umask(022);
        ::umask(mask);
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);  // as mkdir makes a folder, not private
        auto back = Open(path, msgs);
        ASSERT_TRUE(back) << (msgs.GetSize() ? msgs.GetText(0) : "");
        EXPECT_EQ(msgs.GetSize(), 0u);
        ExpectEqualMolecules(*built.mol, *back);
        EXPECT_EQ(back->GetModified(), 0u);
        // Saved again from what was read: the same bytes.
        const auto before = folderBytes(path);
        ASSERT_TRUE(Save(*back, path, msgs));
        EXPECT_EQ(folderBytes(path), before);
    }
    // Nothing but the molecule folders is left beside them.
    std::vector<std::string> names;
    ASSERT_TRUE(CUtf8::ReadDirectory(dir.path(), names));
    EXPECT_EQ(names.size(), molecules.size());
}

TEST(MoleculeFolder, SaveOverAFolderKeepsTheEntriesItDoesNotWrite) {
    SavedFolder saved(0);
    const std::string& path = saved.path;
    CMsgStack msgs;
    writeFile(path + "/archive", "archive bytes\n");
    writeFile(path + "/output", "engine output\n");
    writeFile(path + "/HtmlLink", "./Tutorials/x.htm\n");
    ASSERT_EQ(CUtf8::mkdir(path + "/Embedded"), 0);
    writeFile(path + "/Embedded/picture.png", std::string("\x89PNG\0\1", 6));
    saved.mol.AddAtom(17, {5, 5, 5});
    ASSERT_TRUE(Save(saved.mol, path, msgs));
    const auto after = folderBytes(path);
    EXPECT_EQ(after.at("archive"), "archive bytes\n");
    EXPECT_EQ(after.at("HtmlLink"), "./Tutorials/x.htm\n");
    EXPECT_EQ(after.at("Embedded/picture.png"), std::string("\x89PNG\0\1", 6));
    EXPECT_EQ(after.size(), 8u);  // _quorvel, input, model, the three kept files, Embedded/ and its file
    auto back = Open(path, msgs);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->NumberOfAtoms(), saved.mol.NumberOfAtoms());
    ASSERT_NE(back->GetOutputFromStorage("OUTPUT"), nullptr);
    EXPECT_STREQ(back->GetOutputFromStorage("Output"), "engine output\n");
    EXPECT_STREQ(back->GetOutputFromStorage("archive"), "archive bytes\n");
    EXPECT_EQ(back->GetOutputFromStorage("JobLog"), nullptr);
}

TEST(MoleculeFolder, AFailedWriteLeavesTheFolderAsItWas) {
    SavedFolder saved(1);
    const std::string& path = saved.path;
    CMsgStack msgs;
    writeFile(path + "/archive", "kept\n");
    const auto before = folderBytes(path);
    saved.mol.AddAtom(9, {3, 3, 3}, "F9");
    // The first, second and third entry written each fail once: the folder keeps every byte.
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        CMsgStack m;
        SetStorageWriteFailureForTest(n);
        EXPECT_FALSE(Save(saved.mol, path, m));
        SetStorageWriteFailureForTest(0);
        ASSERT_EQ(m.GetSize(), 1u);
        EXPECT_NE(m.GetText(0).find("No space left"), std::string::npos) << m.GetText(0);
        EXPECT_EQ(folderBytes(path), before);
    }
    // A new folder whose write fails is not created, and no temporary folder is left beside it.
    SetStorageWriteFailureForTest(2);
    EXPECT_FALSE(Save(saved.mol, saved.dir / "new.quormol", msgs));
    SetStorageWriteFailureForTest(0);
    std::vector<std::string> names;
    ASSERT_TRUE(CUtf8::ReadDirectory(saved.dir.path(), names));
    EXPECT_EQ(names, std::vector<std::string>{"x.quormol"});
}

TEST(MoleculeFolder, PlacesThatCannotHoldAMoleculeAreRefused) {
    TempDir dir("zq_storage");
    auto molecules = zq::test::PaletteMolecules();
    writeFile(dir / "file", "a regular file\n");
    ASSERT_EQ(CUtf8::mkdir(dir / "doc.quordir"), 0);
    writeFile(dir / "doc.quordir/contents", "document\n");
    writeFile(dir / "doc.quorvel", "document file\n");
    ASSERT_EQ(CUtf8::mkdir(dir / "other.quormol"), 0);
    writeFile(dir / "other.quormol/notes.txt", "not ours\n");
    const auto before = folderBytes(dir.path());
    for (const std::string name :
         {"file/x.quormol", "missing/x.quormol", "doc.quordir", "doc.quorvel", "DOC.QUORDIR", "new.quorvel",
          "other.quormol", "file"}) {
        SCOPED_TRACE(name);
        CMsgStack msgs;
        CFileHandle h;
        EXPECT_EQ(h.Open(dir / name, "w+", 0, msgs), CFileHandle::kNotOpened);
        EXPECT_TRUE(h.IsNull());
        EXPECT_EQ(msgs.GetSize(), 1u);
    }
    EXPECT_EQ(folderBytes(dir.path()), before);
    // An empty folder may become a molecule folder.
    ASSERT_EQ(CUtf8::mkdir(dir / "empty.quormol"), 0);
    CMsgStack msgs;
    EXPECT_TRUE(Save(*molecules[0].mol, dir / "empty.quormol", msgs));
}

TEST(MoleculeFolder, LocksOfLiveProcessesHoldAndStaleOnesAreReplaced) {
    SavedFolder saved(0);
    const std::string& path = saved.path;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);

    // A process that has ended.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);

    struct Case {
        std::string lock;
        int write, read;  // open codes of "w+" and "r"
    } cases[] = {
        {Format("%d %s edit\n", ::getppid(), host), CFileHandle::kLockedByOther, CFileHandle::kLockedByOther},
        {Format("%d %s analysis\n", ::getppid(), host), CFileHandle::kLockedForAnalysis,
         CFileHandle::kLockedForAnalysis},
        {Format("%d elsewhere.example edit\n", child), CFileHandle::kLockedByOther, CFileHandle::kLockedByOther},
        {Format("%d %s edit\n", child, host), CFileHandle::kOpened, CFileHandle::kOpened},
        {"garbage", CFileHandle::kOpened, CFileHandle::kOpened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock);
        writeFile(path + "/_locked", c.lock);
        CMsgStack m;
        int code = -1;
        auto back = Open(path, m, &code);
        EXPECT_EQ(code, c.read);  // reading works either way and says who holds the folder
        ASSERT_TRUE(back);
        CFileHandle h;
        EXPECT_EQ(h.Open(path, "w+", 0, m), c.write);
        if (c.write == CFileHandle::kOpened) {
            EXPECT_EQ(m.GetSize(), 0u);
            EXPECT_NE(readFile(path + "/_locked").find(Format("%d ", ::getpid())), std::string::npos);
            EXPECT_TRUE(back->PutToStorage(h, m));
            h.Close();
            EXPECT_FALSE(zq::test::pathExists(path + "/_locked"));
        } else {
            EXPECT_EQ(m.GetSize(), 1u);
            EXPECT_TRUE(h.IsNull());
            EXPECT_EQ(readFile(path + "/_locked"), c.lock);
        }
    }
}

// Another molecule saved over a folder ("w") leaves exactly what a fresh save of it writes: the old
// molecule's results, companions and surfaces go, so they cannot be read back as the new molecule's. The
// folder is held while it is replaced (ours in the new folder), a live holder refuses it, and a failed
// write leaves the old folder whole.
TEST(MoleculeFolder, AnotherMoleculeReplacesTheFolderWhole) {
    SavedFolder saved(0);
    const std::string& path = saved.path;
    for (const char* entry : {"output", "output2", "archive", "proparc", "joblog", "csddata", "HtmlLink"})
        writeFile(path + "/" + entry, std::string("old ") + entry + "\n");
    for (const char* folder : {"Embedded", "Graphics"}) {
        ASSERT_EQ(CUtf8::mkdir(path + "/" + folder), 0);
        writeFile(path + "/" + folder + "/old", "old\n");
    }
    CMolecule& other = *saved.molecules[1].mol;
    CMsgStack msgs;
    ASSERT_TRUE(Save(other, saved.dir / "fresh.quormol", msgs));
    const auto fresh = folderBytes(saved.dir / "fresh.quormol");
    const auto old = folderBytes(path);

    // Failed writes and a live holder leave the old folder as it was, and nothing beside it.
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        CFileHandle h;
        ASSERT_EQ(h.Open(path, "w", 0, msgs), CFileHandle::kOpened);
        SetStorageWriteFailureForTest(n);
        EXPECT_FALSE(other.PutToStorage(h, msgs));
        SetStorageWriteFailureForTest(0);
        EXPECT_EQ(folderBytes(path), old);
    }
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string live = Format("%d %s edit\n", ::getppid(), host);
    writeFile(path + "/_locked", live);
    {
        CFileHandle h;
        EXPECT_EQ(h.Open(path, "w", 0, msgs), CFileHandle::kLockedByOther);
        EXPECT_TRUE(h.IsNull());
    }
    ASSERT_EQ(::unlink((path + "/_locked").c_str()), 0);
    EXPECT_EQ(folderBytes(path), old);

    CFileHandle h;
    msgs.Clear();
    ASSERT_EQ(h.Open(path, "w", 0, msgs), CFileHandle::kOpened);
    ASSERT_TRUE(other.PutToStorage(h, msgs)) << (msgs.GetSize() ? msgs.GetText(0) : "");
    auto now = folderBytes(path);
    EXPECT_EQ(now["_locked"].rfind(Format("%d ", ::getpid()), 0), 0u);  // held still, in the new folder
    now.erase("_locked");
    EXPECT_EQ(now, fresh);
    // Saved again through the same handle: in place, still held.
    ASSERT_TRUE(other.PutToStorage(h, msgs));
    EXPECT_TRUE(zq::test::pathExists(path + "/_locked"));
    h.Close();
    EXPECT_EQ(folderBytes(path), fresh);
    auto back = Open(path, msgs);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetOutputFromStorage("Output"), nullptr);
    EXPECT_EQ(back->GetOutputFromStorage("Archive"), nullptr);
    std::vector<std::string> names;
    ASSERT_TRUE(CUtf8::ReadDirectory(saved.dir.path(), names));
    EXPECT_EQ(names.size(), 2u);  // x.quormol and fresh.quormol, no temporary left
}

// A link in a molecule folder is never followed, wherever it points: each is named in one message, the
// molecule opens without it, a save of the molecule holds none of the target's bytes, and a save in place
// removes the link and leaves its target alone.
TEST(MoleculeFolder, LinksAreLeftOutWithOneMessageEach) {
    TempDir dir("zq_storage");
    const std::string secret = "PRIVATE KEY 5f3a\n";
    writeFile(dir / "secret", secret);
    ASSERT_EQ(CUtf8::mkdir(dir / "outside"), 0);
    for (const char* name : {"graphics", "model", "output"}) writeFile(dir / "outside/" + name, secret);
    struct Case {
        const char* entry;  // the link's name in the folder
        const char* absolute;  // its target, under dir
        const char* relative;  // the same target from the link's own folder
    } cases[] = {
        {"output", "secret", "../secret"},        {"output2", "secret", "../secret"},
        {"archive", "secret", "../secret"},       {"proparc", "secret", "../secret"},
        {"joblog", "secret", "../secret"},        {"csddata", "secret", "../secret"},
        {"model", "secret", "../secret"},         {"Graphics", "outside", "../outside"},
        {"Graphics/graphics", "secret", "../../secret"},
    };
    auto molecules = zq::test::PaletteMolecules();
    CMolecule& mol = *molecules[0].mol;
    mol.SetOutputToStorage("Output", "own output\n");
    for (const Case& c : cases)
        for (const bool absolute : {true, false}) {
            const std::string entry = c.entry;
            SCOPED_TRACE(entry + (absolute ? " absolute" : " relative"));
            const std::string path = dir / "m.quormol";
            RemoveFolderTree(path);
            CMsgStack msgs;
            ASSERT_TRUE(Save(mol, path, msgs));
            const std::string link = path + "/" + entry;
            ::unlink(link.c_str());
            CUtf8::mkdir(GetDocPath(link));
            ASSERT_EQ(::symlink((absolute ? dir / c.absolute : std::string(c.relative)).c_str(), link.c_str()), 0);

            auto back = Open(path, msgs);
            ASSERT_TRUE(back) << (msgs.GetSize() ? msgs.GetText(0) : "");
            ASSERT_EQ(msgs.GetSize(), 1u) << msgs.GetText(0);
            EXPECT_NE(msgs.GetText(0).find("\"" + entry + "\" in \"" + path + "\" is a link"), std::string::npos)
                << msgs.GetText(0);
            EXPECT_GT(back->NumberOfAtoms(), 0u);  // without "model", rebuilt from "input"
            const char* output = back->GetOutputFromStorage(entry);
            if (CMolecule::IsKeptStream(entry)) {
                EXPECT_EQ(output, nullptr);
            }
            ASSERT_TRUE(Save(*back, dir / "copy.quormol", msgs));
            for (const auto& f : folderBytes(dir / "copy.quormol")) EXPECT_EQ(f.second.find(secret), std::string::npos) << f.first;
            RemoveFolderTree(dir / "copy.quormol");
            ASSERT_TRUE(Save(*back, path, msgs));
            struct stat st;
            EXPECT_TRUE(::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) << "the link stays";
            EXPECT_EQ(readFile(dir / "secret"), secret);
            EXPECT_EQ(readFile(dir / "outside/graphics"), secret);
        }
}

TEST(MoleculeFolder, DamagedFoldersAreRefusedWithOneMessageAndLeftAlone) {
    TempDir dir("zq_storage");
    auto molecules = zq::test::PaletteMolecules();
    CMsgStack msgs;
    ASSERT_TRUE(Save(*molecules[2].mol, dir / "good.quormol", msgs));
    const std::string model = readFile(dir / "good.quormol/model");
    const std::string garbage("\x7f" "ELF\0\xff\xfe\n\n\x01", 10);
    // One carbon and no bonds up to the sections that version 3 adds.
    const std::string kTail3 =
        "ZQMODEL 3\nname x\natoms 1\natom 6 0 0 0 0 32767 1 0 C\nbonds 0\nvalences 0\nresidues 0\ndisplay 0 0 0\n"
        "view 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 0 0 1\ncalculations 0 1 %\nannotations 0\nproperties 0\n";
    struct Case {
        std::string name, model;
        bool marker;
    } cases[] = {
        {"no_marker", model, false},
        {"no_model", "", true},
        {"truncated", model.substr(0, model.size() / 2), true},
        {"garbage", garbage, true},
        {"huge_count", "ZQMODEL 1\nname x\natoms 18446744073709551615\n", true},
        {"count_beyond_lines", "ZQMODEL 1\nname x\natoms 4000000000\natom 6 0 0 0 0 32767 1 0 C\n", true},
        {"bond_index", "ZQMODEL 1\nname x\natoms 1\natom 6 0 0 0 0 32767 1 0 C\nbonds 1\nbond 0 7 1 x\n", true},
        {"nan", "ZQMODEL 1\nname x\natoms 1\natom 6 0 nan 0 0 32767 1 0 C\n", true},
        {"element", "ZQMODEL 1\nname x\natoms 1\natom 300 0 0 0 0 32767 1 0 C\n", true},
        {"residue_atom",
         "ZQMODEL 1\nname x\natoms 1\natom 6 0 0 0 0 32767 1 0 C\nbonds 0\nvalences 0\nresidues 1\nresidue 0 0 R 1 1\n",
         true},
        {"residue_count",
         "ZQMODEL 1\nname x\natoms 1\natom 6 0 0 0 0 32767 1 0 C\nbonds 0\nvalences 0\nresidues 1\nresidue 0 0 R 2 0\n",
         true},
        {"version", "ZQMODEL 2\n", true},
        {"pdbname_atom", kTail3 + "pdbnames 1\npdbname 1 CA\nfolds 0\nrules 0\nend\n", true},
        {"fold_bond", kTail3 + "pdbnames 0\nfolds 1\nfold 0 3\nrules 0\nend\n", true},
        {"rule_key", kTail3 + "pdbnames 0\nfolds 0\nrules 1\nrule % =1\nend\n", true},
        {"no_sections", kTail3 + "end\n", true},
        {"escape", "ZQMODEL 1\nname %4\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (c.name + ".quormol");
        ASSERT_EQ(CUtf8::mkdir(path), 0);
        if (c.marker) writeFile(path + "/_quorvel", std::string(kMoleculeMarker) + "\n");
        if (c.name != "no_model") writeFile(path + "/model", c.model);
        const auto before = folderBytes(path);
        CMsgStack m;
        EXPECT_FALSE(Open(path, m));
        EXPECT_EQ(m.GetSize(), 1u);
        EXPECT_EQ(folderBytes(path), before);
    }
}

// PDB names, torsion folds and the molecule's own rules survive a save, an open and an undo; a text of an
// older version, without them, still opens.
TEST(MoleculeFolder, PdbNamesFoldsAndRulesReadBackAndOlderTextsStillOpen) {
    TempDir dir("zq_storage");
    auto molecules = zq::test::PaletteMolecules();
    CMolecule& m = *molecules[0].mol;
    CMsgStack msgs;
    m.GetBond(1)->SetFold(3);
    m.GetAtom(0)->SetPdbName("CA");
    m.GetAtom(1)->SetPdbName("C B");  // a blank inside a name
    ASSERT_TRUE(m.GetCellBase().SetRule("E kJ", "=@energy*@hart2kj"));
    m.PushUndo();
    ASSERT_TRUE(m.Undo());
    ASSERT_TRUE(Save(m, dir / "m.quormol", msgs));
    auto back = Open(dir / "m.quormol", msgs);
    ASSERT_TRUE(back) << msgs.GetText(0);
    EXPECT_EQ(back->GetAtom(0)->GetPdbName(), "CA");
    EXPECT_EQ(back->GetAtom(1)->GetPdbName(), "C B");
    EXPECT_EQ(back->GetAtom(2)->GetPdbName(), "");
    ASSERT_EQ(back->NumberOfBonds(), m.NumberOfBonds());
    for (size_t k = 0; k < m.NumberOfBonds(); ++k) EXPECT_EQ(back->GetBond(k)->GetFold(), m.GetBond(k)->GetFold());
    EXPECT_EQ(back->GetFoldStatus(), 2);
    EXPECT_TRUE(back->GetCellBase() == m.GetCellBase());

    const std::string old = readFile(std::string(ZQ_TEST_DATA) + "/fuzz/fuzz_model_reader/residue.model");
    ASSERT_EQ(old.rfind("ZQMODEL 1\n", 0), 0u);
    CMolecule older;
    ASSERT_TRUE(older.GetFromModelText(old, msgs)) << msgs.GetText(0);
    EXPECT_EQ(older.NumberOfAtoms(), 4u);
    EXPECT_EQ(older.NumberOfMetas(), 1u);
}

// A FIFO or a folder in place of "model" or the marker is refused with one message at once: the window that
// opens the folder must never wait for a writer that does not come.
TEST(MoleculeFolder, StoredFilesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
    TempDir dir("zq_storage");
    struct Case {
        const char* name;
        const char* special;  // the entry made a FIFO or a folder
        bool fifo;
    } cases[] = {
        {"fifo_model", "model", true},
        {"fifo_marker", "_quorvel", true},
        {"folder_model", "model", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".quormol");
        ASSERT_EQ(CUtf8::mkdir(path), 0);
        const std::string special = path + "/" + c.special;
        if (std::string(c.special) != "_quorvel")
            writeFile(path + "/_quorvel", std::string(kMoleculeMarker) + "\n");
        if (c.fifo) {
            ASSERT_EQ(mkfifo(special.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(CUtf8::mkdir(special), 0);
        }
        CMsgStack m;
        EXPECT_FALSE(Open(path, m));
        EXPECT_EQ(m.GetSize(), 1u);
    }
    // The stream reader of a single file takes the same path.
    const std::string fifo = dir / "lone_fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CStream s;
    CMsgStack m;
    EXPECT_EQ(s.fopen(fifo, "r", m), 0);
    EXPECT_EQ(m.GetSize(), 1u);
}

}  // namespace
