// String helpers, paths, the installation folder and the message stack.
#include "core/base/base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testsupport/test_support.h"

namespace {

TEST(CoreStrings, HelpersOverATableOfCases) {
    struct ReplaceCase {
        const char *text, *find, *repl, *expected;
    };
    const ReplaceCase replaces[] = {
        {"a.b.c", ".", "::", "a::b::c"}, {"aaa", "a", "aa", "aaaaaa"}, {"abc", "", "x", "abc"}, {"", "a", "b", ""}};
    for (const auto& c : replaces) {
        std::string t = c.text;
        Replace(t, c.find, c.repl);
        EXPECT_EQ(t, c.expected) << c.text;
    }

    struct TokenCase {
        const char *text, *sep;
        std::vector<std::string> expected;
    };
    const TokenCase tokens[] = {{"C.O..N", ".", {"C", "O", "", "N"}},
                                {"", "|", {""}},
                                {"a||b|", "||", {"a", "b|"}},
                                {"|a|", "|", {"", "a", ""}}};
    for (const auto& c : tokens) EXPECT_EQ(Tokenize(c.text, c.sep), c.expected) << c.text;

    struct TrimCase {
        const char *text, *set, *right, *left, *both;
    };
    const TrimCase trims[] = {{"  a b \t\n", "", "  a b", "a b \t\n", "a b"},
                              {"xxaxx", "x", "xxa", "axx", "a"},
                              {"   ", "", "", "", ""},
                              {"", "", "", "", ""}};
    for (const auto& c : trims) {
        std::string r = c.text, l = c.text, b = c.text;
        TrimRight(r, c.set);
        TrimLeft(l, c.set);
        Trim(b, c.set);
        EXPECT_EQ(r, c.right);
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(b, c.both);
    }

    EXPECT_EQ(CompareNoCase("Carbon", "cARBON"), 0);
    EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
    EXPECT_GT(CompareNoCase("abcd", "ABC"), 0);
    EXPECT_EQ(ToUpper("mmff94s"), "MMFF94S");
    std::string up = "sopt hf";
    MakeUpper(up);
    EXPECT_EQ(up, "SOPT HF");
    EXPECT_EQ(Left("abcdef", 3), "abc");
    EXPECT_EQ(Left("ab", 9), "ab");
    EXPECT_EQ(Format("%s-%05.2f-%d", "x", 3.14159, 42), "x-03.14-42");
    EXPECT_EQ(Format("%s", std::string(5000, 'q').c_str()).size(), 5000u);
    EXPECT_EQ(QuoteString("C\"1"), "\"C\\\"1\"");
}

// Shown numbers: a value that rounds to zero loses its minus, every other text stays as it was.
TEST(CoreStrings, ShownNumbersHaveNoNegativeZero) {
    struct ZeroCase {
        const char *text, *shown;
    };
    const ZeroCase cases[] = {
        {"-0.0", "0.0"},
        {"-0", "0"},
        {"-.000", ".000"},
        {"-0.0000 kcal/mol", "0.0000 kcal/mol"},
        {"x = -0.00, y = -0.01", "x = 0.00, y = -0.01"},
        {"-0.0e+05", "0.0e+05"},
        {"-1.0e-00", "-1.0e-00"},
        {"-180.0", "-180.0"},
        {"-10", "-10"},
        {"C1-C2-C3-C4", "C1-C2-C3-C4"},
        {"H-0", "H-0"},
        {"1-0", "1-0"},
        {"- 0", "- 0"},
        {"-", "-"},
        {"", ""},
    };
    for (const ZeroCase& c : cases) EXPECT_EQ(WithoutNegativeZero(c.text), c.shown) << c.text;
    EXPECT_EQ(WithoutNegativeZero(Format("%.1f", -0.0)), "0.0");
    EXPECT_EQ(WithoutNegativeZero(Format("%.1f", -0.04)), "0.0");
    EXPECT_EQ(WithoutNegativeZero(Format("%.1f", -0.05000001)), "-0.1");
}

TEST(CoreStrings, DocumentPathParts) {
    struct PathCase {
        const char *path, *name, *pathName, *suffix, *folder;
    };
    const PathCase cases[] = {
        {"/home/u/ethanol.quormol", "ethanol", "/home/u/ethanol", ".quormol", "/home/u"},
        {"/home/u/ethanol.quormol/", "ethanol", "/home/u/ethanol", ".quormol", "/home/u"},
        {"a.b/c", "c", "a.b/c", "", "a.b"},
        {"/x/.hidden", ".hidden", "/x/.hidden", "", "/x"},
        {"name.tar.gz", "name.tar", "name.tar", ".gz", ""},
        {"/top", "top", "/top", "", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetDocName(c.path), c.name) << c.path;
        EXPECT_EQ(GetDocPathName(c.path), c.pathName) << c.path;
        EXPECT_EQ(GetDocSuffix(c.path), c.suffix) << c.path;
        EXPECT_EQ(GetDocPath(c.path), c.folder) << c.path;
    }
    EXPECT_EQ(CompareDocStrings("/a/b.quormol/", "/a/b.quormol"), 0);
    EXPECT_NE(CompareDocStrings("/a/B.quormol", "/a/b.quormol"), 0);
}

TEST(CoreInstallPath, ProgramInBinGivesItsParentAndDatabaseResolvesThere) {
    unsetenv("ZQ_INSTALL_PATH");
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // The test program lives in <build>/bin, so the installation folder is <build>.
    EXPECT_EQ(GetDocName(GetDocPath(exe)), "bin");
    EXPECT_EQ(GetInstallPath(), GetDocPath(GetDocPath(exe)));

    zq::test::TempDir elsewhere("zq_core_cwd");
    zq::test::CwdGuard cwd;
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    EXPECT_EQ(ResolveInstallPath("./Databases/Model"), GetDocPath(GetDocPath(exe)) + "/Databases/Model");
    EXPECT_EQ(ResolveInstallPath("/abs/Model"), "/abs/Model");

    setenv("ZQ_INSTALL_PATH", "/opt/quorvel/", 1);
    EXPECT_EQ(GetInstallPath(), "/opt/quorvel");
    EXPECT_EQ(ResolveInstallPath("./Databases/Model"), "/opt/quorvel/Databases/Model");
    unsetenv("ZQ_INSTALL_PATH");
}

TEST(CoreMsgStack, KeepsOrderAndCopiesAppend) {
    CMsgStack a, b;
    a.Push(kLevelError, "first", "MainWindow", 10, 0);
    b.Push(kLevelNote, "second", "QuorSession", 20, 0);
    b.Copy(a);
    ASSERT_EQ(b.GetSize(), 2u);
    EXPECT_EQ(b.GetText(0), "second");
    EXPECT_EQ(b.GetLevel(1), kLevelError);
    EXPECT_EQ(CMsgStack::GetLevelString(kLevelNote), "Note: ");
    b.Copy(b);
    EXPECT_EQ(b.GetSize(), 4u);
    b.Clear();
    EXPECT_EQ(b.GetSize(), 0u);
}

TEST(CoreFiles, AtomicWriteReplacesWholeOrLeavesOld) {
    zq::test::TempDir dir("zq_core_files");
    const std::string path = dir / "f.txt";
    std::string why;
    ASSERT_TRUE(CUtf8::WriteFileAtomic(path, "old", &why));
    ASSERT_TRUE(CUtf8::WriteFileAtomic(path, "new text", &why));
    EXPECT_EQ(zq::test::readFile(path), "new text");
    EXPECT_FALSE(CUtf8::WriteFileAtomic(dir / "missing/f.txt", "x", &why));
    std::vector<std::string> names;
    ASSERT_TRUE(CUtf8::ReadDirectory(dir.path(), names));
    EXPECT_EQ(names, std::vector<std::string>{"f.txt"});  // no temporary left behind
}

}  // namespace
