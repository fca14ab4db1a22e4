// Choice of a molecule's force field by its code, with the fall-back chains taken when typing fails.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "mechanics/forcefield/ff_choice.h"
#include "mechanics/forcefield/ff_setups.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"

using zq::molecule::ffFamily;
using zq::molecule::FfTyping;

namespace zq::forcefield {

namespace {

// Counts the closing null byte, so a path held in this size has at most 2047 characters.
constexpr int kWorkPathSize = 2048;

bool fallbackPermitted(const MmMolecule& mol) {
    return (mol.flags & kMmFfFallback) != 0;
}

// One fall-back step: permission noted in the molecule and the record, and the new code stored.
void fallBackTo(MmMolecule& mol, MmForceField& ff, int code) {
    // Callers test fallbackPermitted before they come here, so the bit is already set in the
    // molecule; the write that matters is the one to the record's copy.
    mol.flags |= kMmFfFallback;
    ff.molFlags |= kMmFfFallback;
    mol.options.forceFieldCode = code;
}

int runMmff(MmMolecule& mol, MmForceField& ff, double* coords, int& extended) {
    int n = ff.nAtoms;
    double planarTolerance = 0.0;  // the typing's own aromaticity test
    return setupMmffForceField(n, mol.atomicNumber.data(), ff.atomType.data(), mol.ic.get(), coords,
                               planarTolerance, mol.flags, extended, &ff);
}

int setupMm4ForceField() {
    printMsg("\n\n ERROR: MM4 not implmented in this build\n");
    return kFfSetupMm4;
}

// The MM4 work folder: the job file of "BASE" with "_wdir" appended, made (or reused) and entered.
void enterMm4WorkFolder() {
    // Starts as an empty string, so the path built from it is well formed even if the call below
    // writes nothing.
    char base[kWorkPathSize] = "";
    getJobFilePathN("BASE", base, nullptr, kWorkPathSize);
    std::string path = std::string(base) + "_wdir";
    // The cut takes characters off the end, the suffix first: a base of 2045 characters gives 2050
    // with "_wdir" and is cut to 2047, leaving "_w".
    if (path.size() >= kWorkPathSize) path.resize(kWorkPathSize - 1);
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is reused like a folder.
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            printMsg("\n Error: Directory '%s' exists\n", path.c_str());
            printMsg("...Reusing directory\n");
        } else {
            printMsg("\n Error: Directory '%s' exists as a file\n", path.c_str());
        }
    } else if (mkdir(path.c_str(), 0777) != 0) {
        // Saved at once, because later library calls may overwrite errno before the message is
        // formatted.
        const int err = errno;
        printMsg("Unable to make directory [%d] %s\n", err, std::strerror(err));
    }
    // This moves the working directory of the whole process and nothing here moves it back, so
    // relative paths used later resolve inside the work folder.
    if (chdir(path.c_str()) != 0) {
        // The set-up that follows reports MM4 as unavailable either way.
    }
}

// The set-up still to run once the first choice is made. The Mmff block stands before the Sybyl
// block in chooseForceField, so one pass downwards can go through both.
enum class Step { Mmff, Sybyl, Done };

}  // namespace

// The first if chain runs AMBER or CHARMM directly or picks a Step, and the two blocks after it
// run what is pending. Only kFfSetupTypingFailed moves on to the next force field; any other
// non-zero status is returned at once. An AMBER molecule with permission and kMmForBuilder whose
// typings all fail thus goes through MMFF94 and SYBYL to X.
int chooseForceField(MmMolecule* mol, MmForceField* ff, double* coords, int* extended) {
    // Cleared before the null test, so each early return leaves 0 here; the real value is written
    // only on success.
    if (extended) *extended = 0;
    if (!mol || !ff) return kFfSetupTypingFailed;
    int ext = 0;
    const int code = mol->options.forceFieldCode;
    const FfTyping typing = ffFamily(code).typing;
    // A code that no branch below claims keeps Done, so no set-up runs and the result is
    // kFfSetupOk.
    Step step = Step::Done;

    if (typing == FfTyping::kAmber) {
        double planarTolerance = 0.0;
        // The set-up takes n and planarTolerance by non-const reference. Locals are passed, so
        // whatever it writes to them is dropped and ff->nAtoms is not changed through them.
        int n = ff->nAtoms;
        const int status = setupAmberForceField(n, mol->atomicNumber.data(), ff->atomType.data(),
                                                mol->ic.get(), coords, planarTolerance, mol->flags, ext, ff);
        if (status == kFfSetupTypingFailed) {
            if (!fallbackPermitted(*mol)) return status;
            printMsg("Fatal Error in determining Amber Atom types. Trying MMFF94\n");
            fallBackTo(*mol, *ff, kFfMmff94);
            step = Step::Mmff;
        } else if (status != 0) {
            return status;
        }
    } else if (typing == FfTyping::kMmff) {
        step = Step::Mmff;
    } else if (code == kFfCharmm) {
        // CHARMM is matched by its exact code, not its family, and falls straight to SYBYL, so the
        // kMmForBuilder condition of the MMFF94 step does not apply to it.
        int n = ff->nAtoms;
        const int status = setupCharmmForceField(n, mol->atomicNumber.data(), ff->atomType.data(),
                                                 mol->ic.get(), coords, mol->flags, ext, ff);
        if (status == kFfSetupTypingFailed) {
            if (!fallbackPermitted(*mol)) return status;
            printMsg("Fatal Error in determining Charmm Atom types. Trying Sybyl\n");
            fallBackTo(*mol, *ff, kFfSybyl);
            step = Step::Sybyl;
        } else if (status != 0) {
            return status;
        }
    } else if (ffFamily(code).mm4()) {
        enterMm4WorkFolder();
        return setupMm4ForceField();
    } else if (code == kFfSybyl) {
        step = Step::Sybyl;
    }

    if (step == Step::Mmff) {
        const int status = runMmff(*mol, *ff, coords, ext);
        if (status == kFfSetupTypingFailed) {
            // This test comes before the permission test, so without kMmForBuilder the chain ends
            // here even when fall-back is allowed. If AMBER led here, the molecule's code stays
            // kFfMmff94.
            if (!(mol->flags & kMmForBuilder)) {
                // The job ends with this reason; the caller (program or library) decides how.
                mol->exitReason = kMmffMissingReason;
                return status;
            }
            if (!fallbackPermitted(*mol)) return status;
            printMsg("Fatal Error in determining Merck Atom types. Trying Sybyl\n");
            fallBackTo(*mol, *ff, kFfSybyl);
            step = Step::Sybyl;
        } else if (status != 0) {
            return status;
        } else {
            step = Step::Done;
        }
    }

    if (step == Step::Sybyl) {
        XBondTable xTable;
        try {
            // 86 * 86 = 7396 reals, about 59 kB, owned by this block and released on each way out
            // of it.
            xTable.assign(static_cast<size_t>(kXBondTableSize) * kXBondTableSize, 0.0);
        } catch (const std::bad_alloc&) {
            printMsg("Unable to allocate memory for X bond table\n");
            return kFfSetupNoMemory;
        }
        // Must come before both set-ups below, since SYBYL and X read the same table.
        fillXBondTable(xTable.data());
        int32_t* inputTypes = ff->inputType;
        if (inputTypes) fillMissingInputTypes(ff->nAtoms, inputTypes, mol->atomicNumber.data(), 1);
        const int status = setupSybylForceField(xTable.data(), mol->flags, coords, ext, ff);
        if (status == kFfSetupTypingFailed) {
            if (!fallbackPermitted(*mol)) return status;
            printMsg("Fatal Error in determining Sybyl Atom types. Trying X\n");
            if (inputTypes) fillMissingInputTypes(ff->nAtoms, inputTypes, mol->atomicNumber.data(), 0);
            // The status returned here is still SYBYL's kFfSetupTypingFailed, not the number the X
            // set-up gave.
            if (setupXForceField(xTable.data(), mol->flags, coords, ff) != 0) return status;
            // setupXForceField has no argument for this flag, so it is set by hand. No new code is
            // stored for X: the molecule keeps kFfSybyl, and this flag is what tells the caller.
            ext = 1;
        } else if (status != 0) {
            return status;
        }
    }

    if (extended) *extended = ext;
    return kFfSetupOk;
}

}  // namespace zq::forcefield
