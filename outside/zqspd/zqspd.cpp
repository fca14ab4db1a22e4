// Stand-in for the outside sibling engine ZQSpd: runs the mechanics engine ZQMech on a molecule folder
// whose keyword line is a mechanics line, and refuses quantum methods without writing a result.
//
// Started as: ZQSpd "*PATH*<folder>?NAME?<job name>?CPU?<cpu folder>" (blanks of the word written '*').
// Environment knobs for tests: ZQSPD_FAIL_CODE=<n> ends at once with status n; ZQSPD_TRACE=<file> appends
// the argument words to that file, one a line, and then the open descriptors.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/file_utils.h"

extern char** environ;

namespace {

const char kGuard[] = "ZQSPD_ACTIVE";

struct Word {
    std::string folder, name, cpu;
};

// The markers in order; '*' stands for a blank in each value.
bool parseWord(std::string word, Word* out) {
    if (word.compare(0, 6, "*PATH*") != 0) return false;
    word.erase(0, 6);
    std::replace(word.begin(), word.end(), '*', ' ');
    const size_t name = word.find("?NAME?");
    const size_t cpu = word.find("?CPU?");
    if (name == std::string::npos || cpu == std::string::npos || cpu < name) return false;
    out->folder = word.substr(0, name);
    out->name = word.substr(name + 6, cpu - name - 6);
    out->cpu = word.substr(cpu + 5);
    while (out->folder.size() > 1 && out->folder.back() == '/') out->folder.pop_back();
    return !out->folder.empty();
}

constexpr size_t kMaxInputBytes = size_t{64} << 20;  // far above any molecule input

bool readWhole(const std::string& path, std::string* text) {
    return readRegularFile(path.c_str(), kMaxInputBytes, text);
}

// Appends text to a file, or replaces its content, without following a link at its name and only in a
// regular file (a FIFO, device or folder there is left alone, as is whatever a link points to).
bool writeOwnFile(const std::string& path, const std::string& text, bool append) {
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
    const int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) return false;
    struct stat st;
    // Emptied only after the check: a device or FIFO is never truncated.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (append || ftruncate(fd, 0) == 0);
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    return close(fd) == 0 && ok;
}

// The job's output and RETURN file carry the reason; nothing else in the folder is touched.
int refuse(const Word& w, const std::string& message) {
    std::fprintf(stderr, "ZQSpd: %s\n", message.c_str());
    if (w.folder.empty()) return 1;
    if (!writeOwnFile(w.folder + "/output", " ERROR: " + message + "\n", true) ||
        !writeOwnFile(w.folder + "/ret_code", "    1 0   0 ZQSpd\n" + message + "\n", false))
        std::fprintf(stderr, "ZQSpd: cannot write the reason into '%s'\n", w.folder.c_str());
    return 1;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Quantum and semi-empirical methods (a basis after '/' aside): the sibling engine's own work, which this
// stand-in does not do. Any other line is a mechanics line, run under the force field it names or ZQMech's
// default.
bool isQuantumMethod(std::string word) {
    word = word.substr(0, word.find('/'));
    static const char* const kWords[] = {"HF",   "RHF",  "UHF",  "ROHF", "DFT",  "LDA",  "SVWN", "BLYP",
                                         "BP86", "PBE",  "PBE0", "TPSS", "X3LYP", "CISD", "MNDO", "LMP2",
                                         "RPA",  "CCD",  "PW91", "B3LYP"};
    static const char* const kStarts[] = {"B3",  "B97",  "M05", "M06", "WB97", "CAM-", "MP2", "MP3", "MP4",
                                          "CCSD", "QCIS", "AM1", "PM3", "PM6",  "PM7",  "RM1", "HSE", "LC-"};
    for (const char* w : kWords)
        if (word == w) return true;
    for (const char* st : kStarts)
        if (word.compare(0, std::strlen(st), st) == 0) return true;
    return false;
}

// This program as started: the launcher names it by its whole path.
std::string g_startedAs;

// The program folder: where this program lies (the program root); without /proc, the folder it was started
// as.
std::string ownFolder() {
    std::vector<char> self(4096);
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    std::string path = n > 0 ? std::string(self.data(), static_cast<size_t>(n)) : g_startedAs;
    if (path.empty() || path[0] != '/') return "";
    return path.substr(0, path.rfind('/'));
}

// ZQMech beside the sibling programs: <root>/<cpu>/ZQMech for a plain cpu folder name, else <root>/bin.
std::string mechProgram(const std::string& cpu) {
    const std::string root = ownFolder();
    const bool plain = !cpu.empty() && cpu.size() <= 7 && cpu != "." && cpu != ".." &&
                       cpu.find_first_of("/ ") == std::string::npos;
    if (plain) {
        const std::string path = root + "/" + cpu + "/ZQMech";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return root + "/bin/ZQMech";
}

int runMech(const Word& w, const std::string& input, bool propArchive) {
    const std::string program = mechProgram(w.cpu);
    std::vector<std::string> words = {program, "*PATH*" + w.folder + "/?NAME?" + w.name, "-u", "-i", input,
                                      "-o", "output"};
    if (propArchive) words.push_back("-DDOPROPARC");
    std::vector<char*> argv;
    for (std::string& s : words) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    setenv(kGuard, "1", 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return refuse(w, "unable to start '" + program + "': " + std::strerror(error));
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 0 && argv[0]) g_startedAs = argv[0];
    if (const char* trace = std::getenv("ZQSPD_TRACE")) {
        std::string out;
        for (int i = 1; i < argc; ++i) out += std::string(argv[i]) + "\n";
        // Descriptors this process was started with.
        for (int fd = 0; fd < 1024; ++fd)
            if (fcntl(fd, F_GETFD) != -1) out += "fd " + std::to_string(fd) + "\n";
        writeOwnFile(trace, out, true);
    }
    Word w;
    if (argc != 2 || !parseWord(argv[1], &w)) {
        std::fprintf(stderr, "usage: ZQSpd '*PATH*<folder>?NAME?<name>?CPU?<cpu>'\n");
        return 1;
    }
    if (std::getenv(kGuard)) return refuse(w, "ZQSpd stand-in started from within its own run: refused");
    if (const char* fail = std::getenv("ZQSPD_FAIL_CODE")) return std::atoi(fail);

    struct stat st;
    if (stat((w.folder + "/_quorvel").c_str(), &st) != 0)
        return refuse(w, "'" + w.folder + "' is not a molecule folder");
    std::string input = "input";
    std::string text;
    if (!readWhole(w.folder + "/" + input, &text)) {
        input = "input.cur";
        if (!readWhole(w.folder + "/" + input, &text)) return refuse(w, "no input in '" + w.folder + "'");
    }

    const std::string line = upper(text.substr(0, text.find('\n')));
    std::istringstream words(line);
    bool noPropArchive = false;
    std::string method;
    for (std::string word; words >> word;) {
        if (word == "NO_PROPARC") noPropArchive = true;
        if (method.empty() && isQuantumMethod(word)) method = word;
    }
    if (!method.empty()) {
        // Named as the user wrote it.
        std::istringstream original(text.substr(0, text.find('\n')));
        std::string shown = method;
        for (std::string word; original >> word;)
            if (upper(word) == method) shown = word;
        return refuse(w, "method '" + shown + "' not available in the ZQSpd stand-in");
    }
    return runMech(w, input, !noPropArchive);
}
