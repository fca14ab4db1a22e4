// The message printer, its cut at 2,046 characters, the hooks and the fixed-length printers.
#include "runtime/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the message printers by installing a callback that appends what it receives to this
// string, then comparing the string with the expected text. The callback is shared by the whole
// process, so the fixture clears the string and installs its own before each test, and puts
// printToStdout back afterwards. The tests outside the fixture install printToStdout themselves
// and capture standard output instead.
std::string g_captured;

int capture(const char* text) {
    g_captured += text;
    return 0;
}

class Messages : public ::testing::Test {
  protected:
    void SetUp() override {
        g_captured.clear();
        setOutputCB(capture);
    }
    void TearDown() override { setOutputCB(printToStdout); }
};

TEST(MessagesDefault, WritesToStandardOutput) {
    setOutputCB(printToStdout);
    testing::internal::CaptureStdout();
    int n = printMsg("%d atoms\n", 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "3 atoms\n");
    EXPECT_EQ(n, 8);
}

TEST_F(Messages, DroppedWithoutCallbackButLengthKept) {
    setOutputCB(nullptr);
    EXPECT_EQ(isOutputCBSet(), 0);
    // The return value is the formatted length, 5, even though nothing receives the text.
    EXPECT_EQ(printMsg("%s", "hello"), 5);
    EXPECT_EQ(g_captured, "");
    setOutputCB(capture);
    EXPECT_EQ(isOutputCBSet(), 1);
}

TEST_F(Messages, LongMessageIsCut) {
    std::string text(3000, 'x');
    // A negative return tells the caller of the cut; the first 2,046 characters are still
    // delivered.
    EXPECT_LT(printMsg("%s", text.c_str()), 0);
    EXPECT_EQ(g_captured, std::string(2046, 'x'));
}

TEST_F(Messages, FixedLengthPrinters) {
    struct Case {
        const char* text;
        int length;
        bool newline;
        const char* expected;
    };
    // Trailing blanks and everything from a tab on are dropped. A backslash followed by n, two
    // characters in the text, becomes a line break, a doubled backslash becomes one, and other
    // pairs such as \x stay. A zero or negative length counts as empty text.
    const Case cases[] = {
        {"abcd      ", 10, true, "abcd\n"},
        {"abc\tdef", 7, true, "abc\n"},
        {"ab\\ncd", 6, false, "ab\ncd"},
        {"a\\xb", 4, false, "a\\xb"},
        {"a\\\\b", 4, false, "a\\b"},
        {"abcdef", 3, false, "abc"},
        {"  ", 2, false, "  "},  // at least two characters stay
        {"abc", 0, true, "\n"},
        {"abc", -4, false, ""},
    };
    for (const Case& c : cases) {
        g_captured.clear();
        if (c.newline) {
            printFStrLn(c.text, c.length);
        } else {
            printFStr(c.text, c.length);
        }
        EXPECT_EQ(g_captured, c.expected) << c.text;
    }
    std::string longText(200, 'y');
    g_captured.clear();
    printFStr(longText.c_str(), 200);
    // Of the 200 characters given, 131 come through.
    EXPECT_EQ(g_captured, std::string(131, 'y'));
}

TEST_F(Messages, FixedLengthFormats) {
    double x = 2.5;
    int i = 42;
    // The format is 10 characters long, three of them trailing blanks, which are dropped, so the
    // next text follows 2.50 directly.
    printFStrReal("x=%5.2f   ", &x, 10);
    printFStrInt("|n=%d\\n", &i, 7);
    EXPECT_EQ(g_captured, "x= 2.50|n=42\n");
}

int g_closeArgs[2];
int recordClose(int slot, int code) {
    g_closeArgs[0] = slot;
    g_closeArgs[1] = code;
    return 9;
}
int errorHook(int code) {
    return code + 1;
}

TEST_F(Messages, HooksReturnZeroWhenUnset) {
    EXPECT_EQ(callThrdOutputCloseCB(1, 2), 0);
    EXPECT_EQ(callErrorCB(12), 0);
    setThrdOutputCloseCB(recordClose);
    EXPECT_EQ(callThrdOutputCloseCB(3, 2), 9);
    EXPECT_EQ(g_closeArgs[0], 3);
    EXPECT_EQ(g_closeArgs[1], 2);
    EXPECT_EQ(setErrorCB(errorHook), errorHook);
    EXPECT_EQ(callErrorCB(12), 13);
    // The fixture restores only the output callback, so these hooks must be cleared here or they
    // would stay set for later tests.
    setThrdOutputCloseCB(nullptr);
    setErrorCB(nullptr);
}

TEST(MessagesDefault, SingleCharacterFlushes) {
    // A lone progress dot goes out at once; the text itself is unchanged either way.
    setOutputCB(printToStdout);
    testing::internal::CaptureStdout();
    printMsg(".");
    printMsg(" ");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ". ");
}

}  // namespace
