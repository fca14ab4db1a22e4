// The sibling steps on a full disk name it in their reason: the files a step writes for its engine, and an
// engine that stopped when the disk filled (which leaves nothing readable about why).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "job_folder.h"

namespace zq::sibling::test {
namespace {

using zq::test::writeFile;

// Each step with the file it writes for its engine, on a disk full before it starts, and on a disk its engine
// fills (a stand-in that writes until the disk is full and fails, as MOPAC and psi4 then do). The earlier
// step's RETURN file is there, as in the builder's job folder, so the reason has a place to go.
TEST(SiblingFullDisk, TheReasonNamesTheFullDisk) {
    zq::test::TempDir tools("zq_full_disk_engine");
    const std::string engine = tools / "engine.sh";
    writeFile(engine, "#!/bin/sh\ncat /dev/zero > filling 2>/dev/null\nexit 2\n");
    ASSERT_EQ(::chmod(engine.c_str(), 0755), 0);
    const struct {
        const char* program;
        const char* keywords;
        const char* written;  // the file the step writes for its engine
        const char* engine;
    } kSteps[] = {
        {"ZQSemi", "OPT PM3 DFUNCTION CONVERGE", "ZQSemi.mop", "MOPAC"},
        {"ZQProp", "SOPT HF 3-21G", "ZQProp.mop", "MOPAC"},
        {"ZQAbin", "SOPT HF 3-21G", "ZQAbin.in", "psi4"},
        {"ZQGraf", "SOPT HF 3-21G", "ZQGraf.in", "psi4"},
    };
    constexpr size_t kRoomForTheStep = size_t{256} << 10;  // its own files fit; the engine takes the rest
    for (const auto& step : kSteps) {
        for (const bool engineFills : {false, true}) {
            SCOPED_TRACE(std::string(step.program) + (engineFills ? ", filled by its engine" : ", full before"));
            JobFolder job("water");
            zq::test::SmallDisk disk(job.dir.path());
            if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
            job.setUp();
            writeFile(job.dir / "ret_code", "    0 0 161 ZQMech\nSuccessful completion\n");
            writeFile(job.dir / "input.cur", "the earlier step's input\n");  // its page takes the step's
            writeFile(job.dir / "Graphics/orbitals.job",
                      zq::test::readFile(std::string(ZQ_SIBLING_DATA) + "/water_orbitals.job"));
            disk.fill(engineFills ? kRoomForTheStep : 0);
            EXPECT_EQ(job.run(step.program, step.keywords, {"ZQ_MOPAC=" + engine, "ZQ_PSI4=" + engine}), 1);
            const std::string reason = job.reason();
            if (engineFills)
                EXPECT_EQ(reason.rfind(std::string(step.engine) +
                                           " failed (status 2): the disk is full (No space left on device); ",
                                       0),
                          0u)
                    << reason;
            else
                EXPECT_EQ(reason, "Unable to write '" + std::string(step.written) +
                                      "': the disk is full (No space left on device)");
        }
    }
}

}  // namespace
}  // namespace zq::sibling::test
