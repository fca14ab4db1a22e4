// A conformer search of the record's method between the driver's start and end of a search.
#include "mechanics/conformers/search_size.h"
#include "mechanics/searches/conf_search.h"
#include "mechanics/searches/monte_carlo.h"
#include "mechanics/searches/rot_invariance.h"
#include "mechanics/searches/systematic_search.h"
#include "runtime/messages.h"

using zq::conformers::kConfFfTest;
using zq::conformers::kConfMonteCarlo;
using zq::conformers::kConfProfile;
using zq::conformers::kConfReread;
using zq::conformers::kConfRotateTest;
using zq::conformers::kConfSystematic;

namespace zq::searches {

namespace {

// Ends a search's method with a message.
int refuse(const char* message) {
    // Printed through "%s" so that a percent sign inside a message is never read as a format. The
    // 1 becomes the search's result.
    printMsg("%s", message);
    return 1;
}

// The refused cases leave list untouched and return 1 like a method of their own, so endConfSearch
// still runs after them.
int runSearchMethod(MmMolecule* mol, int method, MmConfList* list, ProfileMethod profile) {
    switch (method) {
        case kConfSystematic:
            return setupSystematicSearch(mol, list);
        case kConfMonteCarlo:
            return doMonteCarloSearch(mol, list);
        case kConfRotateTest:
            return testRotInvariance(mol, list);
        case kConfProfile:
        case kConfFfTest:
            // An empty profile function falls through to the refusal, so a caller that has no
            // profile engine may pass none.
            if (profile) return profile(mol, list);
            return refuse("Energy profiles are run by the engine, not linked here\n");
        case kConfReread:
            return refuse("ReRead_CONFS not implmented\n");
        default:
            return refuse("Unknown conformation method\n");
    }
}

}  // namespace

int runConfSearch(MmMolecule* mol, ProfileMethod profile) {
    ConfSearch search;
    int result = 0;
    // A false return ends the search here, without endConfSearch. A true return with a nonzero
    // result skips only the method: endConfSearch still runs and receives that result.
    if (!beginConfSearch(mol, search, &result)) return result;
    if (result == 0) result = runSearchMethod(mol, search.method, search.list.get(), profile);
    return endConfSearch(mol, search, result);
}

}  // namespace zq::searches
