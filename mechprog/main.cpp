// ZQMech, the mechanics engine program: start-up, switches, one run and the exit.
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

#include "mechanics/driver/scratch.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechprog/engine_output.h"
#include "mechprog/engine_switches.h"
#include "mechprog/input_runs.h"
#include "mechprog/job_road.h"
#include "runtime/exit_reason.h"
#include "runtime/job_files.h"
#include "runtime/job_monitor.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/out_of_memory.h"

namespace {

constexpr int kProgramId = 161;

// Flush-to-zero and denormals-are-zero in SSE; the x87 unit at 53-bit precision, round-to-nearest,
// every exception masked, so results do not depend on how the process was started.
void setFloatingPointMode() {
#if defined(__x86_64__) || defined(__i386__)
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    const unsigned short x87 = 0x127F;
    __asm__ volatile("fldcw %0" : : "m"(x87));
#endif
}

void ignoreTermHook(int) {}

int runDirMode() {
    printMsg("DEBUG: doQuorvelDir not implemented on windows\n");
    return 1;
}

[[noreturn]] void runParamAdjust() {
    exitWithMessage(1, " Param-adjust not yet implemented");
    __builtin_unreachable();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zq::mechprog;
    setFloatingPointMode();
    char exitReason[kExitReasonSize] = "";

    setOutputCB(threadOutputHook);
    setThrdOutputCloseCB(mergeThreadOutput);
    std::vector<std::string> words;
    startBackEnd(argc, argv, &words, kProgramId, "Mechanics");
    // An output that cannot be opened (a link planted under its name among the causes) must not leave the
    // job running without a word of what it does.
    const bool outputOpened = openOutputFile(nullptr) == 0;
    setExitReasonCB(cleanScratchFiles, 1);
    if (!outputOpened) exitWithReason(3, "Unable to open output file");
    setSignalCB(ignoreTermHook);

    const EngineSwitches switches = scanEngineSwitches(words);
    if (switches.sharedMemory) {
        printMsg("Shared Memory mode is deprecated\n");
        exitWithReason(1, "Illegal Memory Mode");
    }
    setTeeToConsole(switches.teeToConsole);
    if (switches.newOutput && outputStream() != stdout) {
        closeOutputFile();
        if (reopenOutputFile(nullptr) != 0) exitWithReason(3, "Unable to open output file (2)");
    }
    monInit();
    char inputPath[kJobPathSize];
    getJobFilePathN("INPUT", inputPath, nullptr, sizeof inputPath);

    bool exhausted = false;
    const int result = statusOnExhaustion(
        kMmOutOfMemory,
        [&] {
            if (switches.listMode) return runMmList(inputPath, switches.keywords.c_str());
            if (switches.folderMode) return runDirMode();
            if (switches.paramAdjust) runParamAdjust();
            return runMmInput(inputPath, nullptr, switches.cleanStart, switches.keywords.c_str(), exitReason);
        },
        &exhausted);
    // Reading or archiving outside the calculation may run out of memory too: never a crash status.
    if (exhausted) exitWithMessage(kMmOutOfMemory, "Unable to allocate memory for the job");
    freeFFstatics();
    exitWithReason(result, exitReason[0] ? exitReason : nullptr);
}
