// Exported keyword application with the private debug output, property access and process-wide settings.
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
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/file_utils.h"
#include "runtime/job_settings.h"
#include "runtime/kept_output.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"
#include "runtime/prop_list.h"
#include "runtime/text_utils.h"

namespace {

// Applies keyword text to a record, runs the debug output that a PRIVATEIO word asks for, checks a
// record before use and reads results from its property list. setMmKeys opens the debug stream
// first, so messages of the keyword parser already reach it, and then passes on the whole text.
// The stream is shared by all records of the process: openPrivateOutput installs writeDebugStream
// as the message output, and closeMmDebugStream closes the stream and sets another output. The
// remaining functions pass process-wide settings on or compute a default charge.
constexpr int kDebugNameMax = 1022;  // characters of a PRIVATEIO= file name
constexpr int kPrivateIoRefused = 4;  // the keyword parser's status for a value it refuses

// The private debug stream: process-wide, written by printMsg from any thread, so guarded by one lock.
struct DebugStream {
    std::mutex lock;
    // While this is null, writeDebugStream drops its text.
    FILE* stream = nullptr;
    bool owned = false;  // false for standard output
    // Tells whether the message callback was set, which stays true when a later open fails and
    // leaves no stream.
    bool installed = false;
    int counter = 0;
};

DebugStream& debugStream() {
    // A local static is built on first use, and C++ makes that happen once even when several
    // threads arrive together.
    static DebugStream state;
    return state;
}

int writeDebugStream(const char* text) {
    DebugStream& d = debugStream();
    // The lock is held through the write so that no other thread closes the stream meanwhile. It
    // is not recursive, and printMsg ends up here, so code holding it must not print a message.
    std::lock_guard<std::mutex> hold(d.lock);
    if (!d.stream || !text) return 0;
    std::fputs(text, d.stream);
    std::fflush(d.stream);
    return 0;
}

bool isBlank(char c) {
    // The cast is needed because isspace is undefined for negative character values.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Position of the word PRIVATEIO (any case) at the start of the text or after white space, or null.
const char* findPrivateIoWord(const char* text) {
    static const char kWord[] = "PRIVATEIO";
    const size_t n = sizeof(kWord) - 1;
    for (const char* p = text; *p; ++p) {
        // XPRIVATEIO does not count, because the word has to begin the text or follow white space.
        if (p != text && !isBlank(p[-1])) continue;
        if (strnicmpNoCase(p, kWord, static_cast<int>(n)) != 0) continue;
        const char next = p[n];
        // PRIVATEIOX does not count either: an end, an equals sign or white space has to follow.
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
    // The 4 is the length of .txt, which mkstemps leaves in place while it replaces the six X
    // characters in the buffer.
    const int fd = mkstemps(buffer.data(), 4);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "w");
    if (!file) {
        // Without a stream the new file is of no use, so it is closed and removed again.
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
    // Two dots are refused anywhere in the name, so a..b is turned down as well.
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
    // A dash means standard output, and an empty value or one starting with an asterisk means a
    // temporary file; anything else is a name. PRIVATEIO=run.log PRINT=3 yields run.log, since the
    // value ends at white space.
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
        // The lock covers the change of state and is released before the open below, whose failure
        // message would otherwise wait for it forever.
        std::lock_guard<std::mutex> hold(d.lock);
        // Raised under the lock, so two threads opening at once get different numbers.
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
    // A file that could not be opened leaves the stream null, yet the function still returns true,
    // as false is kept for a refused name.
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
            // The callback is set by the first successful open, and later ones just exchange the
            // stream behind it.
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
    // The tests run left to right, so text[7] is read once text[6] is known to be a digit. PRINT=3
    // passes and PRINT=12 does not.
    return std::strncmp(text, "PRINT=", 6) == 0 && std::isdigit(static_cast<unsigned char>(text[6])) &&
           text[7] == '\0';
}

// Rows of a real property as record numbers from 1; null when the record or its columns are missing.
const double* propRow(const MmPropList* list, const char* name, int record, int needed) {
    const MmProp* prop = findProp(list, name);
    if (!prop || prop->cols < needed || record < 1 || record > prop->rows) return nullptr;
    // Record 3 of a property with 16 columns starts at element 32, and reading 16 values needs at
    // least 48 in the array.
    const size_t offset = static_cast<size_t>(record - 1) * static_cast<size_t>(prop->cols);
    if (offset + static_cast<size_t>(needed) > prop->values.size()) return nullptr;
    return prop->values.data() + offset;
}

}  // namespace

// Standard output is dropped without being closed. The message output is changed if the debug
// callback was installed, so a second call leaves it alone.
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
    // Runs after the lock is released; a null argument selects printToStdout.
    if (restore) setOutputCB(output ? output : printToStdout);
}

extern "C" {

int setMmKeys(MmMolecule* mol, const char* keywords) {
    if (!mol) return kMmBadArgument;
    if (!keywords || !*keywords) return 0;

    if (const char* word = findPrivateIoWord(keywords)) {
        if (!openPrivateOutput(mol, word)) return kPrivateIoRefused;
        // A record without a print level gets level 2, unless the text contains PRINTLEV= in
        // capitals. The nested call ends at once because its text has no PRIVATEIO word, and it
        // counts in keysApplied too.
        if ((mol->flags & kMmPrintLevelMask) == 0 && !std::strstr(keywords, "PRINTLEV="))
            setMmKeys(mol, "PRINTLEV=2 ");
    }

    // A lone print digit for a builder record with dynamics and no atoms is ignored and not
    // counted.
    if ((mol->flags & kMmForBuilder) && (mol->flags2 & kMm2Dynamics) && mol->nAtoms == 0 &&
        isPrintDigitOnly(keywords))
        return 0;

    ++mol->keysApplied;
    // 0 stands for a text that sets no cycle limit.
    int32_t maxCycles = 0;
    const int status =
        parseMmKeywords(keywords, mol, &maxCycles, &mol->hintNames, &mol->hintCount, &mol->hintCapacity);
    if (maxCycles != 0) {
        // A limit from the keywords replaces any earlier one, whereas the default below is used
        // when none has been set yet.
        mol->maxCycles = maxCycles;
    } else if (mol->maxCycles <= 0 && mol->maxAtoms > 0) {
        const double n = mol->maxAtoms;
        double c = mol->options.optCycles;
        // With 100 atoms and optCycles 200, 200 is below 1200, so the limit becomes 1200 + 10000 =
        // 11200, and 33600 for the builder. With optCycles 1500 it stays 1500.
        if (c < 12.0 * n) c = 12.0 * n + std::trunc(n * n);
        if (mol->flags & kMmForBuilder) c *= 3.0;
        // The square is formed as a double and capped, since 50000 atoms already give about 2.5
        // billion cycles, more than an int32_t holds.
        mol->maxCycles = static_cast<int32_t>(std::min(c, static_cast<double>(INT32_MAX)));
    }
    return status;
}

}  // extern "C"

int checkMmRecord(MmMolecule* mol) {
    if (!mol) return kMmBadArgument;
    if (mol->nAtoms > mol->maxAtoms) {
        printMsg("Too many atoms %d > %d.  Badly formed input.", mol->nAtoms, mol->maxAtoms);
        return kMmBadArgument;
    }
    if (mol->nAtoms <= 0) {
        printMsg("No atoms found.  natoms = %d of %d", mol->nAtoms, mol->maxAtoms);
        return kMmBadArgument;
    }
    if (mol->initStatus != 0) {
        const int status = mol->initStatus;
        // The start-up status is reported once and then cleared, while a set-up refusal below
        // stays and fails each later check.
        mol->initStatus = 0;
        return status;
    }
    if (mol->setupRefusal != 0) {
        printMsg("Refused atom or bond set-up: %s\n", mol->setupRefusalText.c_str());
        return mol->setupRefusal;
    }
    return kMmOk;
}

extern "C" {

// On success the record takes ownership and frees its former list, so the caller must not free the
// new one. A null list empties the record; after a refusal the list still belongs to the caller.
int setMMpropDict(MmMolecule* mol, MmPropList* list) {
    if (!mol) return kMmBadArgument;
    // The record owns its list; the process-wide list belongs to the runtime and is never taken.
    if (list && list == &globalPropList()) return kMmBadArgument;
    // Resetting to the pointer already held would delete the list in use.
    if (mol->propList.get() == list) return kMmOk;
    mol->propList.reset(list);
    return kMmOk;
}

int initMMpropArc(FILE* file, MmPropList** list, int* count, const char* name) {
    if (!list) return kMmBadArgument;
    int localCount = 0;
    if (!count) count = &localCount;
    if (!*list) {
        *list = new (std::nothrow) MmPropList;
        if (!*list) return kPropArcNoMemory;
    }
    return readPropArc(file, *list, count, name);
}

int getAlignRotxConf(MmMolecule* mol, int match, double* score, double* second, int* count, double* transform,
                     int* atomMap, double* fourth, double* coords, int* fifth) {
    if (!mol || !mol->propList) return 1;
    const MmPropList* list = mol->propList.get();
    // Match numbers count from 0 and records from 1, so match 2 reads record 3; a negative match
    // reads the first.
    const int record = match <= 0 ? 1 : match + 1;

    const double* s = propRow(list, "PHARM_MATCH_SCORES", record, 5);
    if (!s) return 1;
    if (score) *score = s[0];
    if (second) *second = s[1];
    if (count) *count = static_cast<int>(s[2]);
    if (fourth) *fourth = s[3];
    if (fifth) *fifth = static_cast<int>(s[4]);

    const double* rotx = propRow(list, "PHARM_MATCH_ROTX", record, 16);
    if (!rotx) return 2;
    if (transform) std::copy(rotx, rotx + 16, transform);

    // Without a table one column is still asked for, so a missing map property gives 3 and a
    // missing table gives 4.
    const int centres = mol->cfdTable ? mol->cfdTable->nCentres : 0;
    const double* maps = propRow(list, "PHARM_MATCH_MAPS", record, std::max(centres, 1));
    if (!maps) return 3;
    if (!mol->cfdTable) return 4;
    if (atomMap)
        for (int k = 0; k < centres; ++k) atomMap[k] = static_cast<int>(maps[k]);

    const double* xyz = propRow(list, "PHARM_MATCH_COORDS", record, 3 * std::max(mol->nAtoms, 1));
    if (!xyz) return 5;
    // The caller's array needs room for three values per atom.
    if (coords) std::copy(xyz, xyz + 3 * mol->nAtoms, coords);
    return 0;
}

double getDefFormalCharge(int z, int n1, int n2, int n3, int n4, int n5, int n6, int n7, char* text) {
    // Each count enters with a weight and the sum selects the charge: nitrogen with n1 = 4 gives 8
    // and charge 1, oxygen with n1 = 1 gives 2 and charge -1. Sums and elements not listed give 0.
    const int h = 2 * n1 + 3 * n2 + 4 * n3 + 5 * n4 + 6 * n5 + 8 * n6 + 2 * n7;
    const int total = n1 + n2 + n3 + n4 + n5 + n6 + n7;
    double q = 0.0;
    switch (z) {
        case 6:
            // Three n2 also add up to 9 but make up the whole total, so the charge stays 0; one n2
            // with three n1 gives 9 as well, and 0.5.
            if (h == 6)
                q = -1.0;
            else if (h == 7)
                q = -0.5;
            else if (h == 9 && n2 != total)
                q = 0.5;
            else if (h == 10)
                q = 1.0;
            break;
        case 7:
        case 15:
            // For element 15, a sum of 12 counts as -1 when it comes from four neighbours; n1 = 4
            // with n3 = 1 also gives 12, but from five, and stays 0.
            if (h == 4)
                q = -1.0;
            else if (h == 5)
                q = -0.5;
            else if (h == 7)
                q = 0.5;
            else if (h == 8)
                q = 1.0;
            else if (z == 15 && h == 12 && total == 4)
                q = -1.0;
            break;
        case 8:
        case 17:
            if (h == 2)
                q = -1.0;
            else if (h == 3)
                q = -0.5;
            else if (h == 5)
                q = 0.5;
            else if (h == 6)
                q = 1.0;
            else if (z == 17 && h == 8)
                q = 2.0;
            else if (z == 17 && h == 9 && n2 == 3)
                q = 0.5;
            break;
        default:
            break;
    }
    // The same charge is also written as text when a buffer is given.
    if (text) fmtFraction(q, text);
    return q;
}

void setMmBasePath(const char* path) {
    // A null path is passed on as an empty text.
    setProgramRoot(path ? path : "");
}

void initZQMMglobals(const char* execName, const char* binDir, const char* exeRoot, const char* cpuSubdir,
                     const char* banner, const int* programId, const int* fileNameMode, const char* workDir,
                     const char* inputFile, const char* outputFile, const char* molName,
                     const char* molPrefix, const char* jobHeader, const char* threadCountText) {
    setJobInfo(execName, binDir, exeRoot, cpuSubdir, banner, programId, fileNameMode, workDir, inputFile,
               outputFile, molName, molPrefix, jobHeader, threadCountText);
}

}  // extern "C"
