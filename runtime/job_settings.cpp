// The process-wide job settings record and its setters.
#include "runtime/job_settings.h"

#include <cstring>

namespace {

// Written on the main thread at start-up, read everywhere afterwards.
JobSettings g_settings;
// Kept apart from the settings record, so resetJobSettings has to clear it separately.
std::string g_commandLine;

}  // namespace

JobSettings& jobSettings() { return g_settings; }

// Assigning a fresh record brings back the member defaults, for example programId -2 and molName
// "tempMol", and drops the borrowed argv pointer without freeing it.
void resetJobSettings() {
    g_settings = JobSettings{};
    g_commandLine.clear();
}

// A null src counts as empty text. The scan stops after size - 1 bytes, so a 6-byte field takes at
// most 5 and the NUL still fits; the cut goes by bytes, not characters.
void copyField(char* dst, size_t size, const char* src) {
    if (!dst || size == 0) return;
    if (!src) src = "";
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// An id of 0 or below, or a null or empty name, leaves the stored value as it is.
void setBanner(const char* name, int programId) {
    if (programId > 0) g_settings.programId = programId;
    if (name && *name) copyField(g_settings.banner, name);
}

// A null argument keeps the field, while an empty string clears it. The two numbers come by
// pointer so that 0 and negative values can be stored too, which setBanner would ignore.
void setJobInfo(const char* execName, const char* binDir, const char* exeRoot, const char* cpuSubdir,
                const char* banner, const int* programId, const int* fileNameMode, const char* workDir,
                const char* inputFile, const char* outputFile, const char* molName, const char* molPrefix,
                const char* jobHeader, const char* threadCountText) {
    JobSettings& s = g_settings;
    if (execName) copyField(s.execName, execName);
    if (binDir) copyField(s.binDir, binDir);
    if (exeRoot) copyField(s.exeRoot, exeRoot);
    if (cpuSubdir) copyField(s.cpuSubdir, cpuSubdir);
    if (banner) copyField(s.banner, banner);
    if (programId) s.programId = *programId;
    if (fileNameMode) s.fileNameMode = *fileNameMode;
    if (workDir) copyField(s.workDir, workDir);
    if (inputFile) copyField(s.inputFile, inputFile);
    if (outputFile) copyField(s.outputFile, outputFile);
    if (molName) copyField(s.molName, molName);
    if (molPrefix) copyField(s.molPrefix, molPrefix);
    if (jobHeader) copyField(s.jobHeader, jobHeader);
    if (threadCountText) copyField(s.threadCountText, threadCountText);
}

// dst needs 6 bytes and is returned even when the text is empty; only the call without dst reports
// an empty name as null.
const char* getCpuSubdir(char* dst) {
    if (dst) {
        strcpy(dst, g_settings.cpuSubdir);
        return dst;
    }
    return g_settings.cpuSubdir[0] ? g_settings.cpuSubdir : nullptr;
}

void setProgramRoot(const char* folder) {
    if (!folder || !*folder) return;
    // At most 2046 bytes are taken: the slash then lands at index 2046 and the NUL at 2047, the
    // last byte of the field.
    size_t n = strnlen(folder, 2046);
    memcpy(g_settings.programRoot, folder, n);
    g_settings.programRoot[n] = '/';
    g_settings.programRoot[n + 1] = '\0';
}

namespace {

// Copies text as a fixed-length field (size >= 0: blank-padded, unterminated) or whole (size < 0).
char* copyRootAnswer(const char* text, char* dst, int* outLength, int size) {
    size_t len = strlen(text);
    if (size >= 0) {
        // With size 10, "/opt/q/" gives 7 bytes, 3 blanks and length 7; a longer text is cut to
        // size.
        size_t n = len < static_cast<size_t>(size) ? len : static_cast<size_t>(size);
        if (dst) {
            memcpy(dst, text, n);
            memset(dst + n, ' ', static_cast<size_t>(size) - n);
        }
        if (outLength) *outLength = static_cast<int>(n);
    } else {
        if (dst) memcpy(dst, text, len + 1);
        if (outLength) *outLength = static_cast<int>(len);
    }
    return dst;
}

}  // namespace

char* getProgramRoot(char* dst, int* outLength, int size) {
    // On Linux the program's location is always known (from /proc/self/exe at start-up), so there is no
    // command-line search and no fixed fall-back folder.
    if (g_settings.programRoot[0]) return copyRootAnswer(g_settings.programRoot, dst, outLength, size);
    return copyRootAnswer(g_settings.exeRoot, dst, outLength, size);
}

const std::string& processCommandLine() { return g_commandLine; }

void setProcessCommandLine(const std::string& line) { g_commandLine = line; }
