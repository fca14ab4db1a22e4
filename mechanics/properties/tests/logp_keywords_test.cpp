// The cLogP model keywords read through the keyword parser, with the runner the engine installs carrying out
// their requests, here without the logP library.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "mechanics/molecule/call_seams.h"
#include "mechanics/molecule/logp_requests.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule_io/tests/keyword_records.h"
#include "mechanics/properties/logp_model.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::MessageCapture;
using namespace zq::test::keywords;

// The keyword hands each value to its logP model operation, here without the logP library: start, build and
// model choice report it absent (1) and a write finds no fitted model (2).
TEST(ForceFieldKeywords, LogP) {
    zq::molecule::setLogPRequestRunner(&carryOutLogPRequest);  // the engine's runner for the parser's requests
    setCLogPLibraryPath("/nonexistent/libclogp.so");
    struct Case {
        const char* keywords;
        int status;
        const char* message;
    };
    const Case kCases[] = {
        {"MMFF94_LOGP", 0, ""},
        {"MMFF94_LOGP=2.5", 0, ""},
        {"MMFF94_LOGD=SETMODEL:-", 4, "\nProblem setting up LOGP calculation (1) 'SETMODEL:-'\n"},
        {"MMFF94_LOGP=STARTMODEL", 4, "\nProblem setting up LOGP calculation (1) 'STARTMODEL'\n"},
        {"MMFF94_LOGP=BuildModel", 4, "\nProblem setting up LOGP calculation (1) 'BuildModel'\n"},
        {"MMFF94_LOGP='SetModel=model.lgp'", 4,
         "\nProblem setting up LOGP calculation (1) 'SetModel=model.lgp'\n"},
        {"MMFF94_LOGP=WRITE:/tmp/fit.lgp", 4,
         "\nProblem setting up LOGP calculation (2) 'WRITE:/tmp/fit.lgp'\n"},
        // Nothing after the colon: read as a training value, which is no number.
        {"MMFF94_LOGP=SETMODEL:", 4, "\n Invalid option for 'MMFF94_LOGP=SETMODEL:'\n"},
        {"MMFF94_LOGP=WRITE=", 4, "\n Invalid option for 'MMFF94_LOGP=WRITE='\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        MessageCapture capture;
        auto mol = freshRecord({kMmOptimise, kVariant, 0});
        EXPECT_EQ(parse(mol.get(), c.keywords), c.status);
        // The force-field part applies before the value is looked at.
        EXPECT_EQ(mol->flags & kMmOptimise, 0u);
        EXPECT_EQ(mol->options.forceFieldCode, 10);
        EXPECT_EQ(mol->flags & kFallback, kFallback);
        EXPECT_EQ(mol->flags2 & (kMm2TypeAtoms | kMm2LogPTest | kVariant),
                  static_cast<uint32_t>(kMm2TypeAtoms | kMm2LogPTest));
        expectPrinted(capture, c.message);
    }
    auto mol = freshRecord();
    ASSERT_EQ(parse(mol.get(), "MMFF94_LOGP=-1.75"), 0);
    EXPECT_DOUBLE_EQ(getCLogPTrainValue(), -1.75);
    setCLogPLibraryPath(nullptr);
}

// A model file's path keeps its letter case whatever the case of its keyword; a failed request leaves its word
// out of the accepted list.
TEST(LogPKeywords, ModelPathsKeepTheirCase) {
    zq::molecule::setLogPRequestRunner(&carryOutLogPRequest);  // the engine's runner for the parser's requests
    setCLogPLibraryPath("/nonexistent/libclogp.so");  // the logP model operations report the library absent
    struct Case {
        const char* text;
        int status;
        const char* accepted;
        const char* output;  // printed text it must hold
    };
    const Case kCases[] = {
        {"MMFF94_LOGP=WRITE:/tmp/Fit.lgp", 4, "", "\nProblem setting up LOGP calculation (2) 'WRITE:/tmp/Fit.lgp'\n"},
        {"mmff94_logd=SetModel:/Models/LogD.v2.lgp", 4, "",
         "\nProblem setting up LOGP calculation (1) 'SetModel:/Models/LogD.v2.lgp'\n"},
        {"MMFF94_LOGP=Write=", 4, "", "\n Invalid option for 'MMFF94_LOGP=Write='\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        MessageCapture capture;
        auto mol = freshRecord();
        EXPECT_EQ(parse(mol.get(), c.text), c.status);
        EXPECT_EQ(mol->acceptedKeywords, c.accepted);
        expectPrinted(capture, c.output);
    }
    setCLogPLibraryPath(nullptr);
}

}  // namespace
