// Molecule folders: create, fill and remove the folder of one molecule (marker, input, archive).
#include "mechanics/molecule_io/molecule_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule_io/archive.h"
#include "mechanics/molecule_io/input_writer.h"
#include "runtime/file_utils.h"
#include "runtime/folder_swap.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"

namespace zq::molecule_io {

namespace {

// Waits before the seven retries of the folder creation, 10 ms ticks (100 ms to 4.7 s).
constexpr int kRetryTicks[] = {10, 20, 30, 140, 250, 360, 470};

// Conformer workers replace folders concurrently, so each thread keeps its own text.
thread_local std::string g_removeError;
std::atomic<MoleculeDirSleepFn> g_sleep{&sleepTicks};

std::string errorText(int code) {
    // Unlike strerror, never shares a buffer between threads.
    return std::error_code(code, std::generic_category()).message();
}

void setRemoveError(const char* folder, int code) {
    g_removeError = "Problem removing directory '" + std::string(folder ? folder : "") + "' \"" +
                    errorText(code) + "\"\n";
}

std::string currentFolder() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// A folder this process has just made, open while its files are made: each is made in the folder itself,
// by its name alone, however long the path to the folder (one lookup of the path, not one per file).
struct NewFolder {
    explicit NewFolder(const char* folder) : fd(open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~NewFolder() {
        if (fd >= 0) close(fd);
    }
    NewFolder(const NewFolder&) = delete;
    NewFolder& operator=(const NewFolder&) = delete;
    int fd;
};

// A file of a folder this process has just made (open at `dir`; `path` names the file in it): created, never
// opened through a link or over a file that appeared in between. Nothing to empty and no temporary to rename:
// the folder is new, and is put in place whole. Null with errno.
FILE* createInNewFolder(int dir, const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        const int code = errno;
        close(fd);
        errno = code;
    }
    return f;
}

// Closes a written file; false, with errno, when a write or the close failed (a full disk).
bool closeWritten(FILE* f) {
    int code = 0;
    if (fflush(f) != 0 || ferror(f)) code = errno ? errno : EIO;
    if (fclose(f) != 0 && code == 0) code = errno;
    errno = code;
    return code == 0;
}

// The marker file of a molecule folder, in a folder just made. False, with errno, when it is not written whole.
bool writeTagFile(int dir, const char* folder) {
    const std::string tag = makeInputPath(folder, "MOLTAG");
    if (tag.empty()) return true;
    FILE* f = createInNewFolder(dir, tag);
    if (!f) return false;
    fputs(" Quorvel Molecule Directory\n", f);
    return closeWritten(f);
}

void removeTemporary(const std::string& folder) {
    removeMoleculeDir(folder.c_str());
}

// Puts the complete folder `fresh` in the place of `target` in one step (flushed, then swapped with an old
// folder, which is then removed), so that a reader finds the old molecule or the new one. False keeps `target`.
bool putInPlace(const std::string& fresh, const std::string& target) {
    zq::runtime::FolderSwap swap;
    swap.fresh = fresh;
    swap.target = target;
    std::string why;
    return zq::runtime::swapFolderIn(swap, &why);
}

}  // namespace

const char* lastMoleculeDirError() {
    return g_removeError.c_str();
}

void setMoleculeDirSleep(MoleculeDirSleepFn sleeper) {
    g_sleep.store(sleeper ? sleeper : &sleepTicks);
}

int writeMolTag(const char* folder) {
    if (!folder || !*folder || mkdir(folder, 0777) != 0) return 0;
    const NewFolder made(folder);
    if (made.fd >= 0) writeTagFile(made.fd, folder);  // the folder is made: 1 even without its marker
    return 1;
}

void makeJobBaseFolder() {
    const std::string base = jobFilePath("BASE");
    if (!base.empty() && base.back() != '/') mkdir(base.c_str(), 0777);  // an existing one stays as it is
}

int removeMoleculeDir(const char* folder) {
    const std::string name = zq::runtime::lastName(folder ? folder : "");
    if (name.empty() || name == "." || name == "..") {
        setRemoveError(folder, EINVAL);
        return kMolDirFailed;
    }
    // Without its trailing slashes, or lstat would follow a link to the folder it names.
    const std::string path(folder, std::string(folder).find_last_not_of('/') + 1);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        setRemoveError(folder, errno);
        return kMolDirFailed;
    }
    // A link is never followed: what it points at is not ours to empty.
    if (!S_ISDIR(st.st_mode)) {
        setRemoveError(folder, ENOTDIR);
        return kMolDirFailed;
    }
    deleteScratch(path.c_str(), 0);
    if (rmdir(path.c_str()) != 0) {
        setRemoveError(folder, errno);
        return kMolDirFailed;
    }
    return kMolDirRemoved;
}

int clearMoleculeDir(const char* folder) {
    return removeMoleculeDir(folder);
}

namespace {
int writeMoleculeFiles(MmMolecule* mol, int dir, const char* folder, const double* coords, const char* keywords,
                       const double* hessian, int index);
}  // namespace

int writeMoleculeDir(MmMolecule* mol, const char* folder, const double* coords, const char* keywords,
                     const double* hessian, int index) {
    if (!mol || !folder || !*folder) return kMolDirFailed;
    if (!coords) coords = mol->coords.data();

    if (checkMoleculeDirPlace(folder) != kMolDirWritten) return kMolDirFailed;
    const std::string name(folder, std::string(folder).find_last_not_of('/') + 1);
    // The new folder is written beside the old one and swapped into its place whole. The temporaries of
    // writers that are gone are looked for once per folder and run: one writer holds a job folder.
    zq::runtime::sweepDeadTempsOnce(zq::runtime::parentFolder(name), removeTemporary);
    std::string fresh;
    if (!zq::runtime::makeFolderBeside(name, &fresh)) {
        printMsg("Unable to write molecule folder '%s': %s\n", folder, zq::runtime::writeErrorText(errno).c_str());
        return kMolDirFailed;
    }
    int status = kMolDirFailed;
    const NewFolder made(fresh.c_str());
    if (made.fd >= 0 && writeTagFile(made.fd, fresh.c_str()))
        status = writeMoleculeFiles(mol, made.fd, fresh.c_str(), coords, keywords, hessian, index);
    else
        printMsg("Unable to write molecule folder '%s': %s\n", folder, zq::runtime::writeErrorText(errno).c_str());
    bool placed = status == kMolDirWritten && putInPlace(fresh, name);
    // Another process (an engine started on the folder, a virus scanner) may still hold it a moment.
    for (size_t i = 0; status == kMolDirWritten && !placed && i < std::size(kRetryTicks); ++i) {
        g_sleep.load()(kRetryTicks[i]);
        placed = putInPlace(fresh, name);
    }
    if (status == kMolDirWritten && !placed)
        printMsg("Unable to put molecule folder '%s' in place: %s\n", folder, errorText(errno).c_str());
    if (!placed) removeMoleculeDir(fresh.c_str());
    return placed ? kMolDirWritten : kMolDirFailed;
}

int checkMoleculeDirPlace(const char* folder) {
    // A link or file under the folder's name is never followed or replaced, and waiting will not move it.
    const std::string name(folder, std::string(folder).find_last_not_of('/') + 1);
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        printMsg("Unable to write molecule folder '%s': %s of that name is in the way\n", folder,
                 S_ISLNK(st.st_mode) ? "a link" : "a file");
        return kMolDirFailed;
    }
    return kMolDirWritten;
}

int writeNewMoleculeDir(MmMolecule* mol, const char* folder, const double* coords, const char* keywords,
                        const double* hessian, int index) {
    if (!mol || !folder || !*folder) return kMolDirFailed;
    // Made here, and its marker a file written whole like the others: a full disk fails the folder.
    if (mkdir(folder, 0777) != 0) {
        printMsg("Unable to write molecule folder '%s': %s\n", folder, zq::runtime::writeErrorText(errno).c_str());
        return kMolDirFailed;
    }
    const NewFolder made(folder);
    if (made.fd < 0 || !writeTagFile(made.fd, folder)) {
        printMsg("Unable to write molecule folder '%s': %s\n", folder, zq::runtime::writeErrorText(errno).c_str());
        return kMolDirFailed;
    }
    return writeMoleculeFiles(mol, made.fd, folder, coords ? coords : mol->coords.data(), keywords, hessian, index);
}

namespace {

// The input and the archive of a molecule folder, into a folder that has its marker.
int writeMoleculeFiles(MmMolecule* mol, int dir, const char* folder, const double* coords, const char* keywords,
                       const double* hessian, int index) {
    std::string inputPath = makeInputPath(folder, "INPUT");
    const std::string cur = ".cur";
    if (inputPath.size() >= cur.size() &&
        inputPath.compare(inputPath.size() - cur.size(), cur.size(), cur) == 0)
        inputPath.resize(inputPath.size() - cur.size());

    std::string title;
    if (index > 0) {
        title = "Molecule" + std::to_string(index);
    } else {
        title = mol->title.substr(0, mol->title.find_first_of("\r\n"));
        if (title.empty()) title = " Conformer ";
    }

    // A full disk fails the folder: a cut input or archive must not go in place as a written one.
    FILE* input = createInNewFolder(dir, inputPath);
    if (input) writeMoleculeInput(input, mol, title.c_str(), keywords, nullptr, coords, 0);
    if (!input || !closeWritten(input)) {
        const int code = errno;
        zq::runtime::noteWriteError(code);
        printMsg("Unable to write molecule %s (%d) [%s] cwd=%s\n", inputPath.c_str(), code, errorText(code).c_str(),
                 currentFolder().c_str());
        return kMolDirFailed;
    }

    const std::string archivePath = makeInputPath(folder, "ARCHIVE");
    // The archive takes a Hessian only with a frequency bit.
    const uint32_t flags = mol->flags | (hessian ? kMmFreqApprox : 0u);
    FILE* archive = createInNewFolder(dir, archivePath);
    if (archive)
        writeArchiveBody(archive, mol->nAtoms, mol->atomicNumber.data(), coords, flags, mol->energy, 0, hessian,
                         " Quorvel archive from ZQConf", title.c_str(), "C1", mol->ffName, 0);
    if (!archive || !closeWritten(archive)) {
        const int code = errno;
        zq::runtime::noteWriteError(code);
        printMsg("Unable to write archive file '%s' \"%s\"\n", archivePath.c_str(), errorText(code).c_str());
        return kMolDirFailed;
    }
    return kMolDirWritten;
}

}  // namespace

}  // namespace zq::molecule_io
