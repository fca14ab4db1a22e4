// Starting an outside engine: fork, a parent-death signal, exec by absolute path; no shell in between.
#include "engine_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "runtime/file_utils.h"
#include "sibling_job.h"

extern char** environ;

namespace zq::sibling {
namespace {

constexpr int kExecFailed = 127;  // the child's status when the engine could not be started in it (the shell's)

// Our children, the adopted ones included (this process is their subreaper): each thread's list in /proc.
void killAdoptedChildren() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        for (long pid; children >> pid;)
            if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ::closedir(tasks);
}

// Once the engine has ended, whatever it left running has come to us (its subreaper), whichever process group
// or session it moved to: each is killed and waited for, and so are the processes each of them leaves in turn,
// until none is left. Nothing the engine started outlives the step.
void endEngineLeftovers() {
    for (;;) {
        killAdoptedChildren();
        const pid_t waited = ::waitpid(-1, nullptr, 0);
        if (waited < 0 && errno == EINTR) continue;
        if (waited < 0) break;  // ECHILD: none left
    }
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findEngine(const EngineProgram& engine) {
    if (const char* given = std::getenv(engine.knob); given && *given) {
        if (isExecutableFile(given)) return given;
        endSibling(kEngineMissing, std::string("engine '") + given + "' (" + engine.knob +
                                       ") not found; install the '" + engine.package + "' package");
    }
    // Relative PATH entries are skipped: the engine must not depend on the job folder's contents.
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + engine.program;
        if (isExecutableFile(candidate)) return candidate;
    }
    endSibling(kEngineMissing, std::string("engine '") + engine.program + "' not found; install the '" +
                                   engine.package + "' package");
}

std::string EngineEnd::how() const {
    if (error != 0) return std::string(" (not started: ") + std::strerror(error) + ")";
    if (signal != 0) return " (signal " + std::to_string(signal) + ", " + ::strsignal(signal) + ")";
    if (status == kExecFailed) return " (status 127: the program could not be run)";
    return status != 0 ? " (status " + std::to_string(status) + ")" : "";
}

std::string engineFailure(const char* engine, const EngineEnd& end, const std::string& errorLine,
                          const std::string& missing) {
    // An engine that filled the disk says so in a file it could not write: the disk is asked instead.
    const int full = zq::runtime::folderDiskFull(jobFolder());
    std::string cause = full != 0 ? zq::runtime::writeErrorText(full) : "";
    if (!errorLine.empty()) cause += (cause.empty() ? "" : "; ") + errorLine.substr(0, 200);
    if (!missing.empty()) cause += (cause.empty() ? "" : "; ") + missing;
    if (cause.empty() && end.ok()) cause = "it ended normally and left no result";
    return std::string(engine) + " failed" + end.how() + (cause.empty() ? "" : ": " + cause);
}

EngineEnd runEngine(const std::string& path, const EngineRun& run) {
    std::vector<std::string> words = {path};
    words.insert(words.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envWords;
    for (char** e = environ; *e; ++e) envWords.emplace_back(*e);
    envWords.insert(envWords.end(), run.env.begin(), run.env.end());
    std::vector<char*> envp;
    for (std::string& w : envWords) envp.push_back(&w[0]);
    envp.push_back(nullptr);

    // What the engine leaves running when it ends comes to us, to be ended before the step reports.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t parent = ::getpid();
    EngineEnd end;
    const pid_t pid = ::fork();
    if (pid < 0) {
        end.error = errno;
        return end;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. The engine stays in the step's process group, which
        // the builder's abort ends whole.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(kExecFailed);
        if (::chdir(run.folder.c_str()) != 0) ::_exit(kExecFailed);
        const int fd = ::open(run.console.empty() ? "/dev/null" : run.console.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) ::_exit(kExecFailed);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::close_range(3, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(kExecFailed);
    }
    std::string trace = "engine " + std::to_string(pid);
    for (size_t i = 0; i + 1 < argv.size(); ++i) trace += std::string(" ") + argv[i];
    traceLine(trace);
    if (const int seconds = sleepSeconds(); seconds > 0) ::sleep(static_cast<unsigned>(seconds));
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    const int error = errno;
    endEngineLeftovers();
    if (waited < 0) end.error = error;
    else if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    else end.status = WEXITSTATUS(status);
    return end;
}

}  // namespace zq::sibling
