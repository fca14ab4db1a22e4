// Exported property access and process-wide settings, and the record's own check before a run.
#include <algorithm>
#include <cstdio>
#include <new>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"
#include "runtime/prop_list.h"
#include "runtime/text_utils.h"

namespace {

// Rows of a real property as record numbers from 1; null when the record or its columns are missing.
const double* propRow(const MmPropList* list, const char* name, int record, int needed) {
    const MmProp* prop = findProp(list, name);
    if (!prop || prop->cols < needed || record < 1 || record > prop->rows) return nullptr;
    // Rows lie one after another, so record 3 of a property with 5 columns starts at value 10.
    const size_t offset = static_cast<size_t>(record - 1) * static_cast<size_t>(prop->cols);
    // The row and column counts may promise more than the value array holds, so the end of the
    // span is checked against the real size before a pointer is handed out.
    if (offset + static_cast<size_t>(needed) > prop->values.size()) return nullptr;
    return prop->values.data() + offset;
}

}  // namespace

namespace zq::molecule {

// The first check that fails decides the status, so a bad atom count is reported ahead of a stored
// set-up error.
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
    // This status is reported once: it is cleared as it is read, so a second call goes on to the
    // next check. The set-up refusal below is not cleared here and comes back on the next call.
    if (mol->initStatus != 0) {
        const int status = mol->initStatus;
        mol->initStatus = 0;
        return status;
    }
    if (mol->setupRefusal != 0) {
        printMsg("Refused atom or bond set-up: %s\n", mol->setupRefusalText.c_str());
        return mol->setupRefusal;
    }
    return kMmOk;
}

}  // namespace zq::molecule

extern "C" {

// On success the record takes over the list and drops the one it held; a null list just drops the
// old one. On a refusal the list stays with the caller.
int setMMpropDict(MmMolecule* mol, MmPropList* list) {
    if (!mol) return kMmBadArgument;
    // The record owns its list; the process-wide list belongs to the runtime and is never taken.
    if (list && list == &globalPropList()) return kMmBadArgument;
    // Without this test, reset would delete the very list it is given and leave the record
    // pointing at freed memory.
    if (mol->propList.get() == list) return kMmOk;
    mol->propList.reset(list);
    return kMmOk;
}

int initMMpropArc(FILE* file, MmPropList** list, int* count, const char* name) {
    if (!list) return kMmBadArgument;
    int localCount = 0;
    if (!count) count = &localCount;
    // A list made here is stored through the caller's pointer before the read, so the caller holds
    // it even when readPropArc reports an error.
    if (!*list) {
        *list = new (std::nothrow) MmPropList;
        if (!*list) return kPropArcNoMemory;
    }
    return readPropArc(file, *list, count, name);
}

// The return code tells where the reading stopped: 1 scores, 2 transform, 3 atom map, 4 no centre
// table, 5 coordinates. Outputs of earlier stages are already written when a later one fails, and
// output pointers may be null.
int getAlignRotxConf(MmMolecule* mol, int match, double* score, double* second, int* count, double* transform,
                     int* atomMap, double* fourth, double* coords, int* fifth) {
    if (!mol || !mol->propList) return 1;
    const MmPropList* list = mol->propList.get();
    // Matches count from 0 and records from 1: match 2 reads record 3, and a negative match reads
    // record 1 like match 0.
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

    // Without a centre table one column is still asked for, so a missing map property gives 3
    // before the missing table gives 4.
    const int centres = mol->cfdTable ? mol->cfdTable->nCentres : 0;
    const double* maps = propRow(list, "PHARM_MATCH_MAPS", record, std::max(centres, 1));
    if (!maps) return 3;
    if (!mol->cfdTable) return 4;
    if (atomMap)
        for (int k = 0; k < centres; ++k) atomMap[k] = static_cast<int>(maps[k]);

    const double* xyz = propRow(list, "PHARM_MATCH_COORDS", record, 3 * std::max(mol->nAtoms, 1));
    if (!xyz) return 5;
    if (coords) std::copy(xyz, xyz + 3 * mol->nAtoms, coords);
    return 0;
}

double getDefFormalCharge(int z, int n1, int n2, int n3, int n4, int n5, int n6, int n7, char* text) {
    // The weights are twice 1, 1.5, 2, 2.5, 3, 4 and 1, which keeps the sum whole. For z 7, four
    // n1 give h = 8 and q = 1.0; for z 8, one n1 gives h = 2 and q = -1.0.
    const int h = 2 * n1 + 3 * n2 + 4 * n3 + 5 * n4 + 6 * n5 + 8 * n6 + 2 * n7;
    const int total = n1 + n2 + n3 + n4 + n5 + n6 + n7;
    double q = 0.0;
    switch (z) {
        case 6:
            // Three n2 alone make h = 9 and keep charge 0, while three n1 and one n2, also 9, give
            // 0.5.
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
    if (text) fmtFraction(q, text);
    return q;
}

void setMmBasePath(const char* path) {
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
