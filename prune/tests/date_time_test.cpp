// Tests of the date and time texts: their forms and the buffer lengths they respect.
#include "prune/date_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

namespace {

const std::regex kAsctime("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");

TEST(DateTime, FormsOfTheTexts) {
    char text[64];
    std::memset(text, '#', sizeof text);
    int length = -1;
    zq::prune::fmtDateTime(text, &length, sizeof text);
    EXPECT_EQ(length, 24);
    EXPECT_EQ(std::strlen(text), 24u);
    EXPECT_TRUE(std::regex_match(text, kAsctime)) << text;

    zq::prune::fmtTimestamp(1, text, sizeof text);
    EXPECT_TRUE(std::regex_match(
        text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}")))
        << text;
    zq::prune::fmtTimestamp(0, text, sizeof text);
    EXPECT_TRUE(std::regex_match(text, kAsctime)) << text;
}

TEST(DateTime, ShortBuffers) {
    // A buffer shorter than the text gets as many characters as it holds and no terminator.
    char text[12];
    std::memset(text, '#', sizeof text);
    int length = -1;
    zq::prune::fmtDateTime(text, &length, 10);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(text[10], '#');
    EXPECT_EQ(std::memchr(text, 0, 10), nullptr);

    std::memset(text, '#', sizeof text);
    zq::prune::fmtTimestamp(1, text, 5);
    EXPECT_EQ(std::strlen(text), 4u);
    EXPECT_EQ(text[5], '#');
    zq::prune::fmtDateTime(nullptr, &length, 10);
    EXPECT_EQ(length, 0);
}

}  // namespace
