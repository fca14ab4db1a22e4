// ZQStrt, the start step of an auto analysis: checks that the job input parses and drops an exported
// archive that no longer fits the molecule as drawn.
#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/file_utils.h"
#include "runtime/messages.h"
#include "sibling_job.h"

namespace {

constexpr int kProgramId = 171;
constexpr double kSameGeometry = 1e-4;  // Å: an archive farther off than this is of another geometry

bool sameGeometry(const zq::sibling::QmMolecule& a, const zq::sibling::QmMolecule& b) {
    if (a.z != b.z || a.xyz.size() != b.xyz.size()) return false;
    for (size_t k = 0; k < a.xyz.size(); ++k)
        if (std::fabs(a.xyz[k] - b.xyz[k]) > kSameGeometry) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zq::sibling;
    startSibling(argc, argv, "ZQStrt", kProgramId);
    QmMolecule drawn;
    std::string why;
    if (!readInputMolecule(jobFile("INPUT"), &drawn, &why)) endSibling(kEngineError, why);
    printMsg(" ZQStrt: %d atoms, charge %d, multiplicity %d\n", drawn.size(), drawn.charge,
             drawn.multiplicity);

    const std::string archive = jobFile("ARCHIVE");
    bool notRegular = false;
    std::FILE* f = openRegularFile(archive.c_str(), &notRegular);
    if (notRegular) endSibling(kEngineError, "'" + shownName(archive) + "' is not a regular file");
    if (f) {
        std::fclose(f);
        QmMolecule stored = drawn;
        if (!takeArchiveGeometry(archive, &stored) || !sameGeometry(stored, drawn)) {
            // The mechanics step then starts from the molecule as drawn, not from a stale result.
            if (std::remove(archive.c_str()) == 0)
                printMsg(
                    " The stored archive is of other atoms or another geometry: removed; the mechanics "
                    "step starts from the molecule as drawn\n");
            else
                endSibling(kEngineError, "Unable to remove the stale archive '" + shownName(archive) + "'");
        }
    }
    endSibling(kSiblingOk, "");
}
