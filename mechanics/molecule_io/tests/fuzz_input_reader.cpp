// Fuzz target: arbitrary bytes read as a molecule input file, through the prescan and with varied run flags.
#include <cstdint>
#include <cstdio>
#include <string>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "testsupport/fuzz_scratch.h"

namespace {

constexpr uint32_t kPartial = kMmFrozenAtoms;
constexpr uint32_t kResortOption = kMm2FarMpm1;

// The same bytes read into a record whose flags open the conditional sections, the re-sort and the
// frozen-atom points.
void readWithFlags(std::string& text, unsigned variant) {
    int created = 0;
    MmMolecule* mol = createMmMolecule(48, 4, " DO_PROPARC PRINTLEV=1 ", &created);
    if (!mol) return;
    if (variant & 1) mol->flags2 |= kMm2Dynamics;
    if (variant & 2) mol->flags2 |= kResortOption;
    if (variant & 4) mol->flags |= kPartial;
    if (variant & 8) {
        mol->options.firstFrozenAtom = 1;
        mol->options.lastFrozenAtom = 2;
        mol->options.addFrozenLp = 1;
    }
    if (variant & 16) {
        mol->options.useOnly[0] = 2;
        mol->options.useOnly[1] = 5;
    }
    if (FILE* f = fmemopen(&text[0], text.size(), "r")) {
        zq::molecule_io::readMoleculeInput(f, mol, nullptr, 46, 0, 1);
        std::fclose(f);
    }
    freeMmMolecule(mol);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setOutputCB(nullptr), zq::test::enterFuzzScratchFolder("/tmp/zq_fuzz_input_XXXXXX"), true);
    (void)ready;
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (FILE* f = fmemopen(&text[0], text.size(), "r")) {
        char title[zq::molecule_io::kTitleBufferSize];
        int32_t status = 0;
        // Every molecule in the file, as the job road reads them; each read moves on or ends at the end.
        for (int k = 0; k < 4; ++k) {
            MmMolecule* mol = zq::molecule_io::readMmFile(f, nullptr, title, 1, &status);
            if (!mol) break;
            freeMmMolecule(mol);
        }
        std::fclose(f);
    }
    readWithFlags(text, static_cast<unsigned>(size));
    return 0;
}
