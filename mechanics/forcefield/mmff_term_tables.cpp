// The MMFF94 term tables: every term section of the parameter file, read once per loading.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/mmff_table_image.h"
#include "mechanics/forcefield/mmff_typing_state.h"
#include "runtime/messages.h"

namespace zq::forcefield {

namespace {

// Replaced whole by a successful read, so a failed read leaves the previous (or empty) tables.
MmffTermTables g_tables;

}  // namespace

const MmffTermTables& mmffTermTables() {
    return g_tables;
}

int readMmffTermTables(const MmffParamFile& file) {
    std::unique_ptr<MmffTermTables> t(new (std::nothrow) MmffTermTables);
    if (!t) return 12;
    try {
        // The shipped file's tables come from the program's image; any other file is parsed.
        if (file.text && tablesFromImage(*file.text, *t)) {
            MmffSolventTable ownSection;  // the loading method's section is still checked, as below
            if (const int rc = readMmffSolvation(file, ownSection)) return rc;
            g_tables = std::move(*t);
            return 0;
        }
        int rc = readMmffBonds(file, t->bonds);
        if (!rc) rc = readMmffCharges(file, t->charges);
        if (!rc) rc = readMmffBondRefs(file, t->bondRefs);
        if (!rc) rc = readMmffAngles(file, t->angles);
        if (!rc) rc = readMmffStretchBends(file, t->stretchBends);
        if (!rc) rc = readMmffDefaultStretchBends(file, t->defaultStretchBends);
        // Both variants are kept: the choice is made per molecule.
        if (!rc) rc = readMmffOutOfPlaneBoth(file, t->oop);
        if (!rc) rc = readMmffTorsionsBoth(file, t->torsions);
        if (!rc) rc = readMmffDipoles(file, t->dipoles);
        // The section of the loading method fails the load on a bad line, as every term section does.
        MmffSolventTable ownSection;
        if (!rc) rc = readMmffSolvation(file, ownSection);
        // Both models' rows are kept, so a later molecule with the other model finds its own. A bad line
        // there leaves that model without rows (the set-up then says they are missing).
        for (int section = 1; section <= 2 && !rc; ++section) {
            if (readMmffSolventSection(file, section, t->solvation[section]) != 0)
                t->solvation[section] = MmffSolventTable{};
        }
        if (rc) return rc;
        g_tables = std::move(*t);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to read in MMFF94 parameter tables\n");
        return 12;
    }
    return 0;
}

int mmffHasSolvationData(int method) {
    const MmffParamFile& file = mmffParamFile();
    if (file.loadedMark != 2) return -1;
    const int section = mmffSolventSection(method);
    return section != 0 && !g_tables.solvation[section].type.empty() ? 1 : 0;
}

void freeMmffTermTables() {
    g_tables = MmffTermTables{};
}

int loadMmffTables(uint32_t molFlags, uint32_t molFlags2, int solventMethod, MmffRuleCounts* counts) {
    if (counts) *counts = MmffRuleCounts{};
    const int rc = loadMmffParams(molFlags, molFlags2, solventMethod, [counts] {
        MmffParamFile& file = mmffParamFile();
        if (counts) {
            counts->readNow = true;
            std::copy(std::begin(file.lineCount), std::end(file.lineCount), counts->lineCount);
        }
        int status = readMmffTermTables(file);
        // The file's aromatic descriptors are appended once per loading, here, under the load lock.
        if (status == 0) status = readAromSection(file);
        return status;
    });
    // Everything the set-ups need is in memory now.
    closeMmffParamFile();
    return rc;
}

void printMmffRuleCounts(MmffRuleGroup group, const MmffRuleCounts& counts) {
    const int32_t* lines = counts.lineCount;
    switch (group) {
        case MmffRuleGroup::kBonds:
            printMsg("   Reading in %d bond-stretch rules\n", lines[kMmffSecBond]);
            printMsg("   Reading in %d backup stretch rules\n", lines[kMmffSecBndk]);
            printMsg("   Reading in %d charge increment rules\n", lines[kMmffSecChg]);
            break;
        case MmffRuleGroup::kAngles:
            printMsg("   Reading in %d angle rules\n", lines[kMmffSecAng]);
            printMsg("   Reading in %d stretch-bend rules\n", lines[kMmffSecStbn]);
            printMsg("   Reading in %d out-of-plane rules\n", lines[kMmffSecOop]);
            break;
        case MmffRuleGroup::kTorsions:
            printMsg("   Reading in %d torsion rules\n", lines[kMmffSecTor]);
            break;
    }
}

}  // namespace zq::forcefield
