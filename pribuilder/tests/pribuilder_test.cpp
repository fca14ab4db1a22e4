// The project-file converter: the include file's exact text, the filters, the command line and hostile input.
#include "pribuilder/pri_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

// The text goes in unescaped, so a caller can pass elements or an XML comment alike. The project
// element and Files are levels 1 and 2, so the outermost filter is level 3.
std::string project(const std::string& files) {
    return "<?xml version=\"1.0\"?>\n<VisualStudioProject Name=\"x\">\n<Files>\n" + files +
           "</Files>\n</VisualStudioProject>\n";
}

// Name and body are pasted in as they stand; a quote or "&" in a name would break the XML.
std::string filter(const std::string& name, const std::string& body) {
    return "<Filter Name=\"" + name + "\">\n" + body + "</Filter>\n";
}

std::string file(const std::string& path) { return "<File RelativePath=\"" + path + "\" />\n"; }

// n filters, one inside the other, with a source file in the innermost.
std::string nestedFilters(int n) {
    std::string text = file("deep.c");
    // Builds from the inside out: k = 0 wraps the file itself and k = n - 1 adds the outermost
    // filter, the one named "Source Files". The file therefore counts as a source only if inner
    // filters inherit the outer one's list.
    for (int k = 0; k < n; ++k) text = filter(k == n - 1 ? "Source Files" : "Inner", text);
    return text;
}

// Runs the converter in-process on a project text; the include file's text, the exit code and stderr.
struct Conversion {
    int code;
    // Empty when the include file is absent or not regular, but also when it is a regular file of
    // no bytes; a test that must tell these apart has to call stat itself.
    std::string pri;
    std::string errors;
};

Conversion convert(const TempDir& dir, const std::string& projectText, const std::string& name = "App") {
    writeFile(dir / (name + ".vcproj"), projectText);
    // Passed without ".vcproj", so the converter has to add it. A non-const string is needed
    // because argv holds writable pointers, and it must outlive the call.
    std::string arg = dir / name;
    char* argv[] = {const_cast<char*>("pribuilder"), arg.data(), nullptr};
    // Ends with GetCapturedStderr below; googletest allows one stderr capture at a time, so no
    // return may come between the two.
    testing::internal::CaptureStderr();
    const int code = pribuilderMain(2, argv);
    const std::string errors = testing::internal::GetCapturedStderr();
    // Only a regular include file is read: a planted FIFO would block the test, a folder would throw.
    struct stat st {};
    const std::string pri = dir / (name + ".pri");
    // lstat judges the name itself: a link to a regular file counts as a link here, and its
    // target's text is not read as the converter's output.
    const bool regular = ::lstat(pri.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return {code, regular ? readFile(pri) : std::string(), errors};
}

TEST(PriBuilder, WorkedExampleByteForByte) {
    TempDir dir;
    const Conversion r = convert(dir, project(filter("Header Files", file(".\\a.h") + file("inc\\b.h")) +
                                       filter("Source Files", file(".\\a.cpp"))));
    EXPECT_EQ(r.code, 0);
    // The last item of a list has no trailing backslash, since qmake would join the next line to
    // it. Only the items that began with ".\" get the $${PPFX} prefix; inc\b.h just has its slash
    // turned.
    EXPECT_EQ(r.pri,
              "\n#Header files\nHEADERS +=  \\\n    $${PPFX}/a.h \\\n    inc/b.h\n"
              "\n#Source files\nSOURCES +=  \\\n    $${PPFX}/a.cpp\n");
    EXPECT_EQ(r.errors, "");
}

TEST(PriBuilder, FiltersAndNesting) {
    TempDir dir;
    // The expected text drops .\Win32\x.h and .\winres.h but keeps src\Win.h and, among the
    // resources, .\Win.qrc; app.rc is dropped as well. twice.cpp comes out twice because its own
    // filter and the one around it both bear the name "Source Files".
    const std::string files =
        filter("Header Files", file(".\\Win32\\x.h") + file(".\\winres.h") + file("src\\Win.h") +
                                   file("..\\common\\x.h")) +
        filter("Source Files", file("main.cpp") + filter("Generated", file("gen.cpp")) +
                                   filter("Source Files", file("twice.cpp"))) +
        filter("Form Files", file(".\\dialog.ui")) +
        filter("Resource Files", file("icons.qrc") + file("app.rc") + file(".\\Win.qrc"));
    const Conversion r = convert(dir, project(files));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.pri,
              "\n#Header files\nHEADERS +=  \\\n    src/Win.h \\\n    ../common/x.h\n"
              "\n#Source files\nSOURCES +=  \\\n    main.cpp \\\n    gen.cpp \\\n    twice.cpp \\\n    twice.cpp\n"
              "\n#Forms\nFORMS +=  \\\n    $${PPFX}/dialog.ui\n"
              "\n#Resource Files\nRESOURCES +=  \\\n    icons.qrc \\\n    $${PPFX}/Win.qrc\n");
}

TEST(PriBuilder, RealisticProject) {
    TempDir dir;
    // convert() writes the text into the temporary folder, so the include file lands there and not
    // beside the test data.
    const Conversion r = convert(dir, readFile(std::string(ZQ_TEST_DATA) + "/zlibvc.vcproj"), "zlibvc");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.pri.find("\n    ../../../adler32.c \\\n"), std::string::npos) << r.pri;
    // Unlike app.rc in a resource filter, a .rc file is kept here: with no RESOURCES in the
    // output, it stands in another list.
    EXPECT_NE(r.pri.find("\n    $${PPFX}/zlib.rc \\\n    $${PPFX}/zlibvc.def \\\n"), std::string::npos) << r.pri;
    EXPECT_NE(r.pri.find("\n    ../../../zutil.h\n"), std::string::npos) << r.pri;
    EXPECT_EQ(r.pri.find("RESOURCES"), std::string::npos);  // its resource filter is empty
}

TEST(PriBuilder, EmptyListsGiveAnEmptyIncludeFile) {
    TempDir dir;
    const Conversion r = convert(dir, project(filter("Header Files", "")));
    EXPECT_EQ(r.code, 0);
    // r.pri would be empty for an absent file too, so stat has to show that the file exists with
    // size 0.
    struct stat st {};
    ASSERT_EQ(stat((dir / "App.pri").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST(PriBuilder, BadProjectsKeepTheIncludeFile) {
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    // None of these elements is closed, so the expected reason also shows that the depth limit
    // strikes before the missing end tags are noticed.
    std::string deep = "<VisualStudioProject><Files>";
    for (int k = 0; k < 50000; ++k) deep += "<Filter>";  // overflowed the stack of the tree builder
    // 1,000,000 items took 1 GB in the tree builder; the bound is checked before it runs.
    std::string many;
    // The project element, Files and the filter around these items push the count past 100,000.
    for (int k = 0; k < 99999; ++k) many += "<File/>";
    // 16 << 20 is 16,777,216, so the filler alone reaches the limit and the markup around it goes
    // over. It sits in one comment of a well-formed project, which leaves size as the reason to
    // refuse it.
    const std::string padded = project(std::string("<!--") + std::string(16 << 20, 'x') + "-->");
    // 254 filters plus the project element, Files and the file make 257 levels, one more than
    // DeepestAcceptedNesting uses; the two tests hold the limit from both sides.
    const Case cases[] = {
        {"empty", "", "cannot read"},
        {"malformed", "<VisualStudioProject><Files>", "not well-formed"},
        {"another document", "<Project><Files/></Project>", "not a Visual Studio project"},
        {"50,000 nested elements", deep, "deeper than 256 levels"},
        {"257 levels", project(nestedFilters(254)), "deeper than 256 levels"},
        {"100,001 elements", project(filter("Source Files", many)), "more than 100000 elements"},
        {"16 MiB and more", padded, "larger than 16777216 bytes"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A refusal must come before the include file is touched, so an earlier one is put there
        // to show any loss.
        writeFile(dir / "App.pri", "earlier\n");
        const Conversion r = convert(dir, c.text);
        EXPECT_EQ(r.code, kPriFailed) << c.what;
        EXPECT_EQ(r.pri, "earlier\n") << c.what;
        EXPECT_NE(r.errors.find("pribuilder: "), std::string::npos) << c.what;
        EXPECT_NE(r.errors.find(c.reason), std::string::npos) << c.what << r.errors;
        // One line end means one reason, with no further messages after it.
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << c.what << r.errors;
    }
}

// Whatever has the include file's name and is not a regular file is refused and left as it was: a link is
// never written through (its target keeps its bytes), a FIFO never blocks the converter.
TEST(PriBuilder, HostileIncludeFileNames) {
    struct Case {
        const char* what;
        // An ASSERT in these functions leaves just the function, not the test; the lstat check
        // after the call stops the case if nothing was planted.
        void (*plant)(const TempDir& dir);
        const char* reason;
    };
    const Case cases[] = {
        {"link to a file outside",
         [](const TempDir& d) { ASSERT_EQ(::symlink((d / "outside").c_str(), (d / "App.pri").c_str()), 0); },
         "it is a link"},
        {"relative link", [](const TempDir& d) { ASSERT_EQ(::symlink("outside", (d / "App.pri").c_str()), 0); },
         "it is a link"},
        {"dangling link",
         [](const TempDir& d) { ASSERT_EQ(::symlink((d / "absent").c_str(), (d / "App.pri").c_str()), 0); },
         "it is a link"},
        {"link to a folder", [](const TempDir& d) { ASSERT_EQ(::symlink(d.path().c_str(), (d / "App.pri").c_str()), 0); },
         "it is a link"},
        {"folder", [](const TempDir& d) { ASSERT_EQ(::mkdir((d / "App.pri").c_str(), 0755), 0); },
         "not a regular file"},
        {"FIFO", [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "App.pri").c_str(), 0644), 0); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "outside", "someone else's file\n");
        c.plant(dir);
        struct stat before {};
        ASSERT_EQ(::lstat((dir / "App.pri").c_str(), &before), 0);
        const Conversion r = convert(dir, project(filter("Source Files", file("a.c"))));
        EXPECT_EQ(r.code, kPriFailed);
        EXPECT_NE(r.errors.find("cannot write include file"), std::string::npos) << r.errors;
        EXPECT_NE(r.errors.find(c.reason), std::string::npos) << r.errors;
        EXPECT_EQ(readFile(dir / "outside"), "someone else's file\n");
        struct stat after {};
        ASSERT_EQ(::lstat((dir / "App.pri").c_str(), &after), 0);
        // st_mode holds the file type along with the permissions, so a link replaced by a regular
        // file would show here.
        EXPECT_EQ(after.st_mode, before.st_mode);
        std::vector<std::string> names;
        // The iterator's order is unspecified, hence the sort. The exact list also catches
        // "absent", which a write through the dangling link would create.
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"App.pri", "App.vcproj", "outside"})) << "no temporary left";
    }
    // A project name at the file system's limit (255 bytes): its include file is written all the same.
    TempDir dir;
    // ".vcproj" takes 7 bytes, so 248 letters make a name of 255. The include file's name is then
    // 252 bytes, leaving 3 for anything a temporary name might add to it.
    const std::string stem(255 - 7, 'p');
    const Conversion r = convert(dir, project(filter("Source Files", file("a.c"))), stem);
    EXPECT_EQ(r.code, kPriOk) << r.errors;
    EXPECT_NE(r.pri.find("a.c"), std::string::npos);
}

// The project element, Files, 253 filters and the file: 256 levels, the most a project file may nest.
TEST(PriBuilder, DeepestAcceptedNesting) {
    TempDir dir;
    const Conversion r = convert(dir, project(nestedFilters(253)));
    EXPECT_EQ(r.code, 0) << r.errors;
    EXPECT_EQ(r.pri, "\n#Source files\nSOURCES +=  \\\n    deep.c\n");
}

TEST(PriBuilder, UnsafeItemsAreLeftOut) {
    // The quotes enclose the whole item, prefix included, so that qmake reads the blanks as part
    // of one path.
    EXPECT_EQ(CPriBuilder::PriItem(".\\My Files\\a b.cpp"), "\"$${PPFX}/My Files/a b.cpp\"");
    EXPECT_EQ(CPriBuilder::PriItem("lib\\c++-x_1.0.h"), "lib/c++-x_1.0.h");
    // qmake runs $$system(...) while reading a file, make expands $(...), and "#" starts a comment
    // in both. A tab is refused although a space is accepted.
    for (const char* bad : {"$$system(touch x).c", "$(SHELL).c", "a\"b.c", "a#b.c", "a;b.c", "a&b.c", "a|b.c",
                            "a`b`.c", "a\tb.c", "a\nb.c"}) {
        EXPECT_EQ(CPriBuilder::PriItem(bad), "") << bad;
    }
    // Exit 2 leaves the include file as it was, here and for every other refusal.
    TempDir dir;
    writeFile(dir / "App.pri", "earlier\n");
    // One bad item holds back the good one too: the include file is written whole or not at all.
    const Conversion r = convert(dir, project(filter("Source Files", file("good.c") + file("$$system(touch pwned).c"))));
    EXPECT_EQ(r.code, kPriFailed);
    EXPECT_EQ(r.pri, "earlier\n");
    EXPECT_NE(r.errors.find("left out '$$system(touch pwned).c'"), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("not written"), std::string::npos) << r.errors;
}

TEST(PriBuilder, CommandLine) {
    TempDir dir;
    const std::string text = project(filter("Source Files", file("a.c")));
    // The upper-case ending must be recognised and replaced, giving App.pri, while the project is
    // still opened under the name as typed.
    writeFile(dir / "App.VCPROJ", text);
    const std::string arg = dir / "App.VCPROJ";
    zq::test::ChildProcess c = zq::test::spawnChild({ZQ_PRIBUILDER, arg});
    EXPECT_EQ(zq::test::finishChild(c), 0);
    EXPECT_EQ(readFile(dir / "App.pri"), "\n#Source files\nSOURCES +=  \\\n    a.c\n");

    c = zq::test::spawnChild({ZQ_PRIBUILDER});
    EXPECT_EQ(zq::test::finishChild(c), kPriUsage);
    c = zq::test::spawnChild({ZQ_PRIBUILDER, dir / "Missing"});
    EXPECT_EQ(zq::test::finishChild(c), kPriFailed);
}

// qmake reads the include file as the suite's projects would, and make sees exactly the listed sources;
// the hostile item never reaches qmake.
TEST(PriBuilder, QmakeBuildsFromTheIncludeFile) {
    if (std::system("command -v qmake >/dev/null 2>&1 && command -v make >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qmake or make missing";
    TempDir dir;
    const std::string good = filter("Source Files", file(".\\main.cpp") + file(".\\util.cpp"));
    ASSERT_EQ(convert(dir, project(good), "x").code, 0);
    // This run replaces x.vcproj but is refused, so x.pri is still the one from the first run, and
    // that is what qmake reads below.
    const Conversion r = convert(dir, project(good + filter("Source Files", file("$$system(touch pwned).cpp"))), "x");
    ASSERT_EQ(r.code, kPriFailed);
    std::filesystem::create_directory(dir / "src");
    writeFile(dir / "src/main.cpp", "int main() { return 0; }\n");
    writeFile(dir / "src/util.cpp", "int util() { return 1; }\n");
    // PPFX has to be set before the include, because qmake expands $${PPFX} as it reads each item;
    // .\main.cpp thus becomes src/main.cpp under the project folder.
    writeFile(dir / "app.pro", "TEMPLATE = app\nCONFIG -= qt\nPPFX = $$PWD/src\ninclude(x.pri)\n");
    // make -n prints its commands without running them, so nothing is compiled; qmake does run,
    // and that is when a $$system item would take effect.
    const std::string cmd = "cd '" + dir.path() + "' && qmake -qt=qt5 app.pro >/dev/null 2>&1 && make -n > make.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(dir / "make.txt");
    const std::string make = readFile(dir / "make.txt");
    EXPECT_NE(make.find("src/main.cpp"), std::string::npos) << make;
    EXPECT_NE(make.find("src/util.cpp"), std::string::npos) << make;
    struct stat st {};
    // "touch pwned" would have created this file, the ".cpp" being outside the parentheses; stat
    // must fail for both names.
    EXPECT_NE(stat((dir / "pwned").c_str(), &st), 0);
    EXPECT_NE(stat((dir / "pwned.cpp").c_str(), &st), 0);
}

}  // namespace
