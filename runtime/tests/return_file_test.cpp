// The RETURN file's reader on files as other processes may leave them.
#include "runtime/return_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include "testsupport/test_support.h"

namespace {

using zq::runtime::kReturnLineMax;
using zq::runtime::ReturnFileRecord;
using zq::runtime::readReturnFile;
using zq::test::writeFile;

TEST(ReturnFile, CodeAndReasonOfWhatLiesThere) {
    const std::string longReason(3 * kReturnLineMax, 'r');
    const struct {
        std::string text;
        bool hasCode;
        int code;
        std::string reason;
    } cases[] = {
        {"    3    0  172 ZQSemi\n", true, 3, ""},
        {"12345 0 173 ZQAbin job\n  User terminated  \n", true, 12345, "User terminated"},
        {"", false, 0, ""},
        {" 7 0 1 x\r\n Zéro atomes \r\n", true, 7, "Zéro atomes"},
        {"-4 0 1 x\nno end of line", true, -4, "no end of line"},
        {"x 0 1\nreason\n", false, 0, "reason"},
        // A number past an int is no code; a line past the bound is judged by its beginning.
        {"99999999999 0 1 x\nbig\n", false, 0, "big"},
        {"5" + std::string(2 * kReturnLineMax, ' ') + "9\n" + longReason + "\nthird\n", true, 5,
         longReason.substr(0, kReturnLineMax)},
    };
    for (const auto& c : cases) {
        zq::test::TempDir dir("zq_return");
        writeFile(dir.path() + "/ret_code", c.text);
        ReturnFileRecord read;
        read.code = -1;
        ASSERT_TRUE(readReturnFile(dir.path() + "/ret_code", read)) << c.text;
        EXPECT_EQ(read.hasCode, c.hasCode) << c.text;
        EXPECT_EQ(read.code, c.hasCode ? c.code : 0) << c.text;
        EXPECT_EQ(read.reason, c.reason) << c.text;
    }
}

TEST(ReturnFile, MissingOrIrregularFileSaysNothing) {
    // No file, a FIFO without a writer (read, it would block) and a folder in its place.
    zq::test::TempDir dir("zq_return");
    const std::string path = dir.path() + "/ret_code";
    const std::function<void()> kinds[] = {[] {}, [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
                                           [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }};
    for (const auto& make : kinds) {
        make();
        ReturnFileRecord read;
        read.hasCode = true;
        read.reason = "stale";
        EXPECT_FALSE(readReturnFile(path, read));
        EXPECT_FALSE(read.hasCode);
        EXPECT_TRUE(read.reason.empty());
        std::remove(path.c_str());
    }
}

}  // namespace
