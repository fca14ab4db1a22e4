// Tests of the CPU and wall timers and their texts.
#include "runtime/timers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::capturedOutput;

// Checks the timers through their results: elapsed-time texts against exact strings, clock
// readings against each other, and the job time report and date texts against patterns, since
// their digits depend on the moment of the run. The report is read back in two ways, through a
// message capture for the standard form and through a memory stream for the hours form.
TEST(FmtElapsed, WidestFormThatFits) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Larger units appear only when needed: 3725.5 is 1*3600 + 2*60 + 5.5, so 1:02:05.50. From
    // 1000 hours on the hundredths are dropped, so 61.75 seconds more read 01:01.
    const Case kCases[] = {
        {0.0, " .00"},
        {0.004, " .00"},
        {0.006, " .01"},
        {5.999, " 5.99"},  // hundredths are capped, not carried
        {59.999, " 59.99"},
        {65.25, " 1:05.25"},
        {3599.5, " 59:59.50"},
        {3725.5, " 1:02:05.50"},
        {-2.5, "-2.50"},
        {-3725.5, "-1:02:05.50"},
        {999.0 * 3600.0, " 999:00:00.00"},
        {1000.0 * 3600.0, "   1000:00:00"},
        {1000.0 * 3600.0 + 61.75, "   1000:01:01"},
        {999999.0 * 3600.0, " 999999:00:00"},
        {1000000.0 * 3600.0 + 120.0, "   1000000:02:"},
        {1e8 * 3600.0, "      1e+08::"},
        {NAN, " .00"},
    };
    for (const auto& c : kCases) {
        char dst[24];
        EXPECT_EQ(fmtElapsed(c.seconds, dst), dst);
        EXPECT_STREQ(dst, c.text) << c.seconds;
    }
    // For infinity only the size matters: the text and its terminator must stay inside the 24
    // characters.
    char dst[24];
    fmtElapsed(HUGE_VAL, dst);
    EXPECT_LT(std::strlen(dst), sizeof dst);
}

TEST(Timers, ProcessClocksOnLinux) {
    EXPECT_EQ(getTimerMethod(), 3);
    const double wall = getWallTime();
    EXPECT_GE(wall, 0.0);
    EXPECT_GE(getWallTime(), wall);
    const double cpu = getCpuTime();
    EXPECT_GT(cpu, 0.0);
    EXPECT_GE(getCpuTimeF(), cpu);
}

TEST(Timers, AddedCpuTimeCounts) {
    const double before = getCpuTime();
    addCpuTime(1.0);
    // The process may use CPU time of its own between the readings, so the gap is at least the
    // added second.
    EXPECT_GE(getCpuTime(), before + 1.0);
}

TEST(PrintJobTimes, LabelRules) {
    const std::string longTitle(70, 'T');
    struct Case {
        const char* title;
        int length;
        std::string label;
    };
    // A length of zero or less takes the whole title; a positive one cuts it, so 9 turns
    // MechanicsXYZ into Mechanics. A length past the title's end changes nothing, and 60
    // characters is the limit even when 65 are asked for.
    const Case kCases[] = {
        {nullptr, 0, "Job"},
        {"", 0, "Job"},
        {"Mechanics", 0, "Mechanics"},
        {"Mechanics", -4, "Mechanics"},
        {"MechanicsXYZ", 9, "Mechanics"},
        {"Mech", 20, "Mech"},
        {longTitle.c_str(), 0, std::string(60, 'T')},
        {longTitle.c_str(), 65, std::string(60, 'T')},
    };
    const std::regex elapsed(" *[ -][0-9.:]+");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        {
            zq::test::MessageCapture capture;
            printJobTimes(c.title, c.length);
        }

        const std::string cpuPrefix = "  " + c.label + " CPU Time : ";
        const std::string wallPrefix = "  " + c.label + " Wall Time: ";
        const size_t lineEnd = capturedOutput().find('\n');
        ASSERT_NE(lineEnd, std::string::npos) << capturedOutput();
        const std::string cpuLine = capturedOutput().substr(0, lineEnd);
        const std::string wallLine = capturedOutput().substr(lineEnd + 1);
        // Fatal, because substr below throws when the line is shorter than its prefix.
        ASSERT_EQ(cpuLine.compare(0, cpuPrefix.size(), cpuPrefix), 0) << capturedOutput();
        ASSERT_EQ(wallLine.compare(0, wallPrefix.size(), wallPrefix), 0) << capturedOutput();
        // Each time is right-aligned in 12 places.
        const std::string cpuTime = cpuLine.substr(cpuPrefix.size());
        const std::string wallTime = wallLine.substr(wallPrefix.size());
        EXPECT_EQ(cpuTime.size(), 12u);
        EXPECT_EQ(wallTime.size(), 13u);  // with its line end
        EXPECT_EQ(wallTime.back(), '\n');
        EXPECT_TRUE(std::regex_match(cpuTime, elapsed)) << cpuTime;
    }
}

TEST(PrintJobTimes, HoursMinutesSecondsToStream) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    printJobTimesHMS("MechanicsXYZ", 9, stream);
    printJobTimesHMS(nullptr, 0, stream);
    // open_memstream guarantees text and size only after a flush or close, so the stream is closed
    // before they are read. The buffer belongs to the caller, who frees it.
    std::fclose(stream);
    const std::string written(text, size);
    std::free(text);
    // The wall line belongs to the system-clock method only, not to the counter method used here.
    const std::regex lines(
        "  Mechanics CPU Time : [0-9]{3}:[0-9]{2}:[0-9]{2}\\.[0-9]\n"
        "  Job CPU Time : [0-9]{3}:[0-9]{2}:[0-9]{2}\\.[0-9]\n");
    EXPECT_TRUE(std::regex_match(written, lines)) << written;
}

TEST(DateTexts, StandardFormsAndCutting) {
    const std::regex dateText("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
    char dst[40];
    int length = -1;
    EXPECT_EQ(getDateText(dst, &length, sizeof dst), dst);
    // Day name 3, month 3, day 2, time 8 and year 4 make 20, and four blanks bring it to 24.
    EXPECT_EQ(length, 24);
    EXPECT_TRUE(std::regex_match(dst, dateText)) << dst;

    std::memset(dst, '#', sizeof dst);
    getDateText(dst, &length, 10);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(dst[10], '#');  // a cut text is not terminated

    EXPECT_EQ(getTimeStamp(1, dst), dst);
    // The buffer was filled with '#', so a full match also shows that the time stamp is
    // terminated.
    EXPECT_TRUE(
        std::regex_match(dst, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}")))
        << dst;
    EXPECT_EQ(getTimeStamp(0, dst), dst);
    EXPECT_TRUE(std::regex_match(dst, dateText)) << dst;
}

}  // namespace
