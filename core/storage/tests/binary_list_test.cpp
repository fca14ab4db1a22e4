// Attachments: names and types, replacement and deletion, and the folder they are kept in, links refused.
#include "core/storage/binary_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/test_support.h"

namespace {

using zq::test::TempDir;
using zq::test::writeFile;

std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

TEST(Attachments, NamesTypesAndDeletionsKeepWithTheFolder) {
    TempDir dir("zq_attach");
    CMsgStack msgs;
    CBinaryList list;
    // Each of these must be refused, and the count of 3 after the reload also shows that none
    // slipped into the list.
    for (const char* bad : {"", ".", "..", "a/b", "_types", ".hidden"})
        EXPECT_FALSE(list.Add(bad, Bytes("x"), "text/plain", false, msgs)) << bad;
    ASSERT_TRUE(list.Add("a.png", Bytes("png"), "image/png", false, msgs));
    ASSERT_TRUE(list.Add("b.dx", Bytes("dx"), "", false, msgs));
    EXPECT_FALSE(list.Add("a.png", Bytes("other"), "image/png", false, msgs));
    // The fourth argument settles a name clash: false refused the second a.png above, while true
    // swaps its bytes and keeps one item.
    ASSERT_TRUE(list.Add("a.png", Bytes("PNG"), "image/png", true, msgs));
    const std::string folder = dir / "Embedded";
    ASSERT_TRUE(list.PutToFolder(folder, msgs));
    // Put there after the save, so the list never stored it; the reload must still pick it up,
    // giving a.png, b.dx and foreign.bin.
    writeFile(folder + "/foreign.bin", "kept");
    CBinaryList back;
    ASSERT_TRUE(back.GetFromFolder(folder, "test", msgs));
    ASSERT_EQ(back.NumberOfItems(), 3u);
    EXPECT_EQ(back.Get("image/png", "a.png")->data, Bytes("PNG"));
    // An empty type in Get matches by name alone, and the empty type given to Add comes back as
    // the generic one.
    EXPECT_EQ(back.Get("", "b.dx")->mime, "application/octet-stream");
    EXPECT_EQ(back.Get("text/plain", "a.png"), nullptr);
    size_t size = 0;
    EXPECT_NE(back.GetData(back.Get("", "foreign.bin"), size, msgs), nullptr);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(back.GetData(list.Get("", "a.png"), size, msgs), nullptr);  // another list's item
    ASSERT_TRUE(back.Delete("b.dx", msgs));
    EXPECT_FALSE(back.Delete("b.dx", msgs));
    // Saving again into the same folder must remove the deleted item's file, or the next read
    // would bring it back.
    ASSERT_TRUE(back.PutToFolder(folder, msgs));
    EXPECT_FALSE(zq::test::pathExists(folder + "/b.dx"));
    ASSERT_EQ(symlink("/etc/passwd", (folder + "/passwd").c_str()), 0);
    // One link among good entries fails the whole read.
    EXPECT_FALSE(back.GetFromFolder(folder, "test", msgs));
}

}  // namespace
