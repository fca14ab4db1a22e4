// The archive pruning program: job files, settings, the copy and the job's end.
#include "prune/prune_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "prune/archive_prune.h"
#include "prune/archive_target.h"
#include "prune/prune_settings.h"
#include "runtime/exit_reason.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/kept_output.h"
#include "runtime/messages.h"

namespace zq::prune {
namespace {

const char kJobName[] = "mergeArchive";
const char kNoWriteReason[] = "Unable to open archive for write";

// The temporary of the new archive, removed by the exit routine on every way out (signals included).
// Set once by the main thread before the flag is raised, and not changed after.
std::string g_pendingTemp;
std::atomic<bool> g_pendingSet{false};

void removePendingTemp() {
    if (g_pendingSet.exchange(false)) ::unlink(g_pendingTemp.c_str());
}

void setPendingTemp(const std::string& path) {
    g_pendingTemp = path;
    g_pendingSet.store(true);
}

bool sameFile(const char* a, const char* b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The exit routine ends the process; the fall-back only keeps the promise of [[noreturn]].
[[noreturn]] void endJob(int code, const char* reason) {
    exitWithReason(code, reason);
    std::_Exit(exitStatusForCode(code));
}

[[noreturn]] void failWrite(const std::string& path, const char* why) {
    printMsg(" Unable to write archive '%s' (%s)\n", path.c_str(), why);
    endJob(kExitNoWrite, kNoWriteReason);
}

// An input that is not a regular file would block the job (a FIFO) or never end (a device).
FILE* openInputOrEnd(const char* path, bool required) {
    bool notRegular = false;
    FILE* f = required ? openForRead(path, &notRegular) : openRegularFile(path, &notRegular);
    if (f || (!required && !notRegular)) return f;
    const char* why = notRegular ? "not a regular file" : std::strerror(errno);
    exitWithMessage(kExitNoRead, "Unable to open archive '%s' for read (%s)", path, why);
    std::_Exit(kExitNoRead);
}

// A message to the job's output when it has one, and through the message printer (standard output).
void report(FILE* out, const std::string& text) {
    if (out && out != stdout) {
        std::fputs(text.c_str(), out);
        std::fflush(out);
    }
    printMsg("%s", text.c_str());
}

}  // namespace

void mergeArchiveMain(int argc, char** argv) {
    startBackEnd(argc, argv, nullptr, kPruneProgramId, kJobName);

    char prevPath[kJobPathSize];
    getJobFilePathN("PREVARC", prevPath, nullptr, sizeof prevPath);
    FILE* previous = openInputOrEnd(prevPath, true);

    // The new archive goes to a temporary and takes its name only when complete, so neither a failure
    // nor a stopped job leaves a part of an archive behind, and the previous archive is only read.
    const std::string target = jobFilePath("ARCHIVE");
    if (sameFile(prevPath, target.c_str())) failWrite(target, "it is the previous archive");
    setPendingTemp(ArchiveTarget::tempPathFor(target));
    setExitNotifyCB(removePendingTemp);
    ArchiveTarget archive;
    if (!archive.open(target)) failWrite(target, zq::runtime::writeErrorText(errno).c_str());

    FILE* propArc = openInputOrEnd(jobFilePath("PROPARC").c_str(), false);

    const std::string outPath = jobFilePath("OUT");
    // Appended in place: never through a link at its name, and only to a regular file (a FIFO would block);
    // what a full disk refuses is kept and written with the next text.
    FILE* out = outPath == "-" ? stdout : zq::runtime::openKeptOutput(outPath.c_str(), "a");

    PruneSettings settings;
    if (propArc) {
        settings = readPruneSettings(propArc, 0);
        std::fclose(propArc);
    }
    for (const std::string& w : settings.warnings) report(out, " " + w + "\n");
    if (!settings.refusal.empty()) {
        report(out, " Cannot prune the archive: " + settings.refusal + "\n");
        endJob(kPruneBadSettings, ("Cannot prune the archive: " + settings.refusal).c_str());
    }
    if (out && settings.printLevel != 0) writePruneBanner(out, settings.keep);

    std::string why;
    const int result =
        pruneArchive(previous, nullptr, archive.file(), settings.keep, kDropMechanicsHessians, &why);
    if (result != kPruneOk) {
        if (!why.empty()) report(out, " Cannot prune '" + std::string(prevPath) + "': " + why + "\n");
        endJob(result, "Error pruning archive");
    }
    if (std::ferror(previous)) {
        printMsg(" Error reading archive '%s'\n", prevPath);
        endJob(kPruneNoArchive, "Error pruning archive");
    }
    std::fclose(previous);
    if (!archive.commit()) failWrite(target, zq::runtime::writeErrorText(errno).c_str());
    g_pendingSet.store(false);

    if (out) {
        if (settings.printLevel != 0) writeProgress(out, "\n");
        if (out != stdout && out != stderr) std::fclose(out);
    }
    exitJobBanner(0, nullptr, -1, kPruneProgramId, 1, nullptr);
    std::_Exit(0);
}

}  // namespace zq::prune
