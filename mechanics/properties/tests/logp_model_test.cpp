// Tests of the logP operations while the outside library is absent.
#include "mechanics/properties/logp_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"

namespace {

std::string g_output;
int captureOutput(const char* text) {
    g_output += text;
    return 0;
}

class LogPModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_output.clear();
        setOutputCB(captureOutput);
    }
    void TearDown() override { setOutputCB(printToStdout); }
};

TEST_F(LogPModelTest, CalcCLogPNeedsMmffTypesThenReportsLibraryAbsent) {
    MmMolecule mol;
    struct Case {
        int forceFieldCode, expected;
        bool message;
    };
    const Case kCases[] = {{0, 2, false}, {10, 2, false}, {12, 2, false}, {13, 1, true},
                           {20, 1, true}, {52, 1, true},  {1, 1, true}};
    for (const Case& c : kCases) {
        g_output.clear();
        mol.options.forceFieldCode = c.forceFieldCode;
        double out[4] = {1.0, 2.0, 3.0, 4.0};
        EXPECT_EQ(calcCLogP(&mol, "C:/test1", 0, 0, &out[0], &out[1], &out[2], &out[3]), c.expected)
            << c.forceFieldCode;
        for (double v : out) EXPECT_EQ(v, kLogPNotComputed);
        EXPECT_EQ(g_output, c.message ? "ClogP can only be calculated with MMFF94 atom types\n" : "");
    }
}

TEST_F(LogPModelTest, ModelOperationsReportNoLibraryAndNoModel) {
    EXPECT_EQ(startCLogPModel(), 1);
    EXPECT_EQ(buildCLogPModel(), 1);
    EXPECT_EQ(g_output, "");

    struct PathCase {
        const char* path;
        int expected;
        const char* message;
    };
    const PathCase kPaths[] = {{nullptr, 1, "Bad/empty path to writeCLogPmodel\n"},
                               {"", 1, "Bad/empty path to writeCLogPmodel\n"},
                               {"/tmp/model.txt", 2, " now temporary model to save 0\n"}};
    for (const PathCase& c : kPaths) {
        g_output.clear();
        EXPECT_EQ(writeCLogPmodel(c.path), c.expected);
        EXPECT_EQ(g_output, c.message);
    }

    struct ModelCase {
        const char* name;
        int logD, expected;
        const char* message;
    };
    const ModelCase kModels[] = {{nullptr, 0, 1, ""},
                                 {"", 1, 1, ""},
                                 {"#", 1, 2, "Not reparametering the LogD model\n"},
                                 {"*", 0, 4, ""},
                                 {"?", 0, 4, ""},
                                 {"-", 0, 0, ""},
                                 {"/models/logp.mdl", 0, 4, ""}};
    for (const ModelCase& c : kModels) {
        g_output.clear();
        EXPECT_EQ(setCLogPModel(c.name, c.logD), c.expected) << (c.name ? c.name : "(null)");
        EXPECT_EQ(g_output, c.message);
    }

    setCLogPTrainValue(-1.25);
    EXPECT_EQ(getCLogPTrainValue(), -1.25);
}

}  // namespace
