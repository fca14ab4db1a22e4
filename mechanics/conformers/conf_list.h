// The list of conformers a search keeps: admission with the energy window and the duplicate test, storage,
// statistics and copies.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

// Bits of the molecule's flags3 (the search settings) that the list and its pruning read.
enum ConfFlags : uint32_t {
    kConfNearTorsions =
        kMm3IgnoreSp,  // IGNORESP*: near torsions count as similar, mappings are tried by torsions
    kConfKeepAll = kMm3KeepAllConfs,  // KEEPALL
    kConfIgnoreNoes = kMm3IgnoreNoes,
    kConfKeepDegenerate = kMm3KeepDegenerate,  // KEEPDEGE*: symmetric duplicates are kept as entries
};

// Results of a conformer candidate that the list gives.
enum ConfAdmission : int {
    kConfOutsideWindow = -2,
    kConfDuplicate = -3,
    kConfNoMemory = -12,  // the list could not grow; it is left as it was
    kConfSymmetricDuplicate = -35,
};

constexpr double kNoEnergy = 1e38;  // kcal/mol, an energy not computed

// One kept conformer's record; also what a conformer run fills for its candidate.
struct ConfRecord {
    int noeSatisfied = 0;     // NOE check constraints the conformer satisfies
    int symmetryCount = 0;    // symmetric duplicates merged into this entry; its weight is symmetryCount + 1
    double solvEnergy = 0.0;  // kcal/mol, the run's auxiliary result
    std::string code;         // conformation code, two characters per torsion; empty: none
};

struct MmConfList {
    int count = 0;           // entries in use, deleted ones included until compaction
    int foldersWritten = 0;  // folders written by the last save
    int capacity = 0;
    double lowestEnergy = kNoEnergy;              // kcal/mol
    double highestEnergy = -kNoEnergy;            // kcal/mol
    double meanEnergy = 0.0;                      // kcal/mol
    double partitionEnergyIncrement = 0.0;        // kcal/mol
    std::vector<std::vector<double>> confCoords;  // capacity arrays of 3 × atoms (Å)
    std::vector<double> confEnergies;             // kcal/mol; exactly 0 marks a deleted entry
    std::vector<ConfRecord> confRecords;
    std::vector<std::string> folderNames;

    bool kept(int i) const { return confEnergies[static_cast<size_t>(i)] != 0.0; }
    const double* coordsOf(int i) const { return confCoords[static_cast<size_t>(i)].data(); }
};

MmConfList* newConfList();
MmConfList* newConfListFor(MmMolecule* mol);
// Admits the molecule's coords and energy: the pruning limit (positive) when stored, else an ConfAdmission.
int addConformer(MmMolecule* mol, MmConfList* list, const ConfRecord* record);
// Stores the current coordinates and energy unconditionally: 0, or 12 when the list cannot grow (the list is
// then unchanged).
int storeConformer(MmMolecule* mol, MmConfList* list, const ConfRecord* record);
int updateConfListStats(MmConfList* list);
MmConfList* copyConfList(const MmMolecule* mol, const MmConfList* list);
void freeConfList(MmConfList* list);
// Owner of a list made by newConfList.
struct ConfListDeleter {
    void operator()(MmConfList* list) const { freeConfList(list); }
};
using ConfListPtr = std::unique_ptr<MmConfList, ConfListDeleter>;
void freeConfRecord(ConfRecord* record);
// Satisfied NOE check constraints in coords; the number of check constraints goes to *total when given.
int countSatisfiedNoe(const MmMolecule* mol, const double* coords, int* total);
// Number of NOE check constraints (the parked kinds 6 and 7).
int noeCheckCount(const MmMolecule* mol);

}  // namespace zq::conformers

namespace zq::conformers::testing {
// The next n growths of a list fail as if memory had run out (tests of the failure path).
void failNextGrowths(int n);
// Called with the molecule of every structure offered to a list (its coords and energy), before the window
// and the duplicate test: what a search reached. Set only while no search runs; null turns it off.
using CandidateObserver = void (*)(const MmMolecule* mol, void* context);
void observeCandidates(CandidateObserver observer, void* context);
}  // namespace zq::conformers::testing
