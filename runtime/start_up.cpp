// Engine start-up: job settings from the command line, the environment and the program's location.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/exit_reason.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_hold.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/response_file.h"
#include "runtime/signal_traps.h"
#include "runtime/stderr_output.h"
#include "runtime/timers.h"

namespace {

constexpr size_t kMaxPathText = 2046;    // characters copied from a "*PATH*" or molecule-name word
constexpr size_t kMaxCpuName = 4;        // a last folder name this short is the CPU sub-folder
constexpr size_t kCmdPathScan = 3047;    // characters of the command line searched for "*PATH*"
constexpr size_t kCmdNameScan = 1023;    // ... for "?NAME?"
constexpr size_t kCmdSetDigits = 11;     // characters read after "?SET?"
constexpr int kMaxResponseFiles = 1000;  // a file that names itself must not expand forever

// Set when a job folder or file name given on the command line had to be cut: a cut path names another
// place, so the job must not run.
bool g_jobPathCut = false;

bool startsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

template <size_t N>
void setField(char (&dst)[N], const std::string& text) {
    copyField(dst, N, text.c_str());
}

std::string currentFolder() {
    std::vector<char> buffer(PATH_MAX + 1);
    return getcwd(buffer.data(), buffer.size()) ? std::string(buffer.data()) : std::string();
}

std::string selfExePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

bool isRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "?TAG?value" chain after the path text of a "*PATH*" word; only the thread count is taken here.
void readPathPlaceholders(const char* p, JobSettings& s) {
    while (*p == '?') {
        const char* tagEnd = std::strchr(p + 1, '?');
        if (!tagEnd) break;
        const std::string_view tag(p + 1, static_cast<size_t>(tagEnd - p - 1));
        const char* value = tagEnd + 1;
        const char* valueEnd = value;
        while (*valueEnd && *valueEnd != ' ' && *valueEnd != '?') ++valueEnd;
        if (tag == "PC") setField(s.threadCountText, std::string(value, valueEnd));
        p = valueEnd;
    }
}

// The value after the first tag within the first `scan` characters of the process command line. The
// word ends at a "?" or a blank (stars stand for the blanks of a path); false without the tag.
bool commandLineValue(std::string_view tag, size_t scan, std::string* value) {
    const std::string_view line = std::string_view(processCommandLine()).substr(0, scan);
    const size_t at = line.find(tag);
    if (at == std::string_view::npos) return false;
    std::string_view rest = line.substr(at + tag.size());
    rest = rest.substr(0, rest.find_first_of("? "));
    value->assign(rest);
    std::replace(value->begin(), value->end(), '*', ' ');
    return true;
}

std::string joinWords(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) line += ' ';
        line += word;
    }
    return line;
}

void appendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendFormat(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        const size_t old = out.size();
        out.resize(old + static_cast<size_t>(n) + 1);
        vsnprintf(&out[old], static_cast<size_t>(n) + 1, format, again);
        out.resize(old + static_cast<size_t>(n));
    }
    va_end(again);
}

std::vector<std::string> dumpLines() {
    const JobSettings& s = jobSettings();
    std::vector<std::string> lines;
    auto add = [&lines](auto... args) {
        lines.emplace_back();
        appendFormat(lines.back(), args...);
    };
    add(" original argument list (argc == %d)\n", s.argc);
    for (int k = 0; s.argv && k < s.argc; ++k) add(" argv[%d] '%s' \n", k, s.argv[k] ? s.argv[k] : "");
    add(" ---\n");
    add(" Current_Dir    : %s\n", s.workDir);
    add(" _Mol_Name      : %s\n", s.molName);
    add(" molPrefix      : %s\n", s.molPrefix);
    add(" input file     : '%s' (%d %d)\n", s.inputFile, static_cast<int>(std::strlen(s.inputFile)),
        static_cast<int>(sizeof s.inputFile));
    add(" monitor header : **%s**\n", s.jobHeader);
    add(" output file    : %s\n", s.outputFile);
    add(" exec. name     : %s\n", s.execName);
    add(" bin directory  : %s\n", s.binDir);
    add(" cpu subdir     : %s\n", s.cpuSubdir);
    add(" exe root       : %s\n", s.exeRoot);
    add(" dir prefix     : %s\n", s.workDir);
    add("\n");
    add(" file name mode : %d\n", s.fileNameMode);
    add(" proccesName    : '%s' (0x%x)\n", s.banner, static_cast<unsigned>(s.programId));
    add(" current dir    : %s\n", currentFolder().substr(0, 511).c_str());
    add("\n");
    return lines;
}

// The process's own words, for entries that get no command line; kept for the whole process because the
// job settings point at them.
struct ProcessWords {
    ProcessWords() {
        if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
            std::string word;
            for (int c; (c = std::fgetc(f)) != EOF;) {
                if (c == '\0') {
                    words.push_back(word);
                    word.clear();
                } else {
                    word += static_cast<char>(c);
                }
            }
            if (!word.empty()) words.push_back(word);
            std::fclose(f);
        }
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
    }
    std::vector<std::string> words;
    std::vector<char*> argv;
};

}  // namespace

void setProgramFolder(const char* programPath) {
    JobSettings& s = jobSettings();
    std::string path = programPath ? programPath : "";
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);

    std::string bin;
    const size_t split = path.rfind('/');
    if (split == std::string::npos) {
        setField(s.execName, path);
    } else {
        setField(s.execName, path.substr(split + 1));
        bin = split == 0 ? "/" : path.substr(0, split);
        while (bin.size() > 2 && bin.back() == '/') bin.pop_back();
    }
    setField(s.binDir, bin);

    // A short last folder name (P4, bin) is the CPU flavour; the data files sit one level up.
    std::string root = bin;
    std::string cpu;
    const size_t n = bin.size();
    for (size_t back = 1; back <= kMaxCpuName + 1 && back <= n && n - back >= 2; ++back) {
        const char c = bin[n - back];
        if (c == ' ') break;
        if (c == '/') {
            if (back > 1) {
                cpu = bin.substr(n - back + 1);
                root = bin.substr(0, n - back);
                while (root.size() > 1 && root.back() == '/') root.pop_back();
            }
            break;
        }
    }
    setField(s.cpuSubdir, cpu);
    setField(s.exeRoot, root);
}

void parsePathArg(const char* word) {
    if (!word) return;
    JobSettings& s = jobSettings();
    const char* p = word;
    if (startsWith(p, "*PATH*")) {
        p += 6;
    } else if (startsWith(p, "'*PATH*")) {
        p += 7;
    }

    std::string path;
    for (; *p && *p != '?' && path.size() < kMaxPathText; ++p) path += *p == '*' ? ' ' : *p;
    if (*p && *p != '?') g_jobPathCut = true;
    bool hadSeparator = false;
    // The builder ends the folder with a backslash before "?NAME?": a separator too, not a file name.
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
        hadSeparator = true;
    }
    if (path.empty() || path[0] != '/') {
        std::string folder = currentFolder();
        if (folder.empty() || folder.back() != '/') folder += '/';
        path = folder + path;
    }
    if (hadSeparator) path += '/';

    if (*p == '?') readPathPlaceholders(p, s);

    if (path.back() == '/') {
        // The path named the job folder itself.
        setField(s.workDir, path);
        s.molPrefix[0] = '\0';
        s.fileNameMode = kPlainNames;
        copyField(s.outputFile, "output");
    } else {
        const size_t split = path.rfind('/');
        s.fileNameMode = kPrefixNames;
        if (split == std::string::npos) {
            s.workDir[0] = '\0';
            setField(s.molPrefix, path);
        } else {
            setField(s.workDir, path.substr(0, split + 1));
            setField(s.molPrefix, path.substr(split + 1));
        }
    }
}

void setMolNameArg(const char* word) {
    if (!word) return;
    JobSettings& s = jobSettings();
    std::string text(word, strnlen(word, kMaxPathText));
    if (word[text.size()] != '\0') g_jobPathCut = true;
    if (text.size() > 4 && text.back() == '/') text.pop_back();

    size_t split = text.rfind('/');
    if (split == 0 || (split == 2 && startsWith(text, "../"))) split = std::string::npos;

    if (split == std::string::npos) {
        s.workDir[0] = '\0';
        if (isRegularFile(text)) {
            setField(s.inputFile, text);
            if (!s.molPrefix[0] && s.fileNameMode == kPrefixNames) {
                const size_t dot = text.rfind('.');
                setField(s.molPrefix, dot != std::string::npos && dot >= 2 ? text.substr(0, dot) : text);
            }
        }
        return;
    }

    const std::string folder = text.substr(0, split + 1);
    const std::string rest = text.substr(split + 1);
    setField(s.workDir, folder);
    setField(s.inputFile, rest);
    if (s.fileNameMode == kPrefixNames && !s.molPrefix[0]) {
        const size_t dot = rest.rfind('.');
        if (dot != std::string::npos && rest.size() - dot >= 3) {
            setField(s.molPrefix, dot == 0 ? rest : rest.substr(0, dot));
        }
    }

    // A job inside a molecule folder ".../<name>_Fld/" runs under the molecule's name.
    if (folder.size() < 6) return;
    for (size_t at = folder.size() - 5; at >= 1; --at) {
        if (folder.compare(at, 4, "_Fld") != 0) continue;
        const size_t slash = folder.rfind('/', at - 1);
        if (slash != std::string::npos) {
            std::string name = folder.substr(slash + 1, at - slash - 1);
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ".1") == 0) name.resize(name.size() - 2);
            if (!name.empty()) setField(s.molName, name);
        }
        break;
    }
}

bool scanJobArgs(std::vector<std::string> words, std::vector<std::string>* handedBack) {
    JobSettings& s = jobSettings();
    std::vector<std::string> back;
    back.push_back(words.empty() ? std::string() : words[0]);
    g_jobPathCut = false;

    if (const char* header = std::getenv("QUORVEL_MACX_JOB_HEADER")) copyField(s.jobHeader, header);

    // Only the first word after the program may name the job folder or the molecule.
    size_t i = 1;
    bool pathWord = false;
    if (i < words.size()) {
        const std::string& first = words[i];
        if (first == ".") {
            ++i;
        } else if (startsWith(first, "*PATH*") || startsWith(first, "'*PATH*")) {
            parsePathArg(first.c_str());
            pathWord = true;
            ++i;
        } else if (!startsWith(first, "-")) {
            setMolNameArg(first.c_str());
            ++i;
        }
    }

    bool truncateOutput = false;
    int responseFiles = 0;
    while (i < words.size()) {
        const std::string word = words[i];  // a copy: response files grow the list
        if (word == "--" || startsWith(word, "##")) {
            back.insert(back.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
            break;
        }
        const bool letterSwitch = word.size() == 2 && word[0] == '-' &&
                                  std::string_view("Odinopu").find(word[1]) != std::string_view::npos;
        if (letterSwitch || word == "-upc") {
            const bool hasValue = i + 1 < words.size();
            const char* value = hasValue ? words[i + 1].c_str() : nullptr;
            bool tookValue = false;
            auto takeValue = [&](auto& field) {
                if (value) copyField(field, value);
                return hasValue;
            };
            switch (word == "-upc" ? 'U' : word[1]) {
                case 'O':
                    truncateOutput = true;
                    break;
                case 'd': {
                    tookValue = takeValue(s.workDir);
                    if (value && std::strlen(value) + 1 >= sizeof s.workDir) g_jobPathCut = true;
                    if (chdir(s.workDir) != 0) {
                        // A folder that cannot be entered is left to fail where the job files are opened.
                    }
                    const size_t n = std::strlen(s.workDir);
                    if (n > 0 && s.workDir[n - 1] != '/' && n + 1 < sizeof s.workDir) {
                        s.workDir[n] = '/';
                        s.workDir[n + 1] = '\0';
                    }
                    break;
                }
                case 'i':
                    tookValue = takeValue(s.inputFile);
                    break;
                case 'n':
                    tookValue = takeValue(s.threadCountText);
                    break;
                case 'o':
                    tookValue = takeValue(s.outputFile);
                    break;
                case 'p':
                    tookValue = takeValue(s.molPrefix);
                    break;
                case 'u':
                case 'U':
                    if (!pathWord) {
                        s.fileNameMode = kPlainNames;
                    } else if (s.workDir[0] && s.molPrefix[0]) {
                        // Prefix-mode job names become a folder of their own.
                        setField(s.workDir, std::string(s.workDir) + s.molPrefix + "/");
                        s.molPrefix[0] = '\0';
                        s.fileNameMode = kPlainNames;
                        copyField(s.outputFile, "output");
                    }
                    if (word == "-upc") s.fileNameMode = kPrefixNames;
                    break;
            }
            i += tookValue ? 2 : 1;
            continue;
        }
        if (startsWith(word, "@")) {
            size_t position = i;
            std::string fileText = word.substr(1);
            if (word.size() == 1) {
                if (i + 1 >= words.size()) break;
                position = i + 1;
                fileText = words[position];
            }
            if (responseFiles < kMaxResponseFiles) {
                ++responseFiles;
                readResponseFile(words, position, fileText.c_str());  // unreadable: passed over
            }
            i = position + 1;
            continue;
        }
        back.push_back(word);
        ++i;
    }

    if (handedBack) *handedBack = std::move(back);
    return truncateOutput;
}

namespace {

// Every job file must land in the job folder; a path that does not fit would land elsewhere, so the
// job ends before it writes anything (the RETURN file included).
[[noreturn]] void refuseJobPath(const char* key) {
    printMsg("Job path too long: the job file %s does not fit in %d characters\n", key, kJobPathSize - 1);
    const JobSettings& s = jobSettings();
    setExitReasonCB(nullptr, 1);
    exitJob(kExitEarly, "Job path too long", -1, s.programId, -2, s.banner);
    std::_Exit(kExitEarly);
}

// Where a file path lands once its links are followed: the real folder and the name in it, and the file
// itself when there is one (a hard link is another name of the same file).
struct Landing {
    std::string folder, name;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Folders already resolved: every job file of a run lies in one folder, looked up once.
using RealFolders = std::vector<std::pair<std::string, std::string>>;

Landing landingOf(std::string path, RealFolders* known) {
    enum : int { kMaxLinks = 40 };
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
        if (n <= 0) break;
        const std::string to(target.data(), static_cast<size_t>(n));
        const size_t slash = path.rfind('/');
        path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    Landing at;
    const size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    at.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (at.name == "." || at.name == "..") {
        folder = path;
        at.name.clear();
    }
    const auto found = std::find_if(known->begin(), known->end(), [&](const auto& k) { return k.first == folder; });
    if (found != known->end()) {
        at.folder = found->second;
    } else {
        std::vector<char> real(PATH_MAX + 1);
        at.folder = ::realpath(folder.c_str(), real.data()) ? std::string(real.data()) : folder;
        known->emplace_back(folder, at.folder);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        at.exists = true;
        at.dev = st.st_dev;
        at.ino = st.st_ino;
    }
    return at;
}

bool sameLanding(const Landing& a, const Landing& b) {
    if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
    return !a.name.empty() && a.name == b.name && a.folder == b.folder;
}

[[noreturn]] void refuseGivenFile(const char* message, const char* reason) {
    const JobSettings& s = jobSettings();
    setOutputCB(printToStderr);  // the output may be the very file refused
    printMsg("%s", message);
    setExitReasonCB(nullptr, 1);
    exitJob(kExitEarly, reason, -1, s.programId, -2, s.banner);
    std::_Exit(kExitEarly);
}

// The output (-o) and the input (-i) are files of their own: one that is also a job file the run writes or
// reads (its archive, RETURN file, hold, ...), however named (a link, "..", another name of the same file),
// would be overwritten by it or overwrite it, and the run's output would be lost. An output in a folder that
// another run holds would land among that run's files. Both are refused before the run writes anything.
void refuseClashingGivenFiles() {
    struct Given {
        const char* key;
        const char* what;
    };
    const std::string base = jobFilePath("BASE");
    RealFolders known;
    const Landing jobFolder = landingOf(folderOf(base.c_str()), &known);
    struct JobFile {
        std::string key, path;
        Landing at;
    };
    std::vector<JobFile> files;  // looked at once for both
    for (const JobFileEntry* row = jobFileTable(); row->key[0]; ++row) {
        if (row->dataId != 0 || std::strcmp(row->key, "BASE") == 0) continue;
        std::string path = jobFilePath(row->key);
        if (isJobFilePath(path.c_str())) files.push_back({row->key, path, landingOf(path, &known)});
    }
    // The builder's lock beside the run's hold.
    const std::string lock = folderOf(base.c_str()) + "_locked";
    files.push_back({"the builder's lock", lock, landingOf(lock, &known)});
    // The input first, when one was given: its clash with the output is the input's.
    for (const Given& given : {Given{"INPUT", "input (-i)"}, Given{"OUT", "output (-o)"}}) {
        const auto self =
            std::find_if(files.begin(), files.end(), [&](const JobFile& f) { return f.key == given.key; });
        if (self == files.end() || (std::strcmp(given.key, "INPUT") == 0 && !jobSettings().inputFile[0]))
            continue;
        const std::string& path = self->path;
        const Landing& mine = self->at;
        for (const JobFile& other : files) {
            if (&other == &*self || !sameLanding(mine, other.at)) continue;
            char message[kMaxMessage + 1], reason[kMaxReason + 1];
            std::snprintf(
                message, sizeof message,
                "The %s file '%s' is the job's own file %s ('%s'), which the run writes or reads; give "
                "the %s another name.\n",
                given.what, path.c_str(), other.key.c_str(), other.path.c_str(), given.what);
            std::snprintf(reason, sizeof reason, "The %s file is the job file %s", given.what,
                          other.key.c_str());
            refuseGivenFile(message, reason);
        }
        if (std::strcmp(given.key, "OUT") != 0 || mine.folder == jobFolder.folder) continue;
        std::string holder;
        if (!zq::runtime::folderHeldElsewhere(mine.folder, &holder)) continue;
        char message[kMaxMessage + 1];
        const long pid = zq::runtime::holderPid(holder);
        const std::string by = pid > 0 ? "process " + std::to_string(pid) : std::string("another process");
        std::snprintf(
            message, sizeof message,
            "The output (-o) file '%s' is in the folder '%s', which %s holds for a run of its own; a run "
            "writes only into its own job folder or a folder no run holds.\n",
            path.c_str(), mine.folder.c_str(), by.c_str());
        refuseGivenFile(message, "The output file is in a folder another run holds");
    }
}

// What runs that ended without cleaning up (killed) left beside this job's files: their "<file>.tmp<pid>"
// temporaries. The hold is ours, so no live run of this job writes them.
void removeDeadTemporaries(const std::string& folder) {
    std::vector<std::string> names;
    for (const JobFileEntry* row = jobFileTable(); row->key[0]; ++row) {
        if (row->dataId != 0) continue;
        const std::string path = jobFilePath(row->key);
        if (isJobFilePath(path.c_str()) && folderOf(path.c_str()) == folder && path.size() > folder.size())
            names.push_back(path.substr(folder.size()));
    }
    zq::runtime::removeDeadRunTemporaries(folder, names);
}

// From here on the job's files are reached through the hold itself: a user who renames the job folder,
// removes it and makes it again, or points a link elsewhere during the run never gets this run's files in a
// folder it does not hold. Messages still name the folder as the user gave it.
// Where /proc does not reach the folder, the run enters it and names its files from the working folder,
// which is the folder held as much as the hold's descriptor is.
void reachThroughHold(const std::string& folder) {
    JobSettings& s = jobSettings();
    if (folder != s.workDir) return;
    const std::string via = zq::runtime::heldFolderPath();
    if (via.empty()) return;
    auto reroute = [&](auto& given) {
        const std::string text = given;
        if (text.compare(0, folder.size(), folder) == 0) setField(given, via + text.substr(folder.size()));
    };
    reroute(s.inputFile);
    reroute(s.outputFile);
    setField(s.workDir, via);
    showPathAs(via.c_str(), folder.c_str());
}

// One run per job folder: a second engine on a folder a live run holds ends at once, before it writes
// anything there (the holder's RETURN file and output included). Its message goes to standard error, as
// the holder owns the output.
void holdJobFolder(const char* program) {
    const std::string path = jobFilePath("INUSE");
    if (!isJobFilePath(path.c_str())) return;
    std::string holder;
    const zq::runtime::HoldResult held = zq::runtime::takeJobHold(path, program, &holder);
    if (held == zq::runtime::HoldResult::kTaken) {
        removeDeadTemporaries(folderOf(path.c_str()));
        reachThroughHold(folderOf(path.c_str()));
    }
    if (held == zq::runtime::HoldResult::kTaken || held == zq::runtime::HoldResult::kUnheld) return;
    const JobSettings& s = jobSettings();
    setOutputCB(printToStderr);
    setExitReasonCB(nullptr, 1);
    char reason[kMaxReason + 1];
    if (held == zq::runtime::HoldResult::kBusy) {
        // The holder's text: "<pid> <host> <program>".
        const long pid = zq::runtime::holderPid(holder);
        const size_t host = holder.find(' ');
        const std::string rest = host == std::string::npos ? std::string("?") : holder.substr(host + 1);
        const size_t program = rest.find(' ');
        const std::string who = program == std::string::npos
                                    ? rest
                                    : rest.substr(program + 1) + " on " + rest.substr(0, program);
        if (pid > 0) {
            printMsg("The job folder '%s' is in use by process %ld (%s); one run at a time.\n",
                     folderOf(path.c_str()).c_str(), pid, who.c_str());
            std::snprintf(reason, sizeof reason, "Job folder in use by process %ld", pid);
        } else {
            // Held, though the holder's file is gone (removed by hand) or not yet written.
            printMsg("The job folder '%s' is in use by another process (no '_inuse' or '_locked' there names "
                     "it); one run at a time.\n",
                     folderOf(path.c_str()).c_str());
            std::snprintf(reason, sizeof reason, "Job folder in use");
        }
    } else {
        printMsg("Cannot hold the job folder '%s': %s.\n", folderOf(path.c_str()).c_str(), holder.c_str());
        std::snprintf(reason, sizeof reason, "Cannot hold the job folder");
    }
    exitJob(kExitEarly, reason, -1, s.programId, -2, s.banner);
    std::_Exit(kExitEarly);
}

// Tests: a run stands still once it holds its job folder (its provisional RETURN file written) until the
// FIFO that ZQ_TEST_PAUSE_AFTER_HOLD names is written and closed, so that a test changes the folder's name at
// a known point. Anything but a FIFO under that name is passed over. Only this run stands still: the
// programs it starts (a sibling engine in a conformer's folder) do not see the name.
void pauseForTest() {
    const char* given = std::getenv("ZQ_TEST_PAUSE_AFTER_HOLD");
    if (!given) return;
    const std::string fifo = given;
    ::unsetenv("ZQ_TEST_PAUSE_AFTER_HOLD");
    struct stat st {};
    if (fifo.empty() || ::lstat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (char byte;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    ::close(fd);
}

}  // namespace

int startBackEnd(int argc, char** argv, std::vector<std::string>* handedBack, int programId,
                 const char* banner) {
    getWallTime();
    JobSettings& s = jobSettings();
    s.argc = argc;
    s.argv = argv;
    if (handedBack) handedBack->clear();

    std::vector<std::string> words;
    for (int k = 0; argv && k < argc && argv[k]; ++k) words.emplace_back(argv[k]);
    if (processCommandLine().empty() && !words.empty()) setProcessCommandLine(joinWords(words));

    std::string program = selfExePath();
    if (program.empty() && !words.empty()) {
        // Without /proc: the program's own word, whole, as the run may enter its job folder.
        program = words[0];
        if (program[0] != '/' && program.find('/') != std::string::npos)
            program = currentFolder() + "/" + program;
    }
    if (!program.empty()) setProgramFolder(program.c_str());

    if (argc < 1) {
        if (!argv && !s.binDir[0]) {
            std::vector<char> root(sizeof s.programRoot + sizeof s.exeRoot);
            int length = 0;
            getProgramRoot(root.data(), &length, -1);
            copyField(s.binDir, root.data());
        }
        return 0;
    }

    std::vector<std::string> back;
    const bool truncateOutput = scanJobArgs(std::move(words), &back);
    setBanner(banner, programId);
    installJobTraps();
    if (const char* key = g_jobPathCut ? "BASE" : overlongJobFile()) refuseJobPath(key);
    if (programId > 0) {
        refuseClashingGivenFiles();
        holdJobFolder(s.execName);
    }
    startTermWatcher();
    if (programId == -1) {
        setExitReasonCB(nullptr, 0);
    } else {
        writeProvisionalReturn();
    }
    if (programId > 0) pauseForTest();
    const int count = static_cast<int>(back.size());
    if (handedBack) *handedBack = std::move(back);

    if (truncateOutput) {
        const std::string out = jobFilePath("OUT");
        // "-" is standard output, not a file to empty.
        if (!out.empty() && out != "-") {
            if (FILE* f = openJobFileForWrite(out.c_str(), "w")) std::fclose(f);
        }
    }
    refreshEmergencyPaths();
    return count;
}

int initBackEndEx(int argc, char** argv, std::vector<std::string>* handedBack) {
    return startBackEnd(argc, argv, handedBack, 0, nullptr);
}

int initBackEnd(int argc, char** argv) {
    return initBackEndEx(argc, argv, nullptr);
}

int initBackEndF(const int* programId, const char* name, int nameLength) {
    static ProcessWords processWords;  // set once, on the main thread
    std::string banner;
    if (name && nameLength > 0) {
        const size_t limit = std::min<size_t>(static_cast<size_t>(nameLength), 255);
        banner.assign(name, strnlen(name, limit));
    }
    return startBackEnd(static_cast<int>(processWords.words.size()), processWords.argv.data(), nullptr,
                        programId ? *programId : 0, name ? banner.c_str() : nullptr);
}

int initBackEndDefault() {
    return initBackEndF(nullptr, nullptr, 0);
}

char* getCmdPath(char* dst, int* outLength, int size) {
    const JobSettings& s = jobSettings();
    if (s.programRoot[0]) return getProgramRoot(dst, outLength, size);
    std::string path;
    if (!commandLineValue("*PATH*", kCmdPathScan, &path)) path = s.molPrefix;
    const size_t n = size > 0 ? std::min(path.size(), static_cast<size_t>(size) - 1) : 0;
    if (dst && size > 0) {
        std::memcpy(dst, path.data(), n);
        dst[n] = '\0';
    }
    if (outLength) *outLength = static_cast<int>(n);
    return dst;
}

char* getCmdName(char* dst, int* outLength) {
    std::string name;
    commandLineValue("?NAME?", kCmdNameScan, &name);
    if (name.size() > kCmdNameScan) name.resize(kCmdNameScan);
    if (dst) std::memcpy(dst, name.c_str(), name.size() + 1);
    if (outLength) *outLength = static_cast<int>(name.size());
    return dst;
}

int getCmdSetNum() {
    const std::string& line = processCommandLine();
    const size_t at = line.find("?SET?");
    if (at == std::string::npos) return 0;
    const std::string digits = line.substr(at + 5, kCmdSetDigits);
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void dumpJobArgs(FILE* stream) {
    FILE* out = stream ? stream : stderr;
    for (const auto& line : dumpLines()) std::fputs(line.c_str(), out);
}

void dumpJobArgsStdout() {
    for (const auto& line : dumpLines()) printMsg("%s", line.c_str());
}
