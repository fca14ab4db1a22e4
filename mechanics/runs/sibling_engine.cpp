// The sibling engine launcher: runs the outside engine ZQSpd on a molecule folder, and the folder copy
// that seeds the folders it runs in.
#include "mechanics/runs/sibling_engine.h"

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
#include <vector>

#include "mechanics/driver/opt_driver.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_monitor.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

extern char** environ;

namespace {

enum : int { kEngineFailed = -10, kEngineRefused = -33 };

// The folder as the child's *PATH*: "./" steps dropped, repeated '/' folded, relative paths behind the
// working folder.
std::string childFolderPath(const char* folder) {
    std::string path;
    const char* p = folder;
    if (p[0] == '.' && p[1] == '/') {
        p += 2;
        while (*p == '/') ++p;
    }
    for (; *p; ++p) {
        path += *p;
        if (*p != '/') continue;
        if (p[1] == '.' && p[2] == '/') p += 2;
        while (p[1] == '/') ++p;
    }
    if (path.empty() || path[0] != '/') {
        std::vector<char> cwd(4096);
        while (!getcwd(cwd.data(), cwd.size()) && errno == ERANGE) cwd.resize(cwd.size() * 2);
        std::string prefix = cwd.data();
        if (prefix.empty() || prefix.back() != '/') prefix += '/';
        path = prefix + path;
    }
    return path;
}

std::string programRoot() {
    std::vector<char> root(sizeof(JobSettings::programRoot) + sizeof(JobSettings::exeRoot), '\0');
    int length = 0;
    getProgramRoot(root.data(), &length, -1);
    std::string text(root.data(), strnlen(root.data(), root.size()));
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Exit status to the launcher's answer; only the low 16 bits of an exit code count.
int engineAnswer(int status) {
    if (!WIFEXITED(status)) return kEngineFailed;
    const int code = WEXITSTATUS(status) & 0xFFFF;
    if (code == zq::driver::kOptOk) return 0;
    return code == zq::driver::kOptOutOfCycles || code == zq::driver::kOptUncertain ? kEngineRefused
                                                                                    : kEngineFailed;
}

}  // namespace

namespace zq::runs {

bool waitForChild(pid_t pid, int* status) {
    pid_t waited;
    do {
        waited = waitpid(pid, status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited >= 0;
}

void moveMonitorEntryBack(const char* jobName, const char* childPath) {
    int first = 0, second = 0;
    monGetCounters(jobName, childPath, &first, &second);
    monResetCounters(jobName, childPath, 0, 0);
    monRemoveEntry(jobName, childPath);
    char ownPath[kJobPathSize];
    int length = 0;
    getCmdPath(ownPath, &length, sizeof ownPath);
    while (length > 0 && (ownPath[length - 1] == '/' || ownPath[length - 1] == '\\')) ownPath[--length] = '\0';
    monRegisterProcess(static_cast<int>(getpid()), jobName, "Conform.", ownPath, first, 0);
}

}  // namespace zq::runs

extern "C" int runSiblingEngine(const char* folder) {
    if (!folder) folder = "";
    const std::string path = childFolderPath(folder);
    char jobName[1024];
    int length = 0;
    getCmdName(jobName, &length);
    const std::string name = jobName[0] ? jobName : "---";
    char cpu[8] = "";
    getCpuSubdir(cpu);
    const std::string program = programRoot() + "/ZQSpd";

    // The child reads its markers back out of this one word, so a path holding a marker character
    // would be read as another path.
    if (path.find_first_of("*?") != std::string::npos) {
        printMsg(" ERROR: folder '%s' holds '*' or '?', which cannot be passed to '%s'\n", path.c_str(),
                 program.c_str());
        return kEngineFailed;
    }
    struct stat st;
    if (stat(program.c_str(), &st) != 0) {
        printMsg(" ERROR: unable to find '%s'\n", program.c_str());
        return kEngineFailed;
    }
    if (!S_ISREG(st.st_mode) || access(program.c_str(), X_OK) != 0) {
        printMsg(" ERROR: unable to execute '%s'\n", program.c_str());
        return kEngineFailed;
    }

    std::string word = "*PATH*" + path + "?NAME?" + name + "?CPU?" + (cpu[0] ? cpu : "P4");
    std::replace(word.begin(), word.end(), ' ', '*');
    char* argv[] = {const_cast<char*>(program.c_str()), &word[0], nullptr};

    // The child gets the standard streams only; no shell stands between this process and the program.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    fflush(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);

    int answer = kEngineFailed;
    if (error != 0) {
        printMsg(" Error creating '%s'\n", program.c_str());
        printMsg(" ... : WIN_ERR (%d) %s\n", error, strerror(error));
    } else {
        int status = 0;
        if (!zq::runs::waitForChild(pid, &status)) return kEngineFailed;
        answer = engineAnswer(status);
    }
    zq::runs::moveMonitorEntryBack(name.c_str(), path.c_str());
    return answer;
}

extern "C" int copyFolderFiles(const char* source, const char* target, const char* const* excluded) {
    if (!source || !target) return 0;
    DirListPtr list = openDirList(source);
    if (!list) return 0;
    std::vector<char> block(64 * 1024);
    while (const char* entry = nextDirEntry(list.get())) {
        const std::string name = entry;
        bool skip = false;
        for (const char* const* e = excluded; e && *e && **e; ++e) skip = skip || name == *e;
        if (skip) continue;
        const std::string from = std::string(source) + "/" + name;
        const std::string to = std::string(target) + "/" + name;
        // Regular files only, and a link is never followed: it could reach files outside the folder.
        const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (in < 0) continue;
        struct stat st;
        if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(in);
            continue;
        }
        // Written beside the target and renamed over it, so a failed copy leaves the old file whole.
        const std::string temporary = to + ".zqcopy";
        const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        bool ok = out >= 0;
        while (ok) {
            const ssize_t got = read(in, block.data(), block.size());
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            ok = write(out, block.data(), got) == got;
        }
        close(in);
        if (out >= 0) ok = close(out) == 0 && ok;
        if (ok && rename(temporary.c_str(), to.c_str()) == 0) continue;
        unlink(temporary.c_str());
    }
    return 0;
}
