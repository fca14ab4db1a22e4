// One writer per molecule folder: an engine run in the folder and the builder's save of it never write it at
// once; whichever comes second is refused with a message and leaves every byte as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/storage/storage.h"
#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::folderBytes;
using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

const char* const kSaveModes[] = {"w+", "r+", "w"};

// A molecule folder as the builder leaves it, with an engine job's input beside the molecule.
void makeMoleculeFolder(const std::string& folder) {
    writeFile(folder + "/_quorvel", std::string(kMoleculeMarker) + "\n");
    writeFile(folder + "/model", "the molecule's model\n");
    writeFile(folder + "/input.cur", readFile(std::string(ZQ_EXAMPLES) + "/water/input.cur"));
    writeFile(folder + "/archive", "the last run's archive\n");
}

std::vector<std::string> engineWords(const char* program, const std::string& folder) {
    return {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", program, "*PATH*" + folder + "/?NAME?water", "-u", "-i",
            "input.cur", "-o", "output"};
}

int runMech(const std::string& folder, std::string* console) {
    zq::test::ChildProcess child = zq::test::spawnChild(engineWords(ZQ_MECH_PROGRAM, folder));
    return zq::test::finishChild(child, console);
}

// A save of one entry through the core's storage: the open's code, and its message.
int save(const std::string& folder, const char* mode, std::string* message) {
    CFileHandle handle;
    CMsgStack msgs;
    int code = handle.Open(folder, mode, CFileHandle::kPurposeEdit, msgs);
    if (code == CFileHandle::kOpened &&
        !(handle.StageEntry("_quorvel", std::string(kMoleculeMarker) + "\n", msgs) &&
          handle.StageEntry("model", "the saved model\n", msgs) && handle.Commit(msgs)))
        code = CFileHandle::kNotOpened;
    *message = msgs.GetSize() ? msgs.GetText(0) : "";
    return code;
}

// An engine holding the folder (the runtime's test engine, standing still once its hold is taken): every
// kind of save is refused and changes nothing; once the engine is gone, the save goes ahead.
TEST(EngineAndSave, SaveOfAFolderAnEngineRunsInIsRefused) {
    TempDir dir("zq_engine_save");
    const std::string folder = dir / "mol";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    makeMoleculeFolder(folder);
    zq::test::ChildProcess engine =
        zq::test::spawnChild({ZQ_TEST_ENGINE, "*PATH*" + folder + "/?NAME?water", "-u", "-o", "output", "wait"});
    ASSERT_NE(zq::test::readChildUntil(engine, "ready\n").find("ready"), std::string::npos);
    const auto before = folderBytes(folder);
    for (const char* mode : kSaveModes) {
        SCOPED_TRACE(mode);
        std::string message;
        EXPECT_EQ(save(folder, mode, &message), CFileHandle::kLockedByOther);
        EXPECT_NE(message.find("\"" + folder + "\" is in use by process " + std::to_string(engine.pid) + " on "),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("(testengine)."), std::string::npos) << message;
        EXPECT_EQ(folderBytes(folder), before);
    }
    kill(engine.pid, SIGKILL);
    EXPECT_EQ(zq::test::finishChild(engine), 1000 + SIGKILL);
    // The killed engine's hold file stays behind; the save goes ahead and does not carry it into the new folder.
    std::string message;
    EXPECT_EQ(save(folder, "w+", &message), CFileHandle::kOpened) << message;
    EXPECT_EQ(readFile(folder + "/model"), "the saved model\n");
    EXPECT_FALSE(zq::test::pathExists(folder + "/_inuse"));
}

// A save holding the folder (open for writing in the builder, in every mode): ZQMech on it ends at once with
// code 1, naming the builder's process, and writes nothing there; once the handle is closed it runs.
TEST(EngineAndSave, EngineOnAFolderTheBuilderHoldsIsRefused) {
    TempDir dir("zq_save_engine");
    const std::string folder = dir / "mol";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    makeMoleculeFolder(folder);
    for (const char* mode : kSaveModes) {
        SCOPED_TRACE(mode);
        CFileHandle handle;
        CMsgStack msgs;
        ASSERT_EQ(handle.Open(folder, mode, CFileHandle::kPurposeEdit, msgs), CFileHandle::kOpened);
        const auto before = folderBytes(folder);
        std::string console;
        EXPECT_EQ(runMech(folder, &console), 1) << console;
        EXPECT_NE(console.find("is in use by process " + std::to_string(::getpid()) + " (builder on "),
                  std::string::npos)
            << console;
        EXPECT_EQ(folderBytes(folder), before);
    }
    std::string console;
    EXPECT_EQ(runMech(folder, &console), 0) << console;
    EXPECT_NE(readFile(folder + "/ret_code").find("Successful completion"), std::string::npos);
}

// The holds rest on the folder itself, not on their files: a user tidying "stale lock files" during a run
// (removing "_inuse"), or while the builder holds the folder after a save swapped its new content into
// place (removing "_locked"), lets neither a second run nor a save in beside the holder, in any save mode;
// once the holder is gone both go ahead.
TEST(EngineAndSave, HoldsOutlastTheRemovalOfTheirFiles) {
    for (const bool engineHolds : {true, false}) {
        SCOPED_TRACE(engineHolds ? "an engine's run" : "the builder's save");
        TempDir dir("zq_hold_removed");
        const std::string folder = dir / "mol";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        makeMoleculeFolder(folder);
        zq::test::ChildProcess engine;
        CFileHandle builder;
        CMsgStack msgs;
        if (engineHolds) {
            engine = zq::test::spawnChild({ZQ_TEST_ENGINE, "*PATH*" + folder + "/?NAME?water", "-u", "-o", "output", "wait"});
            ASSERT_NE(zq::test::readChildUntil(engine, "ready\n").find("ready"), std::string::npos);
        } else {
            ASSERT_EQ(builder.Open(folder, "w+", CFileHandle::kPurposeEdit, msgs), CFileHandle::kOpened);
            ASSERT_TRUE(builder.StageEntry("model", "the builder's model\n", msgs) && builder.Commit(msgs));
        }
        const std::string mark = folder + (engineHolds ? "/_inuse" : "/_locked");
        ASSERT_EQ(::unlink(mark.c_str()), 0);
        const auto before = folderBytes(folder);

        std::string console;
        EXPECT_EQ(runMech(folder, &console), 1) << console;
        EXPECT_NE(console.find("The job folder '" + folder + "/' is in use by another process"), std::string::npos)
            << console;
        for (const char* mode : kSaveModes) {
            SCOPED_TRACE(mode);
            std::string message;
            EXPECT_EQ(save(folder, mode, &message), CFileHandle::kLockedByOther);
            EXPECT_NE(message.find("\"" + folder + "\" is in use by another program"), std::string::npos) << message;
        }
        EXPECT_EQ(folderBytes(folder), before);

        if (engineHolds) {
            kill(engine.pid, SIGKILL);
            EXPECT_EQ(zq::test::finishChild(engine), 1000 + SIGKILL);
        } else {
            builder.Close();
        }
        EXPECT_EQ(runMech(folder, &console), 0) << console;
        std::string message;
        EXPECT_EQ(save(folder, "w+", &message), CFileHandle::kOpened) << message;
    }
}

}  // namespace
