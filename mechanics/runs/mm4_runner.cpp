// The MM4 batch runner: runs the outside MM4 program on a job's files in the job's MM4 working folder.
#include "mechanics/runs/mm4_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "mechanics/runs/scratch.h"
#include "mechanics/runs/sibling_engine.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_monitor.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

extern char** environ;

namespace zq::runs {
namespace {

enum : int { kScriptNotWritten = 2 };

std::string jobFile(const char* key, const JobFileOverride* location) {
    char path[kJobPathSize];
    getJobFilePathN(key, path, location, sizeof path);
    return path;
}

// Single-quoted for a POSIX shell, so the record can be run by hand whatever the paths hold.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Mm4Files {
    std::string work, root, exeFolder, program, params;
    std::string command, out, err, compound, tape4, tape9, summary, force;
};

// The run's record beside the job: the same steps as a shell script. The runner itself never starts a
// shell; the record is for the user who wants to repeat the run by hand.
bool writeRecord(const std::string& path, const Mm4Files& f) {
    FILE* script = openJobFileForWrite(path.c_str(), "w");
    if (!script) return false;
    fprintf(script, "# script to run mm4\n\n");
    fprintf(script, "cd %s || exit 1\n", shellQuoted(f.work).c_str());
    const std::pair<const char*, const std::string*> vars[] = {
        {"QV_ROOT", &f.root}, {"QV_EXEP", &f.exeFolder}, {"QV_PARAM", &f.params}, {"QV_CMD", &f.command},
        {"QV_OUT", &f.out},   {"QV_ERR", &f.err},        {"QV_CPD", &f.compound}, {"QV_T4", &f.tape4},
        {"QV_T9", &f.tape9},  {"QV_TS", &f.summary},     {"QV_TF", &f.force},
    };
    for (const auto& v : vars) fprintf(script, "%s=%s\n", v.first, shellQuoted(*v.second).c_str());
    fprintf(script, "\ncp \"$QV_CPD\" CPD.MM4\ncp \"$QV_PARAM\" CONST.MM4\n\n");
    fprintf(script, "\"$QV_EXEP\"/ZQmm4 < \"$QV_CMD\" >> \"$QV_OUT\" 2> \"$QV_ERR\"\n\n");
    fprintf(script,
            "cp TAPE4.MM4   \"$QV_T4\"\ncp TAPE9.MM4   \"$QV_T9\"\ncp SUMMARY.TXT \"$QV_TS\"\n"
            "cp FORCE.MAT   \"$QV_TF\"\n");
    return fclose(script) == 0;
}

// Starts the program with its standard streams on the job files, in the working folder; the child's
// process id, or -1 with the error in *error.
pid_t startProgram(const Mm4Files& f, int* error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, f.command.c_str(), O_RDONLY, 0);
    if (f.out != "-")
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, f.out.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, f.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, f.work.c_str());
    char* argv[] = {const_cast<char*>(f.program.c_str()), nullptr};
    pid_t pid = -1;
    *error = posix_spawn(&pid, f.program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return *error == 0 ? pid : -1;
}

}  // namespace
}  // namespace zq::runs

using zq::runs::jobFile;
using zq::runs::kScriptNotWritten;
using zq::runs::Mm4Files;
using zq::runs::startProgram;
using zq::runs::writeRecord;

extern "C" int runMm4Batch(const char* jobBase, const char* /*ignored*/, const JobFileOverride* location) {
    if (!jobBase) jobBase = "";
    char jobName[1024];
    int length = 0;
    getCmdName(jobName, &length);
    // Both root fields of the job settings may fill the whole-text answer; the path keeps 1,023.
    std::string root(sizeof(JobSettings::programRoot) + sizeof(JobSettings::exeRoot), '\0');
    getProgramRoot(&root[0], &length, -1);
    root.resize(std::min<size_t>(strnlen(root.c_str(), root.size()), 1023));
    char cpu[8] = "";
    getCpuSubdir(cpu);

    Mm4Files f;
    f.root = root;
    f.exeFolder = f.root;
    if (!f.exeFolder.empty() && f.exeFolder.back() != '/') f.exeFolder += '/';
    f.exeFolder += cpu;
    f.program = f.exeFolder + (f.exeFolder.empty() || f.exeFolder.back() == '/' ? "" : "/") + "ZQmm4";
    f.params = jobFile("MM4", location);
    f.command = jobFile("MM4MACRO", location);
    f.compound = jobFile("MM4LOCIN", location);
    f.tape4 = jobFile("MM4_4", location);
    f.tape9 = jobFile("MM4_9", location);
    f.summary = jobFile("MM4_S", location);
    f.force = jobFile("MM4_FORCE", location);
    f.out = jobFile("OUT", location);
    f.err = jobFile("MM4ERR", location);
    // The program writes generically named files where it runs: a folder of the job's own keeps them
    // away from the user's files, and the scratch clean-up removes it whole.
    f.work = std::string(jobBase) + zq::runs::kMm4WorkFolderSuffix;

    const std::string record = std::string(jobBase) + ".doit.bat";
    if (!writeRecord(record, f)) {
        printMsg("Unable to open script file '%s'\n", record.c_str());
        return kScriptNotWritten;
    }
    mkdir(f.work.c_str(), 0700);
    // Only what this run writes comes back: a failed run must not hand back an earlier run's results.
    const std::pair<const char*, const std::string*> results[] = {{"TAPE4.MM4", &f.tape4},
                                                                  {"TAPE9.MM4", &f.tape9},
                                                                  {"SUMMARY.TXT", &f.summary},
                                                                  {"FORCE.MAT", &f.force}};
    for (const auto& r : results) unlink((f.work + "/" + r.first).c_str());
    copyFile(f.compound.c_str(), (f.work + "/CPD.MM4").c_str());
    copyFile(f.params.c_str(), (f.work + "/CONST.MM4").c_str());

    fflush(nullptr);  // the program appends to the job's output after what is already written
    int error = 0;
    int result = 0;
    const pid_t pid = startProgram(f, &error);
    if (pid < 0) {
        printMsg("\n Internal error launching \n > '%s'\n [%d] %s\n\n", f.program.c_str(), error,
                 strerror(error));
        result = error != 0 ? error : 1;
    } else {
        int status = 0;
        if (!zq::runs::waitForChild(pid, &status)) return 0;
        result = WIFEXITED(status) ? (WEXITSTATUS(status) & 0xFFFF) : 128 + WTERMSIG(status);
        for (const auto& r : results) copyFile((f.work + "/" + r.first).c_str(), r.second->c_str());
    }
    zq::runs::moveMonitorEntryBack(jobName, jobBase);
    return result;
}
