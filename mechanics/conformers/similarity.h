// Whether two conformers of one molecule are the same structure, and distances between conformers.
#pragma once

#include <vector>

#include "mechanics/alignment/align_centres.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

// What pharmCentreDistance gives when the molecule has no centres to measure by.
constexpr double kPharmDistanceRefused = -10.0;

// Results of classifySimilarity.
enum Similarity : int {
    kNotSimilar = 0,
    kExactlySimilar = 1,
    kNearlySimilar = 2,
    kSymmetricallySimilar = 3,  // also reordered or mirrored
};

// Both coordinate sets are 3 per atom of mol. May search mol's atom mappings once and keep them.
int classifySimilarity(MmMolecule* mol, const double* coordsA, const double* coordsB, double energyA,
                       double energyB);
// Largest wrapped difference (radians, [0, pi]) of the rotatable-bond torsions; atoms with a slot are
// replaced through mapping (a row of mol->search.simMaps) in coordsB when one is given.
double maxFlipTorsionDiff(const MmMolecule* mol, const double* coordsA, const double* coordsB,
                          const int* mapping);
// maxFlipTorsionDiff with a choice of atoms in coordsB: each atom x of a rotatable-bond torsion may stand as
// itself or as one of its altCounts[x] alternatives altLists[x][0..]; a torsion counts the smallest
// difference over every combination, 4 pi when one of its atoms has a negative count. The out-of-plane flips
// are compared as recorded. Null altCounts: every atom as itself.
double maxFlipTorsionDiffAlt(const MmMolecule* mol, const double* coordsA, const double* coordsB,
                             const int* altCounts, const int* const* altLists);
// The same over every bond, without mapping.
double maxBondTorsionDiff(const MmMolecule* mol, const double* coordsA, const double* coordsB);

// One torsion of the default clustering measure: four 0-based atoms, the angle (radians) after which it
// repeats the same conformer, and for each end atom a twin that may stand in its place (the other methyl of
// an amine's N(CH3)2), -1 for none.
struct ClusterTorsion {
    int atoms[4];
    double period;
    int alternates[2] = {-1, -1};
};
// The torsions of the default clustering measure: those of maxBondTorsionDiff without the bonds whose turn
// only moves hydrogens (CH3, OH) or that end in a linear atom; a symmetric terminal rotor (CF3, NO2, CO2-)
// counts over its period (120 or 180 degrees), and the two methyls of an amine's N(CH3)2 may stand in each
// other's places. Conformers that differ only in hydrogen phases or by a
// rotor's symmetric step are one conformer to a chemist, and those phases otherwise hide how close two
// conformers are.
std::vector<ClusterTorsion> clusterTorsions(const MmMolecule* mol);
// Largest difference (radians, [0, pi]) over the given torsions, each wrapped by its period; 0 when there
// are none.
double maxClusterTorsionDiff(const std::vector<ClusterTorsion>& torsions, const double* coordsA,
                             const double* coordsB);
// 2 (aligned), 3 (mirrored or through a mapping) or 0.
int alignSimilarity(const MmMolecule* mol, const double* coordsA, const double* coordsB, double threshold,
                    int verbosity);
// Clustering distances; records is the caller's work array, grown on first use.
double alignHeavyDistance(const MmMolecule* mol, const double* coordsA, const double* coordsB,
                          std::vector<AlignCentrePair>* records, int measure);
double pharmCentreDistance(MmMolecule* mol, const double* coordsA, const double* coordsB,
                           std::vector<AlignCentrePair>* records, int centreSet, int measure);
double alignScore(int type, int mode, int count, int matched, int status, double score, double score2);

// Verbosity of the similarity messages: print level - 4 from 5 on, else from the SIM debug topic.
int similarityVerbosity(const MmMolecule* mol);

}  // namespace zq::conformers
