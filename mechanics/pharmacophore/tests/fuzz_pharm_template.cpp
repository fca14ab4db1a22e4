// Fuzz target: the bytes as the centre sections (BEGINPHARM, BEGINSTRUCTPHARM, BEGINCFD) of a small molecule's
// input file. A centre the reader keeps must be usable by a match (cfdCentreFault finds nothing), and a
// template it keeps goes to getPharm and, when small, is matched against itself: every kept score is finite
// and between 0 and 1.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mechanics/molecule/centre_tables.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/pharmacophore/cfd_matching.h"
#include "mechanics/pharmacophore/pharm_record.h"
#include "runtime/messages.h"
#include "testsupport/fuzz_scratch.h"

using zq::molecule_io::kTitleBufferSize;
using zq::molecule_io::readMmFile;

namespace {

// Its atoms carry the default labels C1, O2 and N3 that structure-template lines name.
const char kHead[] = "NOBADKEYWORDS\nfuzz\n0 1\nC 0 0 0\nO 1.2 0 0\nN -0.7 1.1 0\nEND\n";
constexpr int kMatchedEntries = 6;  // self-matches beyond this many entries cost too much per input

void check(bool ok) {
    if (!ok) std::abort();
}

void checkTable(const CfdCentreTable* table) {
    if (!table) return;
    for (int k = 0; k < table->nCentres; ++k) check(zq::molecule::cfdCentreFault(table->centres[k]) == nullptr);
    for (const CfdTemplatePoint& p : table->templatePoints)
        check(zq::molecule::usableCoordinate(p.x) && zq::molecule::usableCoordinate(p.y) &&
              zq::molecule::usableCoordinate(p.z));
}

void matchTemplate(const CfdCentreTable& table) {
    const std::vector<CfdCentre> entries(table.centres.begin(), table.centres.begin() + table.nCentres);
    char message[kPharmMessageSize];
    PharmRecord* record = getPharm(static_cast<int>(entries.size()), entries.data(), 0, message);
    if (!record) return;
    if (table.nCentres <= kMatchedEntries) {
        int count = 0;
        const int code =
            getCfdMatches(record, static_cast<int>(entries.size()), entries.data(), 4, 1, 1, &count, message);
        if (code == 0) {
            double score = -1.0, deviation = 0.0;
            for (int k = 0; k < count; ++k) {
                check(getAlignRotx3(record, k, &score, &deviation, nullptr, nullptr, nullptr, nullptr,
                                    nullptr) == 0);
                check(score >= 0.0 && score <= 1.0 && std::isfinite(deviation));
            }
        }
    }
    releasePharm(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready =
        (setOutputCB(nullptr), zq::test::enterFuzzScratchFolder("/tmp/zq_fuzz_pharm_XXXXXX"), true);
    (void)ready;
    std::string text = std::string(kHead) + std::string(reinterpret_cast<const char*>(data), size);
    FILE* f = fmemopen(&text[0], text.size(), "r");
    if (!f) return 0;
    char title[zq::molecule_io::kTitleBufferSize];
    int32_t status = 0;
    MmMolecule* mol = zq::molecule_io::readMmFile(f, nullptr, title, 1, &status);
    std::fclose(f);
    if (!mol) return 0;
    if (status == 0) {
        checkTable(mol->cfdTable.get());
        checkTable(mol->templateTable.get());
        if (mol->templateTable && mol->templateTable->nCentres > 0) matchTemplate(*mol->templateTable);
    }
    freeMmMolecule(mol);
    return 0;
}
