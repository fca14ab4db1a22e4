// The services the engine installs for the modules below it: the keyword parser's cLogP model requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mechanics/engine/engine_services.h"
#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/logp_requests.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/properties/logp_model.h"
#include "testsupport/test_support.h"

using zq::molecule_io::kTitleBufferSize;

namespace {

std::unique_ptr<MmMolecule> freshRecord() {
    auto mol = std::make_unique<MmMolecule>();
    initMmDefaults(mol.get());
    return mol;
}

// Installed from several threads at once (the slot pool's workers parse in parallel), the runner is the
// model's; keywords applied through the exported entry then reach the model once their text is parsed, with the
// model's status and message when an operation fails (here without the library: 1).
TEST(EngineServices, CLogPRequestsReachTheModel) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { zq::engine::installEngineServices(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(zq::molecule::logPRequestRunner(), &carryOutLogPRequest);

    setCLogPLibraryPath("/nonexistent/libclogp.so");
    auto mol = freshRecord();
    EXPECT_EQ(setMmKeys(mol.get(), "MMFF94_LOGP=-1.75"), 0);
    EXPECT_DOUBLE_EQ(getCLogPTrainValue(), -1.75);
    zq::test::MessageCapture capture;
    EXPECT_EQ(setMmKeys(mol.get(), "MMFF94_LOGP=STARTMODEL MMFF94_LOGP=3.5"), 4);
    EXPECT_NE(capture.text().find("\nProblem setting up LOGP calculation (1) 'STARTMODEL'\n"), std::string::npos)
        << capture.text();
    EXPECT_DOUBLE_EQ(getCLogPTrainValue(), -1.75);  // the request after the failed one is not carried out
    EXPECT_TRUE(mol->logPRequests.empty());
    setCLogPLibraryPath(nullptr);
}

// The engine's read entry carries out the cLogP keywords of an input's keyword line; run on its own (as ctest
// runs it) nothing installed the runner before the read.
TEST(EngineServices, ReadEntryCarriesOutTheInputsLogPKeywords) {
    setCLogPLibraryPath("/nonexistent/libclogp.so");
    char input[] = "MMFF94_LOGP=-0.5\nwater\n   0   1\n 8  0.0 0.0 0.0\n 1  0.96 0.0 0.0\n 1  -0.24 0.93 0.0\nENDCART\n";
    FILE* file = fmemopen(input, sizeof input - 1, "r");
    ASSERT_NE(file, nullptr);
    char title[zq::molecule_io::kTitleBufferSize] = "";
    int32_t status = -1;
    MmMoleculePtr mol(loadFFfromFile(file, nullptr, title, 0, &status));
    std::fclose(file);
    ASSERT_TRUE(mol);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mol->nAtoms, 3);
    EXPECT_DOUBLE_EQ(getCLogPTrainValue(), -0.5);
    setCLogPLibraryPath(nullptr);
}

}  // namespace
