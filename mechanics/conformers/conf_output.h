// What a search leaves of its kept conformers: a molecule folder each beside the job, and the records that
// describe the whole set in a property list.
#pragma once

#include <string>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/molecule/mm_flags.h"
#include "runtime/prop_list.h"

namespace zq::conformers {

// Bit of flags3 that subtracts each conformer's solvation energy from its recorded energy (MMFFAQ).
constexpr uint32_t kConfAqueousMmff = kMm3AqueousMmff;

// The folder of conformer number (from 1): BASE, "/Conformer." and the number.
std::string conformerFolder(int number);

// Writes conformer i of the list (from 1) as the folder "Conformer.i" with the keyword line keywords (null:
// the writer's default), the molecule's energy being the conformer's during the write; remembers the names
// in folderNames and removes the surplus folders of an earlier, longer save. A systematic search with more
// than one conformer gives each folder a PROPARC with its weight and conformation code. A limit of 0 or more
// writes only that many, the lowest in energy (a save while the search runs). 0, or kMolDirFailed (with a
// message) at the first folder that cannot be written, which is then left unwritten.
int writeConformers(MmMolecule* mol, MmConfList* list, const char* keywords, int limit = -1);

// Adds the conformer-set records (coordinates, energies, the pruned hydrogens and, unless the job is
// interactive, the averages of CPK volume, area, polar area and ovality) to props. pruning 1 leaves out the
// hydrogens of carbons from the compact coordinates, 2 those of every heavy atom, other values none.
void writeConfRecords(const MmConfList* list, const MmMolecule* mol, int pruning, MmPropList* props);

// A uniform real in [0, 1) from the process's 15-bit generator (seeded by the dispatcher).
double random01();

// Statistics of one series as the average records hold them: mean, standard deviation, mean without the
// values beyond three deviations, and their number.
struct ConfSeriesStats {
    double mean = 0.0, deviation = 0.0, trimmedMean = 0.0, outliers = 0.0;
};
ConfSeriesStats confSeriesStats(const double* x, int n);

}  // namespace zq::conformers
