// Streams and molecule folders: lines and bytes through memory and files, the folder's page link, and the
// listing of a document's molecule folders after an engine was killed while it put a set in place.
#include "core/storage/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

// A temporary folder with a molecule folder made by hand in it as x.quormol: the marker and a "model".
struct HandMadeFolder {
    HandMadeFolder() {
        EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
        writeFile(path + "/_quorvel", std::string(kMoleculeMarker) + "\n");
        writeFile(path + "/model", "the molecule\n");
    }
    TempDir dir{"zq_storage"};
    std::string path = dir / "x.quormol";
};

TEST(MoleculeFolder, HtmlLinkEntryWrittenReadAndRemoved) {
    // The page a document links to: kept as the folder's "HtmlLink" entry (put in place with the folder's
    // other entries), read back as its first line trimmed, and removed when the link is emptied.
    HandMadeFolder saved;
    const std::string entry = saved.path + "/HtmlLink";
    CMsgStack msgs;
    CFileHandle h;
    ASSERT_EQ(h.Open(saved.path, "r+", CFileHandle::kPurposeEdit, msgs), CFileHandle::kOpened);
    std::string link = "stale";
    EXPECT_FALSE(ReadHtmlLinkEntry(h, link));
    ASSERT_TRUE(WriteHtmlLinkEntry(h, "./Tutorials/x.htm"));
    ASSERT_TRUE(h.Commit(msgs));  // written with the molecule
    EXPECT_EQ(readFile(entry), "./Tutorials/x.htm");
    ASSERT_TRUE(ReadHtmlLinkEntry(h, link));
    EXPECT_EQ(link, "./Tutorials/x.htm");
    writeFile(entry, "  ./Help/a.htm \nsecond line\n");
    ASSERT_TRUE(ReadHtmlLinkEntry(h, link));
    EXPECT_EQ(link, "./Help/a.htm");
    ASSERT_TRUE(WriteHtmlLinkEntry(h, ""));
    EXPECT_FALSE(zq::test::pathExists(entry));
    EXPECT_FALSE(ReadHtmlLinkEntry(h, link));
}

TEST(Stream, LinesBytesAndFiles) {
    TempDir dir("zq_storage");
    CStream s;
    s.fopen();
    s.WriteString("one\r\ntwo\n\nthree");
    s.Seek(0);
    std::vector<std::string> lines;
    for (std::string line; s.ReadString(line);) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
    CMsgStack msgs;
    CStream f;
    ASSERT_EQ(f.fopen(dir / "a.txt", "w", msgs), 1);
    f.WriteString("bytes");
    EXPECT_EQ(f.fclose(msgs), 0);
    CStream r;
    ASSERT_EQ(r.fopen(dir / "a.txt", "r", msgs), 1);
    EXPECT_EQ(r.GetString(), "bytes");
    CStream missing;
    EXPECT_EQ(missing.fopen(dir / "none", "r", msgs), 0);
    EXPECT_LT(missing.GetSize(), 0);
    EXPECT_EQ(msgs.GetSize(), 1u);
    {  // dropped before fclose: the file keeps its bytes
        CStream half;
        ASSERT_EQ(half.fopen(dir / "a.txt", "w", msgs), 1);
        half.WriteString("by");
    }
    EXPECT_EQ(readFile(dir / "a.txt"), "bytes");
    CStream bad;
    ASSERT_EQ(bad.fopen(dir / "no/such/folder", "w", msgs), 1);
    EXPECT_EQ(bad.fclose(msgs), -1);
    EXPECT_EQ(msgs.GetSize(), 2u);
}

// An engine killed while it put a search's folder set in place left the set half moved behind its commit
// mark: listing the job folder's molecules completes the move first, so the list is the new set alone, each
// folder the new one; a live engine's mark is left to it.
TEST(MoleculeFolder, ListingCompletesASetAKilledEngineLeftHalfMoved) {
    TempDir job("zq_set_listing");
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const auto member = [&](const std::string& folder, const std::string& which) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        writeFile(folder + "/_quorvel", std::string(kMoleculeMarker) + "\n");
        writeFile(folder + "/input", which);
    };
    const std::string mark = job / (".Conformer.set.swap." + std::to_string(dead) + ".2");
    ASSERT_EQ(::mkdir(mark.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((mark + "/old").c_str(), 0700), 0);
    member(mark + "/old/Conformer.1", "old 1");  // moved aside,
    member(job / "Conformer.1", "new 1");        // and the new one in place;
    member(job / "Conformer.2", "old 2");        // not yet moved
    member(mark + "/Conformer.2", "new 2");
    member(job / "Conformer.3", "old 3");        // the old set's surplus
    const std::string liveMark = job / (".Other.set.swap." + std::to_string(::getpid()) + ".1");
    ASSERT_EQ(::mkdir(liveMark.c_str(), 0700), 0);
    member(liveMark + "/Other.1", "a live writer's");

    EXPECT_EQ(CFileHandle::OpenMoleculeList(job.path()), (std::vector<std::string>{"Conformer.1", "Conformer.2"}));
    EXPECT_EQ(readFile(job / "Conformer.1/input"), "new 1");
    EXPECT_EQ(readFile(job / "Conformer.2/input"), "new 2");
    std::vector<std::string> names;
    ASSERT_TRUE(CUtf8::ReadDirectory(job.path(), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{liveMark.substr(job.path().size() + 1), "Conformer.1", "Conformer.2"}));
}

}  // namespace
