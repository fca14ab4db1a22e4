// The pruning settings a job leaves in its property archive, and pruning with them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct MmPropList;

namespace zq::prune {

enum : int {
    kDefaultVirtuals = 10,
    kPruneBadSettings = 4,  // the settings refuse every cut (PruneSettings::refusal): the job's exit code
};

struct PruneSettings {
    int keep = 0;        // orbitals to keep; 0: no cut
    int printLevel = 0;  // not 0: progress text
    // Settings no archive can be cut by (HOMO_N not finite or negative, more virtual orbitals taken off than
    // there are occupied ones): the reason; the job then ends with kExitBadSettings.
    std::string refusal;
    std::vector<std::string> warnings;  // a value read as the default, naming its keyword
};

// From a property list: the keyword entries of "PROP_KEYWORDS" (PRUNEARCHIVE, PRUNEVIRTUAL,
// PROPPRINTLEV) and "HOMO_N". printLevel is the starting value that PROPPRINTLEV replaces.
PruneSettings pruneSettings(const MmPropList& list, int printLevel);
// The same from an open property archive (not closed here); a missing file gives no cut.
PruneSettings readPruneSettings(FILE* propArc, int printLevel);

// Progress text to a file; standard output and error go through the message printer.
void writeProgress(FILE* progress, const char* text);
void writePruneBanner(FILE* progress, int keep);

// Settings from the property archive (closed here), the progress text when the print level (in and
// out) is not 0, then the copy with mechanics HESSIAN sections dropped. The result of pruneArchive, or
// kPruneBadSettings (nothing copied) when the settings refuse every cut.
int pruneArchiveFiles(FILE* primary, FILE* output, FILE* propArc, int* printLevel, FILE* progress);

}  // namespace zq::prune
