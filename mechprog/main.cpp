// ZQMech, the mechanics engine program: start-up, switches, one run and the exit.
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

#include "mechanics/engine/engine_services.h"
#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/runs/scratch.h"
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
#include "runtime/stderr_output.h"

extern "C" char __bss_start[], _end[];  // the program's zeroed statics, from the linker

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

// Makes the pages in [begin, end) present in one call; kernels without the request leave them to fault.
void populate(char* begin, char* end) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    if (first < reinterpret_cast<uintptr_t>(end))
        madvise(reinterpret_cast<void*>(first), reinterpret_cast<uintptr_t>(end) - first,
                MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)end;
#endif
}

// Under this kind of hypervisor the first touch of each 4 KiB page costs tens of microseconds, made
// present or not; a drug-sized job writes about a megabyte of fresh heap, some 250 pages. The heap therefore
// starts on a huge-page boundary and asks for transparent huge pages: one fault then backs 2 MiB. The pad
// keeps that room for the whole run (a trim never cuts below it), and blocks up to kMmapFloor come from it
// instead of fresh mappings of their own.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kStartHeap = 2 * kHugePage;      // room a drug-sized job stays well within
constexpr size_t kMmapFloor = size_t{32} << 20;   // larger blocks are mapped, and returned on free

// The code and constants a job runs through are some 80 pages of the program and 40 of the C library, each
// first touch a fault; mapping the read-only segments of every loaded object at once is far cheaper.
int populateReadOnly(dl_phdr_info* info, size_t, void*) {
#ifdef MADV_POPULATE_READ
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& seg = info->dlpi_phdr[i];
        if (seg.p_type != PT_LOAD || (seg.p_flags & PF_W)) continue;
        const uintptr_t start = (info->dlpi_addr + seg.p_vaddr) & ~(page - 1);
        const uintptr_t end = info->dlpi_addr + seg.p_vaddr + seg.p_memsz;
        madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
    }
#else
    (void)info;
#endif
    return 0;
}

// The program's data after its read-only-after-relocation part: start-up reads some of these pages before it
// writes them, and each such page is then copied on its first write; once the termination watcher runs, that
// copy also costs a cross-processor flush. Writing them present before any thread starts avoids both.
char* writableDataStart() {
    char* start = __bss_start;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& seg = info->dlpi_phdr[i];
                if (seg.p_type == PT_GNU_RELRO)
                    *static_cast<char**>(out) =
                        reinterpret_cast<char*>(info->dlpi_addr + seg.p_vaddr + seg.p_memsz);
            }
            return 1;  // the program itself comes first
        },
        &start);
    return start;
}

#ifndef __SANITIZE_ADDRESS__  // its allocator keeps its own heap
// Before the first allocation: the break moves to one page below a huge-page boundary, so that the arena
// malloc then grows from there writes its first headers on that page and leaves the huge pages above
// untouched until they are asked for (a page touched before the request keeps its range in small pages).
// Without huge pages, or with an arena already started, the heap just has the larger pad.
void startHugePageHeap() {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(sbrk(0));
    const uintptr_t boundary = (start + page + kHugePage - 1) & ~(kHugePage - 1);
    if (sbrk(static_cast<intptr_t>(boundary - page - start)) == reinterpret_cast<void*>(-1)) return;
    mallopt(M_TOP_PAD, static_cast<int>(kStartHeap));
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapFloor));
    void* volatile first = std::malloc(1);  // the arena's first growth: the pad (volatile: kept)
    std::free(first);
    const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    if (end >= boundary + kHugePage)
        madvise(reinterpret_cast<void*>(boundary), (end - boundary) & ~(kHugePage - 1), MADV_HUGEPAGE);
}
#endif

__attribute__((constructor(101))) void populateStartMemory() {
    dl_iterate_phdr(populateReadOnly, nullptr);
    populate(writableDataStart(), _end);
#ifndef __SANITIZE_ADDRESS__  // its allocator keeps its own heap
    startHugePageHeap();
#endif
}

void ignoreTermHook(int) {}

// A job that cannot write its output says why where it still can: on standard error, then ends with 3.
[[noreturn]] void refuseOutput(int error, const char* reason) {
    setOutputCB(printToStderr);
    const char* why = error == ELOOP ? "a link lies under its name"
                      : error == EINVAL ? "it is not a regular file"
                                        : std::strerror(error);
    printMsg("Unable to open the output file '%s': %s\n", jobFilePath("OUT").c_str(), why);
    exitWithReason(3, reason);
    __builtin_unreachable();
}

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
    zq::engine::installEngineServices();
    char exitReason[kExitReasonSize] = "";

    setOutputCB(threadOutputHook);
    setThrdOutputCloseCB(mergeThreadOutput);
    std::vector<std::string> words;
    startBackEnd(argc, argv, &words, kProgramId, "Mechanics");
    // An output that cannot be opened (a link planted under its name among the causes) must not leave the
    // job running without a word of what it does.
    const bool outputOpened = openOutputFile(nullptr) == 0;
    const int outputError = errno;
    setExitReasonCB(cleanScratchFiles, 1);
    if (!outputOpened) refuseOutput(outputError, "Unable to open output file");
    setSignalCB(ignoreTermHook);

    const EngineSwitches switches = scanEngineSwitches(words);
    if (switches.sharedMemory) {
        printMsg("Shared Memory mode is deprecated\n");
        exitWithReason(1, "Illegal Memory Mode");
    }
    setTeeToConsole(switches.teeToConsole);
    if (switches.newOutput && outputStream() != stdout) {
        closeOutputFile();
        if (reopenOutputFile(nullptr) != 0) refuseOutput(errno, "Unable to open output file (2)");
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
