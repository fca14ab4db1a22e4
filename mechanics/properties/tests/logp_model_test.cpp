// Tests of the logP operations while the outside library is absent.
#include "mechanics/properties/logp_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::properties::buildCLogPModel;
using zq::properties::calcCLogP;
using zq::properties::getCLogPTrainValue;
using zq::properties::kLogPNotComputed;
using zq::properties::loadCLogPLibrary;
using zq::properties::moduleFolderOf;
using zq::properties::setCLogPLibraryPath;
using zq::properties::setCLogPModel;
using zq::properties::setCLogPTrainValue;
using zq::properties::startCLogPModel;
using zq::properties::writeCLogPmodel;

namespace {

using zq::test::capturedOutput;

class LogPModelTest : public ::testing::Test {
  protected:
    zq::test::MessageCapture messages_;
};

// Without the library (a path where none is): every computation says so and answers 2; training cannot
// start, so nothing is left half begun.
TEST_F(LogPModelTest, WithoutTheLibraryEveryComputationAnswersTwo) {
    setCLogPLibraryPath("/nonexistent/libclogp.so");
    MmMolecule mol;
    struct Case {
        int forceFieldCode, expected;
        const char* message;
    };
    // The atom-type check comes before the library is opened: codes 13, 20 and 52 answer 1 with
    // their own message although the library is absent too, while 0, 10 and 12 get as far as the
    // failed opening and answer 2.
    const Case kCases[] = {{0, 2, "Error opening '/nonexistent/libclogp.so': '"},
                           {10, 2, "Error opening '/nonexistent/libclogp.so': '"},
                           {12, 2, "Error opening '/nonexistent/libclogp.so': '"},
                           {13, 1, "ClogP can only be calculated with MMFF94 atom types\n"},
                           {20, 1, "ClogP can only be calculated with MMFF94 atom types\n"},
                           {52, 1, "ClogP can only be calculated with MMFF94 atom types\n"}};
    for (const Case& c : kCases) {
        capturedOutput().clear();
        mol.options.forceFieldCode = c.forceFieldCode;
        // Four distinct starting values show that each output is overwritten with
        // kLogPNotComputed, on a refusal (1) as well as on a missing library (2).
        double out[4] = {1.0, 2.0, 3.0, 4.0};
        EXPECT_EQ(calcCLogP(&mol, "C:/test1", 0, 0, &out[0], &out[1], &out[2], &out[3]), c.expected)
            << c.forceFieldCode;
        for (double v : out) EXPECT_EQ(v, kLogPNotComputed);
        // rfind from position 0 is a starts-with test. The message is compared only up to the
        // opening quote, because the loader's own wording follows it and differs between systems.
        EXPECT_EQ(capturedOutput().rfind(c.message, 0), 0u) << capturedOutput();
    }
    EXPECT_EQ(loadCLogPLibrary(), -2);
    EXPECT_EQ(startCLogPModel(), 1);
    EXPECT_EQ(setCLogPModel("*", 0), 1);
    EXPECT_EQ(buildCLogPModel(), 1);
    capturedOutput().clear();
    // The write prints its progress line before it finds nothing to save, so the text appears
    // despite the failure. An empty path is refused earlier, with a different status and without
    // that line.
    EXPECT_EQ(writeCLogPmodel("/tmp/model.txt"), 2);
    EXPECT_EQ(capturedOutput(), " now temporary model to save 0\n");
    capturedOutput().clear();
    EXPECT_EQ(writeCLogPmodel(""), 1);
    EXPECT_EQ(capturedOutput(), "Bad/empty path to writeCLogPmodel\n");
    setCLogPTrainValue(-1.25);
    EXPECT_EQ(getCLogPTrainValue(), -1.25);
    setCLogPLibraryPath(nullptr);
}

// A library without the entry points (the maths library): each missing one is named, and nothing computes.
TEST_F(LogPModelTest, LibraryWithoutTheEntryPointsIsNotUsed) {
    // The inner cast picks the double overload of std::cos, whose address then leads to the folder
    // of the module holding it. The file name is appended directly, so moduleFolderOf must return
    // a trailing separator.
    const std::string libm =
        moduleFolderOf(reinterpret_cast<const void*>(static_cast<double (*)(double)>(&std::cos))) +
        "libm.so.6";
    setCLogPLibraryPath(libm.c_str());
    // A library that opens but lacks the entry points answers 12, unlike the -2 of one that cannot
    // be opened. The search goes on past the first missing name, as the later getNextError line
    // shows.
    EXPECT_EQ(loadCLogPLibrary(), 12);
    EXPECT_EQ(capturedOutput().rfind(
                  "Unable to find initModel in '" + libm + "'\nUnable to find getCLogPModel in '", 0),
              0u)
        << capturedOutput();
    EXPECT_NE(capturedOutput().find("Unable to find getNextError in '" + libm + "'\n"), std::string::npos);
    MmMolecule mol;
    double out[4];
    EXPECT_EQ(calcCLogP(&mol, nullptr, 0, 0, &out[0], &out[1], &out[2], &out[3]), 2);
    EXPECT_EQ(out[0], kLogPNotComputed);
    setCLogPLibraryPath(nullptr);
}

}  // namespace
