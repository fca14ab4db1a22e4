// Logical job files: the key table, the resolver and the clean-up of a job's scratch files.
#include "runtime/job_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/file_utils.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

namespace {

// The names here are also what the model builder writes into a job folder; keep both in step.
const JobFileEntry kJobFiles[] = {
    {"INPUT", "input.cur", ".qvinput", "input", 0},
    {"OUT", "-", ".txt", "output", 0},
    {"VOUT", "voutput", ".verbose", "voutput", 0},
    {"LOG", "logw", ".logw", "logw", 0},
    {"VOUT2", "log2", ".log2", "log2", 0},
    {"ARCHIVE", "archive", ".quorchive", "archive", 0},
    {"TMPARC", "tarchive1", ".tarc1", "tarchive1", 0},
    {"TMPARC2", "tarchive2", ".tarc2", "tarchive2", 0},
    {"TMPARC3", "tarchive3", ".tarc3", "tarchive3", 0},
    {"INFO", "info", "._*.qvgraphic", "info", 0},
    {"PREVARC", "fort.11", ".qvprevarc", "parchive", 0},
    {"PROPARC", "proparc", ".qvproparc", "proparc", 0},
    {"TMPPARC", "save.props", ".qvoldprop", "oldprop", 0},
    {"QCINPUT", "input.q", ".in", "input.q", 0},
    {"FCHK", "QC.FChk", ".fchk", "QC.FChk", 0},
    {"FCHK2", "tmp.FChk", ".fchk_tmp", "tmp.FChk", 0},
    {"TMPGIN", "input.g", "_g.qvinput", "input.g", 0},
    {"QCGRAD", "grads.xyz", "_g.xyz", "grads.xyz", 0},
    {"JBGRAD", "GRADqv", "_g.jb", "GRADqv", 0},
    {"RETURN", "ret_code", ".return", "ret_code", 0},
    {"MEMLOG", "memlog", ".mlog", "memlog", 0},
    {"CELL", "cell", ".cell", "cell", 0},
    {"RULE", "Rules", ".rules", "Rules", 0},
    {"SHEET", "sheet", ".sheet", "sheet", 0},
    {"SPIN", "spin", ".spin", "spin", 0},
    {"MOLTAG", "_quorvel", ".qvinput1", "_quorvel", 0},
    {"INUSE", "_inuse", ".inuse", "_inuse", 0},
    {"TRACE", "btrace", ".btrace", "btrace", 0},
    {"SUBERR", "sub_err", ".suberr", "sub_err", 0},
    {"CLEANSH", "clean.sh", ".rm.bat", "clean.sh", 0},
    {"BAKOPT", "optarc", ".optarc", "optarc", 0},
    {"MM4IN", "mm4in", ".mmx", "mm4in", 0},
    {"MM4OUT", "mm4out", ".mmout", "mm4out", 0},
    {"MM4ARCH", "mm4arc", ".mmarc", "mm4arc", 0},
    {"MM4MACRO", "mm4script", ".mmcmd", "mm4script", 0},
    {"MM4ERR", "mm4err", ".err", "mm4err", 0},
    {"MM4LOCPARM", "CONST.MM4", ".CONST.MM4", "CONST.MM4", 0},
    {"MM4LOCIN", "CPD.MM4", ".CPD.MM4", "CPD.MM4", 0},
    {"MM4_4", "TAPE4.MM4", ".TAPE4.MM4", "TAPE4.MM4", 0},
    {"MM4_9", "TAPE9.MM4", ".TAPE9.MM4", "TAPE9.MM4", 0},
    {"MM4_S", "SUMMARY.TXT", ".SUMMARY.TXT", "SUMMARY.TXT", 0},
    {"MM4_6", "TAPE6.MM4", ".TAPE6.MM4", "TAPE6.MM4", 0},
    {"MM4_FORCE", "FORCE.MAT", ".FORCE.MAT", "FORCE.MAT", 0},
    {"MM4_ERR", "ERRMSG.MM4", ".ERRMSG.MM4", "ERRMSG.MM4", 0},
    {"MATCH", "match", ".qvmatch", "match", 0},
    {"BASE", "./", "", "./", 0},
    {"PREFS", "preferences", "preferences", "preferences", 0},
    {"BONDLEN", "bondlengths", "bondlengths", "bondlengths", 3},
    {"MMFF94", "params.MMFF94", "MMFF94.qvp", "params.MMFF94", 2},
    {"SYBYL", "params.SYB", "SYBYL.qvp", "params.SYB", 1},
    {"CHARMM", "params.CHARMM", "CHARMM.qvp", "params.CHARMM", 2},
    {"AMBER", "params.AMBER99", "AMBER99.qvp", "params.AMBER99", 3},
    {"MM4", "params.MM4", "MM4.qvp", "params.MM4", 4},
    {"LOGP0", "logP.qvp", "logP.qvp", "logP.qvp", 5},
    {"LOGPU", "userLogP.qvp", "userLogP.qvp", "userLogP.qvp", 6},
    {"MASS", "params.MASS", "MASS.qvp", "params.MASS", 110},
    {"PARAM", "", "", "", 111},
    {"MPICMD", "mpicmd.qvp", "mpicmd.qvp", "mpicmd.qvp", 112},
    {"MNDO", "params.MNDO", "MNDO.qvp", "params.MNDO", 50},
    {"PM3", "params.PM3", "PM3.qvp", "params.PM3", 51},
    {"AM1", "params.AM1", "AM1.qvp", "params.AM1", 52},
    {"RM1", "params.RM1", "RM1.qvp", "params.RM1", 52},
    {"MNDOD", "params.MNDOD", "MNDOD.qvp", "params.MNDOD", 53},
    {"PM3D", "params.PM3D", "PM3D.qvp", "params.PM3D", 54},
    {"PM6", "params.PM6", "PM6.qvp", "params.PM6", 55},
    {"DFT99", "BASIS.99au", "DFT99.qvp", "DFT99.qvp", 70},
    {"TSDB", "ts.DB", "ts.DB", "ts.DB", 0},
    {"", "", "", "", 0},
};

// Upper bound on the characters read from a key. resolvePath applies it even when the caller
// passes no length, so its scan stops there at the latest.
enum : int { kMaxKeyLength = 1023 };

const char kTooLong[] = "-name-to-long-";  // stands for a path that does not fit; no file has the name

// Set once by the SAVEFILES keyword, read at job end.
std::atomic<int> g_saveFiles{0};
// Read back by the same thread that ran the clean-up (the molecule-folder writer).
thread_local std::string g_lastDeleteFailure;

// A backslash counts as a root here too. jobFilePathFor uses the answer to decide whether a given
// file name replaces the folder and prefix or follows them.
bool isAbsolute(const std::string& path) {
    return !path.empty() && (path[0] == '/' || path[0] == '\\');
}

// Appends name, cut at width characters when width is positive.
void appendCut(std::string& dst, const std::string& name, int width) {
    dst += width > 0 ? name.substr(0, static_cast<size_t>(width)) : name;
}

// With a positive width the text is taken by the length getProgramRoot reports, as a buffer of
// exactly width characters has no spare place for a terminator. Without one the text ends at its
// terminator, and strnlen keeps that search inside the buffer.
std::string programRootText(int width) {
    int length = 0;
    if (width > 0) {
        std::vector<char> buf(static_cast<size_t>(width));
        getProgramRoot(buf.data(), &length, width);
        return std::string(buf.data(), static_cast<size_t>(length));
    }
    // Both root fields hold at most 2047 characters.
    std::vector<char> buf(sizeof(JobSettings::programRoot) + sizeof(JobSettings::exeRoot));
    getProgramRoot(buf.data(), &length, -1);
    return std::string(buf.data(), strnlen(buf.data(), buf.size()));
}

// Tries two names under the program root: the prefixName alone, then the plainName with the
// suffix. For "${PM3}x" these are "PM3.qvp" and "params.PM3x", so the suffix matters only when the
// first file is absent. The width limits the root and the name separately, so the joined path can
// be longer than width and the callers must still fit it.
std::string dataFilePath(const JobFileEntry& entry, const std::string& suffix, int width) {
    std::string root = programRootText(width);
    // Without a root the answer is a lone "/", which openParamFile turns away by its length.
    if (root.empty()) return "/";
    if (root.back() != '/' && root.back() != '\\') root += '/';
    std::string path = root;
    appendCut(path, entry.prefixName, width);
    if (fileExists(path.c_str())) return path;
    std::string plain = root;
    appendCut(plain, std::string(entry.plainName) + suffix, width);
    if (fileExists(plain.c_str())) return plain;
    // Found nowhere: the first candidate, so the caller's open fails there and reports it.
    return path;
}

// Null and "" are treated alike, so an override cannot blank out a setting: an empty prefix in it
// still yields the prefix of the job settings.
const char* textOr(const char* given, const char* fallback) {
    return given && *given ? given : fallback;
}

// Folder and prefix are joined with no separator, so the folder text must bring its own slash:
// "job/" and "mol" with the plain name "logw" give "job/mollogw". INPUT and OUT take an explicit
// file name from the override or the settings before the naming mode is looked at.
std::string jobFilePathFor(const JobFileEntry& entry, const std::string& key,
                           const JobFileOverride* override) {
    const JobSettings& s = jobSettings();
    const std::string folder = textOr(override ? override->folder : nullptr, s.workDir);
    const std::string prefix = textOr(override ? override->prefix : nullptr, s.molPrefix);
    const std::string input = textOr(override ? override->inputFile : nullptr, s.inputFile);
    const std::string output = textOr(override ? override->outputFile : nullptr, s.outputFile);

    std::string path = folder + prefix;
    if (key == "INPUT" && !input.empty()) return isAbsolute(input) ? input : path + input;
    if (key == "OUT" && !output.empty()) {
        // Tested before the folder is put in front, so that a request for standard output is
        // returned as it is.
        if (output == "-") return output;
        return isAbsolute(output) ? output : path + output;
    }
    switch (s.fileNameMode) {
        case kThirdNames:
            return path + entry.thirdName;
        case kPrefixNames: {
            // Most names of this mode are endings, so an empty folder and prefix need a stem: LOG
            // becomes "default.logw" and not the bare ".logw".
            if (path.empty()) path = "default";
            const char* name = entry.prefixName;
            if (name[0] == '\0' || name[0] == '.' || name[0] == '_') return path + name;
            // A whole name stands beside the prefix: it replaces the prefix after the folder.
            const size_t sep = path.find_last_of("/\\");
            // With "jobs/mol" and PREFS the last separator is at 4, so the result is
            // "jobs/preferences". The endings handled above keep the prefix: LOG gives
            // "jobs/mol.logw".
            if (sep != std::string::npos && sep >= 2) return path.substr(0, sep + 1) + name;
            return path + name;
        }
        // Takes mode 0 and also a mode value that has no case of its own.
        default:
            return path + entry.plainName;
    }
}

// A path that names the standard output ("-") becomes "-".
std::string standardOutputOr(std::string path) {
    // OUT without an output name in mode 0 has the plain name "-", so a folder "./" with no prefix
    // gives "./-". The second test catches a dash followed by white space, such as a blank-filled
    // "-   ".
    if (path.compare(0, 3, "./-") == 0 ||
        (path.size() > 1 && path[0] == '-' && isspace(static_cast<unsigned char>(path[1])))) {
        path = "-";
    }
    return path;
}

// Resolves key to a path of any length; the callers fit it to their destinations.
std::string resolvePath(const char* name, const JobFileOverride* override, int keyLengthLimit, int width) {
    if (!name) name = "";
    size_t limit = kMaxKeyLength;
    // The caller's limit can only lower the bound; zero or a negative value leaves it at
    // kMaxKeyLength.
    if (keyLengthLimit > 0 && static_cast<size_t>(keyLengthLimit) < limit) limit = keyLengthLimit;
    // The key ends at the first blank, the terminator or the limit. A blank-filled "OUT     "
    // therefore reads as "OUT", and a field without a terminator is not read past the length its
    // caller gave.
    size_t n = 0;
    while (n < limit && name[n] != '\0' && name[n] != ' ') ++n;
    const std::string given(name, n);
    // Upper case is needed because findJobFileEntry compares exactly. The untouched text stays in
    // given, from which the suffix is cut; both have the same length, so a position found in one
    // holds in the other.
    std::string key = given;
    for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

    // "${KEY}rest": the rest follows the plain name of a data file; its case is kept for the file system.
    std::string suffix;
    // In "${pm3}x.dat" the brace closes at 5, which gives the key "PM3" and the suffix "x.dat".
    // Without a closing brace everything after "${" is the key. Job files ignore the suffix.
    if (key.size() > 2 && key.compare(0, 2, "${") == 0) {
        const size_t close = key.find('}', 2);
        if (close == std::string::npos) {
            key = key.substr(2);
        } else {
            suffix = given.substr(close + 1);
            key = key.substr(2, close - 2);
        }
    }

    const JobFileEntry* entry = findJobFileEntry(key.c_str());
    std::string path;
    // An unknown key is no hard error: after the warning the path stays empty, and callers see a
    // length of 0.
    if (!entry) {
        printMsg("WARNING: Illegal file descriptor '%s'\n", key.c_str());
    } else if (entry->dataId != 0) {
        path = dataFilePath(*entry, suffix, width);
    } else {
        path = jobFilePathFor(*entry, key, override);
    }
    return standardOutputOr(std::move(path));
}

bool nameIn(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (strcmp(name, n) == 0) return true;
    }
    return false;
}

bool startsWith(const char* name, const char* start) {
    return strncmp(name, start, strlen(start)) == 0;
}

// Folders that match here are emptied and removed by deleteEntries; other folders are left with
// all they contain.
bool isScratchFolder(const char* name) {
    return nameIn(name, {"scratch", "qv_conf_scratch", "QmMm_scratch"}) ||
           startsWith(name, "qv_conf_scratch.") || startsWith(name, "save.");
}

// A higher level keeps more: 0 keeps just the hold, 1 adds the inputs, 2 adds the results. So
// "input" survives levels 1 and 2, "output" only 2, and "logw" none of them. The names are
// compared exactly, so files named by another naming mode, such as "mol.txt", are not recognised
// here.
bool keepFile(const char* name, int level) {
    // The hold of the run that cleans up: removed by its exit, once the run has written everything.
    if (strcmp(name, "_inuse") == 0) return true;
    if (nameIn(name, {"_quorveldir", "_quorvel", "input", "info", "propin", "display", "cell"}))
        return level >= 1;
    if (level < 2) return false;
    return nameIn(name, {"output", "voutput", "archive", "proparc", "log", "ret_code"}) ||
           startsWith(name, "gr_req") || startsWith(name, "Graphi");
}

// Reads errno, so it must be called straight after the failed call. A later failure replaces the
// earlier message.
void recordDeleteFailure(const std::string& path) {
    // error_code's message, unlike strerror, never shares a buffer between threads.
    g_lastDeleteFailure =
        "Unable to delete '" + path + "' '" + std::error_code(errno, std::generic_category()).message() + "'";
}

void deleteEntries(const std::string& folder, int level) {
    // The names are gathered before anything is removed, because deleting while a folder is being
    // listed may make the listing skip entries. A folder that cannot be opened gives no names, so
    // nothing is deleted and no failure is recorded.
    std::vector<std::string> names;
    if (DirListPtr list = openDirList(folder.c_str())) {
        while (const char* name = nextDirEntry(list.get())) {
            if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) names.emplace_back(name);
        }
    }
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st;
        // lstat: a link is an entry of its own and is never followed out of the folder.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (!isScratchFolder(name.c_str())) continue;
            // Level 0 because inside a scratch folder even files called "input" or "output" are
            // disposable. The folder must be emptied first: rmdir fails on one that still has
            // entries, and that failure is then recorded.
            deleteEntries(path, 0);
            if (rmdir(path.c_str()) != 0) recordDeleteFailure(path);
            continue;
        }
        if (keepFile(name.c_str(), level)) continue;
        if (unlink(path.c_str()) != 0) recordDeleteFailure(path);
    }
}

}  // namespace

const JobFileEntry* jobFileTable() {
    return kJobFiles;
}

// The key must already be in upper case. An empty key is turned away first, since the row that
// ends the table has an empty key too. The pointer returned refers to the static table, so callers
// never free it.
const JobFileEntry* findJobFileEntry(const char* upperKey) {
    if (!upperKey || !*upperKey) return nullptr;
    for (const JobFileEntry* e = kJobFiles; e->key[0] != '\0'; ++e) {
        if (strcmp(e->key, upperKey) == 0) return e;
    }
    return nullptr;
}

// The destination has two forms. With both lengths positive it is a blank-filled field: for width
// 8, "-" is stored as a dash and seven blanks, and 1 is returned. Otherwise the text is terminated
// and needs one more character than width, or kJobPathSize without a width. A longer path is cut
// silently and the length returned is that after the cut. A null dst just asks for the length.
int resolveJobFile(const char* key, char* dst, const JobFileOverride* override, int* outLength,
                   int keyLengthLimit, int width) {
    const std::string path = resolvePath(key, override, keyLengthLimit, width);
    const size_t capacity = width > 0 ? static_cast<size_t>(width) + 1 : static_cast<size_t>(kJobPathSize);
    size_t n = path.size();
    if (keyLengthLimit > 0 && width > 0) {
        // Fixed-length field for callers that pass lengths: blank-filled, no terminator.
        n = std::min(n, static_cast<size_t>(width));
        if (dst) {
            memcpy(dst, path.data(), n);
            memset(dst + n, ' ', static_cast<size_t>(width) - n);
        }
    } else {
        n = std::min(n, capacity - 1);
        if (dst) {
            memcpy(dst, path.data(), n);
            dst[n] = '\0';
        }
    }
    if (outLength) *outLength = static_cast<int>(n);
    return static_cast<int>(n);
}

int getJobFilePath(const char* key, char* dst, int* outLength, int keyLengthLimit, int width) {
    return resolveJobFile(key, dst, nullptr, outLength, keyLengthLimit, width);
}

int getJobFilePathN(const char* key, char* dst, const JobFileOverride* override, int size) {
    const int width = size > 1 ? size - 1 : size;
    std::string path = resolvePath(key, override, 0, width);
    // Checked after resolving, so an unknown key is still reported when there is no destination.
    if (!dst || size <= 0) return 0;
    const size_t room = static_cast<size_t>(size) - 1;
    // A path that fills the whole room may have been cut; no file has the stand-in name.
    if (path.size() >= room) path = std::string(kTooLong).substr(0, room);
    memcpy(dst, path.data(), path.size());
    dst[path.size()] = '\0';
    return static_cast<int>(path.size());
}

std::string jobFilePath(const char* key) {
    std::vector<char> buf(kJobPathSize);
    getJobFilePathN(key, buf.data(), nullptr, kJobPathSize);
    return buf.data();
}

bool isJobFilePath(const char* path) {
    return path && path[0] && strcmp(path, "-") != 0 && strncmp(path, kTooLong, strlen(path)) != 0;
}

const char* overlongJobFile() {
    for (const JobFileEntry* e = kJobFiles; e->key[0] != '\0'; ++e) {
        // Data files lie under the program root and do not depend on the job settings that are
        // checked here.
        if (e->dataId != 0) continue;
        // As resolvePath(e->key) gives it, without looking the entry up again (this runs at every start).
        const std::string path = standardOutputOr(jobFilePathFor(*e, e->key, nullptr));
        if (path.size() >= static_cast<size_t>(kJobPathSize) - 1) return e->key;
    }
    return nullptr;
}

FILE* openParamFile(const char* key) {
    if (!key) return nullptr;
    // The bounded copy gives the resolver a terminated key. Negative lengths ask for the path
    // uncut, so a long program root does not shorten the file name.
    const std::string path = resolvePath(std::string(key, strnlen(key, 1024)).c_str(), nullptr, -1, -1);
    // The size test drops the answers that name no file: "" for an unknown key, "/" for a missing
    // program root and "-" for standard output. The caller closes the returned file.
    return path.size() > 1 ? fopen(path.c_str(), "rb") : nullptr;
}

// The key is looked up as given, without the change to upper case that resolvePath makes. A key
// not in the table is used as a file name in the folder, so "notes.txt" with "job" gives
// "job/notes.txt". The molecule prefix of the settings is not added.
std::string makeInputPath(const char* folder, const char* key) {
    const JobFileEntry* entry = findJobFileEntry(key);
    const int mode = jobSettings().fileNameMode;
    // Reads entry without a check, so it may be called only once the key is known to be in the
    // table.
    auto tableName = [&]() -> const char* {
        if (mode == kPrefixNames) return entry->prefixName;
        if (mode == kThirdNames) return entry->thirdName;
        return entry->plainName;
    };
    if (!folder || !*folder) return entry ? tableName() : "";

    std::string path = folder;
    if (path.back() != '/') path += '/';
    // A folder argument that named the input file yields its folder.
    const std::string inputTail = "/input.cur/";
    // "job/input.cur" has become "job/input.cur/" of 14 characters; the tail has 11, and keeping
    // its first slash leaves 4, "job/". The comparison relies on the slash appended above.
    if (path.size() >= inputTail.size() &&
        path.compare(path.size() - inputTail.size(), inputTail.size(), inputTail) == 0) {
        path.resize(path.size() - inputTail.size() + 1);
    }
    if (!entry) return path + (key ? key : "");
    // The plain name of OUT stands for standard output, which has no place inside a folder, so a
    // real file name is used instead.
    if (mode != kPrefixNames && strcmp(entry->key, "OUT") == 0 && strcmp(entry->plainName, "-") == 0) {
        return path + "output";
    }
    return path + tableName();
}

int notPrefixMode() {
    return jobSettings().fileNameMode != kPrefixNames ? 1 : 0;
}

void setSaveFiles() {
    g_saveFiles.store(1);
}

int getSaveFiles() {
    return g_saveFiles.load();
}

// Works on the current working folder, so that must be the job folder when this is called. Level 2
// keeps the inputs and results, and a prior setSaveFiles turns the clean-up off altogether.
void cleanScratch() {
    if (!getSaveFiles()) deleteScratch(".", 2);
}

void deleteScratch(const char* folder, int level) {
    deleteScratchDir(folder, level);
}

void deleteScratchDir(const char* folder, int level) {
    if (!folder || !*folder) return;
    // Cleared once per clean-up. Nested folders go through deleteEntries and not through here, so
    // a failure in one of them is still there at the end.
    g_lastDeleteFailure.clear();
    deleteEntries(folder, level);
}

// The pointer refers to this thread's own text and holds until the next clean-up or reset on the
// same thread; copy it to keep it longer. Failures met on another thread do not show here.
const char* lastDeleteFailure() {
    return g_lastDeleteFailure.c_str();
}

// The save flag is reset for the whole process, the failure message only for the calling thread.
void resetJobFileState() {
    g_saveFiles.store(0);
    g_lastDeleteFailure.clear();
}
