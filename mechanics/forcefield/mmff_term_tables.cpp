// The MMFF94 term tables: every term section of the parameter file, read once per loading.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/mmff_table_image.h"
#include "mechanics/forcefield/mmff_typing_state.h"
#include "runtime/messages.h"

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

int loadMmffTables(uint32_t molFlags, uint32_t molFlags2, int solventMethod, bool* readNow) {
    if (readNow) *readNow = false;
    const int rc = loadMmffParams(molFlags, molFlags2, solventMethod, [readNow] {
        if (readNow) *readNow = true;
        MmffParamFile& file = mmffParamFile();
        int status = readMmffTermTables(file);
        // The file's aromatic descriptors are appended once per loading, here, under the load lock.
        if (status == 0) status = readAromSection(file);
        return status;
    });
    // Everything the set-ups need is in memory now.
    closeMmffParamFile();
    return rc;
}

void printMmffRuleCounts(MmffRuleGroup group, int variant) {
    const MmffTermTables& t = g_tables;
    const int v = variant == 1 ? 1 : 0;
    const auto count = [](const std::vector<int32_t>& rows) { return static_cast<int>(rows.size()); };
    switch (group) {
        case MmffRuleGroup::kBonds:
            printMsg("   Reading in %d bond-stretch rules\n", count(t.bonds.i));
            printMsg("   Reading in %d backup stretch rules\n", count(t.bondRefs.elementI));
            printMsg("   Reading in %d charge increment rules\n", count(t.charges.i));
            break;
        case MmffRuleGroup::kAngles:
            printMsg("   Reading in %d angle rules\n", count(t.angles.i));
            printMsg("   Reading in %d stretch-bend rules\n", count(t.stretchBends.i));
            printMsg("   Reading in %d out-of-plane rules\n", count(t.oop[v].i));
            break;
        case MmffRuleGroup::kTorsions:
            printMsg("   Reading in %d torsion rules\n", count(t.torsions[v].i));
            break;
    }
}
