// Speed of the conformer ring list on polycyclic molecules: adamantane, cubane, cholestane, C60 and
// beta-cyclodextrin (tests/data/ring_bench.txt). tools/bench_rings_vs_rdkit.sh runs it beside RDKit.
#include <benchmark/benchmark.h>

#include <string>

#include "mechanics/conformers/ring_list.h"
#include "mechanics/conformers/tests/molecule_file.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

namespace {

// Times the rebuilding of one molecule's ring list, for each molecule of a data file. Atoms and
// bonds are set up once before the timed loop, so only buildMmRingList is measured, and the record
// count is read after the last build. Registration happens during static initialisation, before
// main runs the benchmarks.
void ringList(benchmark::State& state, const zq::test::MoleculeText& m) {
    int status = 0;
    MmMoleculePtr mol(createMmMolecule(static_cast<int>(m.elements.size()), 0, "", &status));
    // setMmAtom takes atom numbers from 1, while elements and xyz are indexed from 0.
    for (size_t a = 0; a < m.elements.size(); ++a)
        setMmAtom(mol.get(), static_cast<int>(a) + 1, m.elements[a], nullptr, nullptr, &m.xyz[3 * a], 0);
    for (const std::vector<int>& b : m.bonds) setMmBond(mol.get(), b[0], b[1], b[2]);
    for (auto _ : state) {
        buildMmRingList(mol.get());
        benchmark::DoNotOptimize(mol->search.confRings.data());
    }
    state.counters["atoms"] = static_cast<double>(m.elements.size());
    state.counters["records"] = mol->search.nConfRings;
}

// RegisterBenchmark keeps its own copy of m, which has to outlive the vector returned by
// readMoleculeFile.
const bool kRegistered = [] {
    for (const zq::test::MoleculeText& m :
         zq::test::readMoleculeFile(std::string(ZQ_CONF_DATA) + "/ring_bench.txt"))
        benchmark::RegisterBenchmark(("RingList/" + m.name).c_str(), ringList, m)
            ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
