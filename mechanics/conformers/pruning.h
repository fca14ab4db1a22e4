// Pruning of a conformer list (NOE, window, duplicates, clustering), compaction and sorting by energy.
#pragma once

#include "mechanics/conformers/conf_list.h"

namespace zq::conformers {

// Passes of pruneConformers, combined.
enum PrunePass : int {
    kPruneWindow = 1,
    kPruneDuplicates = 2,
    kPruneCluster = 4,
    kPruneNoe = 8,
    kPruneZeroWindow = 16,
    kPruneBinning = 32,  // not implemented: the call fails after the earlier passes
};

enum PruneStatus : int {
    kPruneOk = 1,
    kPruneNoMemory = -1,
    kPruneNotImplemented = -10,
};

// MAXCONFS's default, the molecule record's.
constexpr int kDefaultMaxConformers = 100;

int pruneConformers(MmMolecule* mol, MmConfList* list, int mode);
// Removes deleted entries keeping the order of the rest; returns the old count.
int compactConfList(MmConfList* list);
// Ascending energy by the single-precision key; equal keys keep their list order. Returns 1.
int sortConformers(MmMolecule* mol, MmConfList* list);

// Sort item of sortConformers and pair of the clustering, ordered by the single-precision key.
struct ConfKey {
    int index;
    float key;
};
// Strict weak order on the key: a before b when a's key is smaller.
bool compareConfKey(const ConfKey& a, const ConfKey& b);

}  // namespace zq::conformers
