// Scratch clean-up at job end: the MM4 working folder and scratch files of the job.
#include "mechanics/runs/scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "runtime/job_files.h"
#include "runtime/messages.h"

namespace zq::runs {
namespace {

// MM4 job files named from a prefix base path (the MM4 program's own, generically named files stay inside
// the working folder, which goes as a whole).
const char* const kPrefixScratch[] = {
    ".TAPE6.MM4", ".TAPE9.MM4", ".ERRMSG.MM4", ".FORCE.MAT", ".CONST.MM4", ".CPD.MM4",
    ".err",       ".mmarc",     ".mmcmd",      ".mmx",       ".TAPE4.MM4",
};
const char kScript[] = ".doit.bat";

std::string folderOfBase(const std::string& base) {
    const size_t cut = base.find_last_of("/:");
    return cut == std::string::npos ? std::string() : base.substr(0, cut);
}

// A link is removed as a link, never followed; folders are left alone.
void removeFile(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    unlink(path.c_str());
}

}  // namespace
}  // namespace zq::runs

using zq::runs::folderOfBase;
using zq::runs::kPrefixScratch;
using zq::runs::kScript;
using zq::runs::removeFile;

extern "C" int cleanScratchFiles(int /*code*/, char* /*reason*/) {
    char base[kJobPathSize];
    getJobFilePathN("BASE", base, nullptr, sizeof base);
    const std::string baseText = base;
    if (getSaveFiles()) {
        printMsg("\n Scratch files saved in '%s'\n", folderOfBase(baseText).c_str());
        return 0;
    }
    // The paths carry the job folder, so the working folder of the process never changes here.
    const std::string workFolder = baseText + zq::runs::kMm4WorkFolderSuffix;
    struct stat st;
    if (lstat(workFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        deleteScratch(workFolder.c_str(), 0);
        rmdir(workFolder.c_str());
    }
    removeFile(baseText + kScript);
    // A base that is a bare folder names no job files: the names would be anybody's dot-files.
    if (!baseText.empty() && baseText.back() != '/')
        for (const char* suffix : kPrefixScratch) removeFile(baseText + suffix);
    return 0;
}
