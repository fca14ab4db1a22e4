// Fuzz target: arbitrary text as keyword strings, applied to a small molecule that then meets the run
// set-up check (ranges, cut-offs, symmetry and cycle rules that the keywords feed). PRIVATEIO included: its
// debug files stay in the scratch folder, and a name that would leave it is refused.
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "mechanics/driver/run_modes.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/keyword_parser.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "testsupport/fuzz_scratch.h"

using zq::molecule_io::closeMmDebugStream;
using zq::molecule_io::checkMmKeywords;

namespace {

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The value of the first PRIVATEIO word of a keyword string (at its start or after white space), and whether
// there is one.
bool privateIoValue(const std::string& text, std::string* value) {
    static const char kWord[] = "PRIVATEIO";
    const size_t n = sizeof kWord - 1;
    for (size_t at = 0; at + n <= text.size(); ++at) {
        if (at > 0 && !isBlank(text[at - 1])) continue;
        if (strncasecmp(text.c_str() + at, kWord, n) != 0) continue;
        const char next = at + n < text.size() ? text[at + n] : '\0';
        if (next != '\0' && next != '=' && !isBlank(next)) continue;
        value->clear();
        if (next == '=')
            for (size_t k = at + n + 1; k < text.size() && !isBlank(text[k]) && value->size() < 1022; ++k)
                value->push_back(text[k]);
        return true;
    }
    return false;
}

int discardOutput(const char*) {
    return 0;
}

// The debug files an input asks for, made in the scratch folder (the job folder and $TMPDIR), go after it.
void removeScratchFiles() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec))
        std::filesystem::remove_all(entry.path(), ec);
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
    static const bool ready = [] {
        setOutputCB(nullptr);
        zq::test::enterFuzzScratchFolder("/tmp/zq_fuzz_keywords_XXXXXX");
        setenv("TMPDIR", std::filesystem::current_path().c_str(), 1);
        // PRIVATEIO=- sends the messages to standard output: not the fuzzer's.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Up to the first line end: the creation keywords; the rest: a later setMmKeys call, as the input
    // reader's keyword lines come after the caller's.
    const size_t cut = text.find('\n');
    const std::string first = text.substr(0, cut).c_str();
    const std::string second = cut == std::string::npos ? std::string() : text.substr(cut + 1).c_str();
    int created = 0;
    MmMolecule* mol = createMmMolecule(8, 4, first.c_str(), &created);
    if (!mol) return 0;
    const int keyStatus = setMmKeys(mol, second.c_str());
    // A debug-file name that could leave the job folder is always refused.
    std::string value;
    if (privateIoValue(second, &value) &&
        (value.find('/') != std::string::npos || value.find("..") != std::string::npos) && value != "-" &&
        value[0] != '*' && keyStatus != 4)
        std::abort();
    addWater(mol);
    // Any answer will do: the fuzzer looks for crashes and leaks.
    (void)zq::driver::checkRun(mol);
    (void)zq::driver::checkRun(mol);
    freeMmMolecule(mol);
    checkMmKeywords(text.c_str());
    closeMmDebugStream(discardOutput);
    removeScratchFiles();
    return 0;
}
