// A record's creation with its keywords and the keywords added to it later: the exported createMmMolecule,
// initMmMolecule and setMmKeys, with the PRIVATEIO debug output.
#include "mechanics/molecule_io/mm_setup_keywords.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/keyword_parser.h"
#include "runtime/file_utils.h"
#include "runtime/job_settings.h"
#include "runtime/kept_output.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::mmPrintLevel;

namespace zq::molecule_io {

namespace {

constexpr int kDebugNameMax = 1022;  // characters of a PRIVATEIO= file name
constexpr int kPrivateIoRefused = 4;  // the keyword parser's status for a value it refuses

// The private debug stream: process-wide, written by printMsg from any thread, so guarded by one lock.
struct DebugStream {
    std::mutex lock;
    FILE* stream = nullptr;
    bool owned = false;  // false for standard output
    bool installed = false;
    int counter = 0;
};

DebugStream& debugStream() {
    static DebugStream state;
    return state;
}

int writeDebugStream(const char* text) {
    DebugStream& d = debugStream();
    std::lock_guard<std::mutex> hold(d.lock);
    if (!d.stream || !text) return 0;
    std::fputs(text, d.stream);
    std::fflush(d.stream);
    return 0;
}

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Position of the word PRIVATEIO (any case) at the start of the text or after white space, or null.
const char* findPrivateIoWord(const char* text) {
    static const char kWord[] = "PRIVATEIO";
    const size_t n = sizeof(kWord) - 1;
    for (const char* p = text; *p; ++p) {
        if (p != text && !isBlank(p[-1])) continue;
        if (strnicmpNoCase(p, kWord, static_cast<int>(n)) != 0) continue;
        const char next = p[n];
        if (next == '\0' || next == '=' || isBlank(next)) return p;
    }
    return nullptr;
}

// A fresh file in $TMPDIR (default /tmp), created exclusively with mode 0600 under an unpredictable name.
FILE* openPrivateTempFile(int counter, std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    std::string path = std::string(dir) + "/MMtmp" + std::to_string(static_cast<long>(getpid())) + "+" +
                       std::to_string(counter) + "-XXXXXX.txt";
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), 4);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "w");
    if (!file) {
        close(fd);
        unlink(buffer.data());
        return nullptr;
    }
    name = buffer.data();
    return file;
}

// A named debug file is a plain name inside the job folder: a path could truncate any file the user can
// write.
bool isBareFileName(const std::string& name) {
    return name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

// Opens the debug file that a PRIVATEIO word asks for and sends every later message there; false (with a
// message, nothing changed) for a name that is not a bare file name.
bool openPrivateOutput(MmMolecule* mol, const char* word) {
    DebugStream& d = debugStream();
    std::string value;
    const char* p = word + std::strlen("PRIVATEIO");
    if (*p == '=') {
        ++p;
        while (*p && !isBlank(*p) && value.size() < static_cast<size_t>(kDebugNameMax)) value.push_back(*p++);
    }
    const bool named = !value.empty() && value[0] != '*' && value != "-";
    if (named && !isBareFileName(value)) {
        printMsg("PRIVATEIO file name '%s' refused: only a plain file name in the job folder is allowed\n",
                 value.c_str());
        return false;
    }
    int counter = 0;
    FILE* file = nullptr;
    bool owned = true;
    std::string name = value;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        counter = ++d.counter;
        if (d.stream && d.owned) std::fclose(d.stream);
        d.stream = nullptr;
    }
    if (value == "-") {
        file = stdout;
        owned = false;
    } else if (value.empty() || value[0] == '*') {
        file = openPrivateTempFile(counter, name);
    } else {
        const std::string folder = jobSettings().workDir;
        name = folder.empty() || folder.back() == '/' ? folder + value : folder + "/" + value;
        file = zq::runtime::openKeptOutput(name.c_str(), "w");
        if (!file)
            printMsg("Unable to open the PRIVATEIO file '%s': %s\n", name.c_str(),
                     std::error_code(errno, std::generic_category()).message().c_str());
    }
    if (file) {
        if (owned) {
            std::fprintf(file, "DEBUG: Opening temporary file '%s'\n", name.c_str());
            std::fflush(file);
        }
        bool install = false;
        {
            // Workers may open at once: whatever another one installed meanwhile is closed, not lost.
            std::lock_guard<std::mutex> hold(d.lock);
            if (d.stream && d.owned && d.stream != file) std::fclose(d.stream);
            d.stream = file;
            d.owned = owned;
            install = !d.installed;
            d.installed = true;
        }
        if (install) setOutputCB(writeDebugStream);
    }
    if (mol->sequence != 0) {
        printMsg("\n\n\n+++++++++++++++++++++++++++++++++++++++++++++++\n");
        printMsg("DEBUG: turning on debugging noise!! (%d %d)", counter, mol->sequence);
    }
    return true;
}

// Exactly "PRINT=" and one digit.
bool isPrintDigitOnly(const char* text) {
    return std::strncmp(text, "PRINT=", 6) == 0 && std::isdigit(static_cast<unsigned char>(text[6])) &&
           text[7] == '\0';
}

constexpr const char* kDefaultKeywords = "DEFUNITS=KJ POSTSOLVENT=SM50R";

// The GUI override applies only to a builder run that asked for it, and only while both variables exist.
void applyGuiOverride(MmMolecule* mol, const char* keywords) {
    if (!keywords || !std::strstr(keywords, " BUILDER_PARENT ")) return;
    if (!std::getenv("QUOR_USER_OVERRIDE")) return;
    const char* gui = std::getenv("QUOR_USER_GUIMECHKEYS");
    if (gui) setMmKeys(mol, gui);
}

}  // namespace

void closeMmDebugStream(int (*output)(const char*)) {
    DebugStream& d = debugStream();
    bool restore = false;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        if (d.stream && d.owned) std::fclose(d.stream);
        d.stream = nullptr;
        restore = d.installed;
        d.installed = false;
    }
    if (restore) setOutputCB(output ? output : printToStdout);
}

}  // namespace zq::molecule_io

using zq::molecule_io::applyGuiOverride;
using zq::molecule_io::findPrivateIoWord;
using zq::molecule_io::isPrintDigitOnly;
using zq::molecule_io::kDefaultKeywords;
using zq::molecule_io::openPrivateOutput;
using zq::molecule_io::parseMmKeywords;

extern "C" {

int setMmKeys(MmMolecule* mol, const char* keywords) {
    if (!mol) return kMmBadArgument;
    if (!keywords || !*keywords) return 0;

    if (const char* word = findPrivateIoWord(keywords)) {
        if (!openPrivateOutput(mol, word)) return zq::molecule_io::kPrivateIoRefused;
        if (mmPrintLevel(mol) == 0 && !std::strstr(keywords, "PRINTLEV=")) setMmKeys(mol, "PRINTLEV=2 ");
    }

    if ((mol->flags & kMmForBuilder) && (mol->flags2 & kMm2Dynamics) && mol->nAtoms == 0 &&
        isPrintDigitOnly(keywords))
        return 0;

    ++mol->keysApplied;
    int32_t maxCycles = 0;
    const int status =
        parseMmKeywords(keywords, mol, &maxCycles, &mol->hintNames, &mol->hintCount, &mol->hintCapacity);
    if (maxCycles != 0) {
        mol->maxCycles = maxCycles;
    } else if (mol->maxCycles <= 0 && mol->maxAtoms > 0) {
        const double n = mol->maxAtoms;
        double c = mol->options.optCycles;
        if (c < 12.0 * n) c = 12.0 * n + std::trunc(n * n);
        if (mol->flags & kMmForBuilder) c *= 3.0;
        mol->maxCycles = static_cast<int32_t>(std::min(c, static_cast<double>(INT32_MAX)));
    }
    return status;
}

void initMmMolecule(MmMolecule* mol, int capacity, int consCapacity, const char* keywords, int* status) {
    int localStatus = 0;
    if (!status) status = &localStatus;
    *status = 0;
    if (!mol) {
        *status = kMmBadArgument;
        return;
    }
    initMmDefaults(mol);
    mol->setupRefusal = 0;
    mol->setupRefusalText.clear();

    // The override goes first so that the built-in defaults and the caller's own keywords win.
    applyGuiOverride(mol, keywords);
    setMmKeys(mol, kDefaultKeywords);
    int keyStatus = 0;
    if (keywords && *keywords) keyStatus = setMmKeys(mol, keywords);
    zq::molecule::sizeMmRecord(mol, capacity, consCapacity, keyStatus, status);
}

MmMolecule* createMmMolecule(int capacity, int consCapacity, const char* keywords, int* status) {
    // A negative count is no size: no record (one used to come back holding an out-of-memory error).
    if (capacity < 0 || consCapacity < 0) {
        if (status) *status = kMmBadArgument;
        return nullptr;
    }
    MmMolecule* mol = zq::molecule::newMmRecord();
    if (!mol) return nullptr;
    initMmMolecule(mol, capacity, consCapacity, keywords, status);
    return mol;
}

}  // extern "C"
