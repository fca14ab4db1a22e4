// Response files: comments, "#@EOF", labels, "#GOTO", quoting and where the words go.
#include "runtime/response_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/test_support.h"

namespace {

using Words = std::vector<std::string>;

// Gives each test its own temporary folder and a helper that puts a response file into it and
// hands back the path readResponseFile is called with.
class ResponseFile : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running; with an empty dir_ the paths built by
    // write would start at the file system root.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        zq::test::writeFile(path, text);
        return path;
    }

    // Must stay above dir_: members are initialised in the order of their declaration, and dir_
    // asks tmp_ for its path.
    zq::test::TempDir tmp_{"zq_response"};
    std::string dir_ = tmp_.path();
};

// Runs one file text per row through the reader and checks the whole word list, so a word put in
// the wrong place fails as surely as a wrong word.
TEST_F(ResponseFile, InsertsWordsAfterTheAtWord) {
    struct Case {
        const char* name;
        std::string text;
        // An empty string differs from nullptr: it adds a bare "@" to the file name, which selects
        // the section of the first label in the file.
        const char* label;  // nullptr: the file name alone
        Words inserted;
    };
    // The request carries 40 characters while the label in the file has 32, so the row passes only
    // if the two match on their first 32.
    const std::string longLabel(40, 'L');
    const Case kCases[] = {
        {"plain", "-i job1.in\n-o job1.out\n", nullptr, {"-i", "job1.in", "-o", "job1.out"}},
        {"eof", "# set-up for run 1\n-d /jobs/run1\n#@EOF\n-o out\n", nullptr, {"-d", "/jobs/run1"}},
        {"sets", "@first -a\n-b 1\n#@EOF\n@second -c\n-d 2\n#@EOF\n-e\n", "second", {"-c", "-d", "2"}},
        {"sets", "@first -a\n-b 1\n#@EOF\n@second -c\n-d 2\n#@EOF\n-e\n", "first", {"-a", "-b", "1"}},
        {"sets", "@first -a\n-b 1\n#@EOF\n@second -c\n-d 2\n#@EOF\n-e\n", "", {"-a", "-b", "1"}},
        {"goto", "#GOTO skip\n-a 1\n@skip\n-n 4\n", nullptr, {"-n", "4"}},
        {"goto_eof", "#GOTO later\n#@EOF\n-a\n@later\n-b\n", nullptr, {"-b"}},  // "#@EOF" skipped too
        {"goto_none", "#GOTO nowhere\n-a\n#@EOF\n", nullptr, {}},
        {"goto_bare", "#GOTO\n-a\n", nullptr, {"-a"}},
        {"label_comment", "@x # note\n-a\n", "x", {"-a"}},
        {"quoted",
         "-t \"two words\" 'single quoted' a\\\"b\n",
         nullptr,
         {"-t", "two words", "single quoted", "a\"b"}},
        {"comment_tail", "-a 1 # rest ignored\n  \n\n#only a comment\n-b\n", nullptr, {"-a", "1", "-b"}},
        {"endings", "-a\r\n-b\r-c\f-d", nullptr, {"-a", "-b", "-c", "-d"}},
        {"nested", "-a @other\n@lbl\n", nullptr, {"-a", "@other"}},  // inner "@" words wait for the scan
        {"long_label", "@" + longLabel.substr(0, 32) + "\n-a\n", longLabel.c_str(), {"-a"}},
        {"empty", "", nullptr, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + (c.label ? std::string("@") + c.label : ""));
        std::string fileText = write(c.name, c.text);
        if (c.label) fileText += std::string("@") + c.label;
        // Index 1 holds the "@" word. It stays in the list, and the inserted words go between it
        // and "tail".
        Words words = {"prog", "@" + fileText, "tail"};
        ASSERT_EQ(readResponseFile(words, 1, fileText.c_str()), 0);
        Words expected = {"prog", "@" + fileText};
        expected.insert(expected.end(), c.inserted.begin(), c.inserted.end());
        expected.push_back("tail");
        EXPECT_EQ(words, expected);
    }
}

// Return value 1 stands for a file that could not be read, with or without a label, and for a null
// name; the caller's list must then be as it was.
TEST_F(ResponseFile, MissingFileChangesNothing) {
    Words words = {"prog", "@none", "tail"};
    const std::string missing = dir_ + "/none";
    EXPECT_EQ(readResponseFile(words, 1, missing.c_str()), 1);
    EXPECT_EQ(readResponseFile(words, 1, (missing + "@label").c_str()), 1);
    EXPECT_EQ(readResponseFile(words, 1, nullptr), 1);
    EXPECT_EQ(words, (Words{"prog", "@none", "tail"}));
}

// Index 2 is the last word, so there is nothing behind the insertion point to move.
TEST_F(ResponseFile, PositionAtEndAppends) {
    const std::string path = write("args", "-n 4\n");
    Words words = {"prog", "@", path};
    ASSERT_EQ(readResponseFile(words, 2, path.c_str()), 0);
    EXPECT_EQ(words, (Words{"prog", "@", path, "-n", "4"}));
}

TEST_F(ResponseFile, OverlongLinesAndWordsAreCut) {
    // A word is cut at 511 characters and a line at 1023; what is cut off is read on, nothing is lost.
    const std::string path = write("long", std::string(600, 'w') + "\n" + std::string(1030, 'x') + "\n");
    Words words = {"prog"};
    ASSERT_EQ(readResponseFile(words, 0, path.c_str()), 0);
    std::vector<size_t> sizes;
    for (size_t k = 1; k < words.size(); ++k) sizes.push_back(words[k].size());
    // 600 gives 511 + 89. The line of 1030 is read as 1023 + 7: its first part gives 511 + 511 +
    // 1, and the 7 left over start a word of their own instead of joining the 1.
    EXPECT_EQ(sizes, (std::vector<size_t>{511, 89, 511, 511, 1, 7}));
}

}  // namespace
