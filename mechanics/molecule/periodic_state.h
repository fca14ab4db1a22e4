// The periodic and non-bonded run state a molecule record carries: atom groups and united-atom units, the
// neighbour list, contacts, the periodic fragment drivers' settings, the radial distribution and the
// periodic-image pair lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct PbcPairNode;  // periodic-image pair list node (nonbonded), owned through the list heads

// Releases a periodic pair list with the record operation that built it.
struct PbcPairListDeleter {
    void operator()(PbcPairNode* head) const;
};
using PbcPairList = std::unique_ptr<PbcPairNode, PbcPairListDeleter>;

struct PeriodicState {
    // Atom groups (connected pieces or input groups) and united-atom units, by sorted position (0-based).
    std::vector<int32_t> groupFirstAtom, groupLastAtom;
    int32_t nGroups = 0;
    std::vector<double> unitCentres, groupCentres;
    int32_t nUnits = 0;
    std::vector<int32_t> unitFirst, unitLast, unitOfPosition, groupOfUnit;
    std::vector<int32_t> resortedAtoms, atomResortOrder;  // the atom at each sorted position, and back
    int32_t flagCollisions = 0, flagHBonds = 0;           // FLAG_COLL*, FLAG_HBON*
    // Neighbour list.
    double listSkin = 2.0;              // Å added to the neighbour-list cut-off
    std::vector<double> listRefCoords;  // Å, 3 per atom: reference of the list's rebuild rule
    std::vector<double> atomWeights;    // per atom, its weight in its fragment's centre
    double listDisplacement = 0.0;      // Å carried by the rebuild rule between evaluations
    int32_t atomNbList = 0;             // non-zero: the neighbour list pairs atoms, not fragments
    // Contacts.
    double contactDistance = 7.0;    // Å, contacts recorded by the non-bonded pair driver
    std::vector<char> hbondRole;     // per atom: 'D' donor hydrogen, 'A' acceptor, else neither
    std::vector<int32_t> hbondHost;  // per atom: heavy atom of a donor hydrogen, negative none
    // Periodic fragment drivers: contact weights, per-atom Lennard-Jones, centre histogram.
    double contactInnerDistance = 0.0;  // Å, full weight inside it
    int32_t elecTermsOn = 1;            // 0: no electrostatics in the periodic drivers
    int32_t perAtomLj = -1;             // <0 pair tables, 0 no van der Waals, >=1 plain 6-12 from ljSigma
    std::vector<double> ljSigma, ljEpsilon;  // per atom, Å and kcal/mol
    int32_t rdfCounts[200] = {};             // radial distribution: histogram of fragment-centre distances
    double rdfRange = 0.0;                   // Å covered by the 200 bins
    PbcPairList pbcPairs[3];                 // periodic-image pairs
};
