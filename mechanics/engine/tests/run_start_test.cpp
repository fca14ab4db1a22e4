// Tests of the typed run start: the handles point into the record's RunContext, and the exported start hands
// out exactly them.
#include "mechanics/engine/run_start.h"

#include <gtest/gtest.h>

#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule_io/tests/atom_record.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::atomRecord;
using zq::test::MessageCapture;

TEST(RunStart, HandlesPointIntoTheRecordAndMatchTheExportedStart) {
    MessageCapture capture;
    MmMoleculePtr mol = atomRecord({6, 8}, 2);

    const zq::engine::RunStart refused = zq::engine::startMinimisation(mol.get(), kRunSharedMemory);
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.status, -1);
    EXPECT_EQ(refused.handles.statusWord, nullptr);

    const zq::engine::RunStart start = zq::engine::startMinimisation(mol.get(), kRunSetupOnly);
    ASSERT_TRUE(start.accepted);
    EXPECT_EQ(start.status, 0);
    const zq::engine::RunHandles& h = start.handles;
    EXPECT_EQ(h.statusWord, &mol->run.sharedStatus);
    EXPECT_EQ(h.threadStatus, &mol->run.threadStatus);
    EXPECT_EQ(h.energy, &mol->run.sharedEnergy);
    EXPECT_EQ(h.gradient, &mol->run.sharedGradient);
    EXPECT_EQ(h.coords, nullptr);  // mode 7 publishes no coordinates
    EXPECT_EQ(h.transform, mol->alignTransform);
    EXPECT_EQ(h.hessian, nullptr);
    EXPECT_EQ(h.result, &mol->run.result);
    EXPECT_EQ(h.buffer1, mol->run.callerBuffer1.data());
    EXPECT_EQ(h.buffer2, mol->run.callerBuffer2.data());
    EXPECT_EQ(h.checkpointCount, 0);

    // Checkpoints left by an earlier run are handed out only when every count says there are some.
    mol->run.checkpointEvery = 1;
    mol->run.maxCheckpoints = 2;
    mol->run.checkpointData.assign(2 * 2 * 7, 0.0);
    int count = -7;
    double* data = nullptr;
    const auto startWithCheckpoints = [&] {
        return startMmMinimize2(mol.get(), kRunSetupOnly, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, &count, &data, nullptr);
    };
    EXPECT_EQ(startWithCheckpoints(), 0);
    EXPECT_EQ(count, -7);  // none filled yet: the caller's values stay
    EXPECT_EQ(data, nullptr);
    mol->run.nCheckpoints = 2;
    EXPECT_GT(zq::engine::startMinimisation(mol.get(), kRunSetupOnly).handles.checkpointCount, 0);
    EXPECT_EQ(startWithCheckpoints(), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(data, mol->run.checkpointData.data());
}

}  // namespace
