// The exported read entry and the fold conversion. The input reader keeps what a CONFORMER section held; the
// conformer search's flips are set up from it here, once the read is over.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "mechanics/conformers/flips.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/engine/engine_services.h"
#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/input_reader.h"

using zq::molecule::mmPrintLevel;
using zq::molecule::setMmPrintLevel;
using zq::molecule_io::readMmFile;

using zq::conformers::setupFlips;

namespace zq::engine {
namespace {

// Puts graph's bonds, bond lists, connection table, counts, atoms and print settings into the record and the
// record's into graph; a second call puts them back.
void swapBondGraph(MmMolecule* mol, MmBondGraph& graph) {
    std::swap(mol->bonds, graph.bonds);
    std::swap(mol->atomBondLists, graph.atomBondLists);
    std::swap(mol->ic, graph.ic);
    std::swap(mol->bondCount, graph.bondCount);
    std::swap(mol->nBonds, graph.nBonds);
    std::swap(mol->nAtoms, graph.nAtoms);
    std::swap(mol->coords, graph.coords);
    std::swap(mol->atomicNumber, graph.atomicNumber);
    std::swap(mol->atomMobility, graph.atomMobility);
    const int level = mmPrintLevel(mol);
    setMmPrintLevel(mol, graph.printLevel);
    graph.printLevel = level;
    std::swap(mol->debugPrintFlags, graph.debugPrintFlags);
}

// Each section's flips as it set them up when it was read: against the bonds and atoms there were then (bonds
// and ligand points read later are no part of them, a re-sort's first pass had the atoms in other places).
// The first section with bond lists builds the ring list.
void setupReadFlips(MmMolecule* mol) {
    std::vector<MmReadFolds> sections = std::move(mol->readFolds);
    mol->readFolds.clear();
    if (sections.empty()) return;
    for (MmReadFolds& section : sections) {
        swapBondGraph(mol, section.graph);
        setupFlips(mol, section.bondValues.data(), section.atomValues.data());
        swapBondGraph(mol, section.graph);
    }
    // The last section's bond records are the first of the record's now (a re-sort's second pass read them
    // again); setupFlips wrote their fold counts.
    const std::vector<MmBond>& seen = sections.back().graph.bonds;
    const size_t count = std::min(seen.size(), mol->bonds.size());
    for (size_t b = 0; b < count; ++b) mol->bonds[b].foldCount = seen[b].foldCount;
}

}  // namespace
}  // namespace zq::engine

using zq::engine::setupReadFlips;

extern "C" {

MmMolecule* loadFFfromFile(FILE* file, const char* keywords, char* title, int mode, int32_t* status) {
    zq::engine::installEngineServices();  // the input's keyword lines may ask for the cLogP model
    std::unique_ptr<MmMolecule> mol(zq::molecule_io::readMmFile(file, keywords, title, mode, status));
    if (mol) setupReadFlips(mol.get());
    return mol.release();
}

int convertMmFolds(MmMolecule* mol) {
    if (!mol) return kMmBadArgument;
    if (mol->bondFolds.empty()) return kMmOk;
    mol->flags3 |= kMm3FoldsConverted;
    setupFlips(mol, mol->bondFolds.data(), mol->atomFolds.empty() ? nullptr : mol->atomFolds.data());
    mol->bondFolds = {};
    mol->atomFolds = {};
    mol->foldScratch = {};
    return kMmOk;
}

}  // extern "C"
