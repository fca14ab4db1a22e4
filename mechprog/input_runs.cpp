// Input runs: one molecule input, or the first entry of a list file, loaded, run and archived.
#include "mechprog/input_runs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/input_order.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/archive.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/runs/slot_pool.h"
#include "mechprog/job_road.h"
#include "runtime/exit_reason.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"
#include "runtime/signal_traps.h"
#include "runtime/text_utils.h"

using zq::molecule_io::kArchiveFailedJob;
using zq::molecule_io::kArchiveFinished;
using zq::molecule_io::writeArchiveBody;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace zq::mechprog {
namespace {

enum : int {
    kListLine = 256,         // list lines: 254 characters read at a time
    kEntryNameSize = 180,    // "#DODIR" entry name: 179 characters
    kListKeywordsMax = 2047  // keyword text of a list run
};

// Holds the main molecule's title, then the program title (main thread only).
char g_programTitle[kProgramTitleSize] = "";

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Ends the job when the input is not a regular file (a FIFO or a device would block or never end).
FILE* openInputFile(const char* path) {
    bool notRegular = false;
    FILE* file = openRegularFile(path, &notRegular);
    if (notRegular) exitWithMessage(1, "Input file '%s' is not a regular file", path);
    return file;
}

FilePtr openInput(const char* path) {
    FilePtr file(openInputFile(path));
    if (file) return file;
    const size_t n = strlen(path);
    const char tail[] = ".qvinput";
    if (n >= 10 && strcmp(path + n - 8, tail) == 0) {
        std::string other(path, n - 8);
        other += ".sdy";
        file.reset(openInputFile(other.c_str()));
    }
    return file;
}

void deleteJobFile(const char* key) {
    char path[kJobPathSize];
    getJobFilePathN(key, path, nullptr, sizeof path);
    if (path[0] && strcmp(path, "-") != 0) unlink(path);
}

// Builds the job-slot pool the molecule's thread count asks for; the copies are read from the stream at
// start (the molecule's own input). 0, or the load status of a copy that could not be read.
int buildSlotPool(MmMolecule* mol, FILE* input, long start, const char* keywords) {
    if (mol->threadText[0] == '\0') return 0;
    const long count = strtol(mol->threadText, nullptr, 10);
    if (count > kMmMaxSlots) exitWithMessage(1, "Too many threads '%s'\n", mol->threadText);
    if (count <= 0) return 0;
    MmSlotPool* pool = createMmSlotPool(static_cast<int>(count));
    if (!pool) return kMmOutOfMemory;
    mol->slotPool = pool;
    for (int slot = 0; slot < count; ++slot) {
        if (fseek(input, start, SEEK_SET) != 0) return kMmBadArgument;
        int32_t status = 0;
        MmMoleculePtr copy(loadFFfromFile(input, nullptr, nullptr, 0, &status));
        // A copy that cannot be read would leave a slot without a molecule: the run stops instead.
        if (!copy || status != 0) {
            printMsg("ERROR reading input file.\n");
            return status != 0 ? status : kMmOutOfMemory;
        }
        addMmSlotCopy(pool, slot, std::move(copy), mol, keywords);
    }
    return 0;
}

// Load, keywords, pool and job on an open stream: the molecule (null when reading failed) and the result.
MmMoleculePtr loadAndRun(FILE* input, const char* keywords, const JobFileOverride* location, char* title,
                         char* exitReason, int* result) {
    const long start = ftell(input);
    int32_t status = 0;
    MmMoleculePtr mol(loadFFfromFile(input, nullptr, title, 0, &status));
    if (!mol || status != 0) {
        printMsg("ERROR reading input file.\n");
        *result = status != 0 ? status : 1;
        return nullptr;
    }
    if (getMmLayoutStamp(mol.get()) != kMmLayoutStamp) exitWithReason(1, "Bad shared library found");
    if (keywords && *keywords) {
        const int keyStatus = setMmKeys(mol.get(), keywords);
        if (keyStatus != 0) {
            printMsg("Problem with post (-D) keywords.\n");
            *result = keyStatus;
            return mol;
        }
    }
    const int poolStatus = buildSlotPool(mol.get(), input, start < 0 ? 0 : start, keywords);
    if (poolStatus != 0) {
        *result = poolStatus;
        return mol;
    }
    *result = runMmJob(mol.get(), exitReason, location);
    return mol;
}

// Appends text and a blank to a keyword text of at most limit characters; a cut is reported.
void appendKeyword(std::string& text, const char* word, size_t limit) {
    std::string add = std::string(word) + " ";
    if (text.size() + add.size() > limit) {
        printMsg("WARNING: keyword text longer than %d characters; '%s' cut\n", static_cast<int>(limit),
                 word);
        add.resize(limit > text.size() ? limit - text.size() : 0);
    }
    text += add;
}

bool startsWith(const char* line, const char* word) {
    return strncmp(line, word, strlen(word)) == 0;
}

}  // namespace

char* programTitle() {
    return g_programTitle;
}

int runMmInput(const char* inputPath, const JobFileOverride* location, bool clean, const char* keywords,
               char* exitReason) {
    if (exitReason) exitReason[0] = '\0';
    FilePtr input = openInput(inputPath);
    if (!input) exitWithMessage(1, "Unable to open input file '%s'", inputPath);
    if (clean) {
        deleteJobFile("PROPARC");
        deleteJobFile("ARCHIVE");
        deleteJobFile("PREVARC");
    }
    int result = 0;
    MmMoleculePtr mol = loadAndRun(input.get(), keywords, location, g_programTitle, exitReason, &result);
    if (!mol) return result;
    const int archived = writeJobArchives(mol.get(), result, location);
    if (archived != 0 && result == 0) {
        // The results are not where the user expects them: never a success.
        result = archived;
        if (exitReason)
            copyField(exitReason, kExitReasonSize, "Unable to write the job archives, see output");
    }
    return result;
}

MmMolecule* runMmInputFromFile(const char* keywords, FILE* input, const JobFileOverride* location,
                               int* result, char* exitReason) {
    int local = 0;
    if (!result) result = &local;
    if (!input) {
        *result = 1;
        return nullptr;
    }
    return loadAndRun(input, keywords, location, g_programTitle, exitReason, result).release();
}

int runMmList(const char* listPath, const char* keywords) {
    std::string text = keywords ? keywords : "";
    FilePtr list(openInputFile(listPath));
    if (!list) exitWithReason(1, "Problem opening input file");

    int result = 0;
    char line[kListLine];
    while (readLine(line, sizeof line, list.get())) {
        if (startsWith(line, "#ENDLIST")) break;
        if (startsWith(line, "#LIST")) {
            if (!text.empty()) appendKeyword(text, "", kListKeywordsMax);
            const char* rest = line;
            char word[kListLine];
            rest = nextWord(rest, word, sizeof word);  // "#LIST" itself
            while (rest && (rest = nextWord(rest, word, sizeof word)) != nullptr && word[0])
                appendKeyword(text, word, kListKeywordsMax);
            continue;
        }
        if (!startsWith(line, "#DODIR")) {
            line[strcspn(line, "\n")] = '\0';
            printMsg("Unable to parse List command:'%s'\n", line);
            exitWithReason(1, "BAD 'inList' file");
        }
        char word[kListLine] = "";
        char name[kEntryNameSize] = "";
        const char* rest = nextWord(line, word, sizeof word);
        if (rest) nextWord(rest, name, sizeof name);
        printMsg("\n\n++++++++++++++++++++++++++++++++++++++++++++++++\n");
        printMsg("+++++ %4d : %s \n", 1, name);
        printMsg("++++++++++++++++++++++++++++++++++++++++++++++++\n");
        // The entry's molecule is run as it stands; its result is the list run's.
        loadAndRun(list.get(), text.c_str(), nullptr, g_programTitle, nullptr, &result);
        break;
    }
    printMsg("================================================\n");
    printMsg("================================================\n");
    return result;
}

namespace {

// The record's elements, coordinates and Hessian in the input's atom order, as the builder and later jobs
// read an archive: a frozen block moved to the end (or a re-sort) is undone through the atom maps.
struct InputOrderAtoms {
    explicit InputOrderAtoms(const MmMolecule& mol) {
        const int n = std::max(mol.nAtoms, 0);
        const size_t dim = 3 * static_cast<size_t>(n);
        const bool haveHessian = dim > 0 && mol.hessian.size() >= dim * dim;
        atomicNumber = mol.atomicNumber.data();
        coords = mol.coords.data();
        hessian = haveHessian ? mol.hessian.data() : nullptr;
        const std::vector<int> order = zq::molecule::atomsInInputOrder(mol, n);
        if (zq::molecule::isIdentityOrder(order)) return;
        z_.resize(static_cast<size_t>(n));
        xyz_.resize(dim);
        zq::molecule::gatherAtoms(order, mol.atomicNumber.data(), z_.data(), 1);
        zq::molecule::gatherAtoms(order, mol.coords.data(), xyz_.data(), 3);
        atomicNumber = z_.data();
        coords = xyz_.data();
        if (!haveHessian) return;
        h_.resize(dim * dim);
        for (size_t r = 0; r < dim; ++r) {
            const size_t fromRow = 3 * static_cast<size_t>(order[r / 3]) + r % 3;
            for (size_t c = 0; c < dim; ++c)
                h_[r * dim + c] = mol.hessian[fromRow * dim + 3 * static_cast<size_t>(order[c / 3]) + c % 3];
        }
        hessian = h_.data();
    }
    const int32_t* atomicNumber;
    const double* coords;
    const double* hessian;

  private:
    std::vector<int32_t> z_;
    std::vector<double> xyz_, h_;
};

// Both archives of the job as one step: written side by side, then the property archive takes its name and,
// only after it, the archive. A property archive that fails leaves the archive untouched; an archive that
// fails after it leaves the new property archive in place.
int writeArchivePair(MmMolecule* mol, int jobResult, const char* propPath, const char* archivePath) {
    // A record without a list writes an empty archive, never the process-wide list.
    MmPropList empty;
    std::unique_lock<std::mutex> turn;
    if (propPath) turn = takePropArcTurn();
    ReplacingFile props, archive;
    if (propPath && !openPropArcFile(mol->propList ? *mol->propList : empty, propPath, props, nullptr))
        return kJobArchiveNotWritten;
    bool archiveOpen = false;
    int archiveError = 0;
    if (archivePath && !archive.open(archivePath)) archiveError = errno;
    if (archivePath && archiveError == 0) {
        std::unique_ptr<InputOrderAtoms> ordered;
        try {
            ordered = std::make_unique<InputOrderAtoms>(*mol);
        } catch (const std::bad_alloc&) {
            printMsg("Out of memory putting the atoms back in the input's order for the archive\n");
            printMsg("Error writing archive file\n");
            return kJobArchiveNotWritten;
        }
        const InputOrderAtoms& atoms = *ordered;
        writeArchiveBody(archive.file(), mol->nAtoms, atoms.atomicNumber, atoms.coords, mol->flags,
                         mol->energy, mol->totalCharge, atoms.hessian, g_programTitle, mol->title.c_str(),
                         mol->pointGroup, mol->ffName, jobResult != 0 ? kArchiveFailedJob : kArchiveFinished);
        archiveOpen = true;
    }
    if (propPath && !props.commit()) {
        reportPropArcFailure(propPath);
        return kJobArchiveNotWritten;
    }
    if (archivePath && !(archiveOpen && archive.commit())) {
        if (archiveError == 0) archiveError = errno;
        printMsg("Error writing archive file\n");
        printMsg(" '%s': %s\n", archivePath, zq::runtime::writeErrorText(archiveError).c_str());
        return kJobArchiveNotWritten;
    }
    return 0;
}

}  // namespace

int writeJobArchives(MmMolecule* mol, int jobResult, const JobFileOverride* location) {
    char propPath[kJobPathSize], archivePath[kJobPathSize];
    const bool props = (mol->flags & kMmDoPropArc) != 0;
    const bool archive = (mol->flags & (kMmOnlyPropIn | kMmNoPreviousArchive)) == 0;
    if (!props && !archive) return 0;
    if (props) getJobFilePathN("PROPARC", propPath, location, sizeof propPath);
    if (archive) getJobFilePathN("ARCHIVE", archivePath, location, sizeof archivePath);
    // A termination request waits for the renames: each file is the old one or the whole new one.
    pushSignalHandler(SIGTERM);
    const int result =
        writeArchivePair(mol, jobResult, props ? propPath : nullptr, archive ? archivePath : nullptr);
    popSignalHandler(SIGTERM);  // after the temporaries of a failed write are gone
    return result;
}

}  // namespace zq::mechprog
