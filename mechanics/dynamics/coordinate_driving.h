// Coordinate driving: energy profiles and surfaces along the molecule's dynamic constraints (distances,
// angles, dihedrals), their analysis, and the force-field fit of a profile about its minimum.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {
struct MmConfList;
}

namespace zq::dynamics {

// Walks the profile of search methods 4 (DYNCON, SDYNCON) and 5 (FFTEST, FFGEN), one constrained run per
// point, prints its table, analyses it, leaves the selected point in the molecule (single-result runs) and
// stores PROFILE_COORDS and PROFILE_ENERGIES (DO_PROPARC). 0; a failure ends the job with code 1, a point
// without a finite energy or geometry with 26.
int runDynconProfile(MmMolecule* mol, zq::conformers::MmConfList* list);
// The same, answering 1 (or 26, kDynRunaway, for a point that blew up) with the reason instead of ending the
// job.
int driveCoordinates(MmMolecule* mol, std::string& reason);

// An atom's label for the reports (1-based atom): the molecule's label, else its number.
std::string profileAtomLabel(const MmMolecule* mol, int atom);
// 0 for the slot pool's answers a profile acts on (launch, reap); 1 with the reason that ends the job for any
// other.
int checkProfileSlotState(int waitState, std::string& reason);

// The profile as the analysis sees it: `count` coordinates of points[l] points spaced spacing[l], energies
// and geometries (3 per atom) by reflected point number, the moving atoms of each coordinate.
struct ProfileGrid {
    int count = 0;
    std::vector<int> points;
    std::vector<double> spacing;
    std::vector<double> energies;
    std::vector<double> geometries;
    std::vector<std::vector<int32_t>> moving;
};

// Extrema report and reference point (into indices); for a force-field run (search method 5) the fit of
// every coordinate about the minimum with its PROFILE_FFFIT_EDAT and PROFILE_FFFIT_COORDS rows. 0, or 1 with
// the reason that ends the job.
int analyzeProfile(MmMolecule* mol, const ProfileGrid& grid, int* indices, int print, std::string& reason);

}  // namespace zq::dynamics
