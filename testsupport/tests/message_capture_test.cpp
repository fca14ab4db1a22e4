// The tests' message capture: keeping and dropping, nesting, and messages from several threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::MessageCapture;

// Exercises the capture through printMsg, so the installed callback is tested along with the
// stored text. All the tests share one process-wide text and mode, and each relies on its capture
// being destroyed at the end of its scope to restore them. They cover what a capture starts with,
// what it drops, what it hands back to an outer one, and appends from several threads.
TEST(MessageCapture, KeepsFromAnEmptyStartAndLeavesTheTextWhenItGoes) {
    // Text left here beforehand shows that the constructor clears it.
    zq::test::capturedOutput() = "left over\n";
    {
        MessageCapture capture;
        EXPECT_EQ(capture.text(), "");
        printMsg("one %d\n", 1);
        EXPECT_EQ(capture.text(), "one 1\n");
        capture.clear();
        printMsg("two\n");
        EXPECT_EQ(capture.snapshot(), "two\n");
    }
    // Standard output has the messages again; what was taken stays readable.
    printMsg("to standard output\n");
    EXPECT_EQ(zq::test::capturedOutput(), "two\n");
}

TEST(MessageCapture, DropModeKeepsOnlyWhileAskedTo) {
    MessageCapture quiet(MessageCapture::kDrop);
    EXPECT_FALSE(quiet.keeping());
    printMsg("dropped\n");
    quiet.keep(true);
    printMsg("kept\n");
    quiet.keep(false);
    printMsg("dropped again\n");
    // Dropped messages are lost, not held back: turning keep on or off later does not bring them
    // in.
    EXPECT_EQ(quiet.text(), "kept\n");
}

TEST(MessageCapture, InnerCaptureGivesTheOuterOneBackItsTextAndMode) {
    MessageCapture outer(MessageCapture::kDrop);
    outer.keep(true);
    printMsg("outer before\n");
    // The outer capture is set to drop so that the inner one's default of keeping differs from it;
    // the check after the inner scope then proves that the mode was restored.
    outer.keep(false);
    {
        MessageCapture inner;
        EXPECT_TRUE(inner.keeping());
        EXPECT_EQ(inner.text(), "");
        printMsg("inner\n");
        EXPECT_EQ(inner.text(), "inner\n");
    }
    EXPECT_FALSE(outer.keeping());
    printMsg("dropped\n");
    EXPECT_EQ(outer.text(), "outer before\n");
    outer.keep(true);
    printMsg("outer after\n");
    EXPECT_EQ(outer.text(), "outer before\nouter after\n");
}

// Every message of every thread arrives whole (under ThreadSanitizer this is also the race check).
TEST(MessageCapture, SeveralThreadsPrintAtOnce) {
    constexpr int kThreads = 4, kLines = 500;
    MessageCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // %03d gives every line the same length, 18 characters, so the total must be 4 * 500 *
            // 18 = 36000. A lost or cut message would change it.
            for (int k = 0; k < kLines; ++k) printMsg("thread %d line %03d\n", t, k);
        });
    for (std::thread& t : threads) t.join();
    const std::string text = capture.snapshot();
    EXPECT_EQ(text.size(),
              static_cast<size_t>(kThreads * kLines) * std::string("thread 0 line 000\n").size());
    for (int t = 0; t < kThreads; ++t)
        EXPECT_NE(text.find("thread " + std::to_string(t) + " line 499\n"), std::string::npos) << t;
}

}  // namespace
