// The end of a successful conformer search.
#include "mechanics/searches/conf_finish.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/conformers/conf_output.h"
#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/conformers/search_size.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/sym_elements.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/keyword_reach.h"
#include "mechanics/molecule_io/molecule_folder.h"
#include "mechanics/runs/conformer_runs.h"
#include "mechanics/runs/engine_runs.h"
#include "mechanics/runs/sibling_engine.h"
#include "mechanics/runs/slot_pool.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"

using zq::conformers::countConformers;
using zq::conformers::kNoEnergy;
using zq::conformers::kWalkOk;
using zq::conformers::walkFragment;
using zq::molecule::mmPrintLevel;
using zq::molecule_io::ChildRun;
using zq::molecule_io::childRunKeywords;
using zq::molecule_io::clearMoleculeDir;
using zq::molecule_io::kMolDirWritten;
using zq::molecule_io::writeMoleculeDir;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace zq::searches {

namespace {

using zq::conformers::bondListNeighbours;
using zq::geometry::axisAngleRotMat;
using zq::geometry::getDihedral;

using zq::units::kPi;
constexpr double kFlatSquared = 7.615435494667714e-05;  // (0.5 degree)^2 in radians^2
using zq::units::kRadPerDeg;
// A side must have fewer atoms than this to be turned: 29 are turned, 30 are not.
constexpr int kLargestTurnedSide = 30;

// The sibling engine on a folder whose results stay there: the molecule's energy reads 1e38 meanwhile.
int runEngineOnFolder(MmMolecule* mol, const std::string& folder) {
    // Overwrites the molecule's energy and does not put it back; the caller saves it before the
    // call and restores it afterwards.
    mol->energy = kNoEnergy;
    return runSiblingEngine(folder.c_str());
}

// The scratch folders the conformer runs of this job used: the job's own and one per slot.
void removeScratchFolders(MmMolecule* mol) {
    clearMoleculeDir(conformerScratchFolder(mol).c_str());
    if (!mol->slotPool) return;
    // Bounded by the slot count and by kMmMaxSlots; slots that hold no molecule are passed over.
    for (int s = 0; s < mol->slotPool->slotCount && s < kMmMaxSlots; ++s)
        if (const MmMolecule* slot = mol->slotPool->molecules[s].get())
            clearMoleculeDir(conformerScratchFolder(slot).c_str());
}

// Identity of a file's present content as far as a rewrite by temporary and rename changes it.
struct FileStamp {
    // Stays false when stat fails, so two stamps of a missing file compare equal and count as
    // "nothing written".
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    // The inode shows a replacement by rename even when size and time agree; the nanoseconds show
    // a rewrite within the same second.
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileStamp stampOf(const std::string& path) {
    FileStamp s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    return s;
}

// Recomputes the lowest conformer (now in the molecule) with the engine and puts its archive in place of the
// job's. 0, or kConfFinishFailed with the scratch folder left for inspection.
int regenerateArchive(MmMolecule* mol) {
    printMsg("\n  Regenerating the engine result of the lowest conformer\n");
    const std::string folder = conformerScratchFolder(mol);
    std::string keywords = childRunKeywords(mol, {ChildRun::kConformerFolder});
    // Any one bit of the frequency mask is enough to ask for the frequency run.
    if (mol->flags & kMmFrequencyMask) keywords += " FREQ";
    if (writeMoleculeDir(mol, folder.c_str(), nullptr, keywords.c_str(), nullptr, 0) != kMolDirWritten)
        return kConfFinishFailed;
    const std::string source = makeInputPath(folder.c_str(), "ARCHIVE");
    // Must be taken after writeMoleculeDir and before the engine runs: the difference between the
    // two stamps is the only sign that the engine wrote an archive of its own.
    const FileStamp before = stampOf(source);
    const double energy = mol->energy;
    const int status = runEngineOnFolder(mol, folder);
    // Restored before the status is looked at, so the failure returns below also leave the
    // molecule with its real energy instead of kNoEnergy.
    mol->energy = energy;
    // The folder still holds the archive written for the engine: putting it in place would pass the
    // caller's own structure off as the engine's result.
    if (status != 0) {
        printMsg(" The engine run for the lowest conformer in %s failed (%d); the job archive is kept\n",
                 folder.c_str(), status);
        return kConfFinishFailed;
    }
    if (stampOf(source) == before) {
        printMsg(" The engine run for the lowest conformer in %s wrote no archive; the job archive is kept\n",
                 folder.c_str());
        return kConfFinishFailed;
    }
    const std::string target = jobFilePath("ARCHIVE");
    // rename replaces the old archive in one step: a failure leaves it as it was.
    if (std::rename(source.c_str(), target.c_str()) != 0) {
        // Saved first, because printing may change errno.
        const int code = errno;
        printMsg(" Rename of %s to %s returned %d\n", source.c_str(), target.c_str(), code);
        return kConfFinishFailed;
    }
    // Reached only once the archive has been moved out; clearing earlier would delete the result,
    // and the failure returns above skip it to keep the folder.
    clearMoleculeDir(folder.c_str());
    mol->flags |= kMmNoPreviousArchive;  // NO_ARCHIVE: the job does not write its archive again
    return 0;
}

// Folds the dihedral into 0 to 90 degrees, so that cis and trans both count as flat: 179.7 degrees
// gives 0.3, 0.3 stays 0.3, and 90 stays 90. The sign is dropped first.
double foldedAngle(const double* c, int a1, int a, int b, int b1) {
    const double phi = std::fabs(getDihedral(c + 3 * a1, c + 3 * a, c + 3 * b, c + 3 * b1));
    return phi > 0.5 * kPi ? kPi - phi : phi;
}

// Turns the listed atoms rigidly by one degree about the line through centre along axis, which the
// caller has scaled to unit length. Atom indices count from 0. The matrix is applied by columns:
// r[0], r[3] and r[6] make up the new x.
void turnAtoms(double* coords, const std::vector<int32_t>& atoms, const double* axis, const double* centre) {
    double r[9];
    axisAngleRotMat(r, kRadPerDeg, axis);
    for (int32_t k : atoms) {
        double* p = coords + 3 * k;
        // The old offset is copied whole because the loop overwrites p one component at a time,
        // while each new component needs all three old ones.
        const double d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
        for (int i = 0; i < 3; ++i) p[i] = centre[i] + r[i] * d[0] + r[i + 3] * d[1] + r[i + 6] * d[2];
    }
}

}  // namespace

// Twists flat single bonds between two three-neighbour atoms by one degree each, changing coords
// in place, and returns how many were turned. The first such bond that is already twisted ends the
// whole scan, not just its own turn; bonds turned before it stay turned and are counted.
int breakPlanarSymmetry(const MmMolecule* mol, double* coords) {
    if (!zq::conformers::hasBondLists(mol) || !coords) return 0;
    int turned = 0;
    for (const MmBond& bond : mol->bonds) {
        const int a = bond.atomA, b = bond.atomB;
        if (!zq::conformers::validAtom(mol, a) || !zq::conformers::validAtom(mol, b)) continue;
        // The connection table, where the molecule has one, takes precedence over the order stored
        // in the bond.
        const int order = mol->ic ? getIcBondValue(mol->ic.get(), a, b) : bond.order;
        if (order != 1) continue;
        std::vector<int32_t> na = bondListNeighbours(mol, a), nb = bondListNeighbours(mol, b);
        if (na.size() != 3 || nb.size() != 3) continue;
        na.erase(std::remove(na.begin(), na.end(), b), na.end());
        nb.erase(std::remove(nb.begin(), nb.end(), a), nb.end());
        // Exactly two outer neighbours must remain on each end; this fails if the partner was
        // absent from the list or stood in it twice.
        if (na.size() != 2 || nb.size() != 2) continue;
        for (int i : na)
            for (int j : nb) {
                // Tests the four outer pairs. A folded angle of 0.4 degrees passes as flat, 0.6
                // returns. Squaring lets it compare directly with the squared limit.
                const double f = foldedAngle(coords, i, a, b, j);
                if (f * f >= kFlatSquared) return turned;
            }
        std::vector<int32_t> sideA, sideB;
        if (walkFragment(mol, 3, nb[0], b, a, na[0], sideA) != kWalkOk ||
            walkFragment(mol, 3, na[0], a, b, nb[0], sideB) != kWalkOk)
            continue;
        const double* pa = coords + 3 * a;
        const double* pb = coords + 3 * b;
        double axis[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
        const double length2 = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
        // Atoms closer than 1e-5 give no usable axis, and the division below would blow up.
        if (length2 < 1e-10) continue;
        for (double& v : axis) v /= std::sqrt(length2);
        const double centre[3] = {0.5 * (pa[0] + pb[0]), 0.5 * (pa[1] + pb[1]), 0.5 * (pa[2] + pb[2])};
        const size_t sa = sideA.size(), sb = sideB.size();
        // Equal sides leave the bond as it is; this also covers two empty ones, so below at least
        // one side has atoms.
        if (sa == sb) continue;
        // Picks the smaller side that is not empty: sizes 12 and 4 turn side B, 4 and 12 side A, 0
        // and 5 side B.
        const std::vector<int32_t>& side = (sa == 0 || (sb != 0 && sb < sa)) ? sideB : sideA;
        if (static_cast<int>(side.size()) >= kLargestTurnedSide) continue;
        turnAtoms(coords, side, axis, centre);
        ++turned;
    }
    return turned;
}

// Ends a search in one of two ways. With searchFlag 0 the conformers are written out and, unless
// skipped, their properties calculated; otherwise the search is recorded in the property list and
// the archive regenerated. Both ways put the lowest kept conformer into the molecule, but an early
// failure returns before that. A null molecule or list returns 0.
int finishConfSearch(MmMolecule* mol, MmConfList* list) {
    if (!mol || !list) return 0;
    const bool output = mmPrintLevel(mol) != 0;
    if (mol->search.searchFlag == 0) {
        const std::string keywords = childRunKeywords(mol, {ChildRun::kConformerFolder});
        const bool skip = (mol->flags3 & kMm3SkipProp) != 0;
        if (skip) {
            // Done before writeConformers so that the turned coordinates are the ones written.
            // Counts structures, not bonds: one with three turned bonds adds 1.
            int changed = 0;
            for (int i = 0; i < list->count; ++i)
                if (breakPlanarSymmetry(mol, list->confCoords[static_cast<size_t>(i)].data()) > 0) ++changed;
            if (changed > 0 && mmPrintLevel(mol) > 1)
                printMsg("  Broke symmetry in %d structures\n", changed);
        }
        if (writeConformers(mol, list, keywords.c_str()) != 0) {
            removeScratchFolders(mol);
            return kConfFinishFailed;
        }
        removeScratchFolders(mol);
        if (skip || (mol->flags & kMmForBuilder)) {
            printMsg("\nSkipping properties calculation\n");
        } else {
            printMsg("\nCalculating properties ...\n");
            // Saved around the property runs, so they leave the molecule's energy as it was.
            const double energy = mol->energy;
            const int runs = static_cast<int>(list->folderNames.size());
            int failed = 0;
            for (const std::string& folder : list->folderNames)
                if (runEngineOnConformer(mol, folder.c_str(), 2) != 0) ++failed;
            mol->energy = energy;
            // Only a complete failure fails the search: 10 of 10 returns here, 3 of 10 is merely
            // reported, and no folders at all is no failure.
            if (runs > 0 && failed == runs) {
                printMsg("  An error occured while calculating properties\n");
                return kConfFinishFailed;
            }
            if (failed > 0) printMsg("  An error occurred while calculating properties for %d molecules\n", failed);
        }
    }

    // Stays -1 if no conformer is kept, and the molecule then keeps its own coordinates and
    // energy. The strict comparison lets the first of equal energies win.
    int best = -1;
    for (int i = 0; i < list->count; ++i)
        if (list->kept(i) && (best < 0 || list->confEnergies[static_cast<size_t>(i)] <
                                              list->confEnergies[static_cast<size_t>(best)]))
            best = i;
    if (best >= 0) {
        const double e = list->confEnergies[static_cast<size_t>(best)];
        if (output && mol->search.searchFlag != 0) {
            double factor = 1.0;
            char unit[zq::molecule::kEnergyUnitLabelSize] = "";
            zq::molecule::getEnergyUnitLabel(mol->flags2, &factor, nullptr, nullptr, unit);
            // The factor applies to the printed value alone; the molecule stores the energy
            // unscaled.
            printMsg("  Lowest energy conformation %12.4f %s\n", e * factor, unit);
        }
        const double* xyz = list->coordsOf(best);
        std::copy(xyz, xyz + 3 * static_cast<size_t>(mol->nAtoms), mol->coords.begin());
        mol->energy = e;
    }
    if (mol->search.searchFlag == 0) return 0;

    if (!mol->propList) mol->propList = std::make_unique<MmPropList>();
    MmPropList* props = mol->propList.get();
    // Going through uint32_t records a negative seed as its unsigned value, -1 as 4294967295; a
    // double holds any 32-bit integer exactly.
    const double seed = static_cast<uint32_t>(mol->randomSeed);
    addPropRec("USED_SEED", 1, 1, PROP_REAL, &seed, nullptr, props);
    addPropRec("PARTITION_ENERGY_INCREMENT", 1, 1, PROP_REAL, &list->partitionEnergyIncrement, nullptr, props);
    if (mol->search.saveInPropArc != 0) writeConfRecords(list, mol, mol->search.saveInPropArc, props);
    const double combinations = countConformers(mol, 2);
    addPropRec("SYSTEMATIC_CONFORMERS", 1, 1, PROP_REAL, &combinations, nullptr, props);

    // Empties the caller's list, so the conformer records above have to be made first. The lowest
    // conformer is already in the molecule.
    list->count = 0;
    writeConformers(mol, list, nullptr);

    if ((mol->flags3 & kMm3NoRegeneration) || mol->confEngineMode == 0) return 0;
    // Relies on the coordinates and energy copied from the best conformer above; its status
    // becomes the result of the whole search.
    return regenerateArchive(mol);
}

}  // namespace zq::searches
