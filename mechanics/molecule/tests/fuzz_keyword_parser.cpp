// Fuzz target: arbitrary text as keyword strings, applied to a small molecule that then meets the run
// set-up check (ranges, cut-offs, symmetry and cycle rules that the keywords feed).
#include <cctype>
#include <cstdint>
#include <string>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"
#include "testsupport/fuzz_scratch.h"

namespace {

// PRIVATEIO reopens the process's message stream (standard output for "-"): that is the runtime's, not
// the parser's, and would only flood the fuzzer's output.
bool namesPrivateIo(const std::string& text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("PRIVATEIO") != std::string::npos || upper.find("PRIVATE_IO") != std::string::npos;
}

void addWater(MmMolecule* mol) {
    const double o[3] = {0.0, 0.0, 0.0}, h1[3] = {0.96, 0.0, 0.0}, h2[3] = {-0.24, 0.93, 0.0};
    setMmAtom(mol, 1, 8, "O1", nullptr, o, 0);
    setMmAtom(mol, 2, 1, "H2", nullptr, h1, 0);
    setMmAtom(mol, 3, 1, "H3", nullptr, h2, 0);
    setMmBond(mol, 1, 2, 1);
    setMmBond(mol, 1, 3, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready =
        (setOutputCB(nullptr), zq::test::enterFuzzScratchFolder("/tmp/zq_fuzz_keywords_XXXXXX"), true);
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (namesPrivateIo(text)) return 0;
    // Up to the first line end: the creation keywords; the rest: a later setMmKeys call, as the input
    // reader's keyword lines come after the caller's.
    const size_t cut = text.find('\n');
    const std::string first = text.substr(0, cut).c_str();
    const std::string second = cut == std::string::npos ? std::string() : text.substr(cut + 1).c_str();
    int created = 0;
    MmMolecule* mol = createMmMolecule(8, 4, first.c_str(), &created);
    if (!mol) return 0;
    setMmKeys(mol, second.c_str());
    addWater(mol);
    checkMmSanity(mol);
    checkMmSanity(mol);
    freeMmMolecule(mol);
    checkMmKeywords(text.c_str());
    return 0;
}
