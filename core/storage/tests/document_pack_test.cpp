// Packed documents: entries that would write outside the unpacked folder, counts and sizes past what the
// bytes hold, and folders holding links are refused before anything is written.
#include "core/storage/document_pack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/storage/tests/packed_documents.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::PackedDocuments;
using zq::test::TempDir;
using zq::test::writeFile;

TEST_F(PackedDocuments, UnsafeEntriesAreRefusedBeforeAnythingIsWritten) {
    const std::string head = "QUORVEL PACKED DOCUMENT 1\n";
    const std::string cases[] = {
        head + "count 1\nf 2 /etc/zq_planted\nab\nend\n",
        head + "count 1\nf 2 ../zq_planted\nab\nend\n",
        head + "count 2\nd a\nf 2 a/../../zq_planted\nab\nend\n",
        head + "count 1\nl 2 zq_planted\nab\nend\n",
        head + "count 2\nf 2 x\nab\nf 2 x\nab\nend\n",
        head + "count 99999999999\nend\n",
        head + "count 1\nf 99999999999 x\nab\nend\n",
        head + "count 1\nf 2 x\nab\nend\ntrailing",
        head + "count 1\nf 2 x\nabc\nend\n",
        head + "count 1\nf 2 %2E%2E/zq_planted\nab\nend\n",
        "QUORVEL PACKED DOCUMENT 2\ncount 0\nend\n",
        // Counts and sizes are whole words: a NUL byte inside one was the end of it.
        head + std::string("count 1\0\nf 2 x\nab\nend\n", 22),
        head + std::string("count 1\nf 2\0 x\nab\nend\n", 22),
        head + "count 1\nf +2 x\nab\nend\n",
        head + "count 1 2\nf 2 x\nab\nend\n",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        TempDir into("zq_unpack");
        CMsgStack msgs;
        EXPECT_FALSE(UnpackDocument(bytes, into.path(), msgs));
        EXPECT_EQ(msgs.GetSize(), 1u);
        std::vector<std::string> names;
        ASSERT_TRUE(CUtf8::ReadDirectory(into.path(), names));
        EXPECT_TRUE(names.empty());
    }
    EXPECT_FALSE(zq::test::pathExists("/etc/zq_planted"));
    // A folder with a link in it is not packed: the link's target is not the document's.
    TempDir tree("zq_pack_link");
    writeFile(tree / "_quorveldir", "x\n");
    ASSERT_EQ(symlink("/etc/passwd", (tree / "passwd").c_str()), 0);
    std::string bytes;
    CMsgStack msgs;
    EXPECT_FALSE(PackDocumentFolder(tree.path(), bytes, msgs));
    EXPECT_EQ(msgs.GetSize(), 1u);
}

}  // namespace
